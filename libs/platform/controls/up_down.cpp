// The "msctls_updown32" class.

#include "libs/platform/controls/up_down.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Runs a pair of arrow buttons that change a number and keep it in step with the text of a buddy
// window. A press, the repeat timer and the arrow keys lead to Step, which reads the buddy, asks
// the parent, moves the position, writes the buddy and reports through Scroll. Release ends a
// press, whether by button up, lost capture or disabling. UpDownState holds the position, range
// and press between messages; its two limits may stand in either order, so code that compares goes
// through Low and High.
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeat = 500;
constexpr UINT kRepeat = 100;

struct UpDownState : controls::ControlState {
  // With low above high the up arrow counts down in value, as it moves towards high.
  int low = 100;  // the range as Windows starts it: 100 down to 0
  int high = 0;
  int pos = 0;
  int base = 10;
  HWND buddy = nullptr;
  // While an arrow is held: steps of 1, of 5 from two seconds on, of 20 from five seconds on.
  std::vector<UDACCEL> accel{{0, 1}, {2, 5}, {5, 20}};
  int pressed = 0;      // +1 the up (right) arrow held, -1 the down (left) one, 0 none
  DWORD pressedAt = 0;  // tick of the press
};

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

int Low(const UpDownState& s) {
  return std::min(s.low, s.high);
}

int High(const UpDownState& s) {
  return std::max(s.low, s.high);
}

