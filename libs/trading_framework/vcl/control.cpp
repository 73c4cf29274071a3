/*
 * Ties each windowed control to a system window made on demand. Position, visibility, enabled
 * state and text live in the control's fields; setters also push them to the window if there is
 * one, and CreateWnd reads them when it makes one. The window's user data points back to the
 * control, which lets ControlWndProc route messages to WndProc, answer the lookups of FindControl
 * and FindControlInterface, and clear the handle when the system destroys the window.
 */
#include "libs/trading_framework/vcl/control.h"

#include <algorithm>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/module.h"
#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::vcl {

namespace {

// Asks a window for this module's control: wParam carries the module's tag,
// and only a control of the same module answers.
constexpr UINT kCmControlObject = CM_QX_CONTROL_INTERFACE + 1;
// Only the address matters: each module has its own copy, so the address tells the modules apart.
const char s_moduleTag = 0;
constexpr const char* kControlClass = "QxVclControl";

bool RegisterControlClass() {
  // The static runs the registration once and keeps its outcome, so a failure is not tried again.
  // New windows start with the default procedure because no control is attached to them yet.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = QxThisModule();
    wc.lpszClassName = kControlClass;
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

}  // namespace

// ---------------------------------------------------------------------------
// TControl

QX_VCL_DEFINE_PUBLISHED(TControl, TComponent, IntProp<TControl, &TControl::Left, &TControl::SetLeft>("Left"),
                        IntProp<TControl, &TControl::Top, &TControl::SetTop>("Top"),
                        IntProp<TControl, &TControl::Width, &TControl::SetWidth>("Width"),
                        IntProp<TControl, &TControl::Height, &TControl::SetHeight>("Height"),
                        BoolProp<TControl, &TControl::Visible, &TControl::SetVisible>("Visible"),
                        BoolProp<TControl, &TControl::Enabled, &TControl::SetEnabled>("Enabled"),
                        IntProp<TControl, &TControl::Color, &TControl::SetColor>("Color"),
                        ObjectProp<TControl, TFont, &TControl::Font>("Font"));

TControl::TControl(TComponent* owner) : TComponent(owner), m_pFont(new TFont) {}

TControl::~TControl() {
  MarkDestroying();
  // Owned components go while the font and the parent link still exist, as their cleanup may reach
  // back into this control.
  DestroyComponents();
  // The object is only a TControl by now, so RemoveControl's cast to TWinControl gives NULL and it
  // just drops the list entry. That drop is also what ends the freeing loop in the parent's
  // destructor.
  SetParent(nullptr);
  delete m_pFont;
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == m_pParent) return;
  if (m_pParent != nullptr) m_pParent->RemoveControl(this);
  m_pParent = parent;
  if (m_pParent != nullptr) m_pParent->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  m_nLeft = left;
  m_nTop = top;
  m_nWidth = width;
  m_nHeight = height;
}

void TControl::SetVisible(bool visible) {
  m_bVisible = visible;
}

void TControl::SetEnabled(bool enabled) {
  m_bEnabled = enabled;
}

// ---------------------------------------------------------------------------
// TWinControl

QX_VCL_NO_PUBLISHED(TWinControl, TControl);

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  MarkDestroying();
  // Controls that are both owned by this one and parented to it are freed here and leave
  // m_controls, so the loop below does not free them a second time.
  DestroyComponents();
  // The controls this one is the parent of go with it.
  while (!m_controls.empty()) FreeObject(m_controls.back());
  if (HandleAllocated()) DestroyWnd();
}

HWND TWinControl::Handle() {
  QX_CHECK_THREAD(m_thread);
  if (m_hWnd == nullptr) {
    CreateWnd();
    // CreateWnd reports failure only by leaving the handle NULL; this turns it into an exception.
    if (m_hWnd == nullptr) throw Exception(std::string("Error creating window of ") + ClassName());
  }
  return m_hWnd;
}

void TWinControl::RecreateWnd() {
  QX_CHECK_THREAD(m_thread);
  if (!HandleAllocated()) return;
  // Child windows go down with this one and their controls clear their handles on WM_NCDESTROY;
  // each is made again when its Handle() is next called.
  DestroyWnd();
  CreateWnd();
}

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount()) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return m_controls[static_cast<size_t>(index)];
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  QX_CHECK_THREAD(m_thread);
  TControl::SetBounds(left, top, width, height);
  if (HandleAllocated()) MoveWindow(m_hWnd, left, top, width, height, TRUE);
}

