#pragma once
// The connector's buffers for reuse: buffers of small received packets and
// socket-read chunks whose packets are all delivered. The callback thread
// gives them back once the receive callbacks are done with them; the
// receive thread takes them for new packets and reads. Each side keeps a
// few of its own and trades with the pool in batches, so the pool lock is
// taken once per batch, not once per packet.

#include <atomic>
#include <cstddef>
#include <vector>

#include "libs/platform/sync.h"
#include "modules/network/packet_buffer.h"

// Received packets up to this size (with their terminator) get buffers of
// this size that are reused.
constexpr int kReusedBufferSize = 2048;
// How many such buffers, and read chunks, the pool keeps at most.
constexpr size_t kMaxSpareBuffers = 1024;
constexpr size_t kMaxSpareChunks = 32;

class CBufferPool {
 public:
  CBufferPool() = default;
  // Frees what the pool holds.
  ~CBufferPool();
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // The receive side: moves the pool's buffers into `buffers` when that
  // holds few, and its chunks into `chunks` when that holds none.
  void Refill(std::vector<char*>& buffers, std::vector<RecvChunk*>& chunks);
  // The callback side: keeps what it gives back up to the pool's bounds and
  // frees the rest; both vectors end empty.
  void GiveBack(std::vector<char*>& buffers, std::vector<RecvChunk*>& chunks);

 private:
  qx::CriticalSection m_csPool;
  std::vector<char*> m_spareBuffers;      // (pool lock)
  std::vector<RecvChunk*> m_spareChunks;  // (pool lock)
  // Whether the pool holds anything, read without the lock.
  std::atomic<bool> m_bHasSpares{false};
};
