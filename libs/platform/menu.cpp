// Menus: the menu table, item editing, menus from resources, system menus,
// and tracking pop-up menus.

#include "libs/platform/menu.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/thread.h"
#include "libs/platform/window_state.h"

namespace qx {

namespace {

// With kTypeFlags, the flags an item keeps. Others are masked off when an item is made, so
// MF_BYPOSITION, which only says how to find an item, is not stored.
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT | MF_RADIOCHECK;
constexpr UINT kTypeFlags =
    MF_SEPARATOR | MF_POPUP | MF_MENUBREAK | MF_MENUBARBREAK | MF_OWNERDRAW | MF_BITMAP;
// Ends the recursive walks over nested pop-ups, so a menu reachable from itself cannot make them
// run forever.
constexpr int kMaxDepth = 16;

struct MenuItem {
  UINT flags = 0;  // type and state MF_ flags
  // Stays 0 for an item that opens a pop-up.
  UINT id = 0;
  // A handle, not an owning pointer: it is looked up on each use and may name a menu destroyed
  // since.
  HMENU popup = nullptr;
  std::string text;  // GBK
};

struct Menu {
  bool popup = false;
  std::vector<MenuItem> items;
};

// Screen rectangles of the items of a menu on show, for GetMenuItemRect.
struct Shown {
  HWND window = nullptr;
  std::vector<RECT> items;
};

struct MenuTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Menu>> menus;  // lock
  // Grows by 2 and is never set back, so a destroyed menu's handle is not handed out again:
  // 0x30001, 0x30003, 0x30005.
  uintptr_t nextHandle = 0x30001;                              // lock
  // Filled by the first GetSystemMenu for a window, emptied by its revert and by
  // DropSystemMenuLocked.
  std::unordered_map<HWND, HMENU> systemMenus;                 // lock
  // Entries live from OpenLevel to CloseLevelsAbove.
  std::unordered_map<HMENU, Shown> shown;                      // lock
  MenuChooser chooser;                                         // lock
};

MenuTable& Table() {
  static MenuTable* table = new MenuTable;  // never destroyed: used by threads at exit
  return *table;
}

// Null for an unknown handle. The result keeps the Menu alive even if it leaves the table, but its
// items may only be touched with the lock held.
std::shared_ptr<Menu> FindLocked(HMENU menu) {
  auto& menus = Table().menus;
  auto it = menus.find(reinterpret_cast<uintptr_t>(menu));
  return it == menus.end() ? nullptr : it->second;
}

HMENU NewMenuLocked(bool popup) {
  MenuTable& t = Table();
  auto menu = std::make_shared<Menu>();
  menu->popup = popup;
  const auto handle = reinterpret_cast<HMENU>(t.nextHandle);
  t.nextHandle += 2;
  t.menus.emplace(reinterpret_cast<uintptr_t>(handle), std::move(menu));
  return handle;
}

// The entry is erased before its pop-ups are visited, so a menu reached a second time is no longer
// found and the walk stops there. The local pointer keeps the items alive for the loop.
void DestroyLocked(HMENU handle, int depth) {
  auto menu = FindLocked(handle);
  if (!menu) return;
  Table().menus.erase(reinterpret_cast<uintptr_t>(handle));
  if (depth >= kMaxDepth) return;
  for (const MenuItem& item : menu->items) {
    if (item.popup) DestroyLocked(item.popup, depth + 1);
  }
}

// The item an (item, MF_BYPOSITION / MF_BYCOMMAND) pair names: its menu and
// index. By command, the pop-ups below are searched too.
bool LocateLocked(HMENU handle, UINT item, UINT flags, std::shared_ptr<Menu>* owner, size_t* index,
                  int depth = 0) {
  auto menu = FindLocked(handle);
  if (!menu || depth > kMaxDepth) return false;
  // A position counts only within this menu; pop-ups are not entered. The outputs are written only
  // on success.
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return false;
    *owner = menu;
    *index = item;
    return true;
  }
  // Depth first in item order: the contents of a pop-up are searched before the items after it,
  // and the first match wins.
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const MenuItem& it = menu->items[i];
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) {
      *owner = menu;
      *index = i;
      return true;
    }
    if (it.popup && LocateLocked(it.popup, item, flags, owner, index, depth + 1)) return true;
  }
  return false;
}

