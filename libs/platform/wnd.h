#pragma once
// qx::CWnd: the window object the system's windows derive from. The object
// is attached to its window from before WM_NCCREATE until WM_NCDESTROY, and
// every message goes through its virtual WindowProc: first the message map
// of the most derived class and then of its bases, then the built-in
// virtual handlers (OnCreate, OnTimer, ...), then the default procedure.
//
//   class CWndSync : public qx::CWnd {
//     ...
//     LRESULT OnConnectAsyncDone(WPARAM wParam, LPARAM lParam);
//     QX_DECLARE_MESSAGE_MAP()
//   };
//
//   QX_BEGIN_MESSAGE_MAP(CWndSync, qx::CWnd)
//     QX_ON_MESSAGE(WM_CONNECT_ASYNC_DONE, &CWndSync::OnConnectAsyncDone)
//   QX_END_MESSAGE_MAP()
//
// A window is destroyed on the thread that owns it. A class that deletes
// itself does so in PostNcDestroy; the destructor of an object whose window
// still exists destroys it (on the owner thread) or lets go of it.
//
// qx::CDialog is the dialog counterpart: its window is a dialog of the
// dialog manager (libs/platform/dialog.h) made from a template, WM_INITDIALOG
// comes to OnInitDialog and WM_COMMAND IDOK and IDCANCEL (BN_CLICKED) to
// OnOK and OnCancel, and its PreTranslateMessage runs IsDialogMessage for
// the keyboard and mouse messages of its windows. DoModal runs the modal
// loop with PreTranslateMessage along the parent chain up to the dialog.

#include <string>

#include "libs/platform/dialog.h"
#include "libs/platform/window.h"

namespace qx {

class CWnd;
using MessageHandler = LRESULT (CWnd::*)(WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
  UINT message;
  MessageHandler handler;
};

struct MessageMap {
  const MessageMap* base;
  const MessageMapEntry* entries;  // ends with a null handler
};

class QX_API CWnd {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // className NULL: the platform's plain window class. FALSE when the
  // window could not be made (a self-deleting object is then gone).
  BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                HWND parent, UINT id, LPVOID param = nullptr);
  // A child window: WS_CHILD is added to the style.
  BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id);
  virtual BOOL DestroyWindow();

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  // The object attached to a window, or nullptr.
  static CWnd* FromHandle(HWND hwnd);
  // Offers the message to the objects of its window and of the window's
  // parents, innermost first, up to and including `stop`; TRUE when one of
  // their PreTranslateMessage consumed it.
  static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);
  // Called by message loops that walk the tree; TRUE consumes the message.
  virtual BOOL PreTranslateMessage(MSG* msg);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(const RECT& rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;
  HWND SetFocus();
  HWND GetParent() const;
  void SetWindowText(LPCSTR text);
  void GetWindowText(std::string& text) const;
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
  void UpdateWindow();

  HWND m_hWnd = nullptr;

 protected:
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The built-in handlers below, for what the message maps leave.
  virtual LRESULT DispatchBuiltIn(UINT message, WPARAM wParam, LPARAM lParam);
  // The procedure the window had before this object took it over.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Passes the message being handled to DefWindowProc.
  LRESULT Default();

  virtual const MessageMap* GetMessageMap() const;
  static const MessageMap* GetThisMessageMap();

  // Built-in handlers; each default passes the message on (Default()).
  virtual int OnCreate(LPCREATESTRUCTA cs);  // -1 fails the creation
  virtual void OnDestroy();
  virtual void OnClose();  // the default destroys the window
  virtual void OnTimer(UINT_PTR id);
  virtual void OnPaint();
  virtual void OnSize(UINT type, int cx, int cy);
  // WM_COMMAND; TRUE when handled, else it goes on to the default procedure.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // Lets go of the window, then calls PostNcDestroy.
  virtual void OnNcDestroy();
  // Last call for the window; self-deleting classes delete this here.
  virtual void PostNcDestroy();

 protected:
  // Takes the window over (it must not have an object yet).
  void Attach(HWND hwnd);

 private:
  static LRESULT StandardWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static void AttachOnCreate(HWND hwnd, void* self);
  void Detach();

  WNDPROC m_superProc = nullptr;
};

class QX_API CDialog : public CWnd {
 public:
  // The template is the RT_DIALOG resource `templateId` of m_hInstance (the
  // program's own for NULL), unless one built in code is set.
  explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);

  // A template built in code (borrowed: it must live while dialogs are made from it).
  void SetTemplate(const DialogTemplate* tmpl) { m_template = tmpl; }
  // A modeless dialog: a child of `parent` when the template has WS_CHILD,
  // else a pop-up it owns. FALSE when the dialog could not be made.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  BOOL Create(UINT templateId, HWND parent);
  // EndDialog's result, -1 when the dialog could not be made.
  virtual INT_PTR DoModal();
  void EndDialog(INT_PTR result);

  HWND GetDlgItem(int id) const;
  BOOL SetDlgItemText(int id, LPCSTR text);
  UINT GetDlgItemText(int id, std::string& text) const;
  HWND GetNextDlgTabItem(HWND control, BOOL previous = FALSE) const;
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PreTranslateMessage(MSG* msg) override;

  HINSTANCE m_hInstance = nullptr;  // the module whose resources hold the template
  UINT m_nIDTemplate;
  HWND m_hWndParent;  // borrowed; the parent or owner given

 protected:
  // TRUE gives the focus to the first tab stop.
  virtual BOOL OnInitDialog();
  // Enter (IDOK) and Esc (IDCANCEL); the defaults end the dialog with them.
  virtual void OnOK();
  virtual void OnCancel();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT DispatchBuiltIn(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool LoadTemplate(DialogTemplate* out) const;

  const DialogTemplate* m_template = nullptr;  // borrowed
};

}  // namespace qx

// Declares the message map of a class derived from qx::CWnd; leaves the
// class in protected access.
// clang-format off
#define QX_DECLARE_MESSAGE_MAP()                                \
 protected:                                                     \
  static const ::qx::MessageMap* GetThisMessageMap();           \
  const ::qx::MessageMap* GetMessageMap() const override;

#define QX_BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
  const ::qx::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::qx::MessageMap* theClass::GetThisMessageMap() {                                  \
    using QxBaseClass = baseClass;                                                         \
    static const ::qx::MessageMapEntry entries[] = {

// Handler: LRESULT (Class::*)(WPARAM, LPARAM).
#define QX_ON_MESSAGE(message, memberFunction) \
      {static_cast<UINT>(message), static_cast<::qx::MessageHandler>(memberFunction)},

#define QX_END_MESSAGE_MAP()                                                         \
      {0, nullptr}};                                                                 \
    static const ::qx::MessageMap map = {QxBaseClass::GetThisMessageMap(), entries}; \
    return &map;                                                                     \
  }
// clang-format on
