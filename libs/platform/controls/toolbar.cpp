// The "ToolbarWindow32" class.

#include "libs/platform/controls/toolbar.h"

#include <algorithm>
#include <vector>

#include "libs/platform/controls/button.h"
#include "libs/platform/controls/control_support.h"
#include "libs/platform/image_list.h"
#include "libs/platform/resource.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Shows a row of buttons with images and texts, follows the mouse over them and sends WM_COMMAND
// when one is clicked. ToolbarProc gives messages that HandleCommon leaves over to helpers grouped
// by subject; these work on the shared ToolbarState and invalidate the window when a change must
// be seen. Layout computes one rectangle per button, in list order, for painting, hit testing and
// the rectangle queries alike. A click passes through OnMouse, which keeps the pressed button in
// tracking between press and release, and then Click, which changes the check state before the
// command goes out.
constexpr int kSeparatorWidth = 8;

// One button or separator as the toolbar keeps it. For a separator, image is not a picture: a
// positive value is its width in pixels.
struct ToolButton {
  int image = -1;
  int id = 0;
  BYTE state = TBSTATE_ENABLED;
  BYTE style = BTNS_BUTTON;
  DWORD_PTR data = 0;
  std::string text;  // GBK
};

// Holds the buttons and the sizes they are laid out with. The image list and the notify window are
// plain handles; nothing here destroys them. An index in tracking is valid only while the left
// button is held, otherwise it is -1.
struct ToolbarState : controls::ControlState {
  std::vector<ToolButton> buttons;
  std::vector<std::string> strings;  // TB_ADDSTRING
  SIZE button{24, 22};
  SIZE bitmap{16, 15};
  HIMAGELIST images = nullptr;
  HWND notify = nullptr;  // NULL: the parent
  int tracking = -1;      // the button the left button went down on
  DWORD extendedStyle = 0;
};

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

HWND NotifyWindow(HWND hwnd, const ToolbarState& s) {
  // A notify window that has been destroyed is passed over, and commands go to the parent again.
  return s.notify && IsWindow(s.notify) ? s.notify : GetParent(hwnd);
}

// The result has exactly one entry per button, hidden ones included, because callers use the same
// index for buttons and rectangles. Skipping an entry would shift all that follow.
std::vector<RECT> Layout(HWND hwnd, const ToolbarState& s) {
  std::vector<RECT> rects;
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = dc ? SelectObject(dc, controls::FontOr(s.font)) : nullptr;
  int x = 0;
  for (const ToolButton& b : s.buttons) {
    int width = 0;
    if (b.state & TBSTATE_HIDDEN) {
      // An empty rectangle: the next button closes up, and PtInRect finds no point in it, so a
      // hidden button can't be hit by the mouse.
      width = 0;
    } else if (b.style & BTNS_SEP) {
      width = b.image > 0 ? b.image : kSeparatorWidth;
    } else {
      width = s.button.cx;
      if (!b.text.empty() && dc) {
        SIZE size{};
        GetTextExtentPoint32A(dc, b.text.c_str(), static_cast<int>(b.text.size()), &size);
        const int imageRoom = s.images && b.image >= 0 ? s.bitmap.cx + 6 : 0;
        // The set button width is a minimum that a text may exceed. A text 40 wide beside an image
        // 16 wide needs 40 + 22 + 12 = 74, which replaces 24; without an image it is 52.
        width = std::max<int>(width, static_cast<int>(size.cx) + imageRoom + 12);
      }
    }
    rects.push_back(RECT{x, 0, x + width, s.button.cy});
    x += width;
  }
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
  }
  return rects;
}

