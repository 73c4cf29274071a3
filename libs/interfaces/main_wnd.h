#pragma once
// The host's main window object "IMainWnd". Only the operations the system
// calls are declared; later subsystems add theirs.

#include "libs/platform/types.h"

class IBizWindow;
class ILinkageParam;

// Commands may come from any thread (the browser host calls from its
// engine thread); the host makes them safe.
class IMainWnd {
 public:
  // Runs "<module>.<function>" with its parameter text (GBK).
  virtual int ExecuteCommand(const char* module, const char* function, const char* text) = 0;
  // The operations below are not pure, so that doubles which only run
  // commands need not answer them.
  virtual void FullScreen() {}
  virtual HWND GetMainHwnd() { return nullptr; }
  virtual BOOL IsPageShown(const char* page, const char* owner) { return FALSE; }
  // mode 1 shows the page, 3 hides it. The host's answer (non-zero: done);
  // showing a page it does not have yet makes it first (through the page's
  // module, GetEntityInstance).
  virtual int ShowPage(const char* page, int mode, const char* owner, int reserved) { return 0; }
  // 0 when the frame has no such page yet; its meaning otherwise is the host's.
  virtual int FindPage(const char* page, const char* owner) { return 0; }
  // Borrowed listeners: one is removed before its window goes
  // (libs/interfaces/biz_window.h says how notifications reach it).
  virtual void AddNotifyListener(int notifyId, IBizWindow* listener) {}
  virtual void RemoveNotifyListener(int notifyId, IBizWindow* listener) {}
  // Routes a linkage message to the frame's windows, as
  // IBizOwnerHub::DispatchLinkage does (libs/interfaces/biz_window.h): post 0
  // delivers before it returns, post 1 delivers Clones later. The parameter
  // stays the caller's.
  virtual int SendLinkage(int msgId, ILinkageParam* param, int reserved, int post) { return 0; }
  // Brings the frame to the front.
  virtual void FrontEndDisplay() {}
  // Font size mode: 0 normal, 1 big, 2 large.
  virtual void SetFontSizeMode(int mode) {}
  // Whether the page is the frame's active one.
  virtual BOOL IsPageActive(const char* page, const char* owner) { return FALSE; }
  // A quote view went back to its first layout.
  virtual void NotifyViewBack() {}

 protected:
  ~IMainWnd() = default;
};
