#pragma once
// The buffer in which socket connectors queue a framed request or a received
// packet. It owns its data (length + 1 bytes, the last one zero) and can only
// be moved, so a packet changes queues without being copied. A received
// packet that lies wholly inside one socket read may instead point into that
// read's chunk, which lives until its last packet is gone.

#include <atomic>
#include <cstdlib>
#include <utility>

// Bytes of one socket read.
constexpr int kRecvChunkSize = 65536;

struct RecvChunk {
  std::atomic<int> refs{1};
  char bytes[kRecvChunkSize + 1];  // one more for the terminator of a packet at the end
};

// Drops one reference; the last one frees the chunk.
inline void ReleaseChunk(RecvChunk* chunk) {
  if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free(chunk);
}

struct PacketBuffer {
  char* data = nullptr;
  int length = 0;
  int position = 0;            // read or write offset within data
  int requestKey = 0;          // key of the request the packet belongs to
  int capacity = 0;            // nonzero: data is a reusable buffer of this many bytes
  RecvChunk* chunk = nullptr;  // set: data points into this chunk

  PacketBuffer() = default;
  ~PacketBuffer() { FreeData(); }
  PacketBuffer(PacketBuffer&& other) noexcept
      : data(std::exchange(other.data, nullptr)),
        length(std::exchange(other.length, 0)),
        position(std::exchange(other.position, 0)),
        requestKey(std::exchange(other.requestKey, 0)),
        capacity(std::exchange(other.capacity, 0)),
        chunk(std::exchange(other.chunk, nullptr)) {}
  PacketBuffer& operator=(PacketBuffer&& other) noexcept {
    if (this != &other) {
      FreeData();
      data = std::exchange(other.data, nullptr);
      length = std::exchange(other.length, 0);
      position = std::exchange(other.position, 0);
      requestKey = std::exchange(other.requestKey, 0);
      capacity = std::exchange(other.capacity, 0);
      chunk = std::exchange(other.chunk, nullptr);
    }
    return *this;
  }
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  // Frees held data (clearing all four fields), then allocates length + 1
  // zero-filled bytes when length > 0. True when the record now holds data.
  // A length whose allocation fails (or would overflow) leaves it empty.
  bool Allocate(int newLength);
  // Allocate for data that will be written over entirely: only the byte
  // after the data is zeroed.
  bool AllocateForWrite(int newLength);
  // Points the record at `size` bytes of a chunk, from offset on.
  void Slice(RecvChunk* from, int offset, int size);
  // Gives a record that points into a chunk data of its own. False when
  // that cannot be allocated (the record is then empty).
  bool MakeOwned();
  // Hands the data over to the caller (who frees it with free()); NULL for
  // an empty record or when a copy cannot be allocated.
  char* Release();

 private:
  void FreeData() {
    if (chunk) {
      ReleaseChunk(chunk);
    } else if (data) {
      free(data);
    }
    data = nullptr;
    chunk = nullptr;
    capacity = 0;
  }
};
