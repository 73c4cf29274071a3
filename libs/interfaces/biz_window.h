#pragma once
// The business-window contract between the host and the dialogs the
// plug-ins embed in its frame: the window as the host sees it
// (IBizWindow), the owner the host gives it with its hub of linkage
// messages (IBizOwner, IBizOwnerHub), and the window messages the host
// drives it with. Only what the system calls is declared, in slot order.

#include <string>

#include "libs/platform/types.h"

class IMainWnd;
class IBizOwner;
class IQXParam;
class ILinkageParam;

class IBizWindow {
 public:
  virtual HWND GetHWnd() = 0;
  // Called once by the host after the window was made: the main window, the
  // owner (may be NULL) and the initialisation texts, all borrowed for the
  // window's life. The answer of the window's own start. Not pure, so that
  // windows the host only notifies need not answer it.
  virtual BOOL Initialize(IMainWnd* mainWnd, IBizOwner* owner, IQXParam* params) { return FALSE; }
  // The owner given to Initialize.
  virtual IBizOwner* GetOwner() { return nullptr; }

 protected:
  ~IBizWindow() = default;
};

// The hub that routes linkage messages between the windows of one owner.
class IBizOwnerHub {
 public:
  // The name the owner knows the window by (stamped into what it sends).
  virtual std::string GetOwnerName(IBizWindow* window) = 0;
  // Delivers a linkage message to the windows the hub chooses, as
  // WM_BIZ_LINKAGE. post 0: delivered before the call returns, with the
  // caller's parameter; post 1: queued, each delivery with its own Clone
  // (posted flag 1), which the receiver releases. The parameter stays the
  // caller's either way.
  virtual int DispatchLinkage(int msgId, ILinkageParam* param, int reserved, int post) = 0;
  // The linkage ids a window wants (the window borrowed until it is
  // unregistered). Not pure, so that hubs delivering every linkage to every
  // window need not answer them.
  virtual void RegisterNotify(int msgId, IBizWindow* window) {}
  virtual void UnregisterNotify(int msgId, IBizWindow* window) {}
  // The key under which the host stores what the owner's windows chose
  // (their link groups). Not pure, like the above.
  virtual int GetOwnerId() { return 0; }

 protected:
  ~IBizOwnerHub() = default;
};

// The owner of a business window (a page of the host's frame).
class IBizOwner {
 public:
  // The owner's hub; NULL when it has none. Borrowed.
  virtual IBizOwnerHub* GetHub() = 0;

 protected:
  ~IBizOwner() = default;
};

// Messages the host sends or posts to a business window.
// wParam the notification type 1-9, lParam its argument.
constexpr UINT WM_BIZ_FRAME_NOTIFY = 2024;
// wParam the ILinkageParam*, lParam not used.
constexpr UINT WM_BIZ_LINKAGE = 2025;
// wParam the command code, lParam its argument.
constexpr UINT WM_BIZ_COMMAND = 2026;
// Passed on to the window with both arguments.
constexpr UINT WM_BIZ_APP = 0x83E8;

// The WM_BIZ_COMMAND code that reaches the default command hook.
constexpr UINT BIZ_COMMAND_DEFAULT = 4096;

// A notification the host announces (IMainWnd::AddNotifyListener) reaches
// each of its listeners as WM_BIZ_LINKAGE, sent to the listener's window on
// the host's UI thread, with a sent linkage parameter (LINKAGE_SENT, still
// the host's) whose message id is the notification id.
