// The "ListBox" class, single selection.

#include "libs/platform/controls/list_box.h"

#include <algorithm>
#include <cctype>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/controls/item_list.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Runs a scrolling list whose state is the items, the selected index (-1 for none) and the first
// row shown. The window procedure offers each message to the shared control handler first, then
// dispatches what is left. Mouse, arrow and typed input all end in UserSelect, which scrolls,
// repaints and notifies the parent; the LB_ messages change the same state without a notification.
// Painting, hit testing and item rectangles share one row layout: rows start one pixel below the
// top edge and are ItemHeight apart.
struct ListBoxState : controls::ControlState {
  controls::ItemList items;
  int selected = -1;
  int top = 0;
};

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// Measured from the current font at each call, so a font change needs no cached height to be
// updated. The 16 stands when there is no device context or the metrics fail, which also keeps
// callers from dividing by zero.
int ItemHeight(HWND hwnd, const ListBoxState& s) {
  HDC dc = GetDC(hwnd);
  int height = 16;
  if (dc) {
    HGDIOBJ old = SelectObject(dc, controls::FontOr(s.font));
    TEXTMETRICA tm{};
    if (GetTextMetricsA(dc, &tm)) height = static_cast<int>(tm.tmHeight) + 2;
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
  }
  return height;
}

// Counts whole rows after taking one pixel off the top and bottom: a client 100 high with rows of
// 18 gives 98 / 18 = 5. The minimum of 1 keeps the scrolling arithmetic valid in a tiny window.
int VisibleRows(HWND hwnd, const ListBoxState& s) {
  RECT client;
  GetClientRect(hwnd, &client);
  return std::max(1, static_cast<int>(client.bottom - client.top - 2) / ItemHeight(hwnd, s));
}

// Scrolls by the least amount that shows the row. With 5 rows and top 0, index 7 sets top to 3, so
// rows 3 to 7 show. A negative index leaves the scroll position alone.
void KeepInView(HWND hwnd, ListBoxState& s, int index) {
  if (index < 0) return;
  const int rows = VisibleRows(hwnd, s);
  if (index < s.top) s.top = index;
  if (index >= s.top + rows) s.top = index - rows + 1;
}

// A selection made by the user: LBN_SELCHANGE when it changed.
void UserSelect(HWND hwnd, ListBoxState& s, int index) {
  index = std::clamp(index, 0, s.items.Count() - 1);
  if (s.items.Count() == 0) return;
  // Done even when the selection stays the same, since the selected row may have been scrolled out
  // of sight.
  KeepInView(hwnd, s, index);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (index == s.selected) return;
  // Stored before the parent is told, so a handler that asks for LB_GETCURSEL gets the new row.
  s.selected = index;
  if (StyleOf(hwnd) & LBS_NOTIFY) controls::NotifyCommand(hwnd, LBN_SELCHANGE);
}

int IndexAt(HWND hwnd, const ListBoxState& s, int y) {
  const int index = s.top + (y - 1) / ItemHeight(hwnd, s);
  // Division truncates toward zero, so a y of 0 would count as the top row without the first test.
  // With top 3 and height 18, y 40 gives 3 + 39 / 18 = 5.
  return y < 1 || index >= s.items.Count() ? -1 : index;
}

