#pragma once
// A business window as the host sees it: the first slot of the business
// window interface. Only what the system calls is declared.

#include "platform/types.h"

class IBizWindow {
 public:
  virtual HWND GetHWnd() = 0;

 protected:
  ~IBizWindow() = default;
};

// A notification the host announces (IMainWnd::AddNotifyListener) reaches
// each of its listeners as this message, sent to the listener's window on the
// host's UI thread: wParam the notification id, lParam 0.
constexpr UINT WM_HOST_NOTIFY = 2027;
