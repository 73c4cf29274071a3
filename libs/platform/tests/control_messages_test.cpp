// The messages every control class answers (dialog code, font, enabling,
// focus), each class as it differs from the others.

#include <string>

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
#include "libs/platform/tests/controls_test_support.h"

namespace {

using qxtest::ControlHost;
using qxtest::Note;
using Notes = std::vector<Note>;

// Sends messages and focus changes to live controls and judges them by what can be seen outside:
// the value returned, whether an update region is pending, and the notifications ControlHost
// recorded. The first test takes each table row through one fixed sequence on a newly made
// control, so covering another class or style means adding a row. The tooltip is created directly
// as a popup and has its own test. The last test puts a control into a half-finished state, then
// interrupts it.
constexpr UINT kId = 40;

// Reading the update region this way does not clear it, so call ValidateRect before the step under
// test or an older invalidation is counted too.
bool NeedsPaint(HWND hwnd) {
  return GetUpdateRect(hwnd, nullptr, FALSE) != FALSE;
}

struct ClassRow {
  const char* className;
  DWORD style;
  // Compared as a whole value, so an extra flag fails as surely as a missing one.
  LRESULT dialogCode;
  // When false, WM_GETFONT must still return 0 after a font was set.
  bool keepsFont;
  bool fontRepaints;
  bool enableRepaints;
  // One answer covers both gaining and losing the focus.
  bool focusRepaints;
  UINT setFocusCode;  // 0: no focus notifications
  // Ignored when setFocusCode is 0.
  UINT killFocusCode;
};

TEST(ControlMessages, EachClassAnswersTheSharedMessagesItsOwnWay) {
  const ClassRow rows[] = {
      {WC_BUTTON, BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON, true, true, true, true, 0, 0},
      {WC_BUTTON, BS_DEFPUSHBUTTON | BS_NOTIFY, DLGC_BUTTON | DLGC_DEFPUSHBUTTON, true, true, true, true,
       BN_SETFOCUS, BN_KILLFOCUS},
      {WC_BUTTON, BS_AUTOCHECKBOX, DLGC_BUTTON, true, true, true, true, 0, 0},
      {WC_STATIC, SS_LEFT, DLGC_STATIC, true, true, true, false, 0, 0},
      {WC_EDIT, 0, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS, true, true, true, true, EN_SETFOCUS,
       EN_KILLFOCUS},
      {WC_EDIT, ES_MULTILINE, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | DLGC_WANTALLKEYS, true,
       true, true, true, EN_SETFOCUS, EN_KILLFOCUS},
      {WC_LISTBOX, 0, DLGC_WANTARROWS | DLGC_WANTCHARS, true, true, true, true, 0, 0},
      {WC_LISTBOX, LBS_NOTIFY, DLGC_WANTARROWS | DLGC_WANTCHARS, true, true, true, true, LBN_SETFOCUS,
       LBN_KILLFOCUS},
      {WC_COMBOBOX, CBS_DROPDOWNLIST, DLGC_WANTCHARS | DLGC_WANTARROWS, true, true, true, true, CBN_SETFOCUS,
       CBN_KILLFOCUS},
      {WC_TABCONTROL, 0, DLGC_WANTARROWS | DLGC_WANTCHARS, true, true, false, true, 0, 0},
      {TOOLBARCLASSNAME, CCS_NORESIZE, 0, true, true, false, false, 0, 0},
      {DATETIMEPICK_CLASS, 0, DLGC_WANTARROWS | DLGC_WANTCHARS, true, true, true, true, 0, 0},
      {PROGRESS_CLASS, 0, 0, false, false, false, false, 0, 0},
      {UPDOWN_CLASS, 0, 0, false, false, true, false, 0, 0},
      {UPDOWN_CLASS, UDS_ARROWKEYS, DLGC_WANTARROWS, false, false, true, false, 0, 0},
  };
  ControlHost host;
  auto font = reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  for (const ClassRow& row : rows) {
    SCOPED_TRACE(std::string(row.className) + " style " + std::to_string(row.style));
    HWND control = host.Make(row.className, "", WS_TABSTOP | row.style, RECT{10, 10, 150, 40}, kId);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(SendMessageA(control, WM_GETDLGCODE, 0, 0), row.dialogCode);

    // A window just made may already be waiting to paint; clearing that leaves only what
    // WM_SETFONT causes.
    ValidateRect(control, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EXPECT_EQ(SendMessageA(control, WM_GETFONT, 0, 0), row.keepsFont ? reinterpret_cast<LRESULT>(font) : 0);
    EXPECT_EQ(NeedsPaint(control), row.fontRepaints);
    ValidateRect(control, nullptr);
    // With FALSE for redraw no class may invalidate itself, not even those that do so for TRUE.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EXPECT_FALSE(NeedsPaint(control));

    ValidateRect(control, nullptr);
    SendMessageA(control, WM_ENABLE, FALSE, 0);
    EXPECT_EQ(NeedsPaint(control), row.enableRepaints);
    SendMessageA(control, WM_ENABLE, TRUE, 0);

    ValidateRect(control, nullptr);
    host.Clear();
    SetFocus(control);
    EXPECT_EQ(NeedsPaint(control), row.focusRepaints);
    // Without this, the repaint from gaining the focus would hide whether losing it causes one.
    ValidateRect(control, nullptr);
    SetFocus(host.frame());
    EXPECT_EQ(NeedsPaint(control), row.focusRepaints);
    // Order counts: the WC_EDIT rows expect EN_SETFOCUS then EN_KILLFOCUS, both with id 40, while
    // a push button without BS_NOTIFY expects an empty list.
    const Notes expected =
        row.setFocusCode ? Notes{{WM_COMMAND, row.setFocusCode, kId}, {WM_COMMAND, row.killFocusCode, kId}}
                         : Notes{};
    EXPECT_EQ(host.Notes(), expected);
    // The next row reuses the same id and rectangle under the same host.
    DestroyWindow(control);
  }
}

TEST(ControlMessages, TheTooltipKeepsAFontWithoutRepainting) {
  ControlHost host;
  HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0,
                              host.frame(), nullptr, nullptr, nullptr);
  ASSERT_NE(tips, nullptr);
  auto font = reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(SendMessageA(tips, WM_GETDLGCODE, 0, 0), 0);
  ValidateRect(tips, nullptr);
  SendMessageA(tips, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(SendMessageA(tips, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
  EXPECT_FALSE(NeedsPaint(tips));
  DestroyWindow(tips);
}

// What a class does besides, when it is disabled or loses the focus.
TEST(ControlMessages, DisablingOrLeavingEndsWhatWasUnderWay) {
  ControlHost host;
  // The combo box closes its dropped list.
  HWND combo = host.Make(WC_COMBOBOX, "", CBS_DROPDOWNLIST, RECT{10, 10, 150, 200}, 41);
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("一"));
  SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
  // Proves the list is open first; otherwise the check after WM_ENABLE would pass without anything
  // having closed.
  ASSERT_TRUE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
  SendMessageA(combo, WM_ENABLE, FALSE, 0);
  EXPECT_FALSE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
  SendMessageA(combo, WM_ENABLE, TRUE, 0);
  SetFocus(combo);
  // Dropped again after taking the focus, so that this time losing the focus is what closes it.
  SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
  ASSERT_TRUE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
  SetFocus(host.frame());
  EXPECT_FALSE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));

  // The button held down by the space bar is let go without a click.
  HWND button = host.Make(WC_BUTTON, "", BS_PUSHBUTTON, RECT{10, 50, 90, 74}, 42);
  SetFocus(button);
  // Sent straight to the button with no matching key-up, which leaves it held while the focus
  // moves away.
  SendMessageA(button, WM_KEYDOWN, VK_SPACE, 0);
  ASSERT_NE(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  SetFocus(host.frame());
  EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & (BST_PUSHED | BST_FOCUS), 0);
  host.Clear();
  // The late key-up finds no press to complete, so it must not produce BN_CLICKED.
  SendMessageA(button, WM_KEYUP, VK_SPACE, 0);
  EXPECT_TRUE(host.Notes().empty());

  // The edit drops the lead byte of a character whose trail never came.
  HWND edit = host.Make(WC_EDIT, "", 0, RECT{10, 80, 150, 102}, 43);
  SetFocus(edit);
  // 0xD6 is a GBK lead byte, and 'a' (0x61) is in the trail byte range. Were the lead kept across
  // the focus change, the two would join into one character and the text would not be "a".
  SendMessageA(edit, WM_CHAR, 0xD6, 0);
  SetFocus(host.frame());
  SetFocus(edit);
  SendMessageA(edit, WM_CHAR, 'a', 0);
  char text[8] = {};
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "a");
}

}  // namespace
