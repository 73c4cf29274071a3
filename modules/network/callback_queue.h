#pragma once
// The received packets waiting for a connector's receive callbacks, and the
// bound on what they hold.
//
// The receive thread queues the packets of one socket read together; the
// callback thread takes the whole queue at once and is woken only when it
// sleeps. An untimed sleep waits on the queue's own condition variable,
// signalled after its lock is let go: a platform event is signalled under
// the process-wide kernel lock, so the woken thread would at once block on
// that lock while the waker, preempted by it, still holds it (on a loaded
// machine two more switches per wake-up). A timed sleep waits on the
// platform, whose waits follow a replaced tick source. The bytes of queued packets not yet delivered are
// counted: past the limit the receive side stops reading (WaitForRoom) until the callback side has delivered
// down to half of it, so a server that pushes faster than the callbacks take is slowed by TCP's flow control
// rather than growing the process. Nothing is dropped. While the callback side itself waits for a reply (a
// receive callback making a synchronous request), the receive side reads on, since that reply may lie behind
// what the limit holds back, but only up to twice the limit: past that it stops again, and the callback's
// wait fails at its time-out (the reply, when it comes, goes to the
// callbacks), so memory stays bounded whatever the server sends.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

  // Ends the callback thread's sleep, or its next one when it is awake
  // (packets came while it slept, a pending request was added, a stop).
  void Wake();
  // The callback thread, with nothing to do: sleeps until Wake, `stop` is
  // set or `milliseconds` (of the tick source) have passed. False when
  // `stop` ended a timed sleep; an untimed one ends on the Wake that
  // follows a stop.
  bool WaitForWork(DWORD milliseconds, HANDLE stop);

  // Queues the packets (the vector ends empty) and wakes a sleeping
  // callback thread, unless `wake` is false: the receive thread that reads
  // on at once leaves it asleep until WakeIfOwed.
  void Push(std::vector<PacketBuffer>& packets, bool wake = true);
  // Wakes a sleeping callback thread when packets wait for it.
  void WakeIfOwed();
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

  // Callback threads sleeping without and with a time-out (wake lock).
  std::mutex m_wakeLock;  // a leaf
  std::condition_variable m_wakeSignal;
  bool m_bWoken = false;  // a Wake not yet seen by a callback thread (wake lock)
  int m_nUntimedSleeps = 0;
  int m_nTimedSleeps = 0;
  qx::UniqueHandle m_hEvent;  // auto-reset: ends a timed sleep

  // Bytes of packets queued or taken and not yet released; may go below 0
  // when a thread of an earlier connection releases after Clear.
  std::atomic<int64_t> m_nHeld{0};
  std::atomic<size_t> m_nLimit{kDefaultReceiveHoldLimit};
  std::atomic<int> m_nCallbackSideWaits{0};
  std::atomic<bool> m_bReceiverWaits{false};  // the receive side waits for room
  qx::UniqueHandle m_hRoom;                   // auto-reset: room was made for it
};
