// Controls, part two: tab controls, tooltips, toolbars (with a combo box
// on a separator), spin buttons, date-time pickers and progress bars; and
// a PNG snapshot of a dialog holding every control.

#include <cstring>

#include "libs/platform/controls/button.h"
#include "libs/platform/controls/combo_box.h"
#include "libs/platform/controls/date_time_picker.h"
#include "libs/platform/controls/edit.h"
#include "libs/platform/controls/list_box.h"
#include "libs/platform/controls/progress_bar.h"
#include "libs/platform/controls/static.h"
#include "libs/platform/controls/tab_control.h"
#include "libs/platform/controls/toolbar.h"
#include "libs/platform/controls/tooltip.h"
#include "libs/platform/controls/up_down.h"
#include "libs/platform/dialog.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/image.h"
#include "libs/platform/tests/controls_test_support.h"
#include "libs/test_support/build_paths.h"

namespace {

using qxtest::ControlHost;
using qxtest::ManualClock;
using qxtest::Note;
using Notes = std::vector<Note>;

// Returns the index the control gave the new tab, which can differ from `index`: asking for 9 in a
// control with one tab gives 1. The const_cast is there because TCITEMA has one text pointer for
// both reading and writing.
int InsertTab(HWND tab, int index, const char* text, LPARAM data = 0) {
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = const_cast<char*>(text);
  item.lParam = data;
  return static_cast<int>(
      SendMessageA(tab, TCM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

// The steps share one control, so each relies on the tabs and the selection that the earlier ones
// left.
TEST(TabControls, ItemsSelectionHitTestsAndNotifications) {
  ControlHost host;
  HWND tab = host.Make(WC_TABCONTROL, "", WS_TABSTOP, RECT{10, 10, 400, 200}, 4000);
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), -1);
  EXPECT_EQ(InsertTab(tab, 0, "新选项页", 10), 0);
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 0);  // the first tab is selected
  EXPECT_EQ(InsertTab(tab, 9, "正在加载...", 11), 1);    // past the end: appended
  EXPECT_EQ(InsertTab(tab, 1, "中间", 12), 1);
  // The insert at 1 pushed the loading tab to index 2, which is where its text and its data, 11,
  // are read back below.
  EXPECT_EQ(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0), 3);
  char text[16] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = text;
  // The text is GBK: four two-byte characters, three dots and the terminator take 12 of the 16
  // bytes.
  item.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMA, 2, reinterpret_cast<LPARAM>(&item)));
  EXPECT_STREQ(text, "正在加载...");
  EXPECT_EQ(item.lParam, 11);
  // TCM_SETCURSEL notifies nothing and returns the previous selection.
  host.Clear();
  EXPECT_EQ(SendMessageA(tab, TCM_SETCURSEL, 2, 0), 0);
  // Index 7 does not exist among three tabs, so the answer is -1.
  EXPECT_EQ(SendMessageA(tab, TCM_SETCURSEL, 7, 0), -1);
  EXPECT_TRUE(host.Notes().empty());

  // Item size: the height applies; the width only with TCS_FIXEDWIDTH.
  SendMessageA(tab, TCM_SETITEMSIZE, 0, MAKELPARAM(50, 20));
  RECT r0{}, r1{};
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0)));
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1)));
  EXPECT_EQ(r0.bottom - r0.top, 20);
  // Tabs lie side by side with no gap.
  EXPECT_EQ(r1.left, r0.right);
  EXPECT_FALSE(SendMessageA(tab, TCM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r0)));
  HWND fixed = host.Make(WC_TABCONTROL, "", TCS_FIXEDWIDTH, RECT{10, 210, 400, 260}, 4001);
  InsertTab(fixed, 0, "很长很长很长的标题");
  // The answer packs the old size, width in the low word and height in the high word; the mask
  // keeps the width.
  EXPECT_EQ(SendMessageA(fixed, TCM_SETITEMSIZE, 0, MAKELPARAM(50, 20)) & 0xFFFF, 96);  // the old width
  ASSERT_TRUE(SendMessageA(fixed, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0)));
  EXPECT_EQ(r0.right - r0.left, 50);

  // A click on another tab: TCN_SELCHANGING, then TCN_SELCHANGE.
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0)));
  // r0 had to be read again just before this, because it last held the rectangle of a tab in
  // `fixed`. Tab 0 is not the selected one at this point, so the click is a real change and gives
  // both notifications.
  EXPECT_EQ(host.Click(tab, r0.left + 3, r0.top + 3),
            (Notes{{WM_NOTIFY, TCN_SELCHANGING, 4000}, {WM_NOTIFY, TCN_SELCHANGE, 4000}}));
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 0);
  // The parent can refuse it.
  host.notifyAnswer = [](const NMHDR* h) -> LRESULT { return h->code == TCN_SELCHANGING ? TRUE : 0; };
  // Answering TRUE to TCN_SELCHANGING ends the change there: no TCN_SELCHANGE follows and tab 0
  // stays selected.
  EXPECT_EQ(host.Click(tab, r1.left + 3, r1.top + 3), (Notes{{WM_NOTIFY, TCN_SELCHANGING, 4000}}));
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 0);
  // Without this reset the handler would also refuse the keyboard change that follows.
  host.notifyAnswer = nullptr;
  // Right: a keyboard change; a right click: NM_RCLICK.
  SetFocus(tab);
  host.Clear();
  qx::PressKey(VK_RIGHT);
  host.Pump();
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 1);
  // Tab 1 is already selected, and the right click reports itself without any selection
  // notification.
  EXPECT_EQ(host.Click(tab, r1.left + 3, r1.top + 3, VK_RBUTTON), (Notes{{WM_NOTIFY, NM_RCLICK, 4000}}));
  // Hit tests, as a right-click menu finds its tab.
  TCHITTESTINFO hit{POINT{r1.left + 2, r1.top + 2}, 0};
  // The message returns the tab's index and writes the kind of hit into the structure.
  EXPECT_EQ(SendMessageA(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
  EXPECT_EQ(hit.flags, TCHT_ONITEMLABEL);
  // This point is far below the row of tabs, which is 20 pixels high.
  hit.pt = POINT{390, 150};
  EXPECT_EQ(SendMessageA(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  EXPECT_EQ(hit.flags, TCHT_NOWHERE);
  // Deleting: the selected tab leaves no selection; later indexes move down.
  EXPECT_FALSE(SendMessageA(tab, TCM_DELETEITEM, 5, 0));
  // Tab 1 is selected here. Removing tab 0 makes it tab 0, so the selection follows the tab and
  // not the number; removing it in turn leaves -1 although one tab remains.
  EXPECT_TRUE(SendMessageA(tab, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(SendMessageA(tab, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), -1);
  // The tooltip control a tab control carries for its owner.
  HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0,
                              host.frame(), nullptr, nullptr, nullptr);
  SendMessageA(tab, TCM_SETTOOLTIPS, reinterpret_cast<WPARAM>(tips), 0);
  EXPECT_EQ(SendMessageA(tab, TCM_GETTOOLTIPS, 0, 0), reinterpret_cast<LRESULT>(tips));
  DestroyWindow(tips);
}

// Builds the structure that the tooltip messages share. The window and the id together name a
// tool, and the rectangle is in that window's client coordinates. `text` is the tip to show, or
// the buffer to fill for TTM_GETTEXTA; messages that need no text get nullptr.
TOOLINFOA Tool(HWND hwnd, UINT_PTR id, RECT rect, const char* text) {
  TOOLINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd;
  info.uId = id;
  info.rect = rect;
  info.lpszText = const_cast<char*>(text);
  return info;
}

// Time moves only through clock.Advance, and host.Pump then delivers the timers that have come
// due, so both are needed before a delayed show or hide can be seen.
TEST(Tooltips, RelayedMovesShowAndHideTipsOnTheClock) {
  ManualClock clock;
  ControlHost host;
  HWND area = host.frame();
  HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0,
                              host.frame(), nullptr, nullptr, nullptr);
  ASSERT_NE(tips, nullptr);
  // Tool i + 1 over the tab i, as the site browser keeps them.
  TOOLINFOA first = Tool(area, 1, RECT{0, 0, 100, 50}, "第一个页面的完整标题");
  // The two rectangles meet at x = 100: the test's points at x = 20 lie in the first tool and
  // those at x = 150 in the second.
  TOOLINFOA second = Tool(area, 2, RECT{100, 0, 200, 50}, "第二个");
  ASSERT_TRUE(SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&first)));
  ASSERT_TRUE(SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&second)));
  EXPECT_EQ(SendMessageA(tips, TTM_GETTOOLCOUNT, 0, 0), 2);
  SendMessageA(tips, TTM_ACTIVATE, TRUE, 0);
  // The tool's window hears of the tip showing and going.
  std::vector<UINT> tipNotes;
  host.notifyAnswer = [&](const NMHDR* h) -> LRESULT {
    // Other controls may notify the same frame, so the sender is checked.
    if (h->hwndFrom == tips) tipNotes.push_back(h->code);
    return 0;
  };
  // The owner relays the mouse messages of its windows.
  host.beforeDispatch = [&](MSG& msg) {
    // The tooltip window does not see the mouse over `area` by itself; it learns of moves from
    // these relayed messages.
    if (msg.hwnd == area) SendMessageA(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  };
  // MoveMouse takes screen coordinates while the tools are laid out in client ones. The pump makes
  // the move reach beforeDispatch before the caller checks anything.
  auto moveTo = [&](int x, int y) {
    POINT p{x, y};
    ClientToScreen(area, &p);
    qx::MoveMouse(p.x, p.y);
    host.Pump();
  };
  moveTo(20, 20);
  EXPECT_FALSE(IsWindowVisible(tips));
  // The delay before a tip shows equals the double-click time. With 500 ms, nothing shows after
  // 499 and the tip appears at the next millisecond, which pins the limit from both sides.
  clock.Advance(GetDoubleClickTime() - 1);
  host.Pump();
  EXPECT_FALSE(IsWindowVisible(tips));
  clock.Advance(1);
  host.Pump();
  EXPECT_TRUE(IsWindowVisible(tips));
  EXPECT_EQ(tipNotes, std::vector<UINT>{TTN_SHOW});
  // Onto the next tool: the tip changes at once.
  moveTo(150, 20);
  EXPECT_TRUE(IsWindowVisible(tips));
  // The clock did not move between the two tools, so the second tip had no delay; the first one
  // was still popped before it.
  EXPECT_EQ(tipNotes, (std::vector<UINT>{TTN_SHOW, TTN_POP, TTN_SHOW}));
  // Off every tool: it goes.
  moveTo(250, 80);
  EXPECT_FALSE(IsWindowVisible(tips));
  // Resting on a tool: it goes after the auto-pop delay.
  moveTo(20, 20);
  // The pointer had left both tools, so the full delay applies again.
  clock.Advance(GetDoubleClickTime());
  host.Pump();
  EXPECT_TRUE(IsWindowVisible(tips));
  // The tip stays for ten times the double-click time while the pointer rests.
  clock.Advance(10 * GetDoubleClickTime());
  host.Pump();
  EXPECT_FALSE(IsWindowVisible(tips));

  // New texts and rectangles; reading back with a size that cuts.
  TOOLINFOA update = Tool(area, 1, RECT{}, "新标题");
  SendMessageA(tips, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&update));
  char text[80] = {};
  // Here `text` is the buffer the answer is written to, not a tip.
  TOOLINFOA query = Tool(area, 1, RECT{}, text);
  SendMessageA(tips, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&query));
  EXPECT_STREQ(text, "新标题");
  // The size counts bytes with the terminator: 5 leaves room for 4, which is two of the three GBK
  // characters.
  SendMessageA(tips, TTM_GETTEXTA, 5, reinterpret_cast<LPARAM>(&query));
  EXPECT_STREQ(text, "新标");
  TOOLINFOA moved = Tool(area, 1, RECT{0, 60, 100, 100}, nullptr);
  SendMessageA(tips, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&moved));
  TOOLINFOA info = Tool(area, 1, RECT{}, nullptr);
  ASSERT_TRUE(SendMessageA(tips, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&info)));
  EXPECT_EQ(info.rect.top, 60);
  TOOLINFOA missing = Tool(area, 9, RECT{}, nullptr);
  // No tool has id 9, so the query fails.
  EXPECT_FALSE(SendMessageA(tips, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&missing)));
  // Inactive: nothing shows.
  SendMessageA(tips, TTM_ACTIVATE, FALSE, 0);
  moveTo(150, 20);
  // The pointer is on the second tool for the whole delay, which would show its tip if the control
  // were active.
  clock.Advance(GetDoubleClickTime());
  host.Pump();
  EXPECT_FALSE(IsWindowVisible(tips));
  SendMessageA(tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&second));
  EXPECT_EQ(SendMessageA(tips, TTM_GETTOOLCOUNT, 0, 0), 1);
  // The hook sends to `tips`, so it is removed before that window is destroyed.
  host.beforeDispatch = nullptr;
  DestroyWindow(tips);
}