void TWinControl::SetVisible(bool visible) {
  QX_CHECK_THREAD(m_thread);
  TControl::SetVisible(visible);
  if (HandleAllocated()) ShowWindow(m_hWnd, visible ? SW_SHOW : SW_HIDE);
}

void TWinControl::SetEnabled(bool enabled) {
  QX_CHECK_THREAD(m_thread);
  TControl::SetEnabled(enabled);
  if (HandleAllocated()) EnableWindow(m_hWnd, enabled ? TRUE : FALSE);
}

void TWinControl::WndProc(TMessage& message) {
  DefaultHandler(message);
}

void TWinControl::DefaultHandler(TMessage& message) {
  message.Result = DefWindowProcA(m_hWnd, message.Msg, message.WParam, message.LParam);
}

void TWinControl::CreateWnd() {
  if (!RegisterControlClass()) return;
  // Asking for the parent's handle makes the whole chain of parent windows first, and it raises if
  // one of them cannot be made.
  HWND parent = Parent() != nullptr ? Parent()->Handle() : nullptr;
  DWORD style = WindowStyle() | (parent != nullptr ? WS_CHILD : WS_POPUP);
  if (Visible()) style |= WS_VISIBLE;
  if (!Enabled()) style |= WS_DISABLED;
  const std::string text = Text();
  HWND hwnd = CreateWindowExA(0, kControlClass, text.c_str(), style, Left(), Top(), Width(), Height(), parent,
                              nullptr, QxThisModule(), this);
  if (hwnd == nullptr) return;
  // The procedure takes over from here: its creation messages have passed.
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Set after the user data, so the first message to reach ControlWndProc already finds its
  // control.
  SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWinControl::ControlWndProc));
  m_hWnd = hwnd;
}

void TWinControl::DestroyWnd() {
  if (m_hWnd == nullptr) return;
  HWND hwnd = m_hWnd;
  // Cleared before the window goes, so code run by the destruction messages sees no allocated
  // handle, and the WM_NCDESTROY branch finds nothing to clear.
  m_hWnd = nullptr;
  if (!DestroyWindow(hwnd) && IsWindow(hwnd)) {
    // Not the owner thread: the window stays, but no longer reaches this object.
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  }
}

DWORD TWinControl::WindowStyle() const {
  return WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
}

void TWinControl::DoSetText(const std::string& text) {
  TControl::DoSetText(text);
  if (HandleAllocated()) SetWindowTextA(m_hWnd, text.c_str());
}

void TWinControl::InsertControl(TControl* control) {
  m_controls.push_back(control);
}

void TWinControl::RemoveControl(TControl* control) {
  m_controls.erase(std::remove(m_controls.begin(), m_controls.end(), control), m_controls.end());
  // A windowed control leaving its parent loses its window with it.
  if (auto* win = dynamic_cast<TWinControl*>(control); win != nullptr && win->HandleAllocated()) {
    // The next Handle() call makes a new window under whatever parent the control has then.
    win->DestroyWnd();
  }
}

LRESULT TWinControl::ControlWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TWinControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  // A window already detached from its control has zero here; its remaining messages get the
  // default handling.
  if (self == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
  switch (message) {
    case CM_QX_CONTROL_INTERFACE:
      // The cast picks the address of the IInterface base, which the caller, perhaps in another
      // module, reads back as exactly that type.
      return reinterpret_cast<LRESULT>(static_cast<IInterface*>(self));
    case kCmControlObject:
      // Another module's tag gets 0, since a TWinControl pointer is meant for use only within the
      // module that made it.
      return wParam == reinterpret_cast<WPARAM>(&s_moduleTag) ? reinterpret_cast<LRESULT>(self) : 0;
    case WM_NCDESTROY: {
      // The window is going (with its parent's, or destroyed directly).
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      // When a parent's window took this one along, the field still names it and is cleared here,
      // so Handle() can make a new one.
      if (self->m_hWnd == hwnd) self->m_hWnd = nullptr;
      return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    default:
      break;
  }
  TMessage m{message, wParam, lParam, 0};
  self->WndProc(m);
  return m.Result;
}

TWinControl* FindControl(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  // A window that does not know the message answers 0 through its default procedure, which comes
  // back as NULL.
  return reinterpret_cast<TWinControl*>(
      SendMessageA(hwnd, kCmControlObject, reinterpret_cast<WPARAM>(&s_moduleTag), 0));
}

IInterface* FindControlInterface(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  return reinterpret_cast<IInterface*>(SendMessageA(hwnd, CM_QX_CONTROL_INTERFACE, 0, 0));
}

}  // namespace qx::vcl
