// The "ComboBox" class as a drop-down list, and its dropped list window.

#include "libs/platform/controls/combo_box.h"

#include <algorithm>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/controls/item_list.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Runs the drop-down as two windows over one ComboState: ComboProc serves the field, and ListProc
// serves a popup that finds the field, and through it the state, by the handle in its
// GWLP_USERDATA. DropDown creates the popup, links it and gives it the mouse capture; Choose and
// Cancel both end in CloseList, which unlinks it before destroying it. The keyboard stays with the
// field, so OnKeyDown and OnChar move `hot` while the list is down and `selected` while it is
// closed. Nothing lit in the list becomes the selection until Choose runs.
constexpr char kListClass[] = "ComboLBox";
constexpr int kVisibleItems = 8;

// `selected` and `hot` are item indexes with -1 for none. `list` doubles as the open flag that the
// keyboard, painting and closing code tests.
struct ComboState : controls::ControlState {
  controls::ItemList items;
  int selected = -1;
  HWND list = nullptr;  // the dropped list, or NULL
  int hot = -1;         // the item lit in the dropped list
  // Index of the item in the first visible row; MoveHot keeps `hot` within the rows that follow
  // it.
  int listTop = 0;
  int dropHeight = 0;  // the height asked for: the list's room
};

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// Measures the font on a window DC. Without a DC or metrics it answers 13, so the heights built on
// it stay usable. The old font goes back in before the DC is released.
int FontHeight(HWND hwnd, HFONT font) {
  HDC dc = GetDC(hwnd);
  int height = 13;
  if (dc) {
    HGDIOBJ old = SelectObject(dc, controls::FontOr(font));
    TEXTMETRICA tm{};
    if (GetTextMetricsA(dc, &tm)) height = static_cast<int>(tm.tmHeight);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
  }
  return height;
}

// Text height plus 8 pixels for edges and padding: a 13 pixel font gives a 21 pixel field.
int FieldHeight(HWND hwnd, const ComboState& s) {
  return FontHeight(hwnd, s.font) + 8;
}

// DropDown, PaintList and the hit test in ListProc must all use this one height, or the row under
// the mouse would not be the row drawn there.
int ItemHeight(HWND hwnd, const ComboState& s) {
  return FontHeight(hwnd, s.font) + 2;
}

// Closes without notifying; callers send the codes that suit their case. Calling it with no list
// open does nothing.
void CloseList(HWND combo, ComboState& s) {
  HWND list = s.list;
  // Cleared before anything else, because releasing the capture and destroying the window send
  // messages at once. A Cancel reached from them finds no list and sends no second
  // CBN_SELENDCANCEL.
  s.list = nullptr;
  if (!list) return;
  // With the link cut, ListProc hands the popup's last messages to DefWindowProcA.
  SetWindowLongPtrA(list, GWLP_USERDATA, 0);
  if (GetCapture() == list) ReleaseCapture();
  DestroyWindow(list);
  InvalidateRect(combo, nullptr, TRUE);
}

// An index of -1 (nothing lit) or the current selection closes the list without CBN_SELCHANGE. The
// new selection is stored before that code goes out, so a parent that answers it with CB_GETCURSEL
// reads the new value.
void Choose(HWND combo, ComboState& s, int index) {
  controls::NotifyCommand(combo, CBN_SELENDOK);
  CloseList(combo, s);
  controls::NotifyCommand(combo, CBN_CLOSEUP);
  if (index >= 0 && index < s.items.Count() && index != s.selected) {
    s.selected = index;
    InvalidateRect(combo, nullptr, TRUE);
    controls::NotifyCommand(combo, CBN_SELCHANGE);
  }
}

void Cancel(HWND combo, ComboState& s) {
  // Losing focus, being disabled and losing the capture all lead here, often with the list already
  // closed; this test keeps them silent then.
  if (!s.list) return;
  controls::NotifyCommand(combo, CBN_SELENDCANCEL);
  CloseList(combo, s);
  controls::NotifyCommand(combo, CBN_CLOSEUP);
}

