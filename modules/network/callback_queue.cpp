#include "modules/network/callback_queue.h"

#include <utility>

CCallbackQueue::CCallbackQueue()
    : m_hEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hRoom(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

void CCallbackQueue::Push(std::vector<PacketBuffer>& packets, bool wake) {
  if (packets.empty()) return;
  int64_t bytes = 0;
  for (const PacketBuffer& packet : packets) bytes += static_cast<int64_t>(HeldSize(packet));
  m_nHeld.fetch_add(bytes);
  const int count = static_cast<int>(packets.size());
  {
    qx::CsLock lock(m_csCallback);
    if (m_items.empty()) {
      // The whole batch at once; the caller keeps the empty vector.
      m_items.swap(packets);
    } else {
      for (PacketBuffer& packet : packets) m_items.push_back(std::move(packet));
    }
    // While it works, the callback thread looks at the queue again before
    // it waits.
    wake = wake && m_bAsleep;
    if (wake) m_bAsleep = false;
  }
  // A hint for the callback thread, given once the lock is free for it.
  m_nQueued.fetch_add(count, std::memory_order_release);
  packets.clear();
  if (wake) Wake();
}

void CCallbackQueue::WakeIfOwed() {
  if (m_nQueued.load(std::memory_order_relaxed) == 0) return;
  bool wake;
  {
    qx::CsLock lock(m_csCallback);
    wake = m_bAsleep && !m_items.empty();
    if (wake) m_bAsleep = false;
  }
  if (wake) Wake();
}

void CCallbackQueue::Wake() {
  bool untimed;
  bool timed;
  {
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_bWoken = true;
    untimed = m_nUntimedSleeps > 0;
    timed = m_nTimedSleeps > 0;
  }
  // After the lock is free, so that the woken thread does not wait for it.
  // (Two sleepers only when a callback thread of an earlier run was left
  // behind; the one that wakes first takes the wake.)
  if (untimed) m_wakeSignal.notify_all();
  if (timed) SetEvent(m_hEvent.Get());
}

bool CCallbackQueue::WaitForWork(DWORD milliseconds, HANDLE stop) {
  std::unique_lock<std::mutex> guard(m_wakeLock);
  if (std::exchange(m_bWoken, false)) return true;
  if (milliseconds == INFINITE) {
    ++m_nUntimedSleeps;
    m_wakeSignal.wait(guard, [this] { return m_bWoken; });
    --m_nUntimedSleeps;
    m_bWoken = false;
    return true;
  }
  ++m_nTimedSleeps;
  guard.unlock();
  // A Wake that saw the sleep announced sets the event, which keeps it until
  // this wait.
  HANDLE events[2] = {m_hEvent.Get(), stop};
  const DWORD woken = WaitForMultipleObjects(2, events, FALSE, milliseconds);
  guard.lock();
  --m_nTimedSleeps;
  if (woken != WAIT_OBJECT_0 && woken != WAIT_TIMEOUT) return false;
  m_bWoken = false;
  return true;
}

void CCallbackQueue::TakeAll(std::vector<PacketBuffer>& out) {
  {
    qx::CsLock lock(m_csCallback);
    out.swap(m_items);
    if (out.empty()) m_bAsleep = true;
  }
  m_nQueued.fetch_sub(static_cast<int>(out.size()), std::memory_order_relaxed);
}

void CCallbackQueue::Release(size_t bytes) {
  const int64_t held = m_nHeld.fetch_sub(static_cast<int64_t>(bytes)) - static_cast<int64_t>(bytes);
  if (held <= static_cast<int64_t>(m_nLimit.load() / 2)) WakeReceiver();
}

void CCallbackQueue::Clear() {
  std::vector<PacketBuffer> dropped;
  {
    qx::CsLock lock(m_csCallback);
    dropped.swap(m_items);
    m_nQueued.store(0);
    m_nHeld.store(0);
  }
  WakeReceiver();
}

size_t CCallbackQueue::HeldBytes() const {
  const int64_t held = m_nHeld.load();
  return held > 0 ? static_cast<size_t>(held) : 0;
}

size_t CCallbackQueue::WaitLimit() const {
  const size_t limit = m_nLimit.load();
  return limit > SIZE_MAX / 2 ? SIZE_MAX : 2 * limit;
}

bool CCallbackQueue::Full() const {
  const size_t held = HeldBytes();
  if (held <= m_nLimit.load()) return false;
  return m_nCallbackSideWaits.load() == 0 || held > WaitLimit();
}

bool CCallbackQueue::FullDuringCallbackWait() const {
  return m_nCallbackSideWaits.load() > 0 && HeldBytes() > WaitLimit();
}

bool CCallbackQueue::WaitForRoom(HANDLE stop) {
  HANDLE events[2] = {m_hRoom.Get(), stop};
  while (Full()) {
    // Announced before the second look, so that a release after that look
    // sees the announcement and wakes this thread.
    m_bReceiverWaits.store(true);
    if (HeldBytes() <= m_nLimit.load() / 2 || !Full()) {
      m_bReceiverWaits.store(false);
      return true;
    }
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      m_bReceiverWaits.store(false);
      return false;
    }
  }
  return true;
}

void CCallbackQueue::CallbackSideWaits(bool waits) {
  if (waits) {
    m_nCallbackSideWaits.fetch_add(1);
    WakeReceiver();
  } else {
    m_nCallbackSideWaits.fetch_sub(1);
  }
}

void CCallbackQueue::WakeReceiver() {
  // Read first: a release that finds no waiter writes nothing the receive
  // side shares.
  if (m_bReceiverWaits.load(std::memory_order_relaxed) && m_bReceiverWaits.exchange(false)) {
    SetEvent(m_hRoom.Get());
  }
}
