#pragma once
// The manager's hidden window "synchronizeWnd": results posted to it by
// other threads are handled on the thread that created it (the host's UI
// thread).

#include <memory>

#include "platform/wnd.h"

class CConnectorManagerImp;

class CWndSync : public qx::CWnd {
 public:
  // The window only refers to the manager; it never keeps it alive.
  explicit CWndSync(std::weak_ptr<CConnectorManagerImp> manager);
  // Creates the hidden window on the calling thread.
  BOOL CreateSyncWindow();

 protected:
  LRESULT OnConnectAsyncDone(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  std::weak_ptr<CConnectorManagerImp> m_manager;
};
