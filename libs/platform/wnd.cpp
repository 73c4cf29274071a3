// qx::CWnd: attaching objects to windows and routing their messages.

#include "libs/platform/wnd.h"

#include <algorithm>

#include "libs/platform/controls/button.h"
#include "libs/platform/dialog_internal.h"
#include "libs/platform/msgbox.h"
#include "libs/platform/thread.h"
#include "libs/platform/window_state.h"

namespace qx {

namespace {

// Binds C++ objects to windows and turns window messages into member calls. CreateEx installs a
// hook that attaches the object while the window is being created; from then on StandardWndProc
// finds the object, records the message in a thread-local pointer and calls WindowProc, which
// tries the message maps, then the built-in handlers, then the procedure the window had before.
// WM_NCDESTROY undoes the attachment and may delete the object. The dialog class reuses this path,
// attaching through callbacks given to the dialog manager and adding its own handling of input and
// commands.
struct CurrentMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Points into the stack frame of the innermost StandardWndProc on this thread, and is null while
// none is running.
thread_local const CurrentMessage* t_current = nullptr;

// Restores the previous message being handled, also when a handler throws.
class CurrentMessageScope {
 public:
  // Handlers often send further messages, so scopes nest: the inner one must put the outer message
  // back, or a later Default() in the outer handler would forward the wrong one.
  explicit CurrentMessageScope(const CurrentMessage* message) : saved_(t_current) { t_current = message; }
  ~CurrentMessageScope() { t_current = saved_; }
  CurrentMessageScope(const CurrentMessageScope&) = delete;
  CurrentMessageScope& operator=(const CurrentMessageScope&) = delete;

 private:
  const CurrentMessage* saved_;
};

const char kPlainClassName[] = "QxWnd";

LPCSTR PlainClassName() {
  // The static initialiser registers the class once, on first use, even when several threads
  // create windows together. Its DefWindowProcA becomes m_superProc when an object attaches.
  static const ATOM atom = [] {
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.lpszClassName = kPlainClassName;
    return ::RegisterClassA(&wc);
  }();
  (void)atom;
  return kPlainClassName;
}

}  // namespace

CWnd::CWnd() = default;

// On the owner thread, destroying the window normally reaches OnNcDestroy, which already detaches,
// so the last Detach finds no handle and returns. On another thread the window stays alive, and
// Detach only cuts its link to this object.
CWnd::~CWnd() {
  if (!m_hWnd) return;
  if (::IsWindow(m_hWnd) && ::GetWindowThreadProcessId(m_hWnd, nullptr) == ::GetCurrentThreadId()) {
    // Runs through this class's own handlers: the derived parts are gone.
    ::DestroyWindow(m_hWnd);
  }
  Detach();
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param) {
  if (m_hWnd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!className) className = PlainClassName();
  // The hook has to be set before the call, since the object must be attached in time to receive
  // the messages sent during creation.
  SetCreateHook(&CWnd::AttachOnCreate, this);
  HWND hwnd = ::CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, idOrMenu,
                                nullptr, param);
  SetCreateHook(nullptr, nullptr);  // when the window was never made
  // `this` may be gone when the creation failed: a self-deleting object
  // deletes itself in PostNcDestroy.
  return hwnd ? TRUE : FALSE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                    HWND parent, UINT id, LPVOID param) {
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), param);
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
  return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

// The stored pointer is a void*, so it must have been a CWnd* when stored, as in Attach; storing a
// derived pointer could make this cast wrong under multiple inheritance.
CWnd* CWnd::FromHandle(HWND hwnd) {
  return hwnd ? static_cast<CWnd*>(GetWindowCppObject(hwnd)) : nullptr;
}

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
  if (!msg) return FALSE;
  for (HWND h = msg->hwnd; h;) {
    // The parent is fetched together with the object, before the handler runs, so the walk can go
    // on even if PreTranslateMessage destroys this window.
    HWND parent = nullptr;
    CWnd* wnd = static_cast<CWnd*>(GetWindowCppObjectAndParent(h, &parent));
    if (wnd && wnd->PreTranslateMessage(msg)) return TRUE;
    // Tested after the offer, so the stop window gets its turn too. With a null stop the walk runs
    // until there is no parent left.
    if (h == stop) break;
    h = parent;
  }
  return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
  return FALSE;
}