TEST(Toolbars, ButtonsCheckGroupsAndAnEmbeddedComboBox) {
  ControlHost host;
  HWND bar = host.Make(TOOLBARCLASSNAME, "", CCS_TOP | TBSTYLE_FLAT, RECT{0, 0, 400, 30}, 900);
  // The toolbar must know the size of TBBUTTON before any button is added.
  SendMessageA(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  // The strings follow one another, each ended by a NUL, and an empty one ends the list; the
  // literal's own terminator supplies that last NUL. The answer is the index of the first new
  // string, so the first two buttons name their texts by 0 and 1, while the check buttons pass
  // pointers.
  const INT_PTR first = SendMessageA(bar, TB_ADDSTRINGA, 0, reinterpret_cast<LPARAM>("后退\0主页\0"));
  EXPECT_EQ(first, 0);
  TBBUTTON buttons[] = {
      {-1, 801, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
      {-1, 802, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 1},
      {0, 0, 0, BTNS_SEP, {}, 0, -1},
      {-1, 803, TBSTATE_ENABLED, BTNS_CHECKGROUP, {}, 0, reinterpret_cast<INT_PTR>("日")},
      {-1, 804, TBSTATE_ENABLED, BTNS_CHECKGROUP, {}, 0, reinterpret_cast<INT_PTR>("周")},
      {100, 1000, 0, BTNS_SEP, {}, 0, -1},  // room for the group selector
  };
  ASSERT_TRUE(SendMessageA(bar, TB_ADDBUTTONSA, std::size(buttons), reinterpret_cast<LPARAM>(buttons)));
  EXPECT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 6);
  // Separators count as items: 804 is the fifth entry, index 4.
  EXPECT_EQ(SendMessageA(bar, TB_COMMANDTOINDEX, 804, 0), 4);
  EXPECT_EQ(SendMessageA(bar, TB_COMMANDTOINDEX, 999, 0), -1);
  RECT rects[6];
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(SendMessageA(bar, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rects[i])));
  }
  // For a separator the first field of TBBUTTON is its width in pixels, not an image.
  EXPECT_EQ(rects[5].right - rects[5].left, 100);
  EXPECT_FALSE(SendMessageA(bar, TB_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&rects[0])));
  // Calls f with the middle of item i, in the toolbar's client coordinates.
  auto center = [&](int i, auto&& f) {
    f((rects[i].left + rects[i].right) / 2, (rects[i].top + rects[i].bottom) / 2);
  };

  // A click sends the button's command; a disabled one sends nothing.
  center(1, [&](int x, int y) { EXPECT_EQ(host.Click(bar, x, y), (Notes{{WM_COMMAND, BN_CLICKED, 802}})); });
  // Buttons are named by command id here, not by index: 802 is the button at index 1 that was just
  // clicked.
  EXPECT_TRUE(SendMessageA(bar, TB_ENABLEBUTTON, 802, FALSE));
  EXPECT_FALSE(SendMessageA(bar, TB_ISBUTTONENABLED, 802, 0));
  center(1, [&](int x, int y) { EXPECT_TRUE(host.Click(bar, x, y).empty()); });
  EXPECT_FALSE(SendMessageA(bar, TB_ENABLEBUTTON, 999, TRUE));
  // An unknown id gives -1, which tells it from a button that exists but is not checked.
  EXPECT_EQ(SendMessageA(bar, TB_ISBUTTONCHECKED, 999, 0), -1);
  // A check group keeps one checked.
  center(3, [&](int x, int y) { host.Click(bar, x, y); });
  center(4, [&](int x, int y) { host.Click(bar, x, y); });
  // The click on 804 released 803, which the click before had checked.
  EXPECT_FALSE(SendMessageA(bar, TB_ISBUTTONCHECKED, 803, 0));
  EXPECT_TRUE(SendMessageA(bar, TB_ISBUTTONCHECKED, 804, 0));

  // A combo box on the separator: its notifications go on through the
  // toolbar to the notify window.
  HWND combo = host.Make(WC_COMBOBOX, "", CBS_DROPDOWNLIST, rects[5], 1000, bar);
  for (const char* s : {"未激活", "激活组1"})
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Starting at entry 0 lets the Down key move to entry 1. The notes are cleared afterwards so
  // that those caused by setting up or by the focus are not counted.
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  SetFocus(combo);
  host.Clear();
  qx::PressKey(VK_DOWN);
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, CBN_SELCHANGE, 1000}}));
  // TB_SETPARENT sends the commands elsewhere.
  ControlHost other(RECT{700, 100, 900, 200});
  SendMessageA(bar, TB_SETPARENT, reinterpret_cast<WPARAM>(other.frame()), 0);
  // The toolbar still sits in the first host, so the click is made there, but its command must
  // reach only the other host, which has to pump its own messages before it is checked.
  center(0, [&](int x, int y) { EXPECT_TRUE(host.Click(bar, x, y).empty()); });
  other.Pump();
  EXPECT_EQ(other.Notes(), (Notes{{WM_COMMAND, BN_CLICKED, 801}}));
  // TB_AUTOSIZE spans the parent.
  SendMessageA(bar, TB_AUTOSIZE, 0, 0);
  RECT barRect{}, parent{};
  GetClientRect(bar, &barRect);
  GetClientRect(host.frame(), &parent);
  // The toolbar was made 400 pixels wide and must now be as wide as the frame's client area.
  EXPECT_EQ(barRect.right, parent.right);
  // Deleting goes by index: 9 is past the six items and fails, 0 removes the first and leaves
  // five.
  EXPECT_FALSE(SendMessageA(bar, TB_DELETEBUTTON, 9, 0));
  EXPECT_TRUE(SendMessageA(bar, TB_DELETEBUTTON, 0, 0));
  EXPECT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 5);
}

