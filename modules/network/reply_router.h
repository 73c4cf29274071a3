#pragma once
// The reply router: hands each received reply to the caller that waits for
// its key.
//
// A synchronous request registers its key (Expect) before it goes out. A
// received packet of a registered key is a reply: that registration is
// withdrawn and the reply goes to a caller already waiting for the key, or
// is kept until one comes for it (Wait). A packet of no registered key is no
// reply (Route leaves it to the receive callbacks) and ends the pending
// deadline of its key, if it has one.
//
// A wait given a wait function blocks on a platform event of its own, so a
// wait on a UI thread can combine it with the thread's message queue
// (MsgWaitForMultipleObjects); so does every wait while a replacement tick
// source is set, whose time the platform's waits follow. Any other wait
// sleeps on a lock of its own, away from the platform's process-wide kernel
// lock. A wait that gives up withdraws its key, so that a late reply goes to
// the receive callbacks. Cancel ends every wait at once and fails every later
// one until Reset (a new connection).
//
// One lock, the router lock, guards everything here. Nothing is waited for
// while it is held; the only lock taken under it is a sleeping wait's own
// (to wake it), under which nothing else is taken.

#include <atomic>
#include <deque>
#include <unordered_map>
#include <vector>

#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/packet_buffer.h"

// Waits up to `milliseconds` for `event` (auto-reset): WAIT_OBJECT_0 when it
// was set, anything else when not. A wait on a UI thread handles the
// thread's messages meanwhile; it returns WAIT_FAILED to give the whole
// reply wait up (its thread is to end what it does).
using ReplyWaitFunction = DWORD (*)(HANDLE event, DWORD milliseconds);

class CReplyRouter {
 public:
  enum WaitResult { REPLY_TAKEN, WAIT_TIMED_OUT, WAIT_CANCELLED };

  CReplyRouter() = default;
  CReplyRouter(const CReplyRouter&) = delete;
  CReplyRouter& operator=(const CReplyRouter&) = delete;

  // Registers a request's key; a key may be registered more than once.
  void Expect(int key);
  // A received packet with its key. When the key is registered the router
  // takes the packet over as a reply and returns true; otherwise the packet
  // is left alone, the key's pending deadline ends, and false is returned.
  bool Route(PacketBuffer& packet, int key);
  // Waits for the reply of `key` up to timeoutMs on the tick source, through
  // `wait` when given. REPLY_TAKEN moves the reply (data of its own) into
  // `reply`; a wait that `wait` gave up ends as WAIT_CANCELLED.
  WaitResult Wait(int key, int timeoutMs, PacketBuffer& reply, ReplyWaitFunction wait = nullptr);
  // Without waiting: moves the kept reply of key into `reply` (true). When
  // there is none yet and `giveUp` is set, or the router is cancelled, the
  // key is withdrawn as by a wait that timed out.
  bool TakeNow(int key, PacketBuffer& reply, bool giveUp);
  // Ends every wait now and fails every later one until Reset.
  void Cancel();
  // For a caller that reads its reply itself: a mark of the cancels so far,
  // and whether the router was cancelled since that mark (or is now).
  unsigned CancelMark();
  bool CancelledSince(unsigned mark);
  // A new connection: no registered key, kept reply or pending deadline of
  // the last one is kept, and waits work again.
  void Reset();

  // Deadlines (tick counts) of asynchronous requests by key.
  void AddPending(int key, DWORD deadline);
  void RemovePending(int key);
  // Moves the pending keys into `out`; returns out's size.
  int CollectPending(std::vector<unsigned>& out);

 private:
  struct Waiter;

  // The key is given up: its kept reply, or else its registration, goes.
  void WithdrawLocked(int key);
  bool TakeKeptLocked(int key, PacketBuffer& reply);
  void CountEntriesLocked();
  HANDLE AcquireEventLocked();
  void ReleaseEventLocked(HANDLE event);

  qx::CriticalSection m_csRouter;
  std::vector<int> m_waitingKeys;                          // (router lock)
  std::deque<PacketBuffer> m_keptReplies;                  // replies no one waits for yet (router lock)
  std::vector<Waiter*> m_waiters;                          // callers in Wait, oldest first (router lock)
  std::unordered_map<unsigned, DWORD> m_pendingDeadlines;  // (router lock)
  std::vector<qx::UniqueHandle> m_spareEvents;             // events of ended waits, for reuse (router lock)
  bool m_bCancelled = false;                               // (router lock)
  unsigned m_nCancelCount = 0;                             // (router lock)
  // Registered keys plus pending deadlines, read without the lock: a packet
  // needs no routing while it is 0.
  std::atomic<int> m_nEntries{0};
};
