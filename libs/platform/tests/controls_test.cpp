// Controls, part one: buttons, statics, edits, list boxes and combo boxes,
// their messages and the notifications their parent gets from injected
// input.

#include <cstring>

#include "libs/platform/controls/button.h"
#include "libs/platform/controls/combo_box.h"
#include "libs/platform/controls/edit.h"
#include "libs/platform/controls/list_box.h"
#include "libs/platform/controls/static.h"
#include "libs/platform/dialog.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/tests/controls_test_support.h"

namespace {

using qxtest::ControlHost;
using qxtest::Note;
using Notes = std::vector<Note>;

TEST(Buttons, ClicksChecksAndRadioGroups) {
  ControlHost host;
  HWND push = host.Make(WC_BUTTON, "按钮", WS_TABSTOP | BS_PUSHBUTTON, RECT{10, 10, 90, 34}, 11);
  HWND check = host.Make(WC_BUTTON, "选中", BS_AUTOCHECKBOX, RECT{10, 40, 90, 56}, 12);
  HWND three = host.Make(WC_BUTTON, "三态", BS_AUTO3STATE, RECT{10, 60, 90, 76}, 13);
  HWND group = host.Make(WC_BUTTON, "分组", BS_GROUPBOX, RECT{100, 5, 250, 120}, 14);
  HWND r1 = host.Make(WC_BUTTON, "一", WS_GROUP | BS_AUTORADIOBUTTON, RECT{110, 25, 200, 41}, 15);
  HWND r2 = host.Make(WC_BUTTON, "二", BS_AUTORADIOBUTTON, RECT{110, 45, 200, 61}, 16);
  HWND r3 = host.Make(WC_BUTTON, "三", BS_AUTORADIOBUTTON, RECT{110, 65, 200, 81}, 17);
  HWND after = host.Make(WC_BUTTON, "后", WS_GROUP | BS_AUTORADIOBUTTON, RECT{110, 90, 200, 106}, 18);

  // A click: pressed and released over the button.
  EXPECT_EQ(host.Click(push, 20, 10), (Notes{{WM_COMMAND, BN_CLICKED, 11}}));
  EXPECT_EQ(GetFocus(), push);
  // Pressed, moved off and released elsewhere: no click, and it is not
  // drawn pressed any more.
  host.Clear();
  qx::ClickWindow(push, 20, 10);  // moves the cursor there first
  host.Pump();
  host.Clear();
  qx::MouseButton(VK_LBUTTON, true);
  host.Pump();
  EXPECT_NE(SendMessageA(push, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  qx::MoveMouse(400, 300);
  qx::MouseButton(VK_LBUTTON, false);
  host.Pump();
  EXPECT_EQ(SendMessageA(push, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  EXPECT_TRUE(host.Notes().empty());
  // Space clicks the focused button; BM_CLICK clicks; a disabled one takes nothing.
  host.Clear();
  qx::PressKey(VK_SPACE);
  host.Pump();
  SendMessageA(push, BM_CLICK, 0, 0);
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, BN_CLICKED, 11}, {WM_COMMAND, BN_CLICKED, 11}}));
  EnableWindow(push, FALSE);
  EXPECT_TRUE(host.Click(push, 20, 10).empty());
  SendMessageA(push, BM_CLICK, 0, 0);
  EXPECT_TRUE(host.Notes().empty());

  // Automatic check boxes follow the clicks; BM_SETCHECK notifies nothing.
  const LRESULT steps[] = {BST_CHECKED, BST_UNCHECKED, BST_CHECKED};
  for (LRESULT expect : steps) {
    EXPECT_EQ(host.Click(check, 5, 5), (Notes{{WM_COMMAND, BN_CLICKED, 12}}));
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), expect);
  }
  for (LRESULT expect : {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}) {
    host.Click(three, 5, 5);
    EXPECT_EQ(SendMessageA(three, BM_GETCHECK, 0, 0), expect);
  }
  host.Clear();
  SendMessageA(check, BM_SETCHECK, BST_UNCHECKED, 0);
  EXPECT_TRUE(host.Notes().empty());
  EXPECT_EQ(SendMessageA(push, BM_GETCHECK, 0, 0), BST_UNCHECKED);  // a push button has none

  // Radio buttons: clicks inside the group box reach them (the box lets the
  // mouse through); a click checks one and clears the others of its group.
  CheckRadioButton(host.frame(), 15, 18, 18);
  host.Click(r1, 5, 5);
  EXPECT_EQ(host.Click(r2, 5, 5), (Notes{{WM_COMMAND, BN_CLICKED, 16}}));
  EXPECT_EQ(IsDlgButtonChecked(host.frame(), 15), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(host.frame(), 16), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(host.frame(), 17), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(host.frame(), 18), static_cast<UINT>(BST_CHECKED));  // another group
  // The group box itself takes no click.
  EXPECT_TRUE(host.Click(group, 140, 100).empty());
  EXPECT_EQ(SendMessageA(group, WM_GETDLGCODE, 0, 0), static_cast<LRESULT>(DLGC_STATIC));
  EXPECT_EQ(SendMessageA(r1, WM_GETDLGCODE, 0, 0), static_cast<LRESULT>(DLGC_BUTTON | DLGC_RADIOBUTTON));
  (void)r3;
  (void)after;
}