// Builds an item from the arguments of AppendMenu and friends.
bool MakeItemLocked(UINT flags, UINT_PTR item, LPCSTR text, MenuItem* out) {
  MenuItem made;
  made.flags = flags & (kStateFlags | kTypeFlags);
  if (flags & MF_POPUP) {
    // With MF_POPUP the item argument carries a menu handle instead of a command id, and that menu
    // must exist already.
    const auto popup = reinterpret_cast<HMENU>(item);
    if (!FindLocked(popup)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return false;
    }
    made.popup = popup;
  } else if (!(flags & MF_SEPARATOR)) {
    made.id = static_cast<UINT>(item);
  }
  // For bitmap and owner-drawn items the text argument need not point to a string, so it is not
  // read. A null text leaves the item's text empty.
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text) made.text = text;
  *out = std::move(made);
  return true;
}

// Whether `id` is a command of the menu tree that can be chosen.
bool ChoosableLocked(HMENU handle, UINT id, int depth = 0) {
  auto menu = FindLocked(handle);
  // 0 stands for "nothing chosen", so it is not accepted as a command even if an item has that id.
  if (!menu || depth > kMaxDepth || id == 0) return false;
  for (const MenuItem& it : menu->items) {
    if (it.popup && ChoosableLocked(it.popup, id, depth + 1)) return true;
    if (!(it.flags & (MF_POPUP | MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && it.id == id) return true;
  }
  return false;
}

// Nested templates become menus of their own, each with its own handle. The shared pointer stays
// valid while the recursion adds entries to the table.
HMENU BuildFromTemplateLocked(const std::vector<MenuTemplateItem>& items, bool popup) {
  HMENU handle = NewMenuLocked(popup);
  auto menu = FindLocked(handle);
  for (const MenuTemplateItem& t : items) {
    MenuItem item;
    item.flags = t.flags & (kStateFlags | kTypeFlags);
    item.text = t.text;
    if (t.flags & MF_POPUP) {
      item.popup = BuildFromTemplateLocked(t.items, true);
    } else {
      item.id = t.id;
    }
    menu->items.push_back(std::move(item));
  }
  return handle;
}

// ------------------------------------------------------------ tracking

constexpr char kMenuClass[] = "#32768";
constexpr int kItemHeight = 22;
constexpr int kSeparatorHeight = 8;
// Room for the check mark on the left and the arrow on the right, and the least gap between a
// label and its accelerator.
constexpr int kMargin = 24;

// One open menu: the top-level pop-up or a pop-up opened from it.
struct Level {
  HMENU menu = nullptr;
  std::vector<MenuItem> items;  // as when it opened
  RECT rect{};                  // screen
  std::vector<RECT> itemRects;  // screen
  // Index into items, -1 for none.
  int highlight = -1;
  HWND window = nullptr;
  int parentItem = -1;  // the item of the level below that opened it
};

// Lives on the stack of Track for as long as the menu is open; window procedures and EndMenu reach
// it through t_tracking.
struct Tracking {
  HWND owner = nullptr;
  UINT flags = 0;
  // From the top-level pop-up to the deepest. The windows hold raw pointers to their Level, so
  // each one needs an address that does not change when the vector grows.
  std::vector<std::unique_ptr<Level>> levels;
  // Ends the loop in Track. Unless Choose set an id, the result is 0.
  bool done = false;
  UINT chosen = 0;
};

// Per thread, so EndMenu ends only a menu tracked by the calling thread.
thread_local Tracking* t_tracking = nullptr;

bool Selectable(const MenuItem& item) {
  return !(item.flags & MF_SEPARATOR);
}

bool Enabled(const MenuItem& item) {
  return !(item.flags & (MF_GRAYED | MF_DISABLED));
}

// The item's text before a tab, and the accelerator text after it.
std::pair<std::string, std::string> SplitText(const std::string& text) {
  // Only the first tab splits: "A\tB\tC" gives "A" and "B\tC".
  const size_t tab = text.find('\t');
  if (tab == std::string::npos) return {text, {}};
  return {text.substr(0, tab), text.substr(tab + 1)};
}

// The '&' mnemonic of a text, lower case; 0 for none.
char Mnemonic(const std::string& text) {
  // Stops before the last byte, so a '&' at the very end is no mnemonic.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A GBK lead byte: its trail byte is skipped with it. A trail byte can lie in the lead range
    // too, and taken for a lead it would swallow a '&' that follows.
    if (c >= 0x81 && c <= 0xFE) {
      ++i;
      continue;
    }
    if (c == '&') {
      // A doubled '&' is a literal one: "A&&B &C" gives 'c'.
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    }
  }
  return 0;
}

LRESULT CALLBACK MenuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until OpenLevel has stored the pointer and again once CloseLevelsAbove has cleared it, so
  // painting checks it.
  auto* level = reinterpret_cast<Level*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_MOUSEACTIVATE:
      // A click on the menu must not take the activation from the owner's window.
      return MA_NOACTIVATE;
    case WM_CANCELMODE:
      EndMenu();
      return 0;
    case WM_CAPTURECHANGED:
      // The menu holds the mouse while it is tracked: losing it ends the menu.
      if (reinterpret_cast<HWND>(lParam) != hwnd && t_tracking && !t_tracking->levels.empty() &&
          t_tracking->levels.front()->window == hwnd) {
        EndMenu();
      }
      return 0;
    case WM_ERASEBKGND:
      // WM_PAINT fills the whole client area itself, so erasing first would only flicker.
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc && level) {
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
        FrameRect(dc, &client, GetSysColorBrush(COLOR_3DSHADOW));
        HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        for (size_t i = 0; i < level->items.size(); ++i) {
          const MenuItem& item = level->items[i];
          RECT r = level->itemRects[i];
          // Item rectangles are in screen coordinates. With the window at x = 100, an item
          // starting at 102 is drawn at 2.
          OffsetRect(&r, -level->rect.left, -level->rect.top);
          if (item.flags & MF_SEPARATOR) {
            // One pixel high, in the middle: a separator from 2 to 10 gets its line from 6 to 7.
            RECT line{r.left + 4, (r.top + r.bottom) / 2, r.right - 4, (r.top + r.bottom) / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_3DSHADOW));
            continue;
          }
          const bool lit = static_cast<int>(i) == level->highlight;
          if (lit) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
          // Being disabled wins over being highlighted: such an item gets the highlight bar but
          // keeps its gray text.
          SetTextColor(dc, GetSysColor(!Enabled(item) ? COLOR_GRAYTEXT
                                       : lit          ? COLOR_HIGHLIGHTTEXT
                                                      : COLOR_MENUTEXT));
          const auto [label, accelerator] = SplitText(item.text);
          // Label and accelerator share this rectangle, one drawn from the left and the other from
          // the right.
          RECT text{r.left + kMargin, r.top, r.right - kMargin, r.bottom};
          DrawTextA(dc, label.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
          // DT_NOPREFIX shows a '&' in the accelerator as it is, while in the label it underlines
          // the mnemonic.
          if (!accelerator.empty()) {
            DrawTextA(dc, accelerator.c_str(), -1, &text,
                      DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
          }
          RECT mark{r.left + 6, r.top, r.left + kMargin, r.bottom};
          if (item.flags & MF_CHECKED) DrawTextA(dc, "√", -1, &mark, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
          RECT arrow{r.right - kMargin + 8, r.top, r.right, r.bottom};
          if (item.popup) DrawTextA(dc, ">", -1, &arrow, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
        SelectObject(dc, oldFont);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

void RegisterMenuClass() {
  // The static's initializer runs once per process, even with several threads opening their first
  // menu together.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS | CS_SAVEBITS;
    wc.lpfnWndProc = &MenuWindowProc;
    wc.lpszClassName = kMenuClass;
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
}

// Sizes the items of a level with the menu font and places it at `at`.
void LayOut(Level* level, POINT at, UINT flags) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ oldFont = dc ? SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT)) : nullptr;
  // The least width; also what remains when there is no device context and all texts measure 0.
  int width = 100;
  int height = 0;
  std::vector<int> heights;
  for (const MenuItem& item : level->items) {
    const int h = (item.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    heights.push_back(h);
    height += h;
    const auto [label, accelerator] = SplitText(item.text);
    SIZE a{}, b{};
    if (dc) {
      GetTextExtentPoint32A(dc, label.c_str(), static_cast<int>(label.size()), &a);
      GetTextExtentPoint32A(dc, accelerator.c_str(), static_cast<int>(accelerator.size()), &b);
    }
    // A label of 60 with an accelerator of 40 needs 60 + (40 + 24) + 48 = 172; without the
    // accelerator, 108.
    width = std::max<int>(width, a.cx + (b.cx ? b.cx + kMargin : 0) + 2 * kMargin);
  }
  if (dc) {
    SelectObject(dc, oldFont);
    ReleaseDC(nullptr, dc);
  }
  // Two pixels of frame above the items and two below, matching the y + 2 where the first item
  // starts.
  height += 4;
  // The point is the top left corner unless the flags move it: with TPM_RIGHTALIGN, x = 500 and a
  // width of 172 start the menu at 328.
  int x = at.x, y = at.y;
  if (flags & TPM_RIGHTALIGN) {
    x -= width;
  } else if (flags & TPM_CENTERALIGN) {
    x -= width / 2;
  }
  if (flags & TPM_BOTTOMALIGN) {
    y -= height;
  } else if (flags & TPM_VCENTERALIGN) {
    y -= height / 2;
  }
  // Kept on the screen.
  x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
  // The inner max keeps the clamp's bounds in order when the menu is larger than the screen: a
  // height of 700 on a screen of 600 gives an upper bound of 0, so the top stays visible.
  y = std::clamp(y, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - height));
  level->rect = RECT{x, y, x + width, y + height};
  level->itemRects.clear();
  // Items are stacked without gaps: with y = 100, an item takes 102 to 124 and a separator after
  // it 124 to 132.
  int top = y + 2;
  for (int h : heights) {
    level->itemRects.push_back(RECT{x + 2, top, x + width - 2, top + h});
    top += h;
  }
}

void Repaint(Level* level) {
  // Only marks the window; the painting happens when the loop in Track dispatches WM_PAINT.
  if (level->window) InvalidateRect(level->window, nullptr, TRUE);
}

// Closes the deepest level first until `keep` levels are left; 0 closes them all.
void CloseLevelsAbove(Tracking& t, size_t keep) {
  while (t.levels.size() > keep) {
    std::unique_ptr<Level> level = std::move(t.levels.back());
    // Off the list before its window is destroyed: a WM_CAPTURECHANGED sent meanwhile then does
    // not match the front level, so it does not call EndMenu, which would reset an id already
    // chosen.
    t.levels.pop_back();
    {
      // Held for the table only. Destroying a window can lead to DropSystemMenuLocked, which takes
      // this lock itself.
      std::lock_guard<std::mutex> guard(Table().lock);
      Table().shown.erase(level->menu);
    }
    if (level->window) {
      // The Level is freed at the end of this round, so the window must not find it in messages
      // sent while it is destroyed.
      SetWindowLongPtrA(level->window, GWLP_USERDATA, 0);
      DestroyWindow(level->window);
    }
  }
}

// Opens a pop-up: WM_INITMENUPOPUP first (it may change the menu), then
// its items as they are, in a window at `at`.
bool OpenLevel(Tracking& t, HMENU menu, POINT at, UINT flags, int parentItem) {
  // Sent without the table lock, because the handler may call menu functions that take it. The
  // top-level menu reports position 0.
  if (!(t.flags & TPM_NONOTIFY)) {
    SendMessageA(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                 MAKELPARAM(parentItem < 0 ? 0 : parentItem, FALSE));
  }
  auto level = std::make_unique<Level>();
  level->menu = menu;
  level->parentItem = parentItem;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    // Looked up only after the message, since its handler may have destroyed the menu.
    auto m = FindLocked(menu);
    if (!m) return false;
    // A copy: edits made while the menu is open do not put the items out of step with their
    // rectangles.
    level->items = m->items;
  }
  if (level->items.empty()) return false;
  LayOut(level.get(), at, flags);
  const RECT& r = level->rect;
  level->window =
      CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kMenuClass, "", WS_POPUP, r.left,
                      r.top, r.right - r.left, r.bottom - r.top, t.owner, nullptr, nullptr, nullptr);
  if (!level->window) return false;
  // Moving the unique_ptr into the list later leaves the Level where it is, so this pointer stays
  // good.
  SetWindowLongPtrA(level->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(level.get()));
  // Shown without activation, so the owner stays the active window.
  ShowWindow(level->window, SW_SHOWNA);
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    Table().shown[menu] = Shown{level->window, level->itemRects};
  }
  t.levels.push_back(std::move(level));
  return true;
}

