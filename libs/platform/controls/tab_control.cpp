// The "SysTabControl32" class.

#include "libs/platform/controls/tab_control.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Keeps a list of tabs with one selected index, draws them as a row above a raised page and lets
// mouse, keys or messages change the selection. TabProc passes what HandleCommon leaves over to
// the helpers. Painting, hit testing and TCM_GETITEMRECT all take their rectangles from Layout,
// which computes them anew on each call, so no cached geometry can go stale. Selections by the
// user go through UserSelect, which asks and tells the parent, while TCM_SETCURSEL writes the
// index directly. Whatever adds or removes tabs must also correct the selected and focus indexes.
constexpr int kPadding = 6;
// Room for the selected tab, which Paint widens by 2 on both sides and raises by 2: a first tab at
// (2, 2) is then drawn from (0, 0).
constexpr int kLeft = 2;
constexpr int kTop = 2;

struct Tab {
  std::string text;  // GBK
  LPARAM data = 0;
  int image = -1;
};

// selected and focus are indexes into tabs, or -1 for none.
struct TabState : controls::ControlState {
  std::vector<Tab> tabs;
  int selected = -1;
  int focus = -1;
  int fixedWidth = 96;  // TCM_SETITEMSIZE's width (TCS_FIXEDWIDTH)
  int height = 0;       // TCM_SETITEMSIZE's height; 0: by the font
  int minWidth = -1;    // TCM_SETMINTABWIDTH; -1: the default
  HWND tooltips = nullptr;
};

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// A height set by TCM_SETITEMSIZE wins. Otherwise it is the font height plus 6, so a font 12 high
// gives 18; 20 is the answer when the font can't be measured.
int RowHeight(HWND hwnd, const TabState& s) {
  if (s.height > 0) return s.height;
  HDC dc = GetDC(hwnd);
  int height = 20;
  if (dc) {
    HGDIOBJ old = SelectObject(dc, controls::FontOr(s.font));
    TEXTMETRICA tm{};
    if (GetTextMetricsA(dc, &tm)) height = static_cast<int>(tm.tmHeight) + 6;
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
  }
  return height;
}

// The rectangles of the tabs, in one row along the top.
std::vector<RECT> Layout(HWND hwnd, const TabState& s) {
  std::vector<RECT> rects;
  const int height = RowHeight(hwnd, s);
  const bool fixed = (StyleOf(hwnd) & TCS_FIXEDWIDTH) != 0;
  // Fixed widths need no measuring, so no DC is taken; the code below treats a null dc as "nothing
  // to measure or release".
  HDC dc = fixed ? nullptr : GetDC(hwnd);
  HGDIOBJ old = dc ? SelectObject(dc, controls::FontOr(s.font)) : nullptr;
  int x = kLeft;
  for (const Tab& tab : s.tabs) {
    int width = s.fixedWidth;
    if (!fixed) {
      SIZE size{};
      if (dc) GetTextExtentPoint32A(dc, tab.text.c_str(), static_cast<int>(tab.text.size()), &size);
      // A text 30 wide gives 30 + 12 = 42; an empty one gives 12, raised to the default minimum of
      // 24. The tabs touch without a gap: these two cover x from 2 to 44 and from 44 to 68.
      width = std::max<int>(static_cast<int>(size.cx) + 2 * kPadding, s.minWidth < 0 ? 24 : s.minWidth);
    }
    rects.push_back(RECT{x, kTop, x + width, kTop + height});
    x += width;
  }
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
  }
  return rects;
}

int HitTest(HWND hwnd, const TabState& s, POINT p) {
  const std::vector<RECT> rects = Layout(hwnd, s);
  for (size_t i = 0; i < rects.size(); ++i) {
    // PtInRect leaves out the right and bottom edges, so a point on the border of two tabs belongs
    // to the right one only.
    if (PtInRect(&rects[i], p)) return static_cast<int>(i);
  }
  return -1;
}

// A change by the user, which the parent may refuse.
void UserSelect(HWND hwnd, TabState& s, int index) {
  // Callers rely on this check: HitTest passes -1 for a miss, and the arrow keys pass an index one
  // beyond either end, so the selection stops there and doesn't wrap.
  if (index < 0 || index >= static_cast<int>(s.tabs.size()) || index == s.selected) return;
  NMHDR header{};
  if (controls::NotifyParent(hwnd, &header, TCN_SELCHANGING)) return;
  // The parent's handler may have destroyed the control while answering; the state must not be
  // written after that.
  if (!IsWindow(hwnd)) return;
  // Stored before TCN_SELCHANGE is sent, so that a parent asking for TCM_GETCURSEL in its handler
  // gets the new tab.
  s.selected = s.focus = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  NMHDR changed{};
  controls::NotifyParent(hwnd, &changed, TCN_SELCHANGE);
}

