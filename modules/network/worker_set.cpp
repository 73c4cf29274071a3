/*
 * Starts a connector's worker threads, asks them to stop and waits for them. RequestStop raises a
 * flag and an event; Join then waits for one worker, and BeginRun clears both signals for the next
 * run. A worker records its set, run and role in thread slots through EnterThread, and RunOver,
 * Superseded and OnThread compare those with the set.
 */
#include "modules/network/worker_set.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "libs/common/module_logger.h"
#include "libs/common/thread_slot.h"
#include "libs/platform/message.h"
#include "libs/platform/thread.h"
#include "modules/network/module_pin.h"

namespace {

// The worker set that the calling thread serves, and its run and worker:
// the generation above the low byte, the worker in it.
const qx::CThreadSlot<const CWorkerSet*> g_workerSet;
const qx::CThreadSlot<uintptr_t> g_workerRun;

// Generation 3 with worker 1 gives 0x301.
uintptr_t WorkerRun(unsigned generation, CWorkerSet::Worker worker) {
  return (static_cast<uintptr_t>(generation) << 8) | static_cast<uintptr_t>(worker);
}

using Clock = std::chrono::steady_clock;

DWORD RemainingMs(Clock::time_point deadline) {
  // Rounded up: a wait never ends before its deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cap keeps a very long wait from turning into INFINITE; a passed deadline gives 0, which
  // only polls.
  return left > 0 ? static_cast<DWORD>(std::min<long long>(left, INT_MAX)) : 0;
}

void LogLeftBehind(DWORD waitMs, int serverType) {
  QXLOG(LOG_LEVEL_ERROR, "通讯线程%u毫秒内未退出，不再等待！ServerType=%d", waitMs, serverType);
  PinModule();
}

}  // namespace

CWorkerSet::CWorkerSet() : m_hStopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

void CWorkerSet::BeginRun() {
  ResetEvent(m_hStopEvent.Get());
  m_bStopping.store(false);
  // A new run, unless threads of the current one are still held (starting
  // then fails and leaves them running).
  qx::CsLock lock(m_csWorkers);
  // Join empties a slot even when its wait times out, so the generation still rises and the thread
  // left behind finds itself superseded although the stop flag is clear again.
  if (std::none_of(std::begin(m_threads), std::end(m_threads), [](const auto& h) { return h.Valid(); })) {
    m_nGeneration.fetch_add(1);
  }
}

bool CWorkerSet::Holds(Worker worker) {
  qx::CsLock lock(m_csWorkers);
  return m_threads[worker].Valid();
}

bool CWorkerSet::Launch(Worker worker, unsigned (*proc)(void*), void* param) {
  unsigned id = 0;
  // Suspended until its handle is stored, so the thread never runs while Holds still denies it.
  const uintptr_t thread = _beginthreadex(nullptr, 0, proc, param, CREATE_SUSPENDED, &id);
  if (!thread) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  {
    qx::CsLock lock(m_csWorkers);
    m_threads[worker].Reset(handle);
  }
  ResumeThread(handle);
  return true;
}

void CWorkerSet::RequestStop() {
  // Set before the event, so a thread woken by the event already sees Stopping.
  m_bStopping.store(true);
  SetEvent(m_hStopEvent.Get());
}

bool CWorkerSet::Join(Worker worker, bool handleMessages, int serverType) {
  qx::UniqueHandle thread;
  {
    qx::CsLock lock(m_csWorkers);
    thread = std::move(m_threads[worker]);
  }
  if (!thread) return true;
  // Stopped from its own thread (a receive callback closing its connection).
  if (GetThreadId(thread.Get()) == GetCurrentThreadId()) return false;
  const DWORD waitMs = m_dwStopWait.load();
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  if (handleMessages) {
    bool quit = false;
    WPARAM quitCode = 0;
    HANDLE handle = thread.Get();
    for (;;) {
      const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, RemainingMs(deadline), QS_ALLINPUT);
      // Only waiting messages keep the loop going; thread end, timeout or failure leave it, and
      // the last wait below decides the result.
      if (r != WAIT_OBJECT_0 + 1) break;
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // Put back only after the loop, since PeekMessageA would otherwise fetch it again and
          // again.
          quit = true;
          quitCode = msg.wParam;
          continue;
        }
        DispatchMessageA(&msg);
      }
    }
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
  }
  if (WaitForSingleObject(thread.Get(), RemainingMs(deadline)) == WAIT_OBJECT_0) return true;
  LogLeftBehind(waitMs, serverType);
  return false;
}

void CWorkerSet::EnterThread(Worker worker, unsigned generation) const {
  g_workerSet.Set(this);
  g_workerRun.Set(WorkerRun(generation, worker));
}

void CWorkerSet::LeaveThread() {
  g_workerSet.Set(nullptr);
  g_workerRun.Set(0);
}

bool CWorkerSet::RunOver() const {
  return m_bStopping.load() || Superseded();
}

bool CWorkerSet::Superseded() const {
  // The set is compared first, so threads that serve no set or another one are never superseded
  // here.
  return g_workerSet.Get() == this && static_cast<unsigned>(g_workerRun.Get() >> 8) != m_nGeneration.load();
}

bool CWorkerSet::OnThread(Worker worker) const {
  return g_workerSet.Get() == this && (g_workerRun.Get() & 0xff) == static_cast<uintptr_t>(worker);
}