// What one UDN_DELTAPOS said: the position before the step and the proposed change. The values are
// copied because the notification's structure is valid only while it is being handled.
struct SpinNote {
  int pos;
  int delta;
};

TEST(UpDowns, RangesBuddiesDeltasAndAcceleration) {
  ManualClock clock;
  ControlHost host;
  // The edit must be made before the spin button, since UDS_AUTOBUDDY takes the preceding window
  // as the buddy.
  HWND edit = host.Make(WC_EDIT, "", WS_BORDER, RECT{10, 10, 110, 32}, 600);
  HWND spin = host.Make(UPDOWN_CLASS, "", UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS,
                        RECT{0, 0, 16, 22}, 601);
  // The range Windows starts with: 100 down to 0.
  int low = 1, high = 1;
  SendMessageA(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, 100);
  EXPECT_EQ(high, 0);
  // The buddy is the window before it, and it sits at the buddy's right.
  EXPECT_EQ(SendMessageA(spin, UDM_GETBUDDY, 0, 0), reinterpret_cast<LRESULT>(edit));
  RECT e{}, s{};
  GetWindowRect(edit, &e);
  GetWindowRect(spin, &s);
  EXPECT_EQ(s.left, e.right);
  EXPECT_EQ(s.top, e.top);
  SendMessageA(spin, UDM_SETRANGE32, 0, 5000);
  // UDM_SETPOS32 returns the position it replaces.
  EXPECT_EQ(SendMessageA(spin, UDM_SETPOS32, 0, 1234), 0);
  char text[16];
  GetWindowTextA(edit, text, sizeof text);
  // The control writes the position into its buddy with a thousands separator.
  EXPECT_STREQ(text, "1,234");
  EXPECT_EQ(SendMessageA(spin, UDM_SETPOS32, 0, 99999), 1234);  // kept in the range
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 5000);

  // A click on the upper arrow: UDN_DELTAPOS, then WM_VSCROLL.
  std::vector<SpinNote> deltas;
  host.notifyAnswer = [&](const NMHDR* h) -> LRESULT {
    if (h->code != UDN_DELTAPOS) return 0;
    const auto* n = reinterpret_cast<const NMUPDOWN*>(h);
    deltas.push_back(SpinNote{n->iPos, n->iDelta});
    // iPos is the position before the step, so at 7 a nonzero answer cancels the move and the
    // position stays.
    return n->iPos == 7 ? TRUE : 0;  // refuses to leave 7
  };
  SendMessageA(spin, UDM_SETPOS32, 0, 5);
  // The control is as high as its buddy, 22 pixels: y = 3 is on the upper arrow, y = 18 on the
  // lower one.
  const Notes up = host.Click(spin, 8, 3);
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0].pos, 5);
  EXPECT_EQ(deltas[0].delta, 1);
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 6);
  EXPECT_EQ(host.frameLog().Count(WM_VSCROLL), 2);  // SB_THUMBPOSITION, then SB_ENDSCROLL
  // This click goes from 6 to 7, and the next one is refused at 7.
  host.Click(spin, 8, 3);
  host.Click(spin, 8, 3);  // refused by the parent
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 7);
  // With the handler gone the position can leave 7 again: the lower arrow takes it to 6 and the
  // Down key to 5.
  host.notifyAnswer = nullptr;
  // The lower arrow, and the keys.
  host.Click(spin, 8, 18);
  SetFocus(spin);
  qx::PressKey(VK_DOWN);
  host.Pump();
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 5);
  // Typed into the buddy, read back; garbage is an error.
  SetWindowTextA(edit, "4,321");
  BOOL error = TRUE;
  // The position is read from the buddy's text, separator included. When the text is no number, as
  // below, the last good position comes back and the error flag is set.
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 4321);
  EXPECT_FALSE(error);
  SetWindowTextA(edit, "abc");
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 4321);
  EXPECT_TRUE(error);

  // Held down: repeats on the clock, by the acceleration table's steps.
  UDACCEL accel[] = {{0, 1}, {1, 10}};
  // Each entry gives the seconds held and the step from then on: by 1 at first, by 10 after one
  // second.
  EXPECT_TRUE(SendMessageA(spin, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accel)));
  UDACCEL back[3] = {};
  // Room for three entries is offered; the answer is the two that exist.
  EXPECT_EQ(SendMessageA(spin, UDM_GETACCEL, 3, reinterpret_cast<LPARAM>(back)), 2);
  EXPECT_EQ(back[1].nInc, 10u);
  SendMessageA(spin, UDM_SETPOS32, 0, 0);
  POINT p{8, 3};
  ClientToScreen(spin, &p);
  qx::MoveMouse(p.x, p.y);
  // The button stays down until it is released below, so the control keeps repeating meanwhile.
  qx::MouseButton(VK_LBUTTON, true);
  host.Pump();
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 1);  // the press itself
  clock.Advance(500);                                    // the first repeat
  host.Pump();
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 2);
  for (int i = 0; i < 5; ++i) {  // to 1000 ms held
    // The clock moves by one repeat interval at a time, with a pump after each, so that no repeat
    // is skipped.
    clock.Advance(100);
    host.Pump();
  }
  // The press gave 1 and the repeat at 500 ms gave 2. Those at 600, 700, 800 and 900 ms add 1
  // each, to 6; the one at 1000 ms has reached the second entry and adds 10, to 16.
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 6 + 10);
  qx::MouseButton(VK_LBUTTON, false);
  host.Pump();
  clock.Advance(1000);
  host.Pump();
  EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, 0), 16);  // released: no more
  // UDS_WRAP goes round.
  HWND wrap = host.Make(UPDOWN_CLASS, "", UDS_WRAP, RECT{200, 10, 216, 32}, 602);
  SendMessageA(wrap, UDM_SETRANGE32, 0, 3);
  // The position starts at the top of the range 0 to 3, so one step up must go round to 0.
  SendMessageA(wrap, UDM_SETPOS32, 0, 3);
  host.Click(wrap, 8, 3);
  EXPECT_EQ(SendMessageA(wrap, UDM_GETPOS32, 0, 0), 0);
}

