#pragma once
// The manager's hidden window "synchronizeWnd": results posted to it by
// other threads are handled on the thread that created it (the host's UI
// thread).

#include <memory>

#include "libs/platform/unique_handle.h"
#include "libs/platform/wnd.h"

class CConnectorManagerImp;

class CWndSync : public qx::CWnd {
 public:
  // The window only refers to the manager; it never keeps it alive.
  explicit CWndSync(std::weak_ptr<CConnectorManagerImp> manager);
  // Creates the hidden window on the calling thread.
  BOOL CreateSyncWindow();
  // Manual-reset: set once the window is destroyed.
  HANDLE DestroyedEvent() const { return m_hDestroyed.Get(); }

 protected:
  LRESULT OnConnectAsyncDone(WPARAM wParam, LPARAM lParam);
  LRESULT OnK8DataArrived(WPARAM wParam, LPARAM lParam);
  // Frees the quote-SDK data still queued before the window goes.
  void OnClose() override;
  void OnNcDestroy() override;
  QX_DECLARE_MESSAGE_MAP()

 private:
  std::weak_ptr<CConnectorManagerImp> m_manager;
  qx::UniqueHandle m_hDestroyed;
};