void Paint(HWND hwnd, const TabState& s) {
  controls::PaintScope paint(hwnd, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  FillRect(dc, &client, controls::ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC, COLOR_3DFACE));
  const std::vector<RECT> rects = Layout(hwnd, s);
  const int bottom = kTop + RowHeight(hwnd, s);
  // Drawn before the tabs, since the selected tab reaches one pixel below the row and has to cover
  // the page's top edge there.
  controls::DrawEdge3d(dc, RECT{client.left, bottom, client.right, client.bottom}, true);
  SetBkMode(dc, TRANSPARENT);
  const COLORREF text = GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT r = rects[i];
    const bool lit = static_cast<int>(i) == s.selected;
    if (lit) {
      InflateRect(&r, 2, 0);
      r.top -= 2;
      r.bottom += 1;
    }
    controls::FillSolid(dc, r, GetSysColor(lit ? COLOR_WINDOW : COLOR_3DFACE));
    controls::DrawEdge3d(dc, RECT{r.left, r.top, r.right, r.bottom + (lit ? 0 : 1)}, true);
    SetTextColor(dc, text);
    RECT label = r;
    DrawTextA(dc, s.tabs[i].text.c_str(), -1, &label, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (lit && s.focused) {
      InflateRect(&label, -3, -3);
      FrameRect(dc, &label, GetSysColorBrush(COLOR_3DSHADOW));
    }
  }
}

// Copies only the fields named in the mask, the text into the caller's buffer. It is cut to fit
// with its NUL: with cchTextMax 8 at most 7 bytes are copied.
void CopyItem(const Tab& tab, TCITEMA* item) {
  if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
    const size_t n = std::min(tab.text.size(), static_cast<size_t>(item->cchTextMax - 1));
    std::memcpy(item->pszText, tab.text.data(), n);
    item->pszText[n] = '\0';
  }
  if (item->mask & TCIF_PARAM) item->lParam = tab.data;
  if (item->mask & TCIF_IMAGE) item->iImage = tab.image;
}

// Fields outside the mask keep their value: the defaults of a new tab, or the old contents with
// TCM_SETITEM. The text is copied, so the caller's string may go away afterwards.
void ApplyItem(const TCITEMA* item, Tab* tab) {
  if ((item->mask & TCIF_TEXT) && item->pszText) tab->text = item->pszText;
  if (item->mask & TCIF_PARAM) tab->data = item->lParam;
  if (item->mask & TCIF_IMAGE) tab->image = item->iImage;
}

constexpr controls::CommonMessages<TabState> kCommon{
    .dialogCode = [](HWND, const TabState&, LPARAM) -> LRESULT { return DLGC_WANTARROWS | DLGC_WANTCHARS; },
    .font = controls::FontMessages::kRepaint,
    .focus = true,
};

LRESULT InsertItem(HWND hwnd, TabState& s, int index, const TCITEMA* item) {
  if (!item || index < 0) return -1;
  // An index beyond the end appends: 10 with three tabs becomes 3, and 3 is returned.
  const int at = std::min(index, static_cast<int>(s.tabs.size()));
  Tab tab;
  ApplyItem(item, &tab);
  s.tabs.insert(s.tabs.begin() + at, std::move(tab));
  // The selection stays with its tab, not its number: with tab 1 selected, an insertion at 1 makes
  // it 2.
  if (s.selected >= at) ++s.selected;
  if (s.focus >= at) ++s.focus;
  if (s.selected < 0) s.selected = s.focus = at;  // the first tab is selected
  InvalidateRect(hwnd, nullptr, TRUE);
  return at;
}