// The third field, the day of the week, is left 0: the picker works it out itself, as a check
// below shows.
SYSTEMTIME Date(WORD y, WORD m, WORD d, WORD hh = 0, WORD mm = 0, WORD ss = 0) {
  return SYSTEMTIME{y, m, 0, d, hh, mm, ss, 0};
}

TEST(DateTimePickers, ValuesRangesFieldsAndNotifications) {
  ControlHost host;
  HWND picker =
      host.Make(DATETIMEPICK_CLASS, "", WS_TABSTOP | DTS_SHORTDATEFORMAT, RECT{10, 10, 200, 34}, 700);
  SYSTEMTIME now{};
  ASSERT_EQ(SendMessageA(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&now)), GDT_VALID);
  // A new picker starts with the current date, so only a lower bound can be checked.
  EXPECT_GE(now.wYear, 2020);
  // With nowhere to write the date, the answer is GDT_ERROR.
  EXPECT_EQ(SendMessageA(picker, DTM_GETSYSTEMTIME, 0, 0), GDT_ERROR);
  // The 31st is chosen because February has no such day, which the key test below relies on.
  SYSTEMTIME t = Date(2024, 1, 31);
  ASSERT_TRUE(SendMessageA(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
  SYSTEMTIME got{};
  SendMessageA(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.wDayOfWeek, 3);  // a Wednesday
  // Refused: an invalid date, none without DTS_SHOWNONE.
  SYSTEMTIME bad = Date(2023, 2, 29);
  // 2023 is not a leap year, so it has no 29 February.
  EXPECT_FALSE(SendMessageA(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));
  EXPECT_FALSE(SendMessageA(picker, DTM_SETSYSTEMTIME, GDT_NONE, 0));

  // Keys: the year field first; Right to the month; Up steps it and the
  // day keeps within February.
  std::vector<SYSTEMTIME> changes;
  host.notifyAnswer = [&](const NMHDR* h) -> LRESULT {
    // The date is copied, since the structure is valid only during the notification.
    if (h->code == DTN_DATETIMECHANGE) changes.push_back(reinterpret_cast<const NMDATETIMECHANGE*>(h)->st);
    return 0;
  };
  SetFocus(picker);
  qx::PressKey(VK_RIGHT);
  qx::PressKey(VK_UP);
  host.Pump();
  // Two keys give one change: Right only moves to another field. Up makes 31 January into
  // February, and the day drops to the last one that month has.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].wMonth, 2);
  EXPECT_EQ(changes[0].wDay, 29);  // 2024 is a leap year
  // Digits type the field: the day.
  qx::PressKey(VK_RIGHT);
  qx::TypeText("15");
  host.Pump();
  SendMessageA(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.wDay, 15);
  EXPECT_EQ(got.wMonth, 2);
  // A range refuses what leaves it.
  SYSTEMTIME range[2] = {Date(2024, 1, 1), Date(2024, 2, 20)};
  // The picker holds 15 February 2024, which lies inside this range.
  EXPECT_TRUE(SendMessageA(picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range)));
  SYSTEMTIME limits[2] = {};
  EXPECT_EQ(SendMessageA(picker, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(limits)),
            static_cast<LRESULT>(GDTR_MIN | GDTR_MAX));
  // Typing the day also reported changes; they are dropped so that the check below sees only the
  // step to March.
  changes.clear();
  qx::PressKey(VK_LEFT);  // the month
  qx::PressKey(VK_UP);    // March: outside
  host.Pump();
  // 15 March is after the upper limit of 20 February, so the step is dropped without a
  // notification. Setting a date outside the range by message fails in the same way.
  EXPECT_TRUE(changes.empty());
  SYSTEMTIME outside = Date(2025, 1, 1);
  EXPECT_FALSE(SendMessageA(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&outside)));
  // DTS_SHOWNONE: Space switches to none and back.
  HWND optional =
      host.Make(DATETIMEPICK_CLASS, "", DTS_SHOWNONE | DTS_TIMEFORMAT, RECT{10, 40, 200, 64}, 701);
  // The same message failed for the first picker, which lacks DTS_SHOWNONE.
  EXPECT_TRUE(SendMessageA(optional, DTM_SETSYSTEMTIME, GDT_NONE, 0));
  EXPECT_EQ(SendMessageA(optional, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got)), GDT_NONE);
  SetFocus(optional);
  qx::PressKey(VK_SPACE);
  host.Pump();
  EXPECT_EQ(SendMessageA(optional, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got)), GDT_VALID);
  // A custom format's fields.
  EXPECT_TRUE(SendMessageA(optional, DTM_SETFORMATA, 0, reinterpret_cast<LPARAM>("HH'时'mm'分'")));
  // The text between single quotes is shown as it stands, so the hour and the minute are the
  // fields. Hour 23 is the highest value, so one step up must wrap.
  SYSTEMTIME time = Date(2024, 5, 6, 23, 59, 0);
  SendMessageA(optional, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
  changes.clear();
  qx::PressKey(VK_UP);  // the hour wraps within its field
  host.Pump();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].wHour, 0);
  // The wrap from 23 to 0 does not carry into the day.
  EXPECT_EQ(changes[0].wDay, 6);
}