// Separators are passed over, so an id they carry can't hide a real button. With a repeated id the
// first button is found.
int IndexOfCommand(const ToolbarState& s, int id) {
  for (size_t i = 0; i < s.buttons.size(); ++i) {
    if (!(s.buttons[i].style & BTNS_SEP) && s.buttons[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

int IndexAt(HWND hwnd, const ToolbarState& s, POINT p) {
  const std::vector<RECT> rects = Layout(hwnd, s);
  for (size_t i = 0; i < rects.size(); ++i) {
    if (PtInRect(&rects[i], p)) return static_cast<int>(i);
  }
  return -1;
}

ToolButton MakeButton(const ToolbarState& s, const TBBUTTON& b) {
  ToolButton made;
  made.image = b.iBitmap;
  made.id = b.idCommand;
  made.state = b.fsState;
  made.style = b.fsStyle;
  made.data = b.dwData;
  // iString is either an index into the strings added before or a pointer to a text. Small numbers
  // that match no string leave the text empty, so strings have to be added before the buttons that
  // name them by index.
  if (b.iString >= 0 && b.iString < static_cast<INT_PTR>(s.strings.size())) {
    made.text = s.strings[static_cast<size_t>(b.iString)];
  } else if (b.iString > 0xFFFF) {  // a pointer (not an index, not -1)
    made.text = reinterpret_cast<const char*>(b.iString);
  }
  return made;
}

// A click on a button: check buttons toggle, a check group keeps one
// checked; then WM_COMMAND to the notify window.
void Click(HWND hwnd, ToolbarState& s, int index) {
  ToolButton& b = s.buttons[static_cast<size_t>(index)];
  // Compared with the whole mask because a plain check button has one of its bits too; this test
  // must therefore come before the one for BTNS_CHECK.
  if ((b.style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
    int first = index, last = index;
    // A group is the unbroken run of group buttons around the clicked one. With group buttons at
    // 0, 1 and 3 and a separator at 2, a click on 1 clears 0 and 1 and leaves 3 alone. The clicked
    // button is checked again afterwards, so a second click doesn't clear it.
    while (first > 0 &&
           (s.buttons[static_cast<size_t>(first - 1)].style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
      --first;
    }
    while (last + 1 < static_cast<int>(s.buttons.size()) &&
           (s.buttons[static_cast<size_t>(last + 1)].style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
      ++last;
    }
    for (int i = first; i <= last; ++i) s.buttons[static_cast<size_t>(i)].state &= ~TBSTATE_CHECKED;
    b.state |= TBSTATE_CHECKED;
  } else if (b.style & BTNS_CHECK) {
    b.state ^= TBSTATE_CHECKED;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  // The message comes last: its handler may change the buttons or destroy the toolbar, so b and s
  // must not be used after it.
  const int id = b.id;
  if (HWND target = NotifyWindow(hwnd, s)) {
    SendMessageA(target, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
  }
}

void Paint(HWND hwnd, const ToolbarState& s) {
  controls::PaintScope paint(hwnd, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
  if (!(StyleOf(hwnd) & CCS_NODIVIDER))
    controls::DrawEdge3d(dc, RECT{client.left, 0, client.right, 2}, false);
  SetBkMode(dc, TRANSPARENT);
  const std::vector<RECT> rects = Layout(hwnd, s);
  const bool flat = (StyleOf(hwnd) & TBSTYLE_FLAT) != 0;
  for (size_t i = 0; i < s.buttons.size(); ++i) {
    const ToolButton& b = s.buttons[i];
    const RECT& r = rects[i];
    if (b.state & TBSTATE_HIDDEN) continue;
    if (b.style & BTNS_SEP) {
      // Only a separator of default width gets a line, 2 pixels wide in its middle: from 48 to 56
      // it covers 51 to 53. One with a width of its own is an empty gap.
      if (b.image <= 0)
        controls::DrawEdge3d(
            dc, RECT{(r.left + r.right) / 2 - 1, r.top + 2, (r.left + r.right) / 2 + 1, r.bottom - 2}, false);
      continue;
    }
    const bool down = (b.state & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
    // A flat toolbar draws an edge only around pressed or checked buttons.
    if (down || !flat) controls::DrawEdge3d(dc, r, !down);
    const bool enabled = (b.state & TBSTATE_ENABLED) != 0;
    // Image and text move by one pixel right and down with a button that is down.
    int x = r.left + (down ? 1 : 0);
    const int y = r.top + (down ? 1 : 0);
    if (s.images && b.image >= 0) {
      // An image alone is centred: 16 in a button 24 wide starts 4 from the left. Beside a text it
      // starts at 4 as well, whatever the width, and the text gets the room to its right.
      const int imageX = b.text.empty() ? x + (r.right - r.left - s.bitmap.cx) / 2 : x + 4;
      ImageList_Draw(s.images, b.image, dc, imageX, y + (r.bottom - r.top - s.bitmap.cy) / 2, ILD_NORMAL);
      x = imageX + s.bitmap.cx;
    }
    if (!b.text.empty()) {
      SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
      RECT label{x + 2, y, r.right - 2 + (down ? 1 : 0), r.bottom + (down ? 1 : 0)};
      DrawTextA(dc, b.text.c_str(), -1, &label, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
  }
}

// Turns a button back into a TBBUTTON. The text comes back only as an index into the added
// strings, the last one if several are equal; a text that isn't among them gives -1.
bool FillButton(const ToolbarState& s, int index, TBBUTTON* out) {
  if (!out || index < 0 || index >= static_cast<int>(s.buttons.size())) return false;
  const ToolButton& b = s.buttons[static_cast<size_t>(index)];
  *out = TBBUTTON{};
  out->iBitmap = b.image;
  out->idCommand = b.id;
  out->fsState = b.state;
  out->fsStyle = b.style;
  out->dwData = b.data;
  out->iString = -1;
  for (size_t i = 0; i < s.strings.size(); ++i) {
    if (!b.text.empty() && s.strings[i] == b.text) out->iString = static_cast<INT_PTR>(i);
  }
  return true;
}

// Sets or clears one bit and leaves the others, so a button can be checked and disabled at once.
// An unknown id changes nothing and answers FALSE.
LRESULT StateChange(HWND hwnd, ToolbarState& s, WPARAM id, BYTE bit, bool on) {
  const int index = IndexOfCommand(s, static_cast<int>(id));
  if (index < 0) return FALSE;
  BYTE& state = s.buttons[static_cast<size_t>(index)].state;
  state = static_cast<BYTE>(on ? state | bit : state & ~bit);
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

LRESULT StateQuery(const ToolbarState& s, WPARAM id, BYTE bit) {
  const int index = IndexOfCommand(s, static_cast<int>(id));
  // -1 tells an unknown id from a cleared bit, which answers FALSE.
  if (index < 0) return -1;
  return (s.buttons[static_cast<size_t>(index)].state & bit) ? TRUE : FALSE;
}

constexpr controls::CommonMessages<ToolbarState> kCommon{.font = controls::FontMessages::kRepaint};

// Pressing a button with the left mouse button, tracking it and clicking it
// on release over the same button.
LRESULT OnMouse(HWND hwnd, ToolbarState& s, UINT message, LPARAM lParam) {
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int count = static_cast<int>(s.buttons.size());
  switch (message) {
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double click.
    // Treated as a plain press, it makes two quick clicks send two commands.
    case WM_LBUTTONDBLCLK: {
      const int index = IndexAt(hwnd, s, at);
      if (index < 0) return 0;
      ToolButton& b = s.buttons[static_cast<size_t>(index)];
      if ((b.style & BTNS_SEP) || !(b.state & TBSTATE_ENABLED)) return 0;
      s.tracking = index;
      b.state |= TBSTATE_PRESSED;
      // With the capture, moves and the release are reported here even outside the window, so the
      // press ends wherever the button is let go.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s.tracking >= 0 && s.tracking < count) {
        // The button looks pressed only while the pointer is over it, and a repaint is asked for
        // only when that changes. Leaving and coming back during one press therefore still allows
        // a click.
        const bool inside = IndexAt(hwnd, s, at) == s.tracking;
        BYTE& state = s.buttons[static_cast<size_t>(s.tracking)].state;
        const BYTE next = static_cast<BYTE>(inside ? state | TBSTATE_PRESSED : state & ~TBSTATE_PRESSED);
        if (next != state) {
          state = next;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      const int index = s.tracking;
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case would
      // otherwise treat the release as an interrupted press.
      s.tracking = -1;
      if (GetCapture() == hwnd) ReleaseCapture();
      if (index < 0 || index >= static_cast<int>(s.buttons.size())) return 0;
      s.buttons[static_cast<size_t>(index)].state &= ~TBSTATE_PRESSED;
      InvalidateRect(hwnd, nullptr, TRUE);
      // A release elsewhere gives no click. The pressed bit is already gone here, so the command
      // handler sees the button up.
      if (IndexAt(hwnd, s, at) == index) Click(hwnd, s, index);
      return 0;
    }
    default:  // WM_CAPTURECHANGED
      // The capture was taken by another window during a press: the button comes up and no command
      // is sent.
      if (s.tracking >= 0 && s.tracking < count) {
        s.buttons[static_cast<size_t>(s.tracking)].state &= ~TBSTATE_PRESSED;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      s.tracking = -1;
      return 0;
  }
}

LRESULT AddButtons(HWND hwnd, ToolbarState& s, UINT message, WPARAM wParam, const TBBUTTON* buttons) {
  if (!buttons) return FALSE;
  // TB_ADDBUTTONS takes wParam as the number of entries in the array; otherwise wParam is the
  // position of the single button. A position outside the list, such as -1, appends.
  if (message == TB_ADDBUTTONSA) {
    for (WPARAM i = 0; i < wParam; ++i) s.buttons.push_back(MakeButton(s, buttons[i]));
  } else {
    const auto index = static_cast<int>(wParam);
    const int at =
        index < 0 || index > static_cast<int>(s.buttons.size()) ? static_cast<int>(s.buttons.size()) : index;
    s.buttons.insert(s.buttons.begin() + at, MakeButton(s, *buttons));
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

LRESULT AddStrings(ToolbarState& s, WPARAM wParam, LPARAM lParam) {
  // The answer is the index of the first string added, which callers then use as iString.
  const int first = static_cast<int>(s.strings.size());
  if (wParam) {
    char buffer[512];
    if (LoadStringA(reinterpret_cast<HINSTANCE>(wParam), static_cast<UINT>(lParam), buffer, sizeof buffer) <=
        0) {
      return -1;
    }
    s.strings.emplace_back(buffer);
    return first;
  }
  // Strings one after another, each ended by NUL, the last by two.
  const auto* p = reinterpret_cast<const char*>(lParam);
  if (!p) return -1;
  // "A", NUL, "BC", NUL, NUL adds two strings: p moves on by 2, then by 3, and stops at the last
  // NUL. A list that starts with NUL adds nothing.
  while (*p) {
    s.strings.emplace_back(p);
    p += s.strings.back().size() + 1;
  }
  return first;
}

// TB_SETBUTTONSIZE, TB_SETBITMAPSIZE, TB_SETIMAGELIST and TB_AUTOSIZE.
LRESULT ChangeLook(HWND hwnd, ToolbarState& s, UINT message, LPARAM lParam) {
  switch (message) {
    case TB_SETBUTTONSIZE:
      // At least 1 by 1, so that a zero in lParam doesn't make the buttons impossible to see or
      // hit.
      s.button = SIZE{std::max<LONG>(1, LOWORD(lParam)), std::max<LONG>(1, HIWORD(lParam))};
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TB_SETBITMAPSIZE:
      s.bitmap = SIZE{LOWORD(lParam), HIWORD(lParam)};
      return TRUE;
    case TB_SETIMAGELIST: {
      // The old list goes back to the caller, who stays responsible for it.
      HIMAGELIST previous = s.images;
      s.images = reinterpret_cast<HIMAGELIST>(lParam);
      if (s.images) {
        int cx = 0, cy = 0;
        // The icon size of the list replaces one set with TB_SETBITMAPSIZE, so layout and centring
        // fit the pictures in use.
        if (ImageList_GetIconSize(s.images, &cx, &cy)) s.bitmap = SIZE{cx, cy};
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(previous);
    }
    default: {  // TB_AUTOSIZE
      if (StyleOf(hwnd) & CCS_NORESIZE) return 0;
      RECT parent{};
      if (HWND up = GetParent(hwnd)) GetClientRect(up, &parent);
      // Placed at the parent's top left corner, across its whole client width; buttons 22 high
      // give a height of 26.
      SetWindowPos(hwnd, nullptr, 0, 0, parent.right - parent.left, s.button.cy + 4,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
  }
}

// The state bits of a button by command id: set, cleared or asked.
LRESULT StateMessage(HWND hwnd, ToolbarState& s, UINT message, WPARAM id, LPARAM lParam) {
  const bool on = LOWORD(lParam) != 0;
  switch (message) {
    case TB_ENABLEBUTTON:
      return StateChange(hwnd, s, id, TBSTATE_ENABLED, on);
    case TB_CHECKBUTTON:
      return StateChange(hwnd, s, id, TBSTATE_CHECKED, on);
    case TB_PRESSBUTTON:
      return StateChange(hwnd, s, id, TBSTATE_PRESSED, on);
    case TB_HIDEBUTTON:
      return StateChange(hwnd, s, id, TBSTATE_HIDDEN, on);
    case TB_ISBUTTONENABLED:
      return StateQuery(s, id, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED:
      return StateQuery(s, id, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED:
      return StateQuery(s, id, TBSTATE_PRESSED);
    case TB_ISBUTTONHIDDEN:
      return StateQuery(s, id, TBSTATE_HIDDEN);
    case TB_GETSTATE: {
      const int index = IndexOfCommand(s, static_cast<int>(id));
      return index < 0 ? -1 : s.buttons[static_cast<size_t>(index)].state;
    }
    // Reached by any message not listed above, so one added to the group in ToolbarProc needs a
    // case here too. The whole state byte is replaced: bits missing from lParam are cleared,
    // TBSTATE_ENABLED among them.
    default: {  // TB_SETSTATE
      const int index = IndexOfCommand(s, static_cast<int>(id));
      if (index < 0) return FALSE;
      s.buttons[static_cast<size_t>(index)].state = static_cast<BYTE>(LOWORD(lParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
  }
}

LRESULT CALLBACK ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  ToolbarState* s = StateOf<ToolbarState>(hwnd);
  switch (message) {
    case WM_COMMAND:
      // Passes on commands from controls placed inside the toolbar, so their owner gets them like
      // those of the buttons.
      if (HWND target = NotifyWindow(hwnd, *s)) return SendMessageA(target, message, wParam, lParam);
      return 0;
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      return OnMouse(hwnd, *s, message, lParam);
    case TB_BUTTONSTRUCTSIZE:
      return 0;
    case TB_ADDBUTTONSA:
    case TB_INSERTBUTTONA:
      return AddButtons(hwnd, *s, message, wParam, reinterpret_cast<const TBBUTTON*>(lParam));
    case TB_DELETEBUTTON: {
      const auto index = static_cast<int>(wParam);
      if (index < 0 || index >= static_cast<int>(s->buttons.size())) return FALSE;
      s->buttons.erase(s->buttons.begin() + index);
      if (s->tracking == index) s->tracking = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TB_GETBUTTON:
      return FillButton(*s, static_cast<int>(wParam), reinterpret_cast<TBBUTTON*>(lParam)) ? TRUE : FALSE;
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(s->buttons.size());
    case TB_COMMANDTOINDEX:
      return IndexOfCommand(*s, static_cast<int>(wParam));
    case TB_GETITEMRECT:
    case TB_GETRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      const int index =
          message == TB_GETRECT ? IndexOfCommand(*s, static_cast<int>(wParam)) : static_cast<int>(wParam);
      if (!rect || index < 0 || index >= static_cast<int>(s->buttons.size())) return FALSE;
      *rect = Layout(hwnd, *s)[static_cast<size_t>(index)];
      return TRUE;
    }
    case TB_ADDSTRINGA:
      return AddStrings(*s, wParam, lParam);
    case TB_SETBUTTONSIZE:
    case TB_SETBITMAPSIZE:
    case TB_SETIMAGELIST:
    case TB_AUTOSIZE:
      return ChangeLook(hwnd, *s, message, lParam);
    case TB_GETBUTTONSIZE:
      return MAKELRESULT(s->button.cx, s->button.cy);
    case TB_SETPARENT: {
      // Answers the window that really received the commands, which is the parent when none was
      // set.
      HWND previous = NotifyWindow(hwnd, *s);
      s->notify = reinterpret_cast<HWND>(wParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(s->images);
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON:
    case TB_PRESSBUTTON:
    case TB_HIDEBUTTON:
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_ISBUTTONHIDDEN:
    case TB_GETSTATE:
    case TB_SETSTATE:
      return StateMessage(hwnd, *s, message, wParam, lParam);
    case TB_SETEXTENDEDSTYLE: {
      const DWORD previous = s->extendedStyle;
      s->extendedStyle = static_cast<DWORD>(lParam);
      return static_cast<LRESULT>(previous);
    }
    case TB_GETEXTENDEDSTYLE:
      return static_cast<LRESULT>(s->extendedStyle);
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterToolbarClass() {
  // Needed before the first toolbar is created. CS_DBLCLKS is what brings the double clicks
  // OnMouse counts as presses.
  controls::RegisterControlClass(TOOLBARCLASSNAME, &ToolbarProc, CS_DBLCLKS | CS_HREDRAW);
}

}  // namespace qx