// Opens the pop-up of the highlighted item of the deepest level.
void OpenHighlighted(Tracking& t, bool highlightFirst) {
  // The reference survives OpenLevel adding to the list, as the list holds pointers to the levels.
  Level& level = *t.levels.back();
  if (level.highlight < 0) return;
  const MenuItem& item = level.items[static_cast<size_t>(level.highlight)];
  if (!item.popup || !Enabled(item)) return;
  const RECT& r = level.itemRects[static_cast<size_t>(level.highlight)];
  // Overlaps this level by 2 pixels. The 2 taken from the top cancels LayOut's frame, so the first
  // item lines up with the item that opened it, unless the screen edge moves the menu.
  if (!OpenLevel(t, item.popup, POINT{level.rect.right - 2, r.top - 2}, 0, level.highlight)) return;
  // The keyboard asks for this so the next arrow key has a starting point; with the mouse the
  // pointer decides.
  if (highlightFirst) {
    Level& sub = *t.levels.back();
    for (size_t i = 0; i < sub.items.size(); ++i) {
      if (Selectable(sub.items[i])) {
        sub.highlight = static_cast<int>(i);
        break;
      }
    }
  }
}

void Choose(Tracking& t, UINT id) {
  t.chosen = id;
  t.done = true;
}

// Enter on the highlighted item of the deepest level (or on `index`).
void Activate(Tracking& t, int index) {
  Level& level = *t.levels.back();
  // Enter with nothing highlighted closes the menu without a command.
  if (index < 0) {
    t.done = true;
    return;
  }
  level.highlight = index;
  const MenuItem& item = level.items[static_cast<size_t>(index)];
  if (item.popup) {
    // Opens nothing if the item is disabled; the menu then stays as it is.
    OpenHighlighted(t, true);
  } else if (!Enabled(item)) {
    // A disabled command closes the menu with nothing chosen.
    t.done = true;
  } else {
    Choose(t, item.id);
  }
}