TEST(ProgressBars, RangesPositionsAndSteps) {
  ControlHost host;
  HWND bar = host.Make(PROGRESS_CLASS, "", 0, RECT{10, 10, 210, 30}, 800);
  // One message to the bar, with the answer it must give and the position it must leave.
  struct Step {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;
    int pos;  // after
  };
  // The rows run in order on one bar, and each starts from the state the last one left. The step
  // goes from 10 to 15, so 80 becomes 95; the next step reaches 110, which is 10 beyond the top,
  // and gives 10. The range 0 to 5 then pulls 10 down to 5, and the wider range -10 to 10 leaves
  // it there.
  const Step steps[] = {
      {"the first range is 0 to 100", PBM_GETRANGE, FALSE, 0, 100, 0},
      {"SETPOS returns the previous position", PBM_SETPOS, 30, 0, 0, 30},
      {"kept within the range", PBM_SETPOS, 150, 0, 30, 100},
      {"DELTAPOS", PBM_DELTAPOS, static_cast<WPARAM>(-20), 0, 100, 80},
      {"SETSTEP returns the previous step", PBM_SETSTEP, 15, 0, 10, 80},
      {"STEPIT", PBM_STEPIT, 0, 0, 80, 95},
      {"STEPIT past the top starts again", PBM_STEPIT, 0, 0, 95, 10},
      {"SETRANGE returns the previous range", PBM_SETRANGE, 0, MAKELPARAM(0, 5), MAKELRESULT(0, 100), 5},
      {"SETRANGE32", PBM_SETRANGE32, static_cast<WPARAM>(-10), 10, MAKELRESULT(0, 5), 5},
      {"the low end", PBM_GETRANGE, TRUE, 0, -10, 5},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(SendMessageA(bar, s.message, s.wParam, s.lParam), s.answer) << s.what;
    // The position is asked for after each message, so a message that should only answer is also
    // shown to move nothing.
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), s.pos) << s.what;
  }
}