LRESULT CWnd::SendMessageA(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessageA(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
  return ::SetTimer(m_hWnd, id, elapse, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id) {
  return ::KillTimer(m_hWnd, id);
}
BOOL CWnd::ShowWindow(int command) {
  return ::ShowWindow(m_hWnd, command);
}
BOOL CWnd::IsWindowVisible() const {
  return ::IsWindowVisible(m_hWnd);
}
BOOL CWnd::EnableWindow(BOOL enable) {
  return ::EnableWindow(m_hWnd, enable);
}
BOOL CWnd::IsWindowEnabled() const {
  return ::IsWindowEnabled(m_hWnd);
}
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(const RECT& rect, BOOL repaint) {
  ::MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
}
BOOL CWnd::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags);
}
void CWnd::GetClientRect(LPRECT rect) const {
  ::GetClientRect(m_hWnd, rect);
}
void CWnd::GetWindowRect(LPRECT rect) const {
  ::GetWindowRect(m_hWnd, rect);
}
HWND CWnd::SetFocus() {
  return ::SetFocus(m_hWnd);
}
HWND CWnd::GetParent() const {
  return ::GetParent(m_hWnd);
}
void CWnd::SetWindowTextA(LPCSTR text) {
  ::SetWindowTextA(m_hWnd, text);
}
void CWnd::GetWindowTextA(std::string& text) const {
  // One extra character leaves room for the terminator, then the string shrinks to what was
  // copied: for "abc" the buffer is 4 long and the result 3. A negative length counts as 0.
  text.assign(static_cast<size_t>(std::max(::GetWindowTextLengthA(m_hWnd), 0)) + 1, '\0');
  text.resize(static_cast<size_t>(::GetWindowTextA(m_hWnd, text.data(), static_cast<int>(text.size()))));
}
void CWnd::Invalidate(BOOL erase) {
  ::InvalidateRect(m_hWnd, nullptr, erase);
}
void CWnd::InvalidateRect(const RECT* rect, BOOL erase) {
  ::InvalidateRect(m_hWnd, rect, erase);
}
void CWnd::UpdateWindow() {
  ::UpdateWindow(m_hWnd);
}

// The first match wins, searching the most derived map before its bases. A mapped message never
// reaches the built-in handler, so an entry for WM_SIZE silences OnSize unless its handler calls
// on. The list ends at a null handler, not at message 0.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
    for (const MessageMapEntry* entry = map->entries; entry && entry->handler; ++entry) {
      if (entry->message == message) return (this->*entry->handler)(wParam, lParam);
    }
  }
  return DispatchBuiltIn(message, wParam, lParam);
}

LRESULT CWnd::DispatchBuiltIn(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(reinterpret_cast<LPCREATESTRUCTA>(lParam));
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_SIZE:
      // The new client size is packed in lParam: 0x00C80140 gives cx 320 from the low word and cy
      // 200 from the high word.
      OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_COMMAND:
      return OnCommand(wParam, lParam) ? 0 : DefWindowProcA(message, wParam, lParam);
    case WM_NCDESTROY:
      OnNcDestroy();
      return 0;
    default:
      return DefWindowProcA(message, wParam, lParam);
  }
}

LRESULT CWnd::DefWindowProcA(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_superProc) return ::CallWindowProcA(m_superProc, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Forwards the parameters as they arrived, so changes a handler makes to its own arguments are not
// passed on. Call it only while this object is handling a message; with none in progress it
// returns 0.
LRESULT CWnd::Default() {
  return t_current ? DefWindowProcA(t_current->message, t_current->wParam, t_current->lParam) : 0;
}

const MessageMap* CWnd::GetMessageMap() const {
  return GetThisMessageMap();
}

const MessageMap* CWnd::GetThisMessageMap() {
  // The root of each map chain: no base and only the terminator, which makes the search in
  // WindowProc stop.
  static const MessageMapEntry entries[] = {{0, nullptr}};
  static const MessageMap map = {nullptr, entries};
  return &map;
}

int CWnd::OnCreate(LPCREATESTRUCTA) {
  return static_cast<int>(Default());
}
void CWnd::OnDestroy() {
  Default();
}
void CWnd::OnClose() {
  Default();
}
void CWnd::OnTimer(UINT_PTR) {
  Default();
}
void CWnd::OnPaint() {
  Default();
}
void CWnd::OnSize(UINT, int, int) {
  Default();
}
BOOL CWnd::OnCommand(WPARAM, LPARAM) {
  return FALSE;
}

void CWnd::OnNcDestroy() {
  // The order matters: the default procedure still needs m_hWnd and m_superProc, which Detach and
  // its callers then give up, and PostNcDestroy comes last because no member may be touched after
  // it.
  Default();
  Detach();
  PostNcDestroy();  // may delete this
}

void CWnd::PostNcDestroy() {}

LRESULT CWnd::StandardWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  void* dispatched = nullptr;
  // A successful take is final even when the object is null; only otherwise is the window looked
  // up. Without an object the message goes to the system default.
  CWnd* wnd = TakeDispatchedObject(hwnd, &dispatched) ? static_cast<CWnd*>(dispatched) : FromHandle(hwnd);
  if (!wnd) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  const CurrentMessage current{message, wParam, lParam};
  CurrentMessageScope scope(&current);
  // The object may be deleted during this call. Nothing after it uses wnd, and the scope restores
  // t_current from the stack alone.
  return wnd->WindowProc(message, wParam, lParam);
}

void CWnd::AttachOnCreate(HWND hwnd, void* self) {
  static_cast<CWnd*>(self)->Attach(hwnd);
}