void MoveHighlight(Tracking& t, int step) {
  Level& level = *t.levels.back();
  const int n = static_cast<int>(level.items.size());
  int i = level.highlight;
  // At most one try for each item, so a menu of separators alone ends the search with the
  // highlight unchanged.
  for (int tries = 0; tries < n; ++tries) {
    // With nothing highlighted, down starts at the first item and up at the last. Adding n keeps
    // the remainder from going negative: with n = 3, up from 0 gives (0 - 1 + 3) % 3 = 2.
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (Selectable(level.items[static_cast<size_t>(i)])) {
      level.highlight = i;
      Repaint(&level);
      return;
    }
  }
}

void HandleKey(Tracking& t, const MSG& msg) {
  switch (msg.wParam) {
    case VK_DOWN:
      MoveHighlight(t, 1);
      return;
    case VK_UP:
      MoveHighlight(t, -1);
      return;
    case VK_RIGHT:
      OpenHighlighted(t, true);
      return;
    case VK_LEFT:
      // Goes back one level; in the top-level menu the key does nothing.
      if (t.levels.size() > 1) CloseLevelsAbove(t, t.levels.size() - 1);
      return;
    case VK_ESCAPE:
      // Escape closes one level at a time, and the last one ends the menu.
      if (t.levels.size() > 1) {
        CloseLevelsAbove(t, t.levels.size() - 1);
      } else {
        t.done = true;
      }
      return;
    case VK_RETURN:
      Activate(t, t.levels.back()->highlight);
      return;
    case VK_MENU:
    case VK_F10:
      t.done = true;
      return;
    default:
      TranslateMessage(&msg);  // letters come back as WM_CHAR: mnemonics
      return;
  }
}