void DropDown(HWND combo, ComboState& s) {
  if (s.list || !IsWindowEnabled(combo)) return;
  // Sent before the items are counted, so a parent that fills the box in its handler gets a list
  // sized for the new items.
  controls::NotifyCommand(combo, CBN_DROPDOWN);
  RECT field;
  GetWindowRect(combo, &field);
  // An empty box still shows one blank row; 20 items show 8 rows and scroll.
  const int rows = std::clamp(s.items.Count(), 1, kVisibleItems);
  // The 2 extra pixels are the frame: 8 rows of 15 pixels make a window 122 high.
  const int height = rows * ItemHeight(combo, s) + 2;
  // Climbs past child windows so that the popup is owned by a top-level window.
  HWND top = combo;
  while (GetWindowLongA(top, GWL_STYLE) & static_cast<LONG>(WS_CHILD)) top = GetParent(top);
  HWND list = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kListClass, "", WS_POPUP,
                              field.left, field.bottom, field.right - field.left, height, top, nullptr,
                              nullptr, nullptr);
  if (!list) return;
  s.list = list;
  s.hot = s.selected;
  // Puts the selection in the last visible row where it can. With 20 items, 8 rows and selection
  // 10, the top is 10 - 8 + 1 = 3, within 0 to 12. A selection of -1 gives a negative value,
  // raised to 0.
  s.listTop = std::clamp(s.selected - rows + 1, 0, std::max(0, s.items.Count() - rows));
  SetWindowLongPtrA(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(combo));
  // Shown without activation: the focus must stay on the field, which cancels the list when it
  // loses it.
  ShowWindow(list, SW_SHOWNA);
  // The capture brings clicks made outside the popup to ListProc, which closes the list on them.
  SetCapture(list);
  InvalidateRect(combo, nullptr, TRUE);
}

// A change of the closed combo box by the user.
void UserSelect(HWND combo, ComboState& s, int index) {
  // std::clamp needs an upper bound no lower than its lower one, and an empty list would give it
  // -1.
  if (s.items.Count() == 0) return;
  // Callers may pass an index past either end. Down on the last item comes back to that item, and
  // the next test then ends the call without a notification.
  index = std::clamp(index, 0, s.items.Count() - 1);
  if (index == s.selected) return;
  s.selected = index;
  InvalidateRect(combo, nullptr, TRUE);
  controls::NotifyCommand(combo, CBN_SELCHANGE);
}

// Lights an item and scrolls just far enough to show it, notifying nobody. With 8 rows and top 0,
// moving to item 8 makes the top 1.
void MoveHot(HWND combo, ComboState& s, int index) {
  if (s.items.Count() == 0) return;
  s.hot = std::clamp(index, 0, s.items.Count() - 1);
  const int rows = std::clamp(s.items.Count(), 1, kVisibleItems);
  if (s.hot < s.listTop) s.listTop = s.hot;
  if (s.hot >= s.listTop + rows) s.listTop = s.hot - rows + 1;
  if (s.list) InvalidateRect(s.list, nullptr, TRUE);
}

