// The "Button" class.

#include "libs/platform/controls/button.h"

#include "libs/platform/controls/control_support.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// The state kept for each button. While `tracking` is set, `pushed` follows the pointer in and out
// of the button; the space bar and BM_SETSTATE change `pushed` without `tracking`.
struct ButtonState : controls::ControlState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;    // drawn pressed
  bool tracking = false;  // the left button went down on it
  // Set from the press of the space bar to its release, so that a release without a press here is
  // ignored.
  bool spaceDown = false;
};

UINT TypeOf(HWND hwnd) {
  return static_cast<UINT>(GetWindowLongA(hwnd, GWL_STYLE)) & BS_TYPEMASK;
}

bool IsCheckType(UINT type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
         type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

bool IsRadio(UINT type) {
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Only marks the window; the drawing happens at its next WM_PAINT, which shows the state as it is
// by then.
void Redraw(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Clears the other automatic radio buttons of the group.
void ClearGroup(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // The group is walked as a ring, ending when it comes back to the starting button. Radio buttons
  // without the automatic style are passed over, since their owner sets them.
  for (HWND other = GetNextDlgGroupItem(parent, hwnd, FALSE); other && other != hwnd;
       other = GetNextDlgGroupItem(parent, other, FALSE)) {
    if (TypeOf(other) == BS_AUTORADIOBUTTON) SendMessageA(other, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// Every completed click ends here, from mouse, space bar or BM_CLICK. Automatic types change their
// own check first, so the parent already reads the new value when it handles BN_CLICKED; other
// types only notify. The notification comes last, as the parent's handler may do anything,
// including destroying the button.
void Click(HWND hwnd) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  if (!s || !IsWindowEnabled(hwnd)) return;
  switch (TypeOf(hwnd)) {
    case BS_AUTOCHECKBOX:
      s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked (0), checked (1), indeterminate (2) and back to 0.
      s->check = (s->check + 1) % 3;
      break;
    case BS_AUTORADIOBUTTON:
      s->check = BST_CHECKED;
      ClearGroup(hwnd);
      break;
    default:
      break;
  }
  Redraw(hwnd);
  controls::NotifyCommand(hwnd, BN_CLICKED);
}

void Paint(HWND hwnd, ButtonState& s) {
  controls::PaintScope paint(hwnd, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  const UINT type = style & BS_TYPEMASK;
  std::string text(static_cast<size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
  // The buffer has room for the terminator; shrinking to the returned length removes it, so
  // text.size() is the true text length below.
  text.resize(static_cast<size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  // Group boxes and check types ask with the message for static controls, because their text
  // stands directly on the dialog's surface.
  HBRUSH background = controls::ParentBrush(
      hwnd, dc, type == BS_GROUPBOX || IsCheckType(type) ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN, COLOR_3DFACE);
  FillRect(dc, &client, background);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  if (type == BS_GROUPBOX) {
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // The frame starts at half the text height so that its top edge runs through the middle of the
    // caption: a height of 16 puts it 8 pixels down.
    const int line = static_cast<int>(tm.tmHeight / 2);
    RECT frame{client.left, client.top + line, client.right, client.bottom};
    controls::DrawEdge3d(dc, frame, false);
    RECT label{client.left + 8, client.top, client.right - 8, client.top + static_cast<LONG>(tm.tmHeight)};
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (!text.empty()) {
      // Clears the frame line behind the caption, with 2 pixels to spare on each side. Without a
      // caption the line stays unbroken.
      controls::FillSolid(dc, RECT{label.left - 2, label.top, label.left + size.cx + 2, label.bottom},
                          GetSysColor(COLOR_3DFACE));
    }
    DrawTextA(dc, text.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE | DT_TOP);
    return;
  }
  if (IsCheckType(type) && !(style & BS_PUSHLIKE)) {
    const int box = 13;
    // Centres the mark vertically: a client height of 21 gives (21 - 13) / 2 = 4.
    const int top = (client.bottom - client.top - box) / 2;
    const bool left = !(style & BS_LEFTTEXT);
    const int x = left ? client.left : client.right - box;
    RECT mark{x, top, x + box, top + box};
    if (IsRadio(type)) {
      SelectObject(dc, GetStockObject(BLACK_PEN));
      SelectObject(dc, enabled ? GetStockObject(WHITE_BRUSH) : GetSysColorBrush(COLOR_3DFACE));
      Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
      if (s.check == BST_CHECKED) {
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        // An inset of 4 on each side leaves a dot 5 pixels wide in the 13-pixel circle.
        Ellipse(dc, mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4);
      }
    } else {
      FillRect(dc, &mark, enabled ? GetSysColorBrush(COLOR_WINDOW) : GetSysColorBrush(COLOR_3DFACE));
      controls::DrawEdge3d(dc, mark, false);
      if (s.check != BST_UNCHECKED) {
        // The indeterminate state shows the same tick in grey.
        HPEN pen = CreatePen(PS_SOLID, 2, s.check == BST_CHECKED ? RGB(0, 0, 0) : RGB(128, 128, 128));
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, mark.left + 3, mark.top + 6, nullptr);
        LineTo(dc, mark.left + 5, mark.top + 9);
        LineTo(dc, mark.left + 10, mark.top + 3);
        // The pen must be out of the device context before it is deleted.
        SelectObject(dc, old);
        DeleteObject(pen);
      }
    }
    RECT label = client;
    if (left) {
      label.left += box + 4;
    } else {
      label.right -= box + 4;
    }
    DrawTextA(dc, text.c_str(), -1, &label, DT_SINGLELINE | DT_VCENTER | (left ? DT_LEFT : DT_RIGHT));
    if (s.focused) FrameRect(dc, &label, GetSysColorBrush(COLOR_3DSHADOW));
    return;
  }
  // A push button (or a push-like check box).
  const bool down = s.pushed || ((style & BS_PUSHLIKE) && s.check == BST_CHECKED);
  RECT face = client;
  if (type == BS_DEFPUSHBUTTON) {
    FrameRect(dc, &face, GetSysColorBrush(COLOR_WINDOWFRAME));
    // The dark frame of the default button takes the outermost pixel, so the face and its edge are
    // drawn inside it.
    InflateRect(&face, -1, -1);
  }
  FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
  controls::DrawEdge3d(dc, face, !down);
  RECT label = face;
  // The shift by one pixel makes the caption move with the pressed face.
  if (down) OffsetRect(&label, 1, 1);
  DrawTextA(dc, text.c_str(), -1, &label, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  if (s.focused) {
    RECT ring = face;
    InflateRect(&ring, -3, -3);
    FrameRect(dc, &ring, GetSysColorBrush(COLOR_3DSHADOW));
  }
}

// Tells the dialog code how to treat the button, for example which one can be the default. A group
// box answers as static because it takes no input.
LRESULT DialogCode(HWND hwnd, const ButtonState&, LPARAM) {
  switch (TypeOf(hwnd)) {
    case BS_DEFPUSHBUTTON:
      return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_PUSHBUTTON:
      return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
      return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX:
      return DLGC_STATIC;
    default:
      return DLGC_BUTTON;
  }
}

// Losing the focus ends a press by key or mouse.
void EndPressOnFocusLoss(HWND, ButtonState& s, bool gained) {
  if (gained) return;
  s.spaceDown = false;
  // `tracking` is left to the WM_CAPTURECHANGED branch of OnMouse. No click follows, because the
  // release handlers require `tracking` or `spaceDown`.
  if (s.tracking) ReleaseCapture();
  s.pushed = false;
}

constexpr controls::CommonMessages<ButtonState> kCommon{
    .dialogCode = &DialogCode,
    .font = controls::FontMessages::kRepaint,
    .enable = controls::EnableMessage::kDefaultThenRepaint,
    .focus = true,
    .notifyFocus = true,
    .setFocusCode = BN_SETFOCUS,
    .killFocusCode = BN_KILLFOCUS,
    .focusNotifyStyle = BS_NOTIFY,
    .focusChanged = &EndPressOnFocusLoss,
};

// Pressing, tracking and releasing with the left mouse button.
LRESULT OnMouse(HWND hwnd, ButtonState& s, UINT message, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (TypeOf(hwnd) == BS_GROUPBOX) return 0;
      // The second press of a double click is announced only to parents that asked for it with
      // BS_NOTIFY. It then goes on as an ordinary press, so its release clicks again.
      if (message == WM_LBUTTONDBLCLK && (GetWindowLongA(hwnd, GWL_STYLE) & static_cast<LONG>(BS_NOTIFY))) {
        controls::NotifyCommand(hwnd, BN_DBLCLK);
      }
      SetFocus(hwnd);
      // With the capture, moves and the release arrive here even when the pointer is outside the
      // button.
      SetCapture(hwnd);
      s.tracking = true;
      s.pushed = true;
      Redraw(hwnd);
      return 0;
    case WM_MOUSEMOVE:
      if (s.tracking) {
        RECT client;
        GetClientRect(hwnd, &client);
        // The coordinates are signed: with the capture held, a pointer left of or above the button
        // gives negative values.
        const bool inside = PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
        if (inside != s.pushed) {
          s.pushed = inside;
          Redraw(hwnd);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!s.tracking) return 0;
      // Remembered before the flags are cleared: releasing outside the button, where `pushed` is
      // false, cancels the click.
      const bool click = s.pushed;
      // Cleared ahead of ReleaseCapture, so that the WM_CAPTURECHANGED it causes finds nothing
      // left to cancel.
      s.tracking = false;
      s.pushed = false;
      ReleaseCapture();
      Redraw(hwnd);
      if (click) Click(hwnd);
      return 0;
    }
    default:  // WM_CAPTURECHANGED
      // The capture was lost during a press, so the press ends without a click.
      if (s.tracking) {
        s.tracking = false;
        s.pushed = false;
        Redraw(hwnd);
      }
      return 0;
  }
}

// The space bar presses the button while it is down.
LRESULT OnKey(HWND hwnd, ButtonState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) {
    // Bit 30 of lParam tells that the key was already down, so automatic repeats are ignored.
    if (wParam == VK_SPACE && !(lParam & (1L << 30)) && TypeOf(hwnd) != BS_GROUPBOX) {
      s.spaceDown = true;
      s.pushed = true;
      Redraw(hwnd);
    }
    return 0;
  }
  if (wParam == VK_SPACE && s.spaceDown) {
    s.spaceDown = false;
    s.pushed = false;
    Redraw(hwnd);
    Click(hwnd);
  }
  return 0;
}

// Sets the check without notifying the parent and without clearing the rest of a radio group.
// Values the type cannot show become checked: indeterminate on a two-state box, or any number
// above 2.
LRESULT OnSetCheck(HWND hwnd, ButtonState& s, WPARAM wParam) {
  const UINT type = TypeOf(hwnd);
  if (!IsCheckType(type)) return 0;
  UINT check = static_cast<UINT>(wParam);
  if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) check = BST_CHECKED;
  if (check > BST_INDETERMINATE) check = BST_CHECKED;
  if (check != s.check) {
    s.check = check;
    Redraw(hwnd);
  }
  return 0;
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The shared handler goes first; messages it answers, as set up in kCommon, never reach the
  // switch below.
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  ButtonState* s = StateOf<ButtonState>(hwnd);
  switch (message) {
    case WM_SETTEXT:
      return controls::DefaultThenRepaint(hwnd, message, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      return OnMouse(hwnd, *s, message, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
      return OnKey(hwnd, *s, message, wParam, lParam);
    case BM_GETCHECK:
      return IsCheckType(TypeOf(hwnd)) ? s->check : BST_UNCHECKED;
    case BM_SETCHECK:
      return OnSetCheck(hwnd, *s, wParam);
    case BM_GETSTATE:
      // The check fills the two lowest bits and the flags lie above them: checked (1), pushed (4)
      // and focused (8) give 13.
      return (IsCheckType(TypeOf(hwnd)) ? s->check : 0) | (s->pushed ? BST_PUSHED : 0) |
             (s->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
      // Changes only the look; no click follows.
      if (s->pushed != (wParam != 0)) {
        s->pushed = wParam != 0;
        Redraw(hwnd);
      }
      return 0;
    case BM_SETSTYLE: {
      const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
      // Replaces the low 16 bits, which hold the button type and its flags, and keeps the general
      // window styles above them.
      SetWindowLongA(
          hwnd, GWL_STYLE,
          static_cast<LONG>((static_cast<DWORD>(style) & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFFu)));
      if (lParam) Redraw(hwnd);
      return 0;
    }
    case BM_CLICK:
      Click(hwnd);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterButtonClass() {
  // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive. The two redraw styles repaint the whole
  // button on a size change, as its label and mark are placed relative to the client area.
  controls::RegisterControlClass(WC_BUTTON, &ButtonProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace qx

// TRUE means only that the control exists; a push button ignores the message.
BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND button = GetDlgItem(dialog, id);
  if (!button) return FALSE;
  SendMessageA(button, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  return button ? static_cast<UINT>(SendMessageA(button, BM_GETCHECK, 0, 0)) : 0;
}

// Covers the ids from `first` to `last` inclusive and skips those without a control. With `check`
// outside the range, every button in it is cleared. Since BM_SETCHECK does not notify, the parent
// gets no BN_CLICKED.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!IsWindow(dialog)) return FALSE;
  for (int id = first; id <= last; ++id) {
    if (HWND button = GetDlgItem(dialog, id)) {
      SendMessageA(button, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  return TRUE;
}
