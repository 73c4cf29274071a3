#pragma once
// The received packets waiting for a connector's receive callbacks, and the
// bound on what they hold.
//
// The receive thread queues the packets of one socket read together; the
// callback thread takes the whole queue at once and is woken only when it
// sleeps. The bytes of queued packets not yet delivered are counted: past the
// limit the receive side stops reading (WaitForRoom) until the callback side
// has delivered down to half of it, so a server that pushes faster than the
// callbacks take is slowed by TCP's flow control rather than growing the
// process. Nothing is dropped. While the callback side itself waits for a
// reply (a receive callback making a synchronous request), the receive side
// reads on, since that reply may lie behind what the limit holds back, but
// only up to twice the limit: past that it stops again, and the callback's
// wait fails at its time-out (the reply, when it comes, goes to the
// callbacks), so memory stays bounded whatever the server sends.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/packet_buffer.h"

// What a connector holds undelivered, by default, before its receive side
// stops reading.
constexpr size_t kDefaultReceiveHoldLimit = size_t{32} << 20;

class CCallbackQueue {
 public:
  CCallbackQueue();
  CCallbackQueue(const CCallbackQueue&) = delete;
  CCallbackQueue& operator=(const CCallbackQueue&) = delete;

  // What one queued packet counts for: its bytes and its record.
  static size_t HeldSize(const PacketBuffer& packet) {
    return static_cast<size_t>(packet.length > 0 ? packet.length : 0) + sizeof(PacketBuffer);
  }

  // Auto-reset: set when packets come for a sleeping callback thread (and
  // when a pending request is added).
  HANDLE Event() const { return m_hEvent.Get(); }

  // Queues the packets (the vector ends empty).
  void Push(std::vector<PacketBuffer>& packets);
  // The callback thread: takes every queued packet; finding none, it counts
  // as asleep until the next Push.
  void TakeAll(std::vector<PacketBuffer>& out);
  // Whether packets may be queued, read without the lock (for brief polls).
  bool MaybeQueued() const { return m_nQueued.load(std::memory_order_relaxed) > 0; }
  // A taken packet of HeldSize `bytes` is delivered or dropped.
  void Release(size_t bytes);
  // Drops every queued packet; nothing counts as held any more.
  void Clear();

  void SetLimit(size_t bytes) { m_nLimit.store(bytes); }
  size_t HeldBytes() const;
  // True when the receive side must wait before it reads on.
  bool Full() const;
  // Full although the callback side waits for a reply: its wait cannot be
  // served within the bound.
  bool FullDuringCallbackWait() const;
  // The receive side: returns true at once unless Full; otherwise waits
  // until the callback side has delivered down to half the limit (or waits
  // for a reply itself). False when `stop` is set first.
  bool WaitForRoom(HANDLE stop);
  // The callback side begins and ends a wait for a reply.
  void CallbackSideWaits(bool waits);

 private:
  void WakeReceiver();
  // What may be held while the callback side waits for a reply.
  size_t WaitLimit() const;

  qx::CriticalSection m_csCallback;
  std::vector<PacketBuffer> m_items;  // taken out whole by the callback thread (callback lock)
  bool m_bAsleep = false;             // the callback thread found the queue empty (callback lock)
  std::atomic<int> m_nQueued{0};      // size of m_items, read without the lock
  qx::UniqueHandle m_hEvent;

  // Bytes of packets queued or taken and not yet released; may go below 0
  // when a thread of an earlier connection releases after Clear.
  std::atomic<int64_t> m_nHeld{0};
  std::atomic<size_t> m_nLimit{kDefaultReceiveHoldLimit};
  std::atomic<int> m_nCallbackSideWaits{0};
  std::atomic<bool> m_bReceiverWaits{false};  // the receive side waits for room
  qx::UniqueHandle m_hRoom;                   // auto-reset: room was made for it
};