void PaintField(HWND combo, const ComboState& s) {
  controls::PaintScope paint(combo, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  const bool enabled = IsWindowEnabled(combo) != FALSE;
  FillRect(dc, &client,
           controls::ParentBrush(combo, dc, WM_CTLCOLORSTATIC, enabled ? COLOR_WINDOW : COLOR_3DFACE));
  controls::DrawEdge3d(dc, client, false);
  // The arrow button is a square as high as the field inside its one pixel border: 19 pixels in a
  // 21 pixel field.
  const int button = client.bottom - client.top - 2;
  RECT arrow{client.right - 1 - button, client.top + 1, client.right - 1, client.bottom - 1};
  FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNFACE));
  // The button's edge is drawn the other way while the list is down.
  controls::DrawEdge3d(dc, arrow, !s.list);
  const int cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2;
  const POINT triangle[3] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
  SelectObject(dc, GetStockObject(enabled ? BLACK_BRUSH : GRAY_BRUSH));
  SelectObject(dc, GetStockObject(NULL_PEN));
  Polygon(dc, triangle, 3);
  RECT text{client.left + 2, client.top + 2, arrow.left - 1, client.bottom - 2};
  SetBkMode(dc, TRANSPARENT);
  // While the list is down the highlight belongs to its lit row, so the field drops its own.
  if (s.focused && !s.list) {
    FillRect(dc, &text, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  } else {
    SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  }
  if (const controls::ListItem* item = s.items.At(s.selected)) {
    RECT label{text.left + 2, text.top, text.right, text.bottom};
    DrawTextA(dc, item->text.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
}

void PaintList(HWND list, HWND combo, const ComboState& s) {
  controls::PaintScope paint(list, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
  SetBkMode(dc, TRANSPARENT);
  const int height = ItemHeight(combo, s);
  // Rows start at y = 1, inside the frame; ListProc subtracts the same pixel when it turns a mouse
  // position into a row.
  for (int i = s.listTop, y = 1; i < s.items.Count() && y < client.bottom; ++i, y += height) {
    RECT row{1, y, client.right - 1, y + height};
    const bool lit = i == s.hot;
    if (lit) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT label{row.left + 2, row.top, row.right - 2, row.bottom};
    DrawTextA(dc, s.items.At(i)->text.c_str(), -1, &label,
              DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
}

LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  auto combo = reinterpret_cast<HWND>(GetWindowLongPtrA(list, GWLP_USERDATA));
  ComboState* s = combo && IsWindow(combo) ? StateOf<ComboState>(combo) : nullptr;
  // Holds while the popup is being created, before DropDown has linked it, and again once
  // CloseList has let it go. The cases below can rely on a live state.
  if (!s || s->list != list) return DefWindowProcA(list, message, wParam, lParam);
  switch (message) {
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      // Claims the erasing as done, since PaintList fills the whole client area; erasing first
      // would only flicker.
      return TRUE;
    case WM_PAINT:
      PaintList(list, combo, *s);
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      RECT client;
      GetClientRect(list, &client);
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const bool inside = PtInRect(&client, p) != FALSE;
      // With top 3 and 15 pixel rows, y = 31 gives 3 + 30 / 15 = item 5. Under capture the point
      // may lie outside the window, so the index counts only together with `inside`.
      const int index = s->listTop + (p.y - 1) / ItemHeight(combo, *s);
      if (inside && index < s->items.Count()) {
        if (index != s->hot) MoveHot(combo, *s, index);
        // Choosing waits for the release. A release outside the list does nothing, so the list
        // stays open when the click that dropped it ends over the field.
        if (message == WM_LBUTTONUP) Choose(combo, *s, index);
      } else if (message == WM_LBUTTONDOWN) {
        Cancel(combo, *s);  // a click outside the list closes it
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // lParam is the window gaining the capture. When another one takes it, clicks outside would
      // no longer arrive here, so the list closes.
      if (reinterpret_cast<HWND>(lParam) != list) Cancel(combo, *s);
      return 0;
    default:
      return DefWindowProcA(list, message, wParam, lParam);
  }
}

constexpr controls::CommonMessages<ComboState> kCommon{
    // Return and Escape close a dropped list rather than the dialog.
    .dialogCode = [](HWND, const ComboState& s, LPARAM lParam) -> LRESULT {
      LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      // A dialog may ask for the code without a message at hand, hence the null test. With the
      // list closed, Return and Escape stay with the dialog.
      if (s.list && msg && msg->message == WM_KEYDOWN &&
          (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        code |= DLGC_WANTMESSAGE;
      }
      return code;
    },
    .font = controls::FontMessages::kRepaint,
    .enable = controls::EnableMessage::kRepaint,
    .focus = true,
    .notifyFocus = true,
    .setFocusCode = CBN_SETFOCUS,
    .killFocusCode = CBN_KILLFOCUS,
    .destroying = [](HWND hwnd, ComboState& s) { CloseList(hwnd, s); },
    .fontChanged =
        [](HWND hwnd, ComboState&) {
          SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
        },
    // Disabled or left, it closes its list.
    .enableChanging =
        [](HWND hwnd, ComboState& s, bool enabled) {
          if (!enabled) Cancel(hwnd, s);
        },
    .focusChanged =
        [](HWND hwnd, ComboState& s, bool gained) {
          if (!gained) Cancel(hwnd, s);
        },
};

// WM_CREATE and WM_WINDOWPOSCHANGING: the height asked for is the dropped
// list's room; the field keeps its own.
LRESULT OnSize(HWND hwnd, ComboState& s, UINT message, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    // Kept before the window shrinks to its field. Created 200 high with a 13 pixel font, the box
    // remembers 200 and becomes 21 high.
    s.dropHeight = cs ? cs->cy : 0;
    SetWindowPos(hwnd, nullptr, 0, 0, cs ? cs->cx : 0, FieldHeight(hwnd, s),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
  if (pos && !(pos->flags & SWP_NOSIZE)) {
    const int field = FieldHeight(hwnd, s);
    // A height equal to the field's is no new request. This keeps the shrinking in WM_CREATE,
    // which comes through here too, from overwriting the room just stored.
    if (pos->cy != field) s.dropHeight = pos->cy;
    pos->cy = field;
  }
  return 0;
}

// Keys move the lit item of the dropped list, or the selection of the closed box.
LRESULT OnKeyDown(HWND hwnd, ComboState& s, WPARAM key) {
  // An open list takes every key, and those not named here do nothing.
  if (s.list) {
    switch (key) {
      case VK_UP:
        MoveHot(hwnd, s, s.hot < 0 ? 0 : s.hot - 1);
        return 0;
      case VK_DOWN:
        MoveHot(hwnd, s, s.hot + 1);
        return 0;
      case VK_HOME:
        MoveHot(hwnd, s, 0);
        return 0;
      case VK_END:
        MoveHot(hwnd, s, s.items.Count() - 1);
        return 0;
      case VK_RETURN:
      case VK_F4:
        // With nothing lit this passes -1, and Choose closes the list leaving the selection as it
        // was.
        Choose(hwnd, s, s.hot);
        return 0;
      case VK_ESCAPE:
        Cancel(hwnd, s);
        return 0;
      default:
        return 0;
    }
  }
  // Page keys move by one row less than a full list: from item 10, Page Up goes to 3 and Page Down
  // to 17, held within the items by UserSelect.
  const int rows = kVisibleItems;
  switch (key) {
    case VK_UP:
      UserSelect(hwnd, s, s.selected < 0 ? 0 : s.selected - 1);
      return 0;
    case VK_DOWN:
      UserSelect(hwnd, s, s.selected + 1);
      return 0;
    case VK_HOME:
      UserSelect(hwnd, s, 0);
      return 0;
    case VK_END:
      UserSelect(hwnd, s, s.items.Count() - 1);
      return 0;
    case VK_PRIOR:
      UserSelect(hwnd, s, s.selected - rows + 1);
      return 0;
    case VK_NEXT:
      UserSelect(hwnd, s, s.selected + rows - 1);
      return 0;
    case VK_F4:
      DropDown(hwnd, s);
      return 0;
    default:
      return 0;
  }
}

// A typed character moves to the next item starting with it.
LRESULT OnChar(HWND hwnd, ComboState& s, WPARAM wParam) {
  const char typed[2] = {static_cast<char>(wParam), 0};
  // Return, Escape, Tab and Backspace also arrive as characters and are dropped here. The unsigned
  // cast keeps characters above 0x7F from counting as negative.
  if (static_cast<unsigned char>(typed[0]) < 0x20) return 0;
  const int from = s.list ? s.hot : s.selected;
  const int found = s.items.Find(from, typed, false);
  if (found < 0) return 0;
  if (s.list) {
    MoveHot(hwnd, s, found);
  } else {
    UserSelect(hwnd, s, found);
  }
  return 0;
}

// CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING and CB_RESETCONTENT.
LRESULT ChangeItems(HWND hwnd, ComboState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case CB_ADDSTRING: {
      const int index = s.items.Add(reinterpret_cast<const char*>(lParam), (StyleOf(hwnd) & CBS_SORT) != 0);
      // An item placed at or before the selection pushes it down: with selection 2, adding at 1
      // makes it 3, still the same item.
      if (s.selected >= index) ++s.selected;
      if (s.list) InvalidateRect(s.list, nullptr, TRUE);
      return index;
    }
    case CB_INSERTSTRING: {
      const int index = s.items.Insert(static_cast<int>(wParam), reinterpret_cast<const char*>(lParam));
      if (index < 0) return CB_ERR;
      if (s.selected >= index) ++s.selected;
      return index;
    }
    case CB_DELETESTRING: {
      const int index = static_cast<int>(wParam);
      const int left = s.items.Remove(index);
      if (left < 0) return CB_ERR;
      // Deleting the selected item leaves none selected. Deleting an earlier one shifts the index:
      // selection 4 becomes 3 when item 2 goes.
      if (s.selected == index) {
        s.selected = -1;
      } else if (s.selected > index) {
        --s.selected;
      }
      // `left` is the number of items remaining, so the lit index falls back to the last one, or
      // to -1 when the box is empty.
      s.hot = std::min(s.hot, left - 1);
      InvalidateRect(hwnd, nullptr, TRUE);
      return left;
    }
    default:  // CB_RESETCONTENT
      s.items.Clear();
      s.selected = s.hot = -1;
      s.listTop = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return CB_OKAY;
  }
}

// CB_SETCURSEL and CB_SELECTSTRING: no notification.
LRESULT ChangeSelection(HWND hwnd, ComboState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CB_SETCURSEL) {
    const int index = static_cast<int>(wParam);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Passing -1 is the way to clear the selection; it answers CB_ERR even though the clearing
    // took place.
    if (index < 0 || index >= s.items.Count()) {
      s.selected = -1;
      return CB_ERR;
    }
    s.selected = index;
    return index;
  }
  const int found = s.items.Find(static_cast<int>(wParam), reinterpret_cast<const char*>(lParam), false);
  // Without a match the selection stays as it was, unlike an index out of range in CB_SETCURSEL.
  if (found < 0) return CB_ERR;
  s.selected = found;
  InvalidateRect(hwnd, nullptr, TRUE);
  return found;
}

// CB_SHOWDROPDOWN, CB_GETDROPPEDSTATE and CB_GETDROPPEDCONTROLRECT.
LRESULT DroppedList(HWND hwnd, ComboState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case CB_SHOWDROPDOWN:
      if (wParam) {
        DropDown(hwnd, s);
      } else if (s.list) {
        // Closed by message, the list reports CBN_CLOSEUP alone, with neither CBN_SELENDOK nor
        // CBN_SELENDCANCEL.
        CloseList(hwnd, s);
        controls::NotifyCommand(hwnd, CBN_CLOSEUP);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s.list ? TRUE : FALSE;
    default: {  // CB_GETDROPPEDCONTROLRECT
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect) return CB_ERR;
      GetWindowRect(hwnd, rect);
      // The rectangle is never lower than the field: a room of 200 gives 200, a room of 0 gives
      // the field's own height.
      rect->bottom = rect->top + std::max<LONG>(s.dropHeight, rect->bottom - rect->top);
      return TRUE;
    }
  }
}

LRESULT CALLBACK ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The shared handling comes first, and a message it answers never reaches the switch below.
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  ComboState* s = StateOf<ComboState>(hwnd);
  switch (message) {
    case WM_CREATE:
    case WM_WINDOWPOSCHANGING:
      return OnSize(hwnd, *s, message, lParam);
    case WM_DESTROY:
      // The popup is owned by the top-level window, not by this control, so it would outlive the
      // control if it were not closed here.
      CloseList(hwnd, *s);
      return 0;
    case WM_PAINT:
      PaintField(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // The focus is taken before the list drops, so that keys typed next reach the field and its
      // later loss closes the list.
      SetFocus(hwnd);
      if (s->list) {
        Cancel(hwnd, *s);
      } else {
        DropDown(hwnd, *s);
      }
      return 0;
    // Keys pressed with Alt arrive here. Alt+Up and Alt+Down both toggle the list, closing it with
    // the lit item chosen; the rest go on to the default handling, which menus depend on.
    case WM_SYSKEYDOWN:
      if (wParam == VK_DOWN || wParam == VK_UP) {
        if (s->list) {
          Choose(hwnd, *s, s->hot);
        } else {
          DropDown(hwnd, *s);
        }
        return 0;
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_KEYDOWN:
      return OnKeyDown(hwnd, *s, wParam);
    case WM_CHAR:
      return OnChar(hwnd, *s, wParam);
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_DELETESTRING:
    case CB_RESETCONTENT:
      return ChangeItems(hwnd, *s, message, wParam, lParam);
    case CB_GETCOUNT:
      return s->items.Count();
    case CB_GETCURSEL:
      return s->selected;
    case CB_SETCURSEL:
    case CB_SELECTSTRING:
      return ChangeSelection(hwnd, *s, message, wParam, lParam);
    case CB_GETLBTEXT:
      return s->items.CopyText(static_cast<int>(wParam), lParam, CB_ERR);
    case CB_GETLBTEXTLEN:
      // Passes no buffer, to ask for the length only.
      return s->items.CopyText(static_cast<int>(wParam), 0, CB_ERR);
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
      const int found = s->items.Find(static_cast<int>(wParam), reinterpret_cast<const char*>(lParam),
                                      message == CB_FINDSTRINGEXACT);
      return found < 0 ? CB_ERR : found;
    }
    case CB_GETITEMDATA: {
      const controls::ListItem* item = s->items.At(static_cast<int>(wParam));
      return item ? item->data : CB_ERR;
    }
    case CB_SETITEMDATA: {
      controls::ListItem* item = s->items.At(static_cast<int>(wParam));
      if (!item) return CB_ERR;
      item->data = lParam;
      return CB_OKAY;
    }
    case CB_SHOWDROPDOWN:
    case CB_GETDROPPEDSTATE:
    case CB_GETDROPPEDCONTROLRECT:
      return DroppedList(hwnd, *s, message, wParam, lParam);
    case CB_GETITEMHEIGHT:
      return ItemHeight(hwnd, *s);
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Both classes must be registered before a combo box is used, as DropDown creates its popup by
// class name. CS_DBLCLKS turns the second of two quick clicks into WM_LBUTTONDBLCLK, which
// ComboProc treats as a plain press.
void RegisterComboBoxClass() {
  controls::RegisterControlClass(WC_COMBOBOX, &ComboProc, CS_DBLCLKS);
  controls::RegisterControlClass(kListClass, &ListProc, CS_SAVEBITS);
}

}  // namespace qx
