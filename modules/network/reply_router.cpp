#include "modules/network/reply_router.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "libs/platform/time.h"
#include "modules/network/poll_briefly.h"

namespace {

// Events of ended waits kept for the next ones.
constexpr size_t kMaxSpareEvents = 8;

enum WaiterState { WAITER_WAITING, WAITER_ANSWERED, WAITER_CANCELLED };

// Deadlines are counted on the platform's tick source, like every wait.
// One tick more than asked: a wait begun late in a tick never ends early.
uint64_t Deadline(int timeoutMs) {
  return GetTickCount64() + static_cast<uint64_t>(std::max(timeoutMs, 0)) + (timeoutMs > 0 ? 1 : 0);
}

DWORD RemainingMs(uint64_t deadline) {
  const uint64_t now = GetTickCount64();
  return now < deadline ? static_cast<DWORD>(std::min<uint64_t>(deadline - now, INT_MAX)) : 0;
}

}  // namespace

// A caller inside Wait.
struct CReplyRouter::Waiter {
  int key = 0;
  // The platform event it sleeps on; NULL: it sleeps on wakeCv instead.
  HANDLE event = nullptr;
  unsigned cancelCount = 0;
  std::atomic<int> state{WAITER_WAITING};  // written under the router lock
  bool sleeping = false;                   // it waits to be woken (router lock)
  PacketBuffer reply;                      // set with WAITER_ANSWERED (router lock)
  // Without an event: woken is set and wakeCv notified to wake it. wakeLock
  // is a leaf taken after the router lock.
  std::mutex wakeLock;
  std::condition_variable wakeCv;
  bool woken = false;  // guarded by wakeLock

  // Router lock held.
  void Wake() {
    if (event) {
      SetEvent(event);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(wakeLock);
      woken = true;
    }
    wakeCv.notify_one();
  }
  // Sleeps up to `milliseconds` of real time or until woken.
  void SleepFor(DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(wakeLock);
    wakeCv.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return woken; });
    woken = false;
  }
};

void CReplyRouter::Expect(int key) {
  qx::CsLock lock(m_csRouter);
  m_waitingKeys.push_back(key);
  CountEntriesLocked();
}

bool CReplyRouter::Route(PacketBuffer& packet, int key) {
  if (m_nEntries.load() == 0) return false;
  qx::CsLock lock(m_csRouter);
  auto it = std::find(m_waitingKeys.begin(), m_waitingKeys.end(), key);
  if (it == m_waitingKeys.end()) {
    if (m_pendingDeadlines.erase(static_cast<unsigned>(key)) > 0) CountEntriesLocked();
    return false;
  }
  m_waitingKeys.erase(it);
  CountEntriesLocked();
  // A reply is handed to its caller: it needs data of its own.
  PacketBuffer reply = std::move(packet);
  if (!reply.MakeOwned()) return true;
  for (Waiter* waiter : m_waiters) {
    if (waiter->key == key && waiter->state.load() == WAITER_WAITING) {
      waiter->reply = std::move(reply);
      waiter->state.store(WAITER_ANSWERED);
      if (waiter->sleeping) waiter->Wake();
      return true;
    }
  }
  m_keptReplies.push_back(std::move(reply));
  return true;
}

CReplyRouter::WaitResult CReplyRouter::Wait(int key, int timeoutMs, PacketBuffer& reply,
                                            ReplyWaitFunction wait) {
  const uint64_t deadline = Deadline(timeoutMs);
  Waiter waiter;
  waiter.key = key;
  {
    qx::CsLock lock(m_csRouter);
    if (m_bCancelled) {
      WithdrawLocked(key);
      return WAIT_CANCELLED;
    }
    if (TakeKeptLocked(key, reply)) return REPLY_TAKEN;
    // A wait on the real clock that handles no messages sleeps on a lock of
    // its own: every platform wait and event takes the process-wide kernel
    // lock, which busy connections would contend for. On a replacement tick
    // source the platform's wait follows that source.
    if (wait || qx::TickSourceReplaced()) {
      waiter.event = AcquireEventLocked();
      if (!waiter.event) {
        WithdrawLocked(key);
        return WAIT_TIMED_OUT;
      }
    }
    waiter.cancelCount = m_nCancelCount;
    m_waiters.push_back(&waiter);
  }
  qx::PollBriefly([&] { return waiter.state.load() != WAITER_WAITING; });
  bool givenUp = false;
  for (;;) {
    DWORD waitMs = 0;
    bool done = true;
    WaitResult result = WAIT_TIMED_OUT;
    {
      qx::CsLock lock(m_csRouter);
      waiter.sleeping = false;
      if (givenUp && waiter.state.load() == WAITER_WAITING) waiter.state.store(WAITER_CANCELLED);
      if (waiter.state.load() == WAITER_CANCELLED || waiter.cancelCount != m_nCancelCount) {
        // The connection is closing: a reply that came is not kept for anyone.
        if (waiter.state.load() != WAITER_ANSWERED) WithdrawLocked(key);
        result = WAIT_CANCELLED;
      } else if (waiter.state.load() == WAITER_ANSWERED) {
        reply = std::move(waiter.reply);
        result = REPLY_TAKEN;
      } else if ((waitMs = RemainingMs(deadline)) == 0) {
        // The key is withdrawn, so that a late reply goes to the receive
        // callbacks instead of waiting for no one.
        if (TakeKeptLocked(key, reply)) {
          result = REPLY_TAKEN;
        } else {
          WithdrawLocked(key);
        }
      } else {
        done = false;
        waiter.sleeping = true;
      }
      if (done) {
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &waiter));
        if (waiter.event) ReleaseEventLocked(waiter.event);
        return result;
      }
    }
    if (!waiter.event) {
      waiter.SleepFor(waitMs);
    } else if (wait) {
      givenUp = wait(waiter.event, waitMs) == WAIT_FAILED;
    } else {
      WaitForSingleObject(waiter.event, waitMs);
    }
  }
}