void HandleChar(Tracking& t, const MSG& msg) {
  // Lower case on both sides, since Mnemonic returns lower case too.
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(msg.wParam)));
  Level& level = *t.levels.back();
  std::vector<int> matches;
  for (size_t i = 0; i < level.items.size(); ++i) {
    if (Selectable(level.items[i]) && Mnemonic(level.items[i].text) == c)
      matches.push_back(static_cast<int>(i));
  }
  // A mnemonic used once acts like Enter on its item. One shared by several items only moves the
  // highlight among them.
  if (matches.size() == 1) {
    Activate(t, matches[0]);
  } else if (!matches.empty()) {
    // With matches 1 and 4, a highlight on 1 moves to 4, and one on 4 wraps round to 1.
    auto next = std::find_if(matches.begin(), matches.end(), [&](int i) { return i > level.highlight; });
    level.highlight = next == matches.end() ? matches[0] : *next;
    Repaint(&level);
  }
}

// The level and item under a screen point: level -1 when outside them all.
std::pair<int, int> HitTest(const Tracking& t, POINT pt) {
  // Deepest first, because a pop-up overlaps the level it was opened from and lies on top of it.
  for (int l = static_cast<int>(t.levels.size()) - 1; l >= 0; --l) {
    const Level& level = *t.levels[static_cast<size_t>(l)];
    if (!PtInRect(&level.rect, pt)) continue;
    for (size_t i = 0; i < level.itemRects.size(); ++i) {
      if (PtInRect(&level.itemRects[i], pt)) return {l, static_cast<int>(i)};
    }
    // On the frame of a level: no item, but not outside either, so a click here does not close the
    // menu.
    return {l, -1};
  }
  return {-1, -1};
}

