#include "modules/network/connection_notices.h"

#include <algorithm>
#include <chrono>

#include "libs/common/module_logger.h"
#include "libs/platform/message.h"
#include "libs/platform/thread.h"
#include "modules/network/module_pin.h"

namespace {

// Waits for an object up to `milliseconds`, running the messages that other
// threads send to this one meanwhile: the thread waited for may be sending
// to this thread (a host callback marshalling to the UI thread).
DWORD WaitRunningSentMessages(HANDLE object, DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      left = spent >= milliseconds ? 0 : milliseconds - static_cast<DWORD>(spent);
    }
    const DWORD r = MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return r;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace

CConnectionNotices::CConnectionNotices(const CStopSignals& signals)
    : m_signals(signals),
      m_hNoticeEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hCallbackIdle(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}

void CConnectionNotices::Start(std::shared_ptr<void> keepAlive) {
  auto* start = new ThreadStart{std::move(keepAlive), this};
  unsigned id = 0;
  const uintptr_t thread = _beginthreadex(nullptr, 0, &CheckThreadProc, start, CREATE_SUSPENDED, &id);
  if (thread) {
    m_hCheckThread.Reset(reinterpret_cast<HANDLE>(thread));
    m_dwCheckThreadId = id;
    ResumeThread(m_hCheckThread.Get());
  } else {
    delete start;
    QXLOG(LOG_LEVEL_ERROR, "创建检测线程失败！");
  }
}

void CConnectionNotices::StopThread(DWORD waitMs) {
  qx::UniqueHandle thread = std::move(m_hCheckThread);
  if (!thread) return;
  if (GetThreadId(thread.Get()) != GetCurrentThreadId() &&
      WaitRunningSentMessages(thread.Get(), waitMs) != WAIT_OBJECT_0) {
    // A notify callback that does not return: the thread keeps its own
    // reference to the owner and leaves when the callback does.
    QXLOG(LOG_LEVEL_ERROR, "检测线程%u毫秒内未退出，不再等待！", waitMs);
    PinModule();
  }
}

void CConnectionNotices::Queue(const ConnectNotify& notify) {
  // Once the shut-down began nothing more is dispatched.
  if (m_signals.ShutdownStarted()) return;
  {
    qx::CsLock lock(m_csNoticeQueue);
    m_noticeQueue.push_back(notify);
  }
  SetEvent(m_hNoticeEvent.Get());
}

unsigned CConnectionNotices::CheckThreadProc(void* param) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
  QX_FUNC_TRACE("%s", "");
  start->notices->RunCheckLoop();
  return 0;
}

void CConnectionNotices::RunCheckLoop() {
  HANDLE events[2] = {m_hNoticeEvent.Get(), m_signals.StopEvent()};
  std::vector<ConnectNotify> batch;
  for (;;) {
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) break;
    {
      qx::CsLock lock(m_csNoticeQueue);
      batch.swap(m_noticeQueue);
    }
    for (ConnectNotify& notify : batch) Dispatch(notify);
    batch.clear();
  }
}

void CConnectionNotices::Dispatch(ConnectNotify& notify) {
  // The callbacks registered when the record is taken get it; none is
  // called once it was removed.
  std::vector<NotifyEntry> callbacks;
  {
    qx::CsLock lock(m_csCallback);
    callbacks = m_notifyCallbacks;
  }
  for (const NotifyEntry& entry : callbacks) {
    {
      qx::CsLock lock(m_csCallback);
      if (m_signals.Stopped()) return;
      const bool registered = std::any_of(m_notifyCallbacks.begin(), m_notifyCallbacks.end(),
                                          [&](const NotifyEntry& e) { return e.id == entry.id; });
      if (!registered) continue;
      m_nRunningNotifyId = entry.id;
      ResetEvent(m_hCallbackIdle.Get());
    }
    entry.callback(&notify);
    {
      qx::CsLock lock(m_csCallback);
      m_nRunningNotifyId = 0;
      SetEvent(m_hCallbackIdle.Get());
    }
  }
}

int CConnectionNotices::AddCallback(PFN_NotifyCallback callback) {
  if (!callback) return 0;
  qx::CsLock lock(m_csCallback);
  m_notifyCallbacks.push_back({++m_nNextNotifyId, callback});
  return 0;
}

int CConnectionNotices::RemoveCallback(PFN_NotifyCallback callback) {
  m_csCallback.Enter();
  auto it = std::find_if(m_notifyCallbacks.begin(), m_notifyCallbacks.end(),
                         [&](const NotifyEntry& e) { return e.callback == callback; });
  if (it != m_notifyCallbacks.end()) {
    const uint64_t id = it->id;
    m_notifyCallbacks.erase(it);
    // When it runs on the check thread right now, the caller may free what
    // it uses as soon as this returns: wait for the call to end (a callback
    // removing itself does not wait).
    while (m_nRunningNotifyId == id && GetCurrentThreadId() != m_dwCheckThreadId) {
      m_csCallback.Leave();
      WaitRunningSentMessages(m_hCallbackIdle.Get(), INFINITE);
      m_csCallback.Enter();
    }
  }
  m_csCallback.Leave();
  return 0;
}

void CConnectionNotices::ClearCallbacks() {
  qx::CsLock lock(m_csCallback);
  m_notifyCallbacks.clear();
}

void CConnectionNotices::ClearQueue() {
  qx::CsLock lock(m_csNoticeQueue);
  m_noticeQueue.clear();
}