// A dialog with every control, built in code, rendered into a PNG.
TEST(ControlsSnapshot, ADialogWithEveryControlIsWrittenAsAPng) {
  qx::DialogTemplate t;
  // DS_SETFONT makes the point size and the face below count.
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT;
  t.rect = RECT{0, 0, 320, 200};
  t.caption = "控件";
  t.pointSize = 9;
  t.face = "宋体";
  const DWORD v = WS_CHILD | WS_VISIBLE;
  // The order matters. The spin button takes the edit just before it as its buddy, and WS_GROUP on
  // the first radio button starts the group that the second one belongs to.
  t.items = {
      {v | SS_LEFT, 0, RECT{5, 5, 60, 15}, 9001, "Static", "静态文本"},
      {v | WS_BORDER | WS_TABSTOP, 0, RECT{65, 4, 160, 16}, 9002, "Edit", "编辑框"},
      {v | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, RECT{170, 4, 220, 18}, IDOK, "Button", "确定"},
      {v | WS_TABSTOP, 0, RECT{225, 4, 275, 18}, IDCANCEL, "Button", "取消"},
      {v | BS_GROUPBOX, 0, RECT{5, 22, 150, 80}, 9003, "Button", "选项"},
      {v | BS_AUTOCHECKBOX | WS_TABSTOP, 0, RECT{10, 32, 140, 44}, 9004, "Button", "复选框"},
      {v | BS_AUTORADIOBUTTON | WS_GROUP, 0, RECT{10, 46, 140, 58}, 9005, "Button", "单选一"},
      {v | BS_AUTORADIOBUTTON, 0, RECT{10, 60, 140, 72}, 9006, "Button", "单选二"},
      {v | CBS_DROPDOWNLIST | WS_TABSTOP, 0, RECT{160, 24, 260, 90}, 9007, "ComboBox", ""},
      {v | WS_BORDER | LBS_NOTIFY, 0, RECT{160, 40, 260, 80}, 9008, "ListBox", ""},
      {v, 0, RECT{5, 84, 310, 120}, 9009, WC_TABCONTROL, ""},
      {v | WS_BORDER, 0, RECT{5, 126, 60, 138}, 9010, "Edit", "42"},
      {v | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT, 0, RECT{0, 0, 10, 12}, 9011, UPDOWN_CLASS, ""},
      {v | WS_TABSTOP, 0, RECT{70, 126, 160, 138}, 9012, DATETIMEPICK_CLASS, ""},
      {v, 0, RECT{170, 128, 310, 136}, 9013, PROGRESS_CLASS, ""},
      {v | CCS_NORESIZE | CCS_NODIVIDER, 0, RECT{5, 150, 200, 166}, 9014, TOOLBARCLASSNAME, ""},
  };
  HWND dialog = qx::CreateDialogIndirect(nullptr, t, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  HWND combo = GetDlgItem(dialog, 9007);
  for (const char* s : {"未激活", "激活组1"})
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // A closed drop-down list shows just its selected entry, so entry 1 is the text searched for in
  // the drawing below.
  SendMessageA(combo, CB_SETCURSEL, 1, 0);
  HWND list = GetDlgItem(dialog, 9008);
  for (const char* s : {"列表一", "列表二"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  HWND tab = GetDlgItem(dialog, 9009);
  InsertTab(tab, 0, "行情");
  InsertTab(tab, 1, "资讯");
  CheckDlgButton(dialog, 9004, BST_CHECKED);
  CheckDlgButton(dialog, 9005, BST_CHECKED);
  // The range is set before the position, because the position is kept within the range in force.
  SendDlgItemMessageA(dialog, 9011, UDM_SETRANGE32, 0, 100);
  SendDlgItemMessageA(dialog, 9011, UDM_SETPOS32, 0, 42);
  SYSTEMTIME date = Date(2024, 6, 18);
  SendDlgItemMessageA(dialog, 9012, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&date));
  SendDlgItemMessageA(dialog, 9013, PBM_SETPOS, 60, 0);
  TBBUTTON tools[] = {
      {-1, 1, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, reinterpret_cast<INT_PTR>("后退")},
      {-1, 2, TBSTATE_ENABLED | TBSTATE_CHECKED, BTNS_CHECK, {}, 0, reinterpret_cast<INT_PTR>("主页")}};
  SendDlgItemMessageA(dialog, 9014, TB_ADDBUTTONSA, 2, reinterpret_cast<LPARAM>(tools));
  ShowWindow(dialog, SW_SHOW);

  // Every control drew its text through the drawing layer.
  qx::DisplayList drawn;
  // One rendering gives both the pixels, for the colour check, and the list of drawing calls, for
  // the text checks.
  HBITMAP bitmap = qx::RenderWindow(dialog, &drawn);
  ASSERT_NE(bitmap, nullptr);
  // The check box shows inside its group box: its white box, not the box's grey.
  RECT check{};
  GetWindowRect(GetDlgItem(dialog, 9004), &check);
  // Inside the 13-pixel box, clear of its frame and of the check mark.
  POINT at{check.left + 2, check.top + (check.bottom - check.top - 13) / 2 + 2};
  // GetWindowRect gives screen coordinates, while the bitmap's pixels are counted from the
  // dialog's client corner.
  ScreenToClient(dialog, &at);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  EXPECT_EQ(GetPixel(memory, at.x, at.y), GetSysColor(COLOR_WINDOW));
  // A bitmap must not be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  for (const char* text : {"静态文本", "编辑框", "确定", "取消", "选项", "复选框", "单选一", "激活组1",
                           "列表一", "行情", "资讯", "42", "2024", "18", "后退", "主页"}) {
    // 2024 and 18 come from the date picker, which was set to 18 June 2024, and 42 from the edit
    // beside the spin button.
    EXPECT_NE(drawn.FindText(text), nullptr) << text;
  }
  // The snapshot, for people to look at; read back to check it.
  const std::string path = std::string(QX_TEST_OUTPUT_DIR) + "/controls_dialog.png";
  ASSERT_TRUE(qx::SaveWindowPng(dialog, path.c_str()));
  HANDLE image = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
  ASSERT_NE(image, nullptr);
  BITMAP info{};
  ASSERT_TRUE(GetObjectA(image, sizeof info, &info));
  RECT client{};
  GetClientRect(dialog, &client);
  // The picture covers the client area, without the caption and the frame, so its size is compared
  // with the client rectangle.
  EXPECT_EQ(info.bmWidth, client.right);
  EXPECT_EQ(info.bmHeight, client.bottom);
  DeleteObject(image);
  DestroyWindow(dialog);
}

}  // namespace