LRESULT DeleteItem(HWND hwnd, TabState& s, int index) {
  if (index < 0 || index >= static_cast<int>(s.tabs.size())) return FALSE;
  s.tabs.erase(s.tabs.begin() + index);
  // Deleting the selected tab leaves none selected; no neighbour takes over and the parent isn't
  // notified. Deleting one before it moves the index: 3 becomes 2.
  if (s.selected == index) {
    s.selected = -1;
  } else if (s.selected > index) {
    --s.selected;
  }
  if (s.focus == index) {
    s.focus = -1;
  } else if (s.focus > index) {
    --s.focus;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// TCM_GETITEM, TCM_SETITEM and TCM_GETITEMRECT: one existing tab.
LRESULT OneItem(HWND hwnd, TabState& s, UINT message, int index, LPARAM lParam) {
  if (!lParam || index < 0 || index >= static_cast<int>(s.tabs.size())) return FALSE;
  const auto at = static_cast<size_t>(index);
  switch (message) {
    case TCM_GETITEMA:
      CopyItem(s.tabs[at], reinterpret_cast<TCITEMA*>(lParam));
      return TRUE;
    case TCM_SETITEMA:
      ApplyItem(reinterpret_cast<const TCITEMA*>(lParam), &s.tabs[at]);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    // Gives the plain rectangle from Layout, without the enlargement Paint adds to the selected
    // tab.
    default:  // TCM_GETITEMRECT
      *reinterpret_cast<RECT*>(lParam) = Layout(hwnd, s)[at];
      return TRUE;
  }
}

// TCM_SETITEMSIZE, TCM_SETMINTABWIDTH and TCM_ADJUSTRECT.
LRESULT Sizes(HWND hwnd, TabState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TCM_SETITEMSIZE: {
      // Taken before the change. A zero half of lParam leaves that size as it is: width 80 with
      // height 0 changes the width only.
      const LRESULT previous = MAKELRESULT(s.fixedWidth, RowHeight(hwnd, s));
      if (LOWORD(lParam)) s.fixedWidth = LOWORD(lParam);
      if (HIWORD(lParam)) s.height = HIWORD(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case TCM_SETMINTABWIDTH: {
      const int previous = s.minWidth < 0 ? 24 : s.minWidth;
      // A negative width brings back the default of 24.
      s.minWidth = static_cast<int>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    default: {  // TCM_ADJUSTRECT
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect) return 0;
      // With a row height of 18, top is 20: a window of (0, 0, 200, 100) has the display area (2,
      // 20, 198, 98). The other direction undoes exactly these steps and gives (0, 0, 200, 100)
      // again.
      const int top = kTop + RowHeight(hwnd, s);
      if (wParam) {  // the window for a display area
        InflateRect(rect, 2, 2);
        rect->top -= top - 2;
      } else {  // the display area of the window
        InflateRect(rect, -2, -2);
        rect->top += top - 2;
      }
      return 0;
    }
  }
}

LRESULT CALLBACK TabProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  TabState* s = StateOf<TabState>(hwnd);
  const int count = static_cast<int>(s->tabs.size());
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!(StyleOf(hwnd) & TCS_FOCUSNEVER)) SetFocus(hwnd);
      UserSelect(hwnd, *s, HitTest(hwnd, *s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
      return 0;
    }
    case WM_RBUTTONUP: {
      NMHDR header{};
      controls::NotifyParent(hwnd, &header, NM_RCLICK);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_LEFT) UserSelect(hwnd, *s, s->selected - 1);
      if (wParam == VK_RIGHT) UserSelect(hwnd, *s, s->selected + 1);
      return 0;
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEMA:
      return InsertItem(hwnd, *s, static_cast<int>(wParam), reinterpret_cast<const TCITEMA*>(lParam));
    case TCM_DELETEITEM:
      return DeleteItem(hwnd, *s, static_cast<int>(wParam));
    case TCM_DELETEALLITEMS:
      s->tabs.clear();
      s->selected = s->focus = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMA:
    case TCM_SETITEMA:
    case TCM_GETITEMRECT:
      return OneItem(hwnd, *s, message, static_cast<int>(wParam), lParam);
    case TCM_GETCURSEL:
      return s->selected;
    case TCM_SETCURSEL: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= count) return -1;
      const int previous = s->selected;
      s->selected = s->focus = index;
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case TCM_GETCURFOCUS:
      return s->focus;
    case TCM_SETCURFOCUS:
      // Unlike TCM_SETCURSEL this takes the user's path, so the parent is asked and may refuse.
      UserSelect(hwnd, *s, static_cast<int>(wParam));
      return 0;
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (!info) return -1;
      const int index = HitTest(hwnd, *s, info->pt);
      info->flags = index < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return index;
    }
    case TCM_SETITEMSIZE:
    case TCM_SETMINTABWIDTH:
    case TCM_ADJUSTRECT:
      return Sizes(hwnd, *s, message, wParam, lParam);
    case TCM_GETROWCOUNT:
      return 1;
    case TCM_SETTOOLTIPS:
      s->tooltips = reinterpret_cast<HWND>(wParam);
      return 0;
    case TCM_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(s->tooltips);
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterTabControlClass() {
  controls::RegisterControlClass(WC_TABCONTROL, &TabProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace qx
