// What the control classes share.

#include "libs/platform/controls/control_support.h"

#include <cctype>

#include "libs/platform/dialog.h"
#include "libs/platform/path.h"

namespace qx::controls {

// Gives the control classes their shared plumbing: registration with room for one state pointer,
// messages to the parent, fonts, colours and edges for painting, and steps through GBK text.
// HandleCommon in the header reaches Repaint, DefaultThenRepaint and FocusChanged here, and
// FocusChanged goes on to NotifyCommand. Nothing is kept between calls, except that a PaintScope
// holds the DC and the old font for the length of one paint. Notifications are sent, not posted,
// so the parent's handler has finished before the caller goes on.
void RegisterControlClass(const char* name, WNDPROC proc, UINT style) {
  WNDCLASSA wc{};
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = kStateBytes;
  wc.lpszClassName = name;
  RegisterClassA(&wc);
}

void Repaint(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT DefaultThenRepaint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
  Repaint(hwnd);
  return result;
}

void FocusChanged(HWND hwnd, bool gained, bool notify, UINT setCode, UINT killCode, DWORD notifyStyle) {
  Repaint(hwnd);
  if (!notify) return;
  // A zero notifyStyle sets no condition; otherwise one matching style bit is enough.
  if (notifyStyle && !(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & notifyStyle)) return;
  NotifyCommand(hwnd, gained ? setCode : killCode);
}

LRESULT NotifyCommand(HWND control, UINT code) {
  HWND parent = GetParent(control);
  if (!parent) return 0;
  const int id = static_cast<int>(GetWindowLongPtrA(control, GWLP_ID));
  return SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

LRESULT NotifyParent(HWND control, NMHDR* header, UINT code, HWND target) {
  if (!target) target = GetParent(control);
  if (!target) return 0;
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetWindowLongPtrA(control, GWLP_ID));
  header->code = code;
  return SendMessageA(target, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

HFONT FontOr(HFONT font) {
  return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HBRUSH ParentBrush(HWND control, HDC dc, UINT message, int systemColor) {
  // The defaults go into the DC before the parent is asked, so colours set by its handler win.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(systemColor));
  HWND parent = GetParent(control);
  const LRESULT answer =
      parent ? SendMessageA(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control))
             : 0;
  // Neither brush belongs to the caller, which must not delete it.
  return answer ? reinterpret_cast<HBRUSH>(answer) : GetSysColorBrush(systemColor);
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void DrawEdge3d(HDC dc, const RECT& r, bool raised) {
  const COLORREF light = GetSysColor(COLOR_3DHILIGHT), dark = GetSysColor(COLOR_3DSHADOW);
  const COLORREF topLeft = raised ? light : dark, bottomRight = raised ? dark : light;
  FillSolid(dc, RECT{r.left, r.top, r.right, r.top + 1}, topLeft);
  FillSolid(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, topLeft);
  // The bottom and right strips come last and so take the corner pixels they share with the
  // others.
  FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
  FillSolid(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

PaintScope::PaintScope(HWND hwnd, HFONT font) : m_hwnd(hwnd) {
  BeginPaint(hwnd, &m_ps);
  GetClientRect(hwnd, &m_client);
  if (m_ps.hdc) m_oldFont = SelectObject(m_ps.hdc, FontOr(font));
}

PaintScope::~PaintScope() {
  // The old font goes back while the DC is still valid, since EndPaint releases it.
  if (m_ps.hdc && m_oldFont) SelectObject(m_ps.hdc, m_oldFont);
  EndPaint(m_hwnd, &m_ps);
}

bool IsLeadByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}

size_t PreviousCharStart(const std::string& text, size_t pos) {
  if (pos == 0) return 0;
  // Walk from the start: a trail byte can look like a lead byte.
  size_t at = 0, last = 0;
  // With bytes 0x81 0x81 0x61 and pos 2, the first step lands on 2 and the answer is 0; judging
  // byte 1 alone would give 1.
  while (at < pos) {
    last = at;
    at += (IsLeadByte(text[at]) && at + 1 < text.size()) ? 2 : 1;
  }
  return last;
}

size_t NextCharEnd(const std::string& text, size_t pos) {
  if (pos >= text.size()) return text.size();
  return pos + ((IsLeadByte(text[pos]) && pos + 1 < text.size()) ? 2 : 1);
}

int CompareNoCase(const std::string& a, const std::string& b) {
  // The trail byte of a GBK character can be an ASCII letter: it keeps its case.
  return qx::CompareNoCase(a, b);
}

}  // namespace qx::controls