// Hexadecimal keeps the low 16 bits as four digits: 255 gives 0x00FF and -1 gives 0xFFFF.
std::string Format(HWND hwnd, const UpDownState& s, int value) {
  char buffer[32];
  if (s.base == 16) {
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(value) & 0xFFFFu);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%d", value);
  std::string digits = buffer;
  if (StyleOf(hwnd) & UDS_NOTHOUSANDS) return digits;
  // The sign is left out of the digit groups; otherwise -123 would become -,123.
  const size_t sign = digits[0] == '-' ? 1 : 0;
  // Works from the right, so an insertion does not shift the places still to come: 1234567 becomes
  // 1234,567 and then 1,234,567.
  for (size_t i = digits.size(); i > sign + 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

void ShowInBuddy(HWND hwnd, const UpDownState& s) {
  if ((StyleOf(hwnd) & UDS_SETBUDDYINT) && s.buddy && IsWindow(s.buddy)) {
    SetWindowTextA(s.buddy, Format(hwnd, s, s.pos).c_str());
  }
}

// The buddy's text as a position; false when it is not one in the range.
bool ReadBuddy(HWND hwnd, const UpDownState& s, int* value) {
  char text[64] = {};
  GetWindowTextA(s.buddy, text, sizeof text);
  std::string digits;
  for (const char* p = text; *p; ++p) {
    // Drops the separators Format puts in, so "1,234" reads as 1234.
    if (*p != ',' && *p != ' ') digits += *p;
  }
  if (digits.empty()) return false;
  char* end = nullptr;
  const long parsed = std::strtol(digits.c_str(), &end, s.base == 16 ? 16 : 10);
  // The whole text must be a number: "12a" stops at the letter and is refused.
  if (!end || *end) return false;
  // Out of range is refused, not clamped; *value then stays as it was.
  if (parsed < Low(s) || parsed > High(s)) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Takes the control's width out of the buddy: a buddy 100 wide and a control 16 wide leave the
// buddy 84, with the control in the other 16 at full height. If both align styles are set, the
// right one wins.
void Align(HWND hwnd, const UpDownState& s) {
  const DWORD style = StyleOf(hwnd);
  if (!s.buddy || !IsWindow(s.buddy) || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  HWND parent = GetParent(hwnd);
  RECT mine, buddy;
  GetWindowRect(hwnd, &mine);
  GetWindowRect(s.buddy, &buddy);
  POINT topLeft{buddy.left, buddy.top};
  // GetWindowRect answers in screen coordinates, while MoveWindow places a child in its parent's
  // client coordinates.
  if (parent) ScreenToClient(parent, &topLeft);
  const int width = std::max<int>(1, mine.right - mine.left);
  const int buddyWidth = std::max<int>(0, buddy.right - buddy.left - width);
  const int height = buddy.bottom - buddy.top;
  if (style & UDS_ALIGNRIGHT) {
    MoveWindow(s.buddy, topLeft.x, topLeft.y, buddyWidth, height, TRUE);
    MoveWindow(hwnd, topLeft.x + buddyWidth, topLeft.y, width, height, TRUE);
  } else {
    MoveWindow(hwnd, topLeft.x, topLeft.y, width, height, TRUE);
    MoveWindow(s.buddy, topLeft.x + width, topLeft.y, buddyWidth, height, TRUE);
  }
}

// The increment after the arrow has been held for `elapsed` ms.
int Increment(const UpDownState& s, DWORD elapsed) {
  int inc = s.accel.empty() ? 1 : static_cast<int>(s.accel.front().nInc);
  // The last entry whose time has come wins, so the table must run in ascending nSec. With the
  // default table 3000 ms gives 5. The first entry's step applies even before its own time.
  for (const UDACCEL& a : s.accel) {
    // Widened to 64 bits, as a large nSec times 1000 would overflow a UINT.
    if (static_cast<uint64_t>(a.nSec) * 1000 <= elapsed) inc = static_cast<int>(a.nInc);
  }
  return inc;
}

void Scroll(HWND hwnd, const UpDownState& s, WORD code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  const UINT message = (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  // The message has room for 16 bits of the position: 70000 arrives as 4464, and a parent with a
  // larger range has to ask with UDM_GETPOS32.
  SendMessageA(parent, message, MAKEWPARAM(code, static_cast<WORD>(s.pos)), reinterpret_cast<LPARAM>(hwnd));
}

// One step of `direction` (+1 towards the upper end of the arrows) by `inc`.
void Step(HWND hwnd, UpDownState& s, int direction, int inc) {
  if ((StyleOf(hwnd) & UDS_SETBUDDYINT) && s.buddy && IsWindow(s.buddy)) {
    int typed = 0;
    // A number typed into the buddy becomes the starting point; text that cannot be used leaves
    // the stored position.
    if (ReadBuddy(hwnd, s, &typed)) s.pos = typed;
  }
  int delta = direction * inc;
  // Keeps the up arrow moving towards high: in the initial range of 100 to 0, up from 50 goes to
  // 49.
  if (s.low > s.high) delta = -delta;
  NMUPDOWN change{};
  change.iPos = s.pos;
  change.iDelta = delta;
  if (controls::NotifyParent(hwnd, &change.hdr, UDN_DELTAPOS)) return;
  // The parent's handler may have destroyed the control, and its state with it.
  if (!IsWindow(hwnd)) return;
  // Uses iDelta from the structure, not delta, because the parent may have changed it in
  // UDN_DELTAPOS.
  int next = s.pos + change.iDelta;
  if (next < Low(s) || next > High(s)) {
    if (StyleOf(hwnd) & UDS_WRAP) {
      // Wrapping lands on the opposite end and drops the excess: in 0 to 10, a step of 5 from 9
      // gives 0, not 4.
      next = next < Low(s) ? High(s) : Low(s);
    } else {
      next = std::clamp(next, Low(s), High(s));
    }
  }
  // At an end without wrapping nothing moves, so the parent gets no scroll message.
  if (next == s.pos) return;
  s.pos = next;
  // Written before Scroll, so the parent finds the new number in the buddy when it handles the
  // message.
  ShowInBuddy(hwnd, s);
  Scroll(hwnd, s, SB_THUMBPOSITION);
}

void Release(HWND hwnd, UpDownState& s) {
  if (!s.pressed) return;
  // Cleared first: ReleaseCapture sends WM_CAPTURECHANGED, which calls Release again, and that
  // call must return at once or SB_ENDSCROLL would go out twice.
  s.pressed = 0;
  KillTimer(hwnd, kRepeatTimer);
  if (GetCapture() == hwnd) ReleaseCapture();
  InvalidateRect(hwnd, nullptr, TRUE);
  Scroll(hwnd, s, SB_ENDSCROLL);
}

void Paint(HWND hwnd, const UpDownState& s) {
  controls::PaintScope paint(hwnd, nullptr);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& c = paint.client();
  const bool horizontal = (StyleOf(hwnd) & UDS_HORZ) != 0;
  const RECT first = horizontal ? RECT{c.left, c.top, (c.left + c.right) / 2, c.bottom}
                                : RECT{c.left, c.top, c.right, (c.top + c.bottom) / 2};
  // Starts where the first half ends, so an odd size leaves no gap: a height of 21 splits into 10
  // and 11.
  const RECT second = horizontal ? RECT{first.right, c.top, c.right, c.bottom}
                                 : RECT{c.left, first.bottom, c.right, c.bottom};
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(enabled ? BLACK_BRUSH : GRAY_BRUSH));
  // The first half holds the arrow up (or left: the down side of a horizontal one).
  const RECT halves[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const RECT& r = halves[i];
    // The first half stands for +1 when vertical but -1 when horizontal, the same mapping as the
    // hit test in UpDownProc.
    const bool down =
        (i == 0 && s.pressed == (horizontal ? -1 : 1)) || (i == 1 && s.pressed == (horizontal ? 1 : -1));
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    controls::DrawEdge3d(dc, r, !down);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    POINT t[3];
    if (horizontal) {
      const int d = i == 0 ? -1 : 1;
      t[0] = POINT{cx - 2 * d, cy - 3};
      t[1] = POINT{cx - 2 * d, cy + 3};
      t[2] = POINT{cx + 2 * d, cy};
    } else {
      // d turns the tip of the triangle: around (10, 10) the first half has its base at y 12 and
      // its tip at y 8, pointing up.
      const int d = i == 0 ? -1 : 1;
      t[0] = POINT{cx - 3, cy - 2 * d};
      t[1] = POINT{cx + 3, cy - 2 * d};
      t[2] = POINT{cx, cy + 2 * d};
    }
    Polygon(dc, t, 3);
  }
}

constexpr controls::CommonMessages<UpDownState> kCommon{
    .dialogCode = [](HWND hwnd, const UpDownState&, LPARAM) -> LRESULT {
      // Keeps a dialog from using the arrow keys to move the focus, so they reach WM_KEYDOWN here.
      return (StyleOf(hwnd) & UDS_ARROWKEYS) ? DLGC_WANTARROWS : 0;
    },
    .enable = controls::EnableMessage::kRepaint,
    // Disabled, it lets go of a press in progress.
    .enableChanging =
        [](HWND hwnd, UpDownState& s, bool enabled) {
          if (!enabled) Release(hwnd, s);
        },
};

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  UpDownState* s = StateOf<UpDownState>(hwnd);
  switch (message) {
    case WM_CREATE:
      if (StyleOf(hwnd) & UDS_AUTOBUDDY) {
        s->buddy = GetWindow(hwnd, GW_HWNDPREV);
        Align(hwnd, *s);
      }
      return 0;
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // A second press while an arrow is held would reset the time held.
      if (s->pressed) return 0;
      RECT c;
      GetClientRect(hwnd, &c);
      const bool horizontal = (StyleOf(hwnd) & UDS_HORZ) != 0;
      // The middle belongs to the second half: in a height of 20, y 9 is up and y 10 is down.
      const int direction = horizontal ? (GET_X_LPARAM(lParam) >= (c.right - c.left) / 2 ? 1 : -1)
                                       : (GET_Y_LPARAM(lParam) < (c.bottom - c.top) / 2 ? 1 : -1);
      s->pressed = direction;
      s->pressedAt = GetTickCount();
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      Step(hwnd, *s, direction, Increment(*s, 0));
      SetTimer(hwnd, kRepeatTimer, kFirstRepeat, nullptr);
      return 0;
    }
    case WM_TIMER:
      // A timer message already queued can still arrive after Release killed the timer.
      if (wParam == kRepeatTimer && s->pressed) {
        // Replaces the longer first delay. Set before Step, so a Release during Step's messages
        // can stop it; set afterwards, it would start again.
        SetTimer(hwnd, kRepeatTimer, kRepeat, nullptr);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
        // 512 ms.
        Step(hwnd, *s, s->pressed, Increment(*s, GetTickCount() - s->pressedAt));
      }
      return 0;
    case WM_LBUTTONUP:
      Release(hwnd, *s);
      return 0;
    case WM_CAPTURECHANGED:
      // lParam is the window gaining the capture; when that is another one, the button up may
      // never arrive here.
      if (reinterpret_cast<HWND>(lParam) != hwnd) Release(hwnd, *s);
      return 0;
    case WM_KEYDOWN:
      if ((StyleOf(hwnd) & UDS_ARROWKEYS) && (wParam == VK_UP || wParam == VK_DOWN)) {
        // A held key repeats through the keyboard and stays at the table's first step, as no time
        // held is passed.
        Step(hwnd, *s, wParam == VK_UP ? 1 : -1, Increment(*s, 0));
      }
      return 0;
    case WM_KEYUP:
      if ((StyleOf(hwnd) & UDS_ARROWKEYS) && (wParam == VK_UP || wParam == VK_DOWN))
        Scroll(hwnd, *s, SB_ENDSCROLL);
      return 0;
    case UDM_SETRANGE:
      // The upper limit is in the low word and both are signed; UDM_SETRANGE32 takes them the
      // other way round, low in wParam.
      s->high = static_cast<short>(LOWORD(lParam));
      s->low = static_cast<short>(HIWORD(lParam));
      return 0;
    case UDM_GETRANGE:
      return MAKELRESULT(static_cast<WORD>(s->high), static_cast<WORD>(s->low));
    case UDM_SETRANGE32:
      s->low = static_cast<int>(wParam);
      s->high = static_cast<int>(lParam);
      return 0;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = s->low;
      if (lParam) *reinterpret_cast<int*>(lParam) = s->high;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const int previous = s->pos;
      const int wanted =
          message == UDM_SETPOS ? static_cast<short>(LOWORD(lParam)) : static_cast<int>(lParam);
      // Clamped silently: unlike Step, this sends the parent neither UDN_DELTAPOS nor a scroll
      // message.
      s->pos = std::clamp(wanted, Low(*s), High(*s));
      ShowInBuddy(hwnd, *s);
      return message == UDM_SETPOS ? static_cast<short>(previous) : previous;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      bool error = false;
      // Asking for the position also adopts what was typed. If the text is unusable, the last good
      // position is returned with the error mark.
      if ((StyleOf(hwnd) & UDS_SETBUDDYINT) && s->buddy && IsWindow(s->buddy)) {
        int typed = 0;
        if (ReadBuddy(hwnd, *s, &typed)) {
          s->pos = typed;
        } else {
          error = true;
        }
      }
      if (message == UDM_GETPOS32) {
        if (lParam) *reinterpret_cast<BOOL*>(lParam) = error ? TRUE : FALSE;
        return s->pos;
      }
      // The high word is the error mark, so a negative position must be sign-extended from the low
      // word: -5 comes back as 0xFFFB.
      return MAKELRESULT(static_cast<WORD>(s->pos), error ? 1 : 0);
    }
    case UDM_SETBUDDY: {
      HWND previous = s->buddy;
      s->buddy = reinterpret_cast<HWND>(wParam);
      Align(hwnd, *s);
      return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(s->buddy);
    case UDM_SETACCEL: {
      const auto* table = reinterpret_cast<const UDACCEL*>(lParam);
      // Refusing an empty table keeps at least one entry for Increment.
      if (!table || wParam == 0) return FALSE;
      s->accel.assign(table, table + wParam);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* table = reinterpret_cast<UDACCEL*>(lParam);
      if (table) std::copy_n(s->accel.begin(), std::min<size_t>(wParam, s->accel.size()), table);
      // Answers the full count even if fewer were copied, so a call with a null table can ask for
      // the size needed.
      return static_cast<LRESULT>(s->accel.size());
    }
    case UDM_SETBASE: {
      // Zero marks a refusal; a successful change answers the old base, 10 or 16.
      if (wParam != 10 && wParam != 16) return 0;
      const int previous = s->base;
      s->base = static_cast<int>(wParam);
      ShowInBuddy(hwnd, *s);
      return previous;
    }
    case UDM_GETBASE:
      return s->base;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// The redraw styles repaint the whole control on a resize, as both halves are worked out from the
// client size.
void RegisterUpDownClass() {
  controls::RegisterControlClass(UPDOWN_CLASS, &UpDownProc, CS_HREDRAW | CS_VREDRAW);
}

}  // namespace qx