void CWnd::Attach(HWND hwnd) {
  m_hWnd = hwnd;
  // The object is stored before the procedure is swapped, so the first message to reach
  // StandardWndProc already finds it.
  SetWindowCppObject(hwnd, this);
  auto previous = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StandardWndProc)));
  // If the window already ran StandardWndProc, keeping it as the previous procedure would make
  // DefWindowProcA call itself without end; null selects the system default instead.
  m_superProc = previous == &CWnd::StandardWndProc ? nullptr : previous;
}

void CWnd::Detach() {
  if (!m_hWnd) return;
  // Undone only while the window still belongs to this object, so another object attached since is
  // left alone. Calling Detach twice is harmless, as the handle is null by then.
  if (FromHandle(m_hWnd) == this) {
    SetWindowCppObject(m_hWnd, nullptr);
    if (m_superProc) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
  }
  m_hWnd = nullptr;
}

// ---------------------------------------------------------------- CDialog

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDTemplate(templateId), m_hWndParent(parent ? parent->GetSafeHwnd() : nullptr) {}

bool CDialog::LoadTemplate(DialogTemplate* out) const {
  // A template set in code takes precedence over the resource, so the template id is then ignored.
  if (m_template) {
    *out = *m_template;
    return true;
  }
  return LoadDialogTemplate(m_hInstance, MAKEINTRESOURCEA(m_nIDTemplate), out);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  // A null parent falls back to the window given to the constructor or to an earlier Create.
  return Create(templateId, parent ? parent->GetSafeHwnd() : m_hWndParent);
}

BOOL CDialog::Create(UINT templateId, HWND parent) {
  if (m_hWnd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  m_nIDTemplate = templateId;
  m_hWndParent = parent;
  DialogTemplate tmpl;
  if (!LoadTemplate(&tmpl)) return FALSE;
  // `this` may be gone when the creation failed: a self-deleting dialog
  // deletes itself in PostNcDestroy.
  return CreateDialogAttached(m_hInstance, tmpl, parent, [this](HWND hwnd) { Attach(hwnd); }) ? TRUE : FALSE;
}

INT_PTR CDialog::DoModal() {
  DialogTemplate tmpl;
  // The result -1 covers both a dialog that already has a window and a template that cannot be
  // loaded.
  if (m_hWnd || !LoadTemplate(&tmpl)) return -1;
  return RunModalDialog(
      m_hInstance, tmpl, m_hWndParent, [this](HWND hwnd) { Attach(hwnd); },
      [](HWND dialog, MSG& msg) { return WalkPreTranslateTree(dialog, &msg) != FALSE; });
}

void CDialog::EndDialog(INT_PTR result) {
  ::EndDialog(m_hWnd, result);
}

HWND CDialog::GetDlgItem(int id) const {
  return ::GetDlgItem(m_hWnd, id);
}

BOOL CDialog::SetDlgItemTextA(int id, LPCSTR text) {
  return ::SetDlgItemTextA(m_hWnd, id, text);
}

UINT CDialog::GetDlgItemTextA(int id, std::string& text) const {
  HWND control = ::GetDlgItem(m_hWnd, id);
  // Cleared first, so a missing control leaves an empty string. The return value 0 does not tell
  // that case from an empty control.
  text.clear();
  if (!control) return 0;
  text.assign(static_cast<size_t>(std::max(::GetWindowTextLengthA(control), 0)) + 1, '\0');
  text.resize(static_cast<size_t>(::GetWindowTextA(control, text.data(), static_cast<int>(text.size()))));
  return static_cast<UINT>(text.size());
}

HWND CDialog::GetNextDlgTabItem(HWND control, BOOL previous) const {
  return ::GetNextDlgTabItem(m_hWnd, control, previous);
}

LRESULT CDialog::SendDlgItemMessageA(int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendDlgItemMessageA(m_hWnd, id, message, wParam, lParam);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (!m_hWnd || !msg) return FALSE;
  const UINT m = msg->message;
  // Only keyboard and mouse messages for the dialog or its descendants go to IsDialogMessageA,
  // which dispatches what it accepts; other messages are left to the loop.
  const bool input = (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST);
  if (!input || (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd))) return FALSE;
  return ::IsDialogMessageA(m_hWnd, msg);
}

BOOL CDialog::OnInitDialog() {
  return TRUE;
}

void CDialog::OnOK() {
  EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  // The high word holds the notification code. A click on IDOK arrives as wParam 1 and passes,
  // while another notification from the same control, such as 0x0300 there, is left unhandled.
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    OnOK();
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

LRESULT CDialog::DispatchBuiltIn(UINT message, WPARAM wParam, LPARAM lParam) {
  // Reached only when no message map entry takes WM_INITDIALOG. The handler's answer is returned
  // unchanged, since it decides about the initial focus.
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::DispatchBuiltIn(message, wParam, lParam);
}

}  // namespace qx