TEST(Statics, NotifyOnlyWithSsNotifyAndOtherwiseLetTheMouseThrough) {
  ControlHost host;
  HWND quiet = host.Make(WC_STATIC, "标签", SS_LEFT, RECT{10, 10, 110, 30}, 21);
  HWND notify = host.Make(WC_STATIC, "链接", SS_NOTIFY, RECT{10, 40, 110, 60}, 22);
  EXPECT_EQ(host.Click(notify, 5, 5), (Notes{{WM_COMMAND, STN_CLICKED, 22}}));
  host.Clear();
  qx::ClickWindow(quiet, 5, 5);
  host.Pump();
  EXPECT_TRUE(host.Notes().empty());
  // The click went through to the frame below.
  EXPECT_EQ(host.frameLog().Count(WM_LBUTTONDOWN), 1);
  SetWindowTextA(quiet, "新的");
  char text[8];
  GetWindowTextA(quiet, text, sizeof text);
  EXPECT_STREQ(text, "新的");
}

std::string Text(HWND hwnd) {
  char buffer[128];
  GetWindowTextA(hwnd, buffer, sizeof buffer);
  return buffer;
}

std::pair<DWORD, DWORD> Selection(HWND edit) {
  DWORD start = 0, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

TEST(Edits, TypingLimitsSelectionAndNotifications) {
  ControlHost host;
  HWND edit = host.Make(WC_EDIT, "", WS_BORDER | ES_AUTOHSCROLL, RECT{10, 10, 200, 32}, 31);
  SetFocus(edit);
  host.Pump();
  host.Clear();
  qx::TypeText("ab");
  host.Pump();
  EXPECT_EQ(Text(edit), "ab");
  // Each typed character: EN_UPDATE, then EN_CHANGE.
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, EN_UPDATE, 31},
                                 {WM_COMMAND, EN_CHANGE, 31},
                                 {WM_COMMAND, EN_UPDATE, 31},
                                 {WM_COMMAND, EN_CHANGE, 31}}));
  EXPECT_TRUE(SendMessageA(edit, EM_GETMODIFY, 0, 0));

  // The limit counts bytes and never splits a GBK character.
  SendMessageA(edit, EM_LIMITTEXT, 5, 0);
  EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 5);
  host.Clear();
  qx::TypeText("中中");
  host.Pump();
  EXPECT_EQ(Text(edit), "ab中");
  EXPECT_EQ(host.Notes().back(), (Note{WM_COMMAND, EN_MAXTEXT, 31}));

  // Caret and selection: Shift+Left takes the GBK character whole;
  // Backspace removes it; Home and Delete.
  qx::PressKey(VK_LEFT, MOD_SHIFT);
  host.Pump();
  EXPECT_EQ(Selection(edit), std::make_pair(2u, 4u));
  qx::PressKey(VK_BACK);
  host.Pump();
  EXPECT_EQ(Text(edit), "ab");
  qx::PressKey(VK_HOME);
  qx::PressKey(VK_DELETE);
  host.Pump();
  EXPECT_EQ(Text(edit), "b");
  EXPECT_EQ(Selection(edit), std::make_pair(0u, 0u));
  // Ctrl+A selects everything; typing replaces it.
  qx::PressKey('A', MOD_CONTROL);
  qx::TypeText("z");
  host.Pump();
  EXPECT_EQ(Text(edit), "z");

  // EM_SETSEL, EM_REPLACESEL (within the limit), WM_SETTEXT (not limited).
  SendMessageA(edit, EM_SETSEL, 0, -1);
  EXPECT_EQ(Selection(edit), std::make_pair(0u, 1u));
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("123456"));
  EXPECT_EQ(Text(edit), "12345");
  host.Clear();
  SetWindowTextA(edit, "长长长长的文字");
  EXPECT_EQ(Text(edit), "长长长长的文字");
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, EN_UPDATE, 31}, {WM_COMMAND, EN_CHANGE, 31}}));
  EXPECT_FALSE(SendMessageA(edit, EM_GETMODIFY, 0, 0));
  EXPECT_EQ(GetWindowTextLengthA(edit), 14);
  char small[4];
  EXPECT_EQ(GetWindowTextA(edit, small, sizeof small), 2);  // whole characters only
  EXPECT_STREQ(small, "长");

  // Read-only: typing changes nothing; ES_NUMBER takes digits only.
  SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
  host.Clear();
  qx::TypeText("x");
  host.Pump();
  EXPECT_TRUE(host.Notes().empty());
  SendMessageA(edit, EM_SETREADONLY, FALSE, 0);
  HWND number = host.Make(WC_EDIT, "", ES_NUMBER, RECT{10, 40, 200, 62}, 32);
  SetFocus(number);
  qx::TypeText("1a2.3");
  host.Pump();
  EXPECT_EQ(Text(number), "123");
  EXPECT_EQ(SendMessageA(edit, WM_GETDLGCODE, 0, 0),
            static_cast<LRESULT>(DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS));
  // Focus notifications.
  host.Clear();
  SetFocus(edit);
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, EN_KILLFOCUS, 32}, {WM_COMMAND, EN_SETFOCUS, 31}}));
}