void HandleMouse(Tracking& t, const MSG& msg) {
  const auto [l, index] = HitTest(t, msg.pt);
  const UINT m = msg.message;
  const bool down = m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN ||
                    m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK;
  // The right button chooses only when the caller asked for it with TPM_RIGHTBUTTON.
  const bool up = m == WM_LBUTTONUP || (m == WM_RBUTTONUP && (t.flags & TPM_RIGHTBUTTON));
  if (l < 0) {
    if (down) t.done = true;  // a click outside closes the menu
    return;
  }
  if (m != WM_MOUSEMOVE && !down && !up) return;
  if (index < 0) return;
  Level& level = *t.levels[static_cast<size_t>(l)];
  const MenuItem& item = level.items[static_cast<size_t>(index)];
  // Pointing at an item of a lower level closes what was opened above it,
  // unless it is the item that opened the next level.
  const size_t keep = static_cast<size_t>(l) + 1;
  // For l = 0, keep is 1 and levels[1] is the pop-up opened from this level. The level under the
  // pointer is kept, so the references to it stay valid.
  if (t.levels.size() > keep && t.levels[keep]->parentItem != index) CloseLevelsAbove(t, keep);
  if (level.highlight != index) {
    // Pointing at a separator clears the highlight.
    level.highlight = Selectable(item) ? index : -1;
    Repaint(&level);
  }
  if (!Selectable(item)) return;
  if (item.popup) {
    // Only when no pop-up is open above this level. OpenHighlighted works on the deepest level and
    // its highlight, which is why the highlight was set first.
    if (t.levels.size() == keep) OpenHighlighted(t, false);
    return;
  }
  // The choice falls on release, so a press can be dragged to another item first.
  if (up && Enabled(item)) Choose(t, item.id);
}

bool IsKey(UINT m) {
  // Alt and F10 arrive as WM_SYSKEYDOWN, so HandleKey needs both messages.
  return m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
}

bool IsMouse(UINT m) {
  return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST;
}

// A message loop of its own that returns only once the menu is closed, with the chosen id or 0.
UINT Track(HMENU menu, UINT flags, POINT at, HWND owner) {
  RegisterMenuClass();
  Tracking t;
  t.owner = owner;
  t.flags = flags;
  Tracking* outer = t_tracking;
  // Set before the first level opens, so a WM_INITMENUPOPUP handler that calls EndMenu finds it;
  // the loop below is then not entered.
  t_tracking = &t;
  if (!OpenLevel(t, menu, at, flags, -1)) {
    t_tracking = outer;
    return 0;
  }
  HWND first = t.levels.front()->window;
  // Brings the mouse input of the thread to this window even when the pointer is elsewhere;
  // HitTest then finds the level from the screen position.
  SetCapture(first);
  bool idle = false;
  while (!t.done) {
    // Checked on every round, because any handler may have destroyed a window or taken the mouse.
    // Leaving here gives 0.
    if (!IsWindow(owner) || !IsWindow(first) || GetCapture() != first) break;
    MSG msg;
    // Looks without removing, to learn whether GetMessageA below would have to wait.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // Nothing to do: the owner hears of it once, as on Windows.
      if (!idle && !(flags & TPM_NONOTIFY)) {
        idle = true;
        SendMessageA(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(first));
        // Back to the checks first, as the handler may have ended the menu. `idle` is set now, so
        // the next round goes on to wait.
        continue;
      }
    } else {
      idle = false;
    }
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT was meant for the message loop outside this one, so it is posted again with its
      // exit code.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (IsKey(msg.message)) {
      HandleKey(t, msg);
    } else if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) {
      HandleChar(t, msg);
    } else if (IsMouse(msg.message)) {
      // Keys and mouse messages are used up here, so the thread's other windows do not get them
      // while the menu is open.
      HandleMouse(t, msg);
    } else if (msg.message != WM_KEYUP && msg.message != WM_SYSKEYUP) {
      // Paints, timers and posted messages still reach their windows.
      DispatchMessageA(&msg);
    }
  }
  // Asked before the windows go, since destroying the first one can itself end the capture. A
  // capture another window took is left alone.
  const bool captured = GetCapture() == first;
  CloseLevelsAbove(t, 0);
  if (captured) ReleaseCapture();
  t_tracking = outer;
  return t.done ? t.chosen : 0;
}

}  // namespace

// Called by the window code: the window's system menu goes with it.
void DropSystemMenuLocked(HWND hwnd) {
  MenuTable& t = Table();
  // Takes the menu table's lock itself, so the caller must not hold it.
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.systemMenus.find(hwnd);
  if (it == t.systemMenus.end()) return;
  DestroyLocked(it->second, 0);
  t.systemMenus.erase(it);
}

void TrackSystemMenu(HWND hwnd) {
  HWND top = hwnd;
  while (GetWindowLongA(top, GWL_STYLE) & static_cast<LONG>(WS_CHILD)) top = GetParent(top);
  HMENU menu = GetSystemMenu(top, FALSE);
  RECT r{};
  if (!menu || !GetWindowRect(top, &r)) return;
  // TPM_RETURNCMD keeps the choice from being posted as WM_COMMAND; system commands go out as
  // WM_SYSCOMMAND instead.
  const UINT id = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, r.left, r.top, 0, top, nullptr));
  if (id) PostMessageA(top, WM_SYSCOMMAND, id, 0);
}

