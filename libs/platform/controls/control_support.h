#pragma once
// Internal to the platform library: what the control classes share (their
// state objects, notifications, colours, painting and GBK text steps).

#include <string>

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
