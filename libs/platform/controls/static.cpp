// The "Static" class.

#include "libs/platform/controls/static.h"

#include "libs/platform/controls/control_support.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Draws a window that shows a text, a filled rectangle or an edge, and reports clicks on it.
// StaticProc first offers each message to HandleCommon with kCommon, then handles text, painting
// and the mouse itself. The text is kept by the window, not in the state: Paint reads text and
// style afresh each time, so a change needs only a repaint. RegisterStaticClass has to run before
// such a window is created.
struct StaticState : controls::ControlState {};

void Paint(HWND hwnd, const StaticState& s) {
  controls::PaintScope paint(hwnd, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  const auto style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  // The low five bits hold one number, not flags, so types are compared for equality: style 0x0201
  // is SS_CENTER (1) with SS_CENTERIMAGE. Types not named below are drawn as left-aligned text.
  const UINT type = style & SS_TYPEMASK;
  switch (type) {
    case SS_BLACKRECT:
      FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
      return;
    case SS_GRAYRECT:
      FillRect(dc, &client, GetSysColorBrush(COLOR_3DSHADOW));
      return;
    case SS_WHITERECT:
      FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
      return;
    case SS_BLACKFRAME:
      FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
      return;
    case SS_ETCHEDHORZ:
      controls::DrawEdge3d(dc, RECT{client.left, client.top, client.right, client.top + 2}, false);
      return;
    case SS_ETCHEDVERT:
      controls::DrawEdge3d(dc, RECT{client.left, client.top, client.left + 2, client.bottom}, false);
      return;
    case SS_ETCHEDFRAME:
      controls::DrawEdge3d(dc, client, false);
      return;
    default:
      break;
  }
  FillRect(dc, &client, controls::ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC, COLOR_3DFACE));
  SetBkMode(dc, TRANSPARENT);
  // Set after ParentBrush has had the dc, so that grey replaces a text colour chosen there.
  if (!IsWindowEnabled(hwnd)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  // One byte more for the NUL, which the resize drops again: "Name" gives 5 bytes, then 4.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
  UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
    format |= DT_SINGLELINE;
  } else {
    format |= DT_WORDBREAK;
  }
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  if (style & SS_CENTERIMAGE) format |= DT_SINGLELINE | DT_VCENTER;
  if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS | DT_SINGLELINE;
  RECT area = client;
  DrawTextA(dc, text.c_str(), -1, &area, format);
  if (style & SS_SUNKEN) controls::DrawEdge3d(dc, client, false);
}

constexpr controls::CommonMessages<StaticState> kCommon{
    .dialogCode = [](HWND, const StaticState&, LPARAM) -> LRESULT { return DLGC_STATIC; },
    .font = controls::FontMessages::kRepaint,
    .enable = controls::EnableMessage::kDefaultThenRepaint,
};

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  StaticState* s = StateOf<StaticState>(hwnd);
  const bool notify = (GetWindowLongA(hwnd, GWL_STYLE) & static_cast<LONG>(SS_NOTIFY)) != 0;
  switch (message) {
    case WM_NCHITTEST:
      // Button messages arrive by mouse only where the hit test says HTCLIENT.
      return notify ? HTCLIENT : HTTRANSPARENT;
    case WM_SETTEXT:
      return controls::DefaultThenRepaint(hwnd, message, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN:
      if (notify) controls::NotifyCommand(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (notify) controls::NotifyCommand(hwnd, STN_DBLCLK);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterStaticClass() {
  // Without CS_DBLCLKS no WM_LBUTTONDBLCLK would come, and so no STN_DBLCLK.
  controls::RegisterControlClass(WC_STATIC, &StaticProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace qx