void Paint(HWND hwnd, const ListBoxState& s) {
  controls::PaintScope paint(hwnd, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  FillRect(dc, &client, controls::ParentBrush(hwnd, dc, WM_CTLCOLORLISTBOX, COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  const int height = ItemHeight(hwnd, s);
  const COLORREF text = GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  // The last row may be cut off by the bottom edge; it is still drawn, though VisibleRows does not
  // count it.
  for (int i = s.top, y = client.top + 1; i < s.items.Count() && y < client.bottom; ++i, y += height) {
    RECT row{client.left + 1, y, client.right - 1, y + height};
    const bool lit = i == s.selected;
    if (lit) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, lit ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    RECT label{row.left + 2, row.top, row.right - 2, row.bottom};
    DrawTextA(dc, s.items.At(i)->text.c_str(), -1, &label,
              DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (lit && s.focused) FrameRect(dc, &row, GetSysColorBrush(COLOR_WINDOWFRAME));
  }
  // Drawn last so that a partly visible bottom row cannot cover the border.
  if (StyleOf(hwnd) & WS_BORDER) FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
}

constexpr controls::CommonMessages<ListBoxState> kCommon{
    .dialogCode = [](HWND, const ListBoxState&, LPARAM) -> LRESULT {
      // Asks a dialog to leave arrow keys and characters to the list instead of using them to move
      // between controls.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    },
    .font = controls::FontMessages::kRepaint,
    .enable = controls::EnableMessage::kRepaint,
    .focus = true,
    .notifyFocus = true,
    .setFocusCode = LBN_SETFOCUS,
    .killFocusCode = LBN_KILLFOCUS,
    .focusNotifyStyle = LBS_NOTIFY,
};

LRESULT OnMouse(HWND hwnd, ListBoxState& s, UINT message, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) SetFocus(hwnd);
  const int index = IndexAt(hwnd, s, GET_Y_LPARAM(lParam));
  // A press on the blank area still takes the focus but keeps the selection, and a double click
  // there sends no LBN_DBLCLK.
  if (index < 0) return 0;
  UserSelect(hwnd, s, index);
  if (message == WM_LBUTTONDBLCLK && (StyleOf(hwnd) & LBS_NOTIFY)) controls::NotifyCommand(hwnd, LBN_DBLCLK);
  return 0;
}

// Targets may fall outside the list because UserSelect clamps them. With nothing selected `at` is
// -1, so Down reaches row 0 and Up is sent there explicitly. The page keys move by one row less
// than a page: with 5 rows visible, row 10 goes to 6 or 14.
LRESULT OnKeyDown(HWND hwnd, ListBoxState& s, WPARAM key) {
  const int rows = VisibleRows(hwnd, s);
  const int at = s.selected;
  switch (key) {
    case VK_UP:
      UserSelect(hwnd, s, at < 0 ? 0 : at - 1);
      return 0;
    case VK_DOWN:
      UserSelect(hwnd, s, at + 1);
      return 0;
    case VK_HOME:
      UserSelect(hwnd, s, 0);
      return 0;
    case VK_END:
      UserSelect(hwnd, s, s.items.Count() - 1);
      return 0;
    case VK_PRIOR:
      UserSelect(hwnd, s, at - rows + 1);
      return 0;
    case VK_NEXT:
      UserSelect(hwnd, s, at + rows - 1);
      return 0;
    default:
      return 0;
  }
}

// LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING and LB_RESETCONTENT.
LRESULT ChangeItems(HWND hwnd, ListBoxState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const auto* text = reinterpret_cast<const char*>(lParam);
      // LBS_SORT affects LB_ADDSTRING alone; LB_INSERTSTRING puts the text where it is told, even
      // in a sorted list.
      const int index = message == LB_ADDSTRING ? s.items.Add(text, (StyleOf(hwnd) & LBS_SORT) != 0)
                                                : s.items.Insert(static_cast<int>(wParam), text);
      if (index < 0) return LB_ERR;
      // Keeps the same item selected when a new one lands at or above it: selected 3 with an
      // insert at 2 becomes 4. A selection of -1 stays, as the index is not negative here.
      if (s.selected >= index) ++s.selected;
      InvalidateRect(hwnd, nullptr, TRUE);
      return index;
    }
    case LB_DELETESTRING: {
      const int index = static_cast<int>(wParam);
      const int left = s.items.Remove(index);
      if (left < 0) return LB_ERR;
      // Deleting the selected item leaves nothing selected; deleting one above it moves the index
      // down with its item.
      if (s.selected == index) {
        s.selected = -1;
      } else if (s.selected > index) {
        --s.selected;
      }
      // Keeps the top row on an existing item. With top 7 and 8 items, deleting one leaves 7 and
      // sets top to 6; an emptied list gives 0.
      s.top = std::clamp(s.top, 0, std::max(0, left - 1));
      InvalidateRect(hwnd, nullptr, TRUE);
      return left;
    }
    default:  // LB_RESETCONTENT
      s.items.Clear();
      s.selected = -1;
      s.top = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
  }
}

// LB_SETCURSEL, LB_SELECTSTRING and LB_SETTOPINDEX.
LRESULT ChangeSelection(HWND hwnd, ListBoxState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LB_SETCURSEL: {
      const int index = static_cast<int>(wParam);
      // -1 is the request to clear the selection and is handled below, but it too returns LB_ERR,
      // so the result does not tell it from a bad index.
      if (index < -1 || index >= s.items.Count()) {
        s.selected = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return LB_ERR;
      }
      s.selected = index;
      KeepInView(hwnd, s, index);
      InvalidateRect(hwnd, nullptr, TRUE);
      return index < 0 ? LB_ERR : index;
    }
    case LB_SELECTSTRING: {
      // A prefix search that begins after the given index and wraps; when nothing matches, the
      // selection stays as it was.
      const int found = s.items.Find(static_cast<int>(wParam), reinterpret_cast<const char*>(lParam), false);
      if (found < 0) return LB_ERR;
      s.selected = found;
      KeepInView(hwnd, s, found);
      InvalidateRect(hwnd, nullptr, TRUE);
      return found;
    }
    default: {  // LB_SETTOPINDEX
      const int index = static_cast<int>(wParam);
      if (index < 0 || (index >= s.items.Count() && s.items.Count() > 0)) return LB_ERR;
      s.top = index;
      InvalidateRect(hwnd, nullptr, TRUE);
      return LB_OKAY;
    }
  }
}

LRESULT GetItemRect(HWND hwnd, const ListBoxState& s, int index, RECT* rect) {
  if (!rect || index < 0 || index >= s.items.Count()) return LB_ERR;
  RECT client;
  GetClientRect(hwnd, &client);
  const int height = ItemHeight(hwnd, s);
  // Rows scrolled off the top get negative coordinates. With top 3 and height 18, item 5 starts at
  // 37 and item 1 at -35.
  const int y = 1 + (index - s.top) * height;
  *rect = RECT{client.left + 1, y, client.right - 1, y + height};
  return LB_OKAY;
}

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  ListBoxState* s = StateOf<ListBoxState>(hwnd);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      return OnMouse(hwnd, *s, message, lParam);
    case WM_KEYDOWN:
      return OnKeyDown(hwnd, *s, wParam);
    case WM_CHAR: {
      const char typed[2] = {static_cast<char>(wParam), 0};
      // The unsigned cast lets bytes from 0x80 up through; as signed chars they would be negative
      // and dropped with the control characters.
      if (static_cast<unsigned char>(typed[0]) < 0x20) return 0;
      // Searching from the selection makes a repeated letter step through the items that begin
      // with it, wrapping at the end.
      const int found = s->items.Find(s->selected, typed, false);
      if (found >= 0) UserSelect(hwnd, *s, found);
      return 0;
    }
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_DELETESTRING:
    case LB_RESETCONTENT:
      return ChangeItems(hwnd, *s, message, wParam, lParam);
    case LB_SETCURSEL:
    case LB_SELECTSTRING:
    case LB_SETTOPINDEX:
      return ChangeSelection(hwnd, *s, message, wParam, lParam);
    case LB_GETCURSEL:
      return s->selected;
    case LB_GETTEXT:
      return s->items.CopyText(static_cast<int>(wParam), lParam, LB_ERR);
    case LB_GETTEXTLEN:
      return s->items.CopyText(static_cast<int>(wParam), 0, LB_ERR);
    case LB_GETCOUNT:
      return s->items.Count();
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
      const int found = s->items.Find(static_cast<int>(wParam), reinterpret_cast<const char*>(lParam),
                                      message == LB_FINDSTRINGEXACT);
      return found < 0 ? LB_ERR : found;
    }
    case LB_GETTOPINDEX:
      return s->top;
    case LB_GETITEMRECT:
      return GetItemRect(hwnd, *s, static_cast<int>(wParam), reinterpret_cast<RECT*>(lParam));
    case LB_GETITEMDATA: {
      const controls::ListItem* item = s->items.At(static_cast<int>(wParam));
      return item ? item->data : LB_ERR;
    }
    case LB_SETITEMDATA: {
      controls::ListItem* item = s->items.At(static_cast<int>(wParam));
      if (!item) return LB_ERR;
      item->data = lParam;
      return LB_OKAY;
    }
    case LB_GETITEMHEIGHT:
      return ItemHeight(hwnd, *s);
    case LB_ITEMFROMPOINT: {
      const int index = IndexAt(hwnd, *s, GET_Y_LPARAM(lParam));
      // The high word is 1 when the point is on no item, and the low word is then the last index,
      // or 0 for an empty list.
      return index < 0 ? MAKELRESULT(std::max(0, s->items.Count() - 1), 1) : MAKELRESULT(index, 0);
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterListBoxClass() {
  // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and LBN_DBLCLK would not be sent.
  controls::RegisterControlClass(WC_LISTBOX, &ListBoxProc, CS_DBLCLKS);
}

}  // namespace qx