LRESULT AddString(HWND hwnd, UINT message, const char* text) {
  return SendMessageA(hwnd, message, 0, reinterpret_cast<LPARAM>(text));
}

std::string ItemText(HWND hwnd, UINT message, int index) {
  char buffer[64] = {};
  SendMessageA(hwnd, message, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

TEST(ListBoxes, ItemsSelectionAndNotifications) {
  ControlHost host;
  HWND list = host.Make(WC_LISTBOX, "", LBS_NOTIFY | WS_BORDER, RECT{10, 10, 150, 110}, 41);
  for (const char* s : {"甲", "乙", "丙"}) AddString(list, LB_ADDSTRING, s);
  EXPECT_EQ(SendMessageA(list, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("插入")), 1);
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(ItemText(list, LB_GETTEXT, 1), "插入");
  EXPECT_EQ(SendMessageA(list, LB_GETTEXTLEN, 1, 0), 4);
  EXPECT_EQ(SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("丙")),
            3);
  EXPECT_EQ(SendMessageA(list, LB_SETITEMDATA, 2, 0x1234), LB_OKAY);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 2, 0), 0x1234);
  // Out of range: LB_ERR, the selection cleared by a bad LB_SETCURSEL.
  for (UINT m : {LB_GETTEXTLEN, LB_GETITEMDATA, LB_DELETESTRING})
    EXPECT_EQ(SendMessageA(list, m, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);

  // A click selects (LBN_SELCHANGE); a double click adds LBN_DBLCLK.
  RECT item{};
  ASSERT_EQ(SendMessageA(list, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&item)), LB_OKAY);
  const Notes clicked = host.Click(list, item.left + 5, item.top + 2);
  EXPECT_EQ(clicked.back(), (Note{WM_COMMAND, LBN_SELCHANGE, 41}));
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 3);
  host.Clear();
  qx::MouseButton(VK_LBUTTON, true);
  qx::MouseButton(VK_LBUTTON, false);
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, LBN_DBLCLK, 41}}));
  // Keys move the selection.
  host.Clear();
  qx::PressKey(VK_UP);
  qx::PressKey(VK_HOME);
  qx::PressKey(VK_HOME);  // already there: nothing
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, LBN_SELCHANGE, 41}, {WM_COMMAND, LBN_SELCHANGE, 41}}));
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
  // Deleting the selected item clears the selection.
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
  // LBS_SORT keeps the strings in order.
  HWND sorted = host.Make(WC_LISTBOX, "", LBS_SORT, RECT{160, 10, 300, 110}, 42);
  for (const char* s : {"delta", "Alpha", "charlie", "bravo"}) AddString(sorted, LB_ADDSTRING, s);
  EXPECT_EQ(ItemText(sorted, LB_GETTEXT, 0), "Alpha");
  EXPECT_EQ(ItemText(sorted, LB_GETTEXT, 3), "delta");
}

// Letter case is ignored for ASCII letters only: the trail byte of a GBK
// character (0x81 0x41 and 0x81 0x61 are two characters) keeps its case.
TEST(ListBoxes, GbkTrailBytesKeepTheirCase) {
  ControlHost host;
  HWND list = host.Make(WC_LISTBOX, "", 0, RECT{10, 10, 150, 110}, 43);
  for (const char* s : {"\x81\x41", "\x81\x61", "ab"}) AddString(list, LB_ADDSTRING, s);
  struct Case {
    UINT message;
    const char* text;
    LRESULT found;
  };
  const Case cases[] = {
      {LB_FINDSTRINGEXACT, "\x81\x61", 1}, {LB_FINDSTRINGEXACT, "\x81\x41", 0},
      {LB_FINDSTRINGEXACT, "AB", 2},       {LB_FINDSTRINGEXACT, "\x81\x62", LB_ERR},
      {LB_FINDSTRING, "\x81\x61", 1},      {LB_FINDSTRING, "A", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SendMessageA(list, c.message, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(c.text)),
              c.found);
  }
  // Sorted: 0x81 0x61 comes after 0x81 0x42, as its bytes do.
  HWND sorted = host.Make(WC_LISTBOX, "", LBS_SORT, RECT{160, 10, 300, 110}, 44);
  for (const char* s : {"\x81\x61", "\x81\x42", "b"}) AddString(sorted, LB_ADDSTRING, s);
  EXPECT_EQ(ItemText(sorted, LB_GETTEXT, 0), "b");
  EXPECT_EQ(ItemText(sorted, LB_GETTEXT, 1), "\x81\x42");
  EXPECT_EQ(ItemText(sorted, LB_GETTEXT, 2), "\x81\x61");
}

