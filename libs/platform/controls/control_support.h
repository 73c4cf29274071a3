#pragma once
// Internal to the platform library: what the control classes share (their
// state objects, the messages they answer alike, notifications, colours,
// painting and GBK text steps).

#include <optional>
#include <string>
#include <type_traits>

#include "libs/platform/controls/common_controls.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/window.h"

namespace qx::controls {

// A control keeps its state object (owned) at offset 0 of its extra bytes,
// from WM_NCCREATE to WM_NCDESTROY.
constexpr int kStateBytes = static_cast<int>(sizeof(void*));

template <class T>
T* StateOf(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}

template <class T>
T* MakeState(HWND hwnd) {
  auto* state = new T;
  SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(state));
  return state;
}

template <class T>
void FreeState(HWND hwnd) {
  delete StateOf<T>(hwnd);
  SetWindowLongPtrA(hwnd, 0, 0);
}

// What every control's state keeps for the messages the classes share.
struct ControlState {
  HFONT font = nullptr;  // WM_SETFONT's; NULL: the default GUI font
  bool focused = false;
};

// How a class answers WM_SETFONT and WM_GETFONT.
enum class FontMessages {
  kDefault,  // left to DefWindowProc (the control has no font)
  kRepaint,  // kept; WM_SETFONT repaints when its lParam asks
  kQuiet,    // kept; never repaints
};

// How a class answers WM_ENABLE.
enum class EnableMessage {
  kDefault,             // left to DefWindowProc
  kRepaint,             // repainted, answering 0
  kDefaultThenRepaint,  // DefWindowProc's answer, then repainted
};

// A class's answers to the messages the controls handle alike; where the
// classes differ, the fields say how, and the hooks add what one class does
// besides (each runs before the shared repaint or notification).
template <class State>
struct CommonMessages {
  // WM_GETDLGCODE's answer (lParam: the MSG, or NULL); NULL: DefWindowProc's.
  LRESULT (*dialogCode)(HWND, const State&, LPARAM) = nullptr;
  FontMessages font = FontMessages::kDefault;
  EnableMessage enable = EnableMessage::kDefault;
  // WM_SETFOCUS and WM_KILLFOCUS set `focused` and repaint; with notifyFocus
  // they send these WM_COMMAND codes, only with focusNotifyStyle set in the
  // style when it is not 0.
  bool focus = false;
  bool notifyFocus = false;
  UINT setFocusCode = 0;
  UINT killFocusCode = 0;
  DWORD focusNotifyStyle = 0;
  void (*created)(State&, const CREATESTRUCTA*) = nullptr;  // WM_NCCREATE, the state just made
  void (*destroying)(HWND, State&) = nullptr;               // WM_NCDESTROY, before the state goes
  void (*fontChanged)(HWND, State&) = nullptr;
  void (*enableChanging)(HWND, State&, bool enabled) = nullptr;  // kRepaint only
  void (*focusChanged)(HWND, State&, bool gained) = nullptr;
};

// Repaints the whole control, erasing the background.
void Repaint(HWND hwnd);
// DefWindowProc's answer, with the control repainted after it.
LRESULT DefaultThenRepaint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The focus change shared by the classes, after `focused` changed.
void FocusChanged(HWND hwnd, bool gained, bool notify, UINT setCode, UINT killCode, DWORD notifyStyle);

// The messages the control classes share: the state object's life, the
// dialog code, the font, the background erase, enabling and focus. Answers
// them (and every message before WM_NCCREATE or after WM_NCDESTROY), or
// returns nothing for the class's own procedure, which then has its state.
template <class State>
std::optional<LRESULT> HandleCommon(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    const CommonMessages<State>& c) {
  static_assert(std::is_base_of_v<ControlState, State>);
  State* s = StateOf<State>(hwnd);
  if (!s && message != WM_NCCREATE) return DefWindowProcA(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCCREATE: {
      State* made = MakeState<State>(hwnd);
      if (c.created) c.created(*made, reinterpret_cast<const CREATESTRUCTA*>(lParam));
      return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case WM_NCDESTROY:
      if (c.destroying) c.destroying(hwnd, *s);
      FreeState<State>(hwnd);
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_GETDLGCODE:
      if (!c.dialogCode) return std::nullopt;
      return c.dialogCode(hwnd, *s, lParam);
    case WM_SETFONT:
      if (c.font == FontMessages::kDefault) return std::nullopt;
      s->font = reinterpret_cast<HFONT>(wParam);
      if (c.fontChanged) c.fontChanged(hwnd, *s);
      if (lParam && c.font == FontMessages::kRepaint) Repaint(hwnd);
      return 0;
    case WM_GETFONT:
      if (c.font == FontMessages::kDefault) return std::nullopt;
      return reinterpret_cast<LRESULT>(s->font);
    case WM_ERASEBKGND:
      return TRUE;  // the paint fills the background
    case WM_ENABLE:
      if (c.enable == EnableMessage::kDefault) return std::nullopt;
      if (c.enable == EnableMessage::kDefaultThenRepaint)
        return DefaultThenRepaint(hwnd, message, wParam, lParam);
      if (c.enableChanging) c.enableChanging(hwnd, *s, wParam != 0);
      Repaint(hwnd);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (!c.focus) return std::nullopt;
      s->focused = message == WM_SETFOCUS;
      if (c.focusChanged) c.focusChanged(hwnd, *s, s->focused);
      FocusChanged(hwnd, message == WM_SETFOCUS, c.notifyFocus, c.setFocusCode, c.killFocusCode,
                   c.focusNotifyStyle);
      return 0;
    default:
      return std::nullopt;
  }
}

// A global class with room for the state object.
void RegisterControlClass(const char* name, WNDPROC proc, UINT style = CS_DBLCLKS);

// WM_COMMAND to the parent: the control's id and `code`, the control in lParam.
LRESULT NotifyCommand(HWND control, UINT code);
// WM_NOTIFY to `target` (the parent when NULL) with the header filled in.
LRESULT NotifyParent(HWND control, NMHDR* header, UINT code, HWND target = nullptr);

// The font a control draws with: the one WM_SETFONT gave, else the default GUI font.
HFONT FontOr(HFONT font);
// Asks the parent for the background brush and text colours
// (WM_CTLCOLOR*); the system colour's brush when it answers 0.
HBRUSH ParentBrush(HWND control, HDC dc, UINT message, int systemColor);

// A raised (or sunken) 3-D frame inside the rectangle.
void DrawEdge3d(HDC dc, const RECT& rect, bool raised);
void FillSolid(HDC dc, const RECT& rect, COLORREF color);

// BeginPaint/EndPaint around the painting of a control, with its font selected.
class PaintScope {
 public:
  PaintScope(HWND hwnd, HFONT font);
  ~PaintScope();
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC dc() const { return m_ps.hdc; }
  const RECT& client() const { return m_client; }

 private:
  HWND m_hwnd;
  PAINTSTRUCT m_ps{};
  RECT m_client{};
  HGDIOBJ m_oldFont = nullptr;
};

// GBK text steps: the start of the character before `pos`, and the end of
// the character at `pos`.
size_t PreviousCharStart(const std::string& text, size_t pos);
size_t NextCharEnd(const std::string& text, size_t pos);
bool IsLeadByte(char c);
// Case-insensitive comparison of ASCII letters (GBK bytes as they are).
int CompareNoCase(const std::string& a, const std::string& b);

}  // namespace qx::controls