void CReplyRouter::Cancel() {
  qx::CsLock lock(m_csRouter);
  m_bCancelled = true;
  ++m_nCancelCount;
  for (Waiter* waiter : m_waiters) {
    int waiting = WAITER_WAITING;
    waiter->state.compare_exchange_strong(waiting, WAITER_CANCELLED);
    if (waiter->sleeping) waiter->Wake();
  }
}

unsigned CReplyRouter::CancelMark() {
  qx::CsLock lock(m_csRouter);
  return m_nCancelCount;
}

bool CReplyRouter::CancelledSince(unsigned mark) {
  qx::CsLock lock(m_csRouter);
  return m_bCancelled || m_nCancelCount != mark;
}

void CReplyRouter::Reset() {
  qx::CsLock lock(m_csRouter);
  m_bCancelled = false;
  m_waitingKeys.clear();
  m_keptReplies.clear();
  m_pendingDeadlines.clear();
  CountEntriesLocked();
}

void CReplyRouter::AddPending(int key, DWORD deadline) {
  qx::CsLock lock(m_csRouter);
  m_pendingDeadlines[static_cast<unsigned>(key)] = deadline;
  CountEntriesLocked();
}

void CReplyRouter::RemovePending(int key) {
  qx::CsLock lock(m_csRouter);
  m_pendingDeadlines.erase(static_cast<unsigned>(key));
  CountEntriesLocked();
}

int CReplyRouter::CollectPending(std::vector<unsigned>& out) {
  qx::CsLock lock(m_csRouter);
  for (const auto& entry : m_pendingDeadlines) out.push_back(entry.first);
  m_pendingDeadlines.clear();
  CountEntriesLocked();
  return static_cast<int>(out.size());
}

bool CReplyRouter::TakeNow(int key, PacketBuffer& reply, bool giveUp) {
  qx::CsLock lock(m_csRouter);
  if (!m_bCancelled && TakeKeptLocked(key, reply)) return true;
  if (giveUp || m_bCancelled) WithdrawLocked(key);
  return false;
}

void CReplyRouter::WithdrawLocked(int key) {
  // A reply of the key kept meanwhile: its registration is gone already.
  auto kept = std::find_if(m_keptReplies.begin(), m_keptReplies.end(),
                           [key](const PacketBuffer& r) { return r.requestKey == key; });
  if (kept != m_keptReplies.end()) {
    m_keptReplies.erase(kept);
    return;
  }
  auto it = std::find(m_waitingKeys.begin(), m_waitingKeys.end(), key);
  if (it != m_waitingKeys.end()) m_waitingKeys.erase(it);
  CountEntriesLocked();
}

bool CReplyRouter::TakeKeptLocked(int key, PacketBuffer& reply) {
  auto kept = std::find_if(m_keptReplies.begin(), m_keptReplies.end(),
                           [key](const PacketBuffer& r) { return r.requestKey == key; });
  if (kept == m_keptReplies.end()) return false;
  reply = std::move(*kept);
  m_keptReplies.erase(kept);
  return true;
}

void CReplyRouter::CountEntriesLocked() {
  m_nEntries.store(static_cast<int>(m_waitingKeys.size() + m_pendingDeadlines.size()));
}

HANDLE CReplyRouter::AcquireEventLocked() {
  if (m_spareEvents.empty()) return CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE event = m_spareEvents.back().Release();
  m_spareEvents.pop_back();
  return event;
}

void CReplyRouter::ReleaseEventLocked(HANDLE event) {
  // Set by a reply or a cancel that came as the wait ended.
  ResetEvent(event);
  if (m_spareEvents.size() < kMaxSpareEvents) {
    m_spareEvents.emplace_back(event);
  } else {
    CloseHandle(event);
  }
}