TEST(ComboBoxes, DropDownListMessagesAndNotifications) {
  ControlHost host;
  HWND combo =
      host.Make(WC_COMBOBOX, "", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_TABSTOP, RECT{20, 20, 120, 120}, 100);
  // The field keeps its own height; what was asked is the list's room.
  RECT field{};
  GetWindowRect(combo, &field);
  EXPECT_LT(field.bottom - field.top, 40);
  for (const char* s : {"未激活", "激活组1", "激活组2", "激活组3"}) AddString(combo, CB_ADDSTRING, s);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  host.Clear();
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 2, 0), 2);  // notifies nothing
  EXPECT_TRUE(host.Notes().empty());
  EXPECT_EQ(ItemText(combo, CB_GETLBTEXT, 2), "激活组2");
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 0, 0), 6);
  EXPECT_EQ(
      SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("激活组3")),
      3);
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMDATA, 1, 77), CB_OKAY);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 1, 0), 77);
  for (UINT m : {CB_GETLBTEXTLEN, CB_GETITEMDATA, CB_DELETESTRING}) {
    EXPECT_EQ(SendMessageA(combo, m, static_cast<WPARAM>(-2), 0), CB_ERR);
  }
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 4, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageA(combo, CB_SETCURSEL, 0, 0);

  // Keys change the closed combo box's selection.
  SetFocus(combo);
  host.Pump();
  host.Clear();
  qx::PressKey(VK_DOWN);
  qx::PressKey(VK_END);
  qx::PressKey(VK_END);
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, CBN_SELCHANGE, 100}, {WM_COMMAND, CBN_SELCHANGE, 100}}));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);

  // A click drops the list; a click on an item chooses it.
  const Notes dropped = host.Click(combo, 10, 5);
  EXPECT_EQ(dropped, (Notes{{WM_COMMAND, CBN_DROPDOWN, 100}}));
  EXPECT_TRUE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
  const int height = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
  RECT below{};
  GetWindowRect(combo, &below);
  host.Clear();
  qx::MoveMouse(below.left + 10, below.bottom + 1 + height + height / 2);  // the second item
  qx::MouseButton(VK_LBUTTON, true);
  qx::MouseButton(VK_LBUTTON, false);
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, CBN_SELENDOK, 100},
                                 {WM_COMMAND, CBN_CLOSEUP, 100},
                                 {WM_COMMAND, CBN_SELCHANGE, 100}}));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_FALSE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
  // F4 drops it, Down and Enter choose; Esc or a click outside cancel.
  host.Clear();
  qx::PressKey(VK_F4);
  qx::PressKey(VK_DOWN);
  qx::PressKey(VK_RETURN);
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, CBN_DROPDOWN, 100},
                                 {WM_COMMAND, CBN_SELENDOK, 100},
                                 {WM_COMMAND, CBN_CLOSEUP, 100},
                                 {WM_COMMAND, CBN_SELCHANGE, 100}}));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
  host.Clear();
  qx::PressKey(VK_DOWN, MOD_ALT);
  qx::PressKey(VK_ESCAPE);
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, CBN_DROPDOWN, 100},
                                 {WM_COMMAND, CBN_SELENDCANCEL, 100},
                                 {WM_COMMAND, CBN_CLOSEUP, 100}}));
  host.Click(combo, 10, 5);
  host.Clear();
  qx::MoveMouse(600, 500);
  qx::MouseButton(VK_LBUTTON, true);
  qx::MouseButton(VK_LBUTTON, false);
  host.Pump();
  EXPECT_EQ(host.Notes(), (Notes{{WM_COMMAND, CBN_SELENDCANCEL, 100}, {WM_COMMAND, CBN_CLOSEUP, 100}}));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
  // Deleting the selected item clears the selection; CB_RESETCONTENT empties it.
  EXPECT_EQ(SendMessageA(combo, CB_DELETESTRING, 2, 0), 3);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
  // A closed combo box with no items takes keys quietly.
  host.Clear();
  qx::PressKey(VK_DOWN);
  host.Pump();
  EXPECT_TRUE(host.Notes().empty());
}

}  // namespace
