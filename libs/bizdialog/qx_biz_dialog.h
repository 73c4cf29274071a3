#pragma once
// CQXBizDialog: the base of every business window a plug-in embeds in the
// host's frame. It is the window's IBizWindow, turns the host's business
// messages (libs/interfaces/biz_window.h) into the virtual hooks below, sends and
// posts linkage messages through the owner's hub, offers every key message
// first to the host's keyboard object, and gives Up, Down, Enter and Esc the
// behaviour the terminal's panes share (the dialog never closes by Enter or
// Esc).
//
// The window is made by the deriving module (qx::CDialog::Create) from a
// template of that module's resources; the host then calls Initialize once.
// Every host object it keeps is borrowed and never released. An auto-delete
// dialog deletes itself after its window is destroyed: whoever tears it
// down calls DestroyWindow and never deletes it.
//
// Linkage ownership: see libs/interfaces/linkage.h. WM_BIZ_LINKAGE releases a
// parameter whose posted flag is 1 after OnLinkageMsg; one with flag 0 is
// the sender's.

#include <memory>

#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/keyboard.h"
#include "libs/interfaces/linkage.h"
#include "libs/platform/wnd.h"

class CQXBizDialog : public qx::CDialog, public IBizWindow {
 public:
  // The template is resource `templateId` of the module this class is
  // linked into. parent may be NULL.
  CQXBizDialog(UINT templateId, qx::CWnd* parent, BOOL autoDelete);
  ~CQXBizDialog() override;

  // IBizWindow.
  HWND GetHWnd() override { return m_hWnd; }
  // Keeps the three objects, then runs OnBizInit and returns its answer.
  BOOL Initialize(IMainWnd* mainWnd, IBizOwner* owner, IQXParam* params) override;
  IBizOwner* GetOwner() override { return m_pOwner; }

  // Hooks, with what the base does. Send and post stamp the parameter and
  // hand it to the owner's hub; -1 without owner or hub (the parameter is
  // then untouched), else 0. The parameter stays the caller's: after a
  // post its posted flag is what it was before.
  virtual int SendLinkageMsg(int msgId, ILinkageParam* param);
  virtual int PostLinkageMsg(int msgId, ILinkageParam* param);
  // Notification 9; TRUE.
  virtual BOOL OnBizShowInfo();
  // End of Initialize: binds the keyboard object and fills the keyboard
  // context's window handles; TRUE. Derived dialogs bind their own host
  // objects first and then call the base.
  virtual BOOL OnBizInit();
  // Notifications 1 (active when lParam is 1) and 2 (inactive).
  virtual void OnBizActivate(BOOL active);
  virtual void OnBizFrameNotify4(LPARAM param);
  virtual void OnBizSetFocus();  // notification 5
  // WM_BIZ_LINKAGE; the parameter is read only during the call.
  virtual BOOL OnLinkageMsg(ILinkageParam* param);
  virtual void OnBizFrameNotify6(LPARAM param);
  virtual void OnBizFrameNotify7();
  virtual void OnBizFrameNotify8(LPARAM param);
  // WM_BIZ_COMMAND BIZ_COMMAND_DEFAULT that OnBizCommand did not take.
  virtual void OnBizCommandDefault(LPARAM param);
  // WM_BIZ_COMMAND; TRUE when handled.
  virtual BOOL OnBizCommand(UINT code, LPARAM param);
  // Whether the keyboard object sees a key, and in which mode (the
  // context may be changed); TRUE.
  virtual BOOL GetKeyboardContext(KeyboardContext* context);
  // WM_BIZ_APP's answer; 0.
  virtual LRESULT OnBizAppMessage(WPARAM wParam, LPARAM lParam);

  BOOL PreTranslateMessage(MSG* msg) override;

  // TRUE only while OnBizActivate runs for notification 1.
  BOOL IsActivating() const { return m_bActivating; }
  IMainWnd* GetMainWnd() const { return m_pMainWnd; }
  IQXParam* GetParams() const { return m_pParams; }
  IKeyBoard* GetKeyBoard() const { return m_pKeyBoard; }
  const KeyboardContext& GetContext() const { return m_keyboardContext; }
  // *gone is set to true when this object is deleted (NULL stops it): lets
  // a creator tell a failed creation that already freed the object from
  // one that did not.
  void WatchLifetime(bool* gone) { m_pGone = gone; }
  // Turns false when this object is deleted: kept by a handler across a
  // box, menu or other local loop that may close the page.
  std::shared_ptr<const bool> AliveToken() const { return m_alive; }

 protected:
  // Enter clicks the focused push button, or else moves the focus to the
  // next tab item; Esc does nothing.
  void OnOK() override;
  void OnCancel() override;
  void PostNcDestroy() override;

  LRESULT OnFrameNotifyMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnLinkageMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnCommandMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnAppMessage(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 protected:
  BOOL m_bAutoDelete;
  IBizOwner* m_pOwner = nullptr;     // borrowed; NULL allowed
  IQXParam* m_pParams = nullptr;     // borrowed
  IMainWnd* m_pMainWnd = nullptr;    // borrowed
  IKeyBoard* m_pKeyBoard = nullptr;  // borrowed; NULL when the host has none
  KeyboardContext m_keyboardContext;
  BOOL m_bActivating = FALSE;

 private:
  int Dispatch(int msgId, ILinkageParam* param, int post);
  bool* m_pGone = nullptr;  // borrowed; see WatchLifetime
  // False once this object is deleted; asked after a hook that may have
  // closed the page.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
