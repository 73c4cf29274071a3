#pragma once
// The way of connection events to the host: connectors' notices are queued,
// and the check thread hands each one to the notify callbacks registered
// when it takes the notice, holding no lock while a callback runs (so a
// callback may wait for the UI thread while that thread adds or removes
// callbacks). Once the shut-down began nothing more is queued, and a stop or
// abort ends a dispatch.
//
// The check thread holds a keep-alive reference given to Start (its owner),
// so a thread that does not stop within its bound keeps what it uses alive.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/interfaces/net_records.h"
#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/stop_signals.h"

class CConnectionNotices {
 public:
  // `signals` outlives this object.
  explicit CConnectionNotices(const CStopSignals& signals);
  CConnectionNotices(const CConnectionNotices&) = delete;
  CConnectionNotices& operator=(const CConnectionNotices&) = delete;

  // Starts the check thread, which holds `keepAlive` until it leaves.
  void Start(std::shared_ptr<void> keepAlive);
  // Waits up to `waitMs` for the check thread to leave after the stop event
  // was set (running sent messages meanwhile); one that does not is logged
  // and the module stays loaded. Runs again harmlessly.
  void StopThread(DWORD waitMs);

  // Queues a notice for the check thread (dropped once the shut-down began).
  void Queue(const ConnectNotify& notify);
  int AddCallback(PFN_NotifyCallback callback);
  // Once it returns the callback is not called again, and a call of it on
  // the check thread has ended (unless it is the caller).
  int RemoveCallback(PFN_NotifyCallback callback);
  void ClearCallbacks();
  void ClearQueue();

 private:
  struct NotifyEntry {
    uint64_t id;
    PFN_NotifyCallback callback;
  };
  struct ThreadStart {
    std::shared_ptr<void> keepAlive;
    CConnectionNotices* notices;
  };

  static unsigned CheckThreadProc(void* param);
  void RunCheckLoop();
  void Dispatch(ConnectNotify& notify);

  const CStopSignals& m_signals;
  // Lock order: neither lock is taken while holding the other; the ranks
  // place them among the manager's (101 before the live connections' 102,
  // 107 after the remembered site names' 106).
  qx::CriticalSection m_csCallback{101, "manager.callback"};
  std::vector<NotifyEntry> m_notifyCallbacks;  // (m_csCallback)
  uint64_t m_nNextNotifyId = 0;                // (m_csCallback)
  uint64_t m_nRunningNotifyId = 0;             // the callback the check thread is in, 0 none (m_csCallback)
  qx::CriticalSection m_csNoticeQueue{107, "manager.noticeQueue"};
  std::vector<ConnectNotify> m_noticeQueue;  // (m_csNoticeQueue)

  qx::UniqueHandle m_hNoticeEvent;
  // Set whenever the check thread is not inside a notify callback.
  qx::UniqueHandle m_hCallbackIdle;
  // Made by Start, waited for by StopThread (both under the owner's shut-down mutex).
  qx::UniqueHandle m_hCheckThread;
  DWORD m_dwCheckThreadId = 0;
};