// An empty chooser brings back menus shown on the screen. The change applies from the next menu
// on, as each call works with a copy.
void SetMenuChooser(MenuChooser chooser) {
  MenuTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.chooser = std::move(chooser);
}

}  // namespace qx

HMENU CreateMenu() {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  return qx::NewMenuLocked(false);
}

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  return qx::NewMenuLocked(true);
}

// The pop-ups below go too. Items of other menus that hold the handle stay and simply no longer
// find it.
BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  if (!qx::FindLocked(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  qx::DestroyLocked(menu, 0);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  return qx::FindLocked(menu) ? TRUE : FALSE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text) {
  // The largest UINT is past the end of the menu, which InsertMenuA takes as "append".
  return InsertMenuA(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, item, text);
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  auto target = qx::FindLocked(menu);
  if (!target) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  size_t index = target->items.size();
  if (!(flags & MF_BYPOSITION)) {
    // The id may be found in a pop-up below; `target` then becomes that pop-up, and the new item
    // goes in there, before the item found.
    if (!qx::LocateLocked(menu, position, MF_BYCOMMAND, &target, &index)) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
  } else if (position < target->items.size()) {
    index = position;
  }
  qx::MenuItem made;
  // Built before anything is changed, so a bad pop-up handle leaves the menu as it was.
  if (!qx::MakeItemLocked(flags, item, text, &made)) return FALSE;
  if (made.popup == menu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
  return TRUE;
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  std::shared_ptr<qx::Menu> owner;
  size_t index = 0;
  if (!qx::FindLocked(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!qx::LocateLocked(menu, position, flags, &owner, &index)) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  qx::MenuItem made;
  if (!qx::MakeItemLocked(flags, item, text, &made)) return FALSE;
  // Replaces the item whole: a check mark or gray state not given again in `flags` is lost.
  owner->items[index] = std::move(made);
  return TRUE;
}

namespace {
BOOL RemoveItem(HMENU menu, UINT position, UINT flags, bool destroy) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  std::shared_ptr<qx::Menu> owner;
  size_t index = 0;
  if (!qx::FindLocked(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!qx::LocateLocked(menu, position, flags, &owner, &index)) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // Read before the erase, which destroys the item.
  const HMENU popup = owner->items[index].popup;
  owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
  if (destroy && popup) qx::DestroyLocked(popup, 0);
  return TRUE;
}
}  // namespace

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  // A pop-up taken out this way keeps its handle and can be inserted elsewhere.
  return RemoveItem(menu, position, flags, false);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  return RemoveItem(menu, position, flags, true);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  std::shared_ptr<qx::Menu> owner;
  size_t index = 0;
  if (!qx::LocateLocked(menu, item, flags, &owner, &index)) return static_cast<DWORD>(-1);
  UINT& f = owner->items[index].flags;
  const DWORD previous = f & MF_CHECKED;
  // MF_UNCHECKED is 0, so clearing the bit and then adding what was passed serves both directions.
  f = (f & ~MF_CHECKED) | (flags & MF_CHECKED);
  return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  std::shared_ptr<qx::Menu> owner;
  size_t index = 0;
  // -1 for an item not found, as 0 already means that the item was enabled.
  if (!qx::LocateLocked(menu, item, flags, &owner, &index)) return -1;
  UINT& f = owner->items[index].flags;
  const BOOL previous = static_cast<BOOL>(f & (MF_GRAYED | MF_DISABLED));
  f = (f & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  auto m = qx::FindLocked(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  auto m = qx::FindLocked(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const qx::MenuItem& item = m->items[static_cast<size_t>(position)];
  // An item that opens a pop-up has no command id, and answers like a position out of range.
  return item.popup ? static_cast<UINT>(-1) : item.id;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(qx::Table().lock);
    std::shared_ptr<qx::Menu> owner;
    size_t index = 0;
    if (!qx::LocateLocked(menu, item, flags, &owner, &index)) {
      if (buffer && maxCount > 0) buffer[0] = '\0';
      return 0;
    }
    text = owner->items[index].text;
  }
  // Without a buffer the answer is the full length in bytes, not counting the terminator.
  if (!buffer || maxCount <= 0) return static_cast<int>(text.size());
  size_t n = 0;
  const size_t room = static_cast<size_t>(maxCount - 1);
  while (n < text.size()) {
    const auto c = static_cast<unsigned char>(text[n]);
    // A two-byte GBK character is copied whole or not at all. With maxCount 4 there is room for 3
    // bytes: of two such characters the first fits, 2 + 2 > 3 stops the loop, and 2 is returned.
    const size_t step = (c >= 0x81 && c <= 0xFE && n + 1 < text.size()) ? 2 : 1;
    if (n + step > room) break;
    n += step;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  std::shared_ptr<qx::Menu> owner;
  size_t index = 0;
  if (!qx::LocateLocked(menu, item, flags, &owner, &index)) return static_cast<UINT>(-1);
  const qx::MenuItem& it = owner->items[index];
  if (!it.popup) return it.flags;
  auto sub = qx::FindLocked(it.popup);
  // The number of items goes into the high byte and is capped at 255. A plain pop-up with 3 items
  // gives 0x310.
  const UINT count = sub ? static_cast<UINT>(std::min<size_t>(sub->items.size(), 0xFF)) : 0;
  return (count << 8) | (it.flags & 0xFF);
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  auto m = qx::FindLocked(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  return m->items[static_cast<size_t>(position)].popup;
}

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  HRSRC resource = FindResourceA(instance, name, RT_MENU);
  if (!resource) return nullptr;
  const void* data = LockResource(LoadResource(instance, resource));
  std::vector<qx::MenuTemplateItem> items;
  // The template is read in full before any menu is made, so a bad one leaves nothing in the
  // table.
  if (!data || !qx::ReadMenuTemplate(data, SizeofResource(instance, resource), &items)) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  return qx::BuildFromTemplateLocked(items, false);
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  qx::MenuTable& t = qx::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.systemMenus.find(hwnd);
  // Drops the window's menu with any changes made to it; the next call without `revert` builds a
  // new one.
  if (revert) {
    if (it != t.systemMenus.end()) {
      qx::DestroyLocked(it->second, 0);
      t.systemMenus.erase(it);
    }
    return nullptr;
  }
  if (it != t.systemMenus.end()) return it->second;
  HMENU menu = qx::NewMenuLocked(true);
  qx::MenuItem close;
  close.id = SC_CLOSE;
  close.text = "关闭(&C)\tAlt+F4";
  qx::FindLocked(menu)->items.push_back(close);
  t.systemMenus[hwnd] = menu;
  return menu;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
  qx::MenuChooser chooser;
  {
    std::lock_guard<std::mutex> guard(qx::Table().lock);
    auto m = qx::FindLocked(menu);
    if (!m) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    if (m->items.empty()) return FALSE;
    // A copy, so it can run without the lock and call menu functions itself.
    chooser = qx::Table().chooser;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The menu's message loop runs on the calling thread, and the owner's messages must arrive
  // there.
  if (GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  // One menu per thread: a handler called while one is open cannot start another.
  if (qx::t_tracking) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return FALSE;
  }
  const bool notify = !(flags & TPM_NONOTIFY);
  if (notify) SendMessageA(owner, WM_ENTERMENULOOP, TRUE, 0);
  UINT chosen = 0;
  if (chooser) {
    // On the screen OpenLevel sends this. Here it gives the owner the same chance to update the
    // items before the choice.
    if (notify) SendMessageA(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    chosen = chooser(owner, menu, POINT{x, y}, flags);
    std::lock_guard<std::mutex> guard(qx::Table().lock);
    // An id that is absent or disabled counts as no choice. Checked after the chooser ran, against
    // the menu as it is then.
    if (!qx::ChoosableLocked(menu, chosen)) chosen = 0;
  } else {
    chosen = qx::Track(menu, flags, POINT{x, y}, owner);
  }
  if (notify && IsWindow(owner)) SendMessageA(owner, WM_EXITMENULOOP, TRUE, 0);
  // The id is the return value and no WM_COMMAND is posted; 0 means nothing was chosen.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted, so the owner handles it after this call has returned. The owner is tested again
  // because a handler may have destroyed it.
  if (chosen && IsWindow(owner)) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
  if (!qx::t_tracking) return FALSE;
  qx::t_tracking->done = true;
  qx::t_tracking->chosen = 0;
  // Wakes the GetMessageA in Track, which would otherwise wait for the next input before it saw
  // `done`.
  PostMessageA(nullptr, WM_NULL, 0, 0);
  return TRUE;
}

BOOL GetMenuItemRect(HWND, HMENU menu, UINT item, LPRECT rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> guard(qx::Table().lock);
  // Only a menu with an open window has an entry, so this fails while a chooser stands in for the
  // screen. The rectangle is in screen coordinates.
  auto it = qx::Table().shown.find(menu);
  if (it == qx::Table().shown.end() || item >= it->second.items.size()) return FALSE;
  *rect = it->second.items[item];
  return TRUE;
}
