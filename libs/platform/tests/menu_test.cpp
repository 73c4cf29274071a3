// Menus: building and editing, menus from a module's resources, pop-up
// menus tracked by injected keys and clicks or answered by a chooser, the
// system menu, and the refusals.

#include "libs/platform/menu.h"

#include <thread>

#include "libs/platform/hotkey.h"
#include "libs/platform/module.h"
#include "libs/platform/tests/window_test_support.h"
#include "libs/test_support/build_paths.h"

namespace {

using qxtest::Event;
using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::TestWindow;
using qxtest::UiThread;

// With MF_BYCOMMAND `item` is a command id, with MF_BYPOSITION a zero-based index. The buffer
// holds 63 bytes of text and the terminator, so test captions must stay shorter than that.
std::string MenuString(HMENU menu, UINT item, UINT flags) {
  char buffer[64];
  GetMenuStringA(menu, item, buffer, sizeof buffer, flags);
  return buffer;
}

TEST(Menus, BuildingAndEditingFollowWin32) {
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuA(menu, MF_STRING, 10, "十"));
  ASSERT_TRUE(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "子菜单"));
  ASSERT_TRUE(AppendMenuA(sub, MF_STRING | MF_GRAYED, 20, "二十"));
  ASSERT_TRUE(InsertMenuA(menu, 0, MF_BYPOSITION | MF_STRING, 5, "五"));
  ASSERT_TRUE(InsertMenuA(menu, 20, MF_BYCOMMAND | MF_STRING, 15, "十五"));  // into the pop-up, before 20
  // The top level now runs 5, 10, separator, pop-up at positions 0 to 3, and the pop-up holds 15,
  // 20. The position lookups below depend on this order.
  EXPECT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_EQ(GetMenuItemCount(sub), 2);
  struct Query {
    const char* what;
    UINT got;
    UINT expect;
  };
  // The rows run top to bottom while the table is being built, and some of them change the menu.
  // Checking 10 reports unchecked, so the next row, which unchecks it, reports MF_CHECKED. A
  // pop-up's state carries its item count in the high byte: two items give 0x200 with MF_POPUP
  // added.
  const Query queries[] = {
      {"id by position", GetMenuItemID(menu, 0), 5},
      {"a pop-up has no id", GetMenuItemID(menu, 3), static_cast<UINT>(-1)},
      {"out of range", GetMenuItemID(menu, 9), static_cast<UINT>(-1)},
      {"separator state", GetMenuState(menu, 2, MF_BYPOSITION), MF_SEPARATOR},
      {"pop-up state holds its count", GetMenuState(menu, 3, MF_BYPOSITION), (2u << 8) | MF_POPUP},
      {"by command searches the pop-ups", GetMenuState(menu, 20, MF_BYCOMMAND), MF_GRAYED},
      {"no such command", GetMenuState(menu, 99, MF_BYCOMMAND), static_cast<UINT>(-1)},
      {"check returns the previous state", CheckMenuItem(menu, 10, MF_CHECKED), MF_UNCHECKED},
      {"and again", CheckMenuItem(menu, 10, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED},
      {"check of nothing", CheckMenuItem(menu, 99, MF_CHECKED), static_cast<UINT>(-1)},
      {"enable returns the previous state", static_cast<UINT>(EnableMenuItem(menu, 20, MF_ENABLED)),
       MF_GRAYED},
      {"enable of nothing", static_cast<UINT>(EnableMenuItem(menu, 7, MF_BYPOSITION)), static_cast<UINT>(-1)},
  };
  for (const Query& q : queries) EXPECT_EQ(q.got, q.expect) << q.what;
  EXPECT_EQ(GetSubMenu(menu, 3), sub);
  EXPECT_EQ(GetSubMenu(menu, 0), nullptr);
  EXPECT_EQ(MenuString(menu, 15, MF_BYCOMMAND), "十五");
  // A buffer too small takes whole GBK characters only.
  char small[4];
  // Four bytes leave three for text after the terminator. The first character takes two, and the
  // third byte could hold only half of the next one, so it is left out and the answer is 2.
  EXPECT_EQ(GetMenuStringA(menu, 3, small, sizeof small, MF_BYPOSITION), 2);
  EXPECT_STREQ(small, "子");
  // Without a buffer the call answers the full length in bytes: three characters of two bytes each
  // make 6.
  EXPECT_EQ(GetMenuStringA(menu, 3, nullptr, 0, MF_BYPOSITION), 6);
  // The item is replaced where it stands, id included: command 5 at position 0 becomes command 6.
  ASSERT_TRUE(ModifyMenuA(menu, 5, MF_BYCOMMAND | MF_STRING, 6, "六"));
  EXPECT_EQ(GetMenuItemID(menu, 0), 6u);
  // RemoveMenu leaves the pop-up; DeleteMenu destroys it.
  ASSERT_TRUE(RemoveMenu(menu, 3, MF_BYPOSITION));
  EXPECT_TRUE(IsMenu(sub));
  // The removed pop-up is still alive, so it can be attached again. It lands at the end, position
  // 3 once more, which is where DeleteMenu looks for it.
  ASSERT_TRUE(AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "子菜单"));
  ASSERT_TRUE(DeleteMenu(menu, 3, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(sub));
  // Refusals.
  SetLastError(0);
  EXPECT_FALSE(AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "gone"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  // A menu placed inside itself would make a loop that searches by command and DestroyMenu could
  // never finish walking.
  EXPECT_FALSE(AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(menu), "itself"));
  // An unknown command gives no place to insert before, and the call fails instead of appending.
  // The menu has three items here, so position 9 is out of range for the calls that follow.
  EXPECT_FALSE(InsertMenuA(menu, 99, MF_BYCOMMAND, 1, "x"));
  EXPECT_FALSE(DeleteMenu(menu, 9, MF_BYPOSITION));
  EXPECT_FALSE(ModifyMenuA(menu, 9, MF_BYPOSITION, 1, "x"));
  EXPECT_EQ(GetMenuStringA(menu, 9, small, sizeof small, MF_BYPOSITION), 0);
  // DestroyMenu takes the pop-ups below with it.
  HMENU inner = CreatePopupMenu();
  AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), "内");
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(inner));
  EXPECT_FALSE(DestroyMenu(menu));
  // A dead handle counts as -1, which keeps it apart from a live menu without items, whose count
  // is 0.
  EXPECT_EQ(GetMenuItemCount(menu), -1);
}

// Menu 300 is a bar with one pop-up: 301, a grayed 302, a separator, a nested pop-up with 311 and
// 312, and a checked 303. The key test further down walks the same layout, so a change to the
// resource affects both.
TEST(Menus, LoadedFromAModulesResources) {
  HMODULE module = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/DlgRes.dll").c_str());
  ASSERT_NE(module, nullptr);
  HMENU bar = LoadMenuA(module, MAKEINTRESOURCEA(300));
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(MenuString(bar, 0, MF_BYPOSITION), "文件(&F)");
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(file), 5);
  EXPECT_EQ(MenuString(file, 301, MF_BYCOMMAND), "打开(&O)\tCtrl+O");
  EXPECT_EQ(GetMenuState(file, 302, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(GetMenuState(file, 2, MF_BYPOSITION), MF_SEPARATOR);
  EXPECT_EQ(GetMenuState(file, 303, MF_BYCOMMAND), MF_CHECKED);
  // The search by command goes down two levels here, from the bar through the file pop-up into the
  // nested one.
  EXPECT_EQ(MenuString(bar, 312, MF_BYCOMMAND), "二");
  HMENU recent = GetSubMenu(file, 3);
  EXPECT_EQ(GetMenuItemID(recent, 0), 311u);
  SetLastError(0);
  EXPECT_EQ(LoadMenuA(module, MAKEINTRESOURCEA(999)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(recent));
  FreeLibrary(module);
}

// A frame on a UI thread that tracks pop-up menus; the test presses keys
// and clicks once the menu loop is idle (WM_ENTERIDLE to the owner).
class MenuHost {
 public:
  // Both events reset themselves, so each successful wait uses up one signal. The handler returns
  // no result for any message; it only signals the events and, when asked, tries the nested menu.
  MenuHost()
      : m_idle(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        m_exited(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        m_ui([this] {
          m_tw.handler = [this](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_ENTERIDLE && w == MSGF_MENU) SetEvent(m_idle);
            if (m == WM_EXITMENULOOP) SetEvent(m_exited);
            if (m == WM_INITMENUPOPUP && m_nested) {
              // WM_INITMENUPOPUP arrives while the outer menu is being tracked, so this call is
              // made from inside that menu's loop. The error is read at once, before another call
              // can replace it.
              m_nestedResult =
                  TrackPopupMenu(reinterpret_cast<HMENU>(w), TPM_RETURNCMD, 0, 0, 0, m_frame, nullptr);
              m_nestedError = GetLastError();
            }
            return std::nullopt;
          };
          m_frame = MakeWindow(&m_tw, WS_POPUP | WS_VISIBLE, nullptr, RECT{100, 100, 500, 400});
        }) {}
  ~MenuHost() {
    // A window can be destroyed only by the thread that created it.
    m_ui.Run([this] { DestroyWindow(m_frame); });
    CloseHandle(m_idle);
    CloseHandle(m_exited);
  }

  // Tracks `menu` on the UI thread and returns TrackPopupMenu's answer;
  // `press` runs on this thread once the menu is on show.
  UINT Track(HMENU menu, UINT flags, const std::function<void()>& press) {
    // No test expects this value, so an answer that was never stored cannot pass for a real one.
    UINT result = 0xDEAD;
    ResetEvent(m_idle);  // each loop goes idle again whenever it has read everything
    // Run does not return until the menu closes, so a helper thread waits in it and this thread
    // stays free to send input. The reset must come before the thread starts, or it could wipe out
    // the new menu's own signal.
    std::thread tracker([&] {
      m_ui.Run(
          [&] { result = static_cast<UINT>(TrackPopupMenu(menu, flags, 150, 150, 0, m_frame, nullptr)); });
    });
    // `press` has to end the menu by a choice or a cancel, otherwise the join below never returns.
    // A null `press` is for menus that a chooser answers or that close by themselves.
    if (press) {
      // A failed wait must not return early: destroying the tracker thread before it is joined
      // would end the process.
      EXPECT_EQ(WaitForSingleObject(m_idle, kBound), WAIT_OBJECT_0);
      press();
    }
    tracker.join();
    return result;
  }
  // For a menu that was not started through Track. Nothing is reset here, so a signal left over
  // from an earlier menu would satisfy the wait too soon.
  void AwaitIdle() { EXPECT_EQ(WaitForSingleObject(m_idle, kBound), WAIT_OBJECT_0); }

  TestWindow m_tw;
  HANDLE m_idle;
  HANDLE m_exited;
  HWND m_frame = nullptr;
  // Read on the UI thread without a lock, so change it only while no menu is being tracked.
  bool m_nested = false;
  // Starts at neither TRUE nor FALSE, so finding FALSE proves that the nested call was made and
  // refused.
  BOOL m_nestedResult = -1;
  DWORD m_nestedError = 0;
  // Declared last because its start-up lambda uses the fields above. Declared earlier, the
  // initialiser of m_frame could overwrite the new window's handle with null.
  UiThread m_ui;
};

void Press(std::initializer_list<BYTE> keys) {
  for (BYTE k : keys) qx::PressKey(k);
}

TEST(Menus, TrackPopupMenuFollowsTheKeys) {
  HMODULE module = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/DlgRes.dll").c_str());
  ASSERT_NE(module, nullptr);
  HMENU bar = LoadMenuA(module, MAKEINTRESOURCEA(300));
  HMENU file = GetSubMenu(bar, 0);
  MenuHost host;
  struct Case {
    const char* name;
    std::function<void()> press;
    UINT expect;
  };
  const Case cases[] = {
      {"Down, Enter",
       [] {
         // Nothing is selected when the menu opens, so the first Down lands on the first item.
         Press({VK_DOWN, VK_RETURN});
       },
       301},
      {"Up from nothing is the last item",
       [] {
         Press({VK_UP, VK_RETURN});
       },
       303},
      {"a grayed item closes without a choice",
       [] {
         // A grayed item can be selected: the second Down stops on 302, and Enter there answers 0.
         Press({VK_DOWN, VK_DOWN, VK_RETURN});
       },
       0},
      {"the separator is passed over into a pop-up",
       [] {
         // The Downs go 301, 302, then over the separator to the pop-up. Enter opens it with 311
         // already selected, so one more Down reaches 312.
         Press({VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, VK_DOWN, VK_RETURN});
       },
       312},
      {"Right opens a pop-up, Left closes it",
       [] {
         // Up twice goes 303, then the pop-up. Right and Left open and close it, leaving it
         // selected, and two more Ups pass the separator to 302 and then 301.
         Press({VK_UP, VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_UP, VK_RETURN});
       },
       301},
      {"a mnemonic chooses", [] { qx::TypeText("x"); }, 303},
      {"a mnemonic opens a pop-up",
       [] {
         qx::TypeText("r");
         Press({VK_DOWN, VK_RETURN});
       },
       312},
      {"Esc closes",
       [] {
         Press({VK_DOWN, VK_ESCAPE});
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.m_tw.Clear();
    EXPECT_EQ(host.Track(file, TPM_RETURNCMD | TPM_RIGHTBUTTON, c.press), c.expect);
    // The owner heard of the loop and of each pop-up it opened.
    EXPECT_EQ(host.m_tw.Count(WM_ENTERMENULOOP), 1);
    EXPECT_EQ(host.m_tw.Count(WM_EXITMENULOOP), 1);
    // At least one, because the cases that open the nested pop-up cause a second message.
    EXPECT_GE(host.m_tw.Count(WM_INITMENUPOPUP), 1);
    EXPECT_EQ(host.m_tw.Count(WM_COMMAND), 0);  // TPM_RETURNCMD: nothing posted
  }
  FreeLibrary(module);
}

// The grayed item sits in the middle, so Up from nothing gives 43 and index 1 is the one that
// cannot be chosen. The caller destroys the menu.
HMENU ThreeItems() {
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 41, "甲");
  AppendMenuA(menu, MF_STRING | MF_GRAYED, 42, "乙");
  AppendMenuA(menu, MF_STRING, 43, "丙");
  return menu;
}

TEST(Menus, WithoutReturnCmdTheChoiceIsPostedToTheOwner) {
  HMENU menu = ThreeItems();
  MenuHost host;
  EXPECT_EQ(host.Track(menu, 0, [] { Press({VK_UP, VK_RETURN}); }), static_cast<UINT>(TRUE));
  host.m_ui.Run([] {});  // the posted WM_COMMAND has been handled
  std::vector<WPARAM> commands;
  for (const Event& e : host.m_tw.Log()) {
    if (e.message == WM_COMMAND) commands.push_back(e.wParam);
  }
  EXPECT_EQ(commands, std::vector<WPARAM>{43});
  // Cancelled: still TRUE, nothing posted.
  host.m_tw.Clear();
  EXPECT_EQ(host.Track(menu, 0, [] { Press({VK_ESCAPE}); }), static_cast<UINT>(TRUE));
  // Gives a wrongly posted WM_COMMAND the time to reach the log before the count.
  host.m_ui.Run([] {});
  EXPECT_EQ(host.m_tw.Count(WM_COMMAND), 0);
  DestroyMenu(menu);
}

TEST(Menus, TheMouseChoosesAndAClickOutsideCloses) {
  HMENU menu = ThreeItems();
  MenuHost host;
  // An item has a rectangle only while its menu is on show, so this must run from `press`. The
  // pointer moves to the item's centre first, since a click lands where the pointer is.
  auto clickItem = [&](UINT index, BYTE button) {
    RECT r{};
    ASSERT_TRUE(GetMenuItemRect(host.m_frame, menu, index, &r));
    qx::MoveMouse((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    qx::MouseButton(button, true);
    qx::MouseButton(button, false);
  };
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD, [&] { clickItem(2, VK_LBUTTON); }), 43u);
  EXPECT_FALSE(GetMenuItemRect(host.m_frame, menu, 0, nullptr));
  RECT gone{};
  EXPECT_FALSE(GetMenuItemRect(host.m_frame, menu, 0, &gone));  // no longer on show
  // The right button chooses only with TPM_RIGHTBUTTON; a grayed item
  // takes no click; a click outside closes the menu.
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, [&] { clickItem(0, VK_RBUTTON); }), 41u);
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD,
                       [&] {
                         // The first two clicks must leave the menu open. Had the right button
                         // counted, the answer would be 41; the click at 5,5, away from the menu
                         // opened at 150,150, ends it with 0.
                         clickItem(0, VK_RBUTTON);
                         clickItem(1, VK_LBUTTON);
                         qx::MoveMouse(5, 5);
                         qx::MouseButton(VK_LBUTTON, true);
                         qx::MouseButton(VK_LBUTTON, false);
                       }),
            0u);
  DestroyMenu(menu);
}

TEST(Menus, AChooserAnswersInsteadOfInput) {
  HMENU menu = ThreeItems();
  MenuHost host;
  std::vector<std::pair<HMENU, POINT>> asked;
  UINT answer = 41;
  // The chooser holds `answer` by reference, so each new value below applies to the next Track
  // without setting it again.
  qx::SetMenuChooser([&](HWND owner, HMENU m, POINT at, UINT) {
    EXPECT_EQ(owner, host.m_frame);
    asked.emplace_back(m, at);
    return answer;
  });
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD, nullptr), 41u);
  answer = 42;  // grayed: no choice
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD, nullptr), 0u);
  answer = 77;  // not in the menu
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD, nullptr), 0u);
  // Taken out before the locals it refers to go out of scope.
  qx::SetMenuChooser(nullptr);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].first, menu);
  EXPECT_EQ(asked[0].second.x, 150);
  DestroyMenu(menu);
}

TEST(Menus, RefusedTracking) {
  MenuHost host;
  HMENU empty = CreatePopupMenu();
  HMENU menu = ThreeItems();
  // These calls run on the frame's own thread, so that they are not refused for the wrong thread
  // before the check under test.
  host.m_ui.Run([&] {
    SetLastError(0);
    EXPECT_FALSE(
        TrackPopupMenu(reinterpret_cast<HMENU>(0x4242), TPM_RETURNCMD, 0, 0, 0, host.m_frame, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
    // A menu without items returns at once.
    EXPECT_FALSE(TrackPopupMenu(empty, TPM_RETURNCMD, 0, 0, 0, host.m_frame, nullptr));
    EXPECT_FALSE(TrackPopupMenu(menu, 0, 0, 0, 0, reinterpret_cast<HWND>(0x4242), nullptr));
  });
  // The owner must be the calling thread's.
  SetLastError(0);
  EXPECT_FALSE(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, host.m_frame, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));
  // A second menu while one is tracked on the thread is refused.
  host.m_nested = true;
  // Opening the outer menu sets off the nested call from the handler; Esc then closes the outer
  // one, which answers 0.
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD, [] { Press({VK_ESCAPE}); }), 0u);
  host.m_nested = false;
  EXPECT_EQ(host.m_nestedResult, FALSE);
  EXPECT_EQ(host.m_nestedError, static_cast<DWORD>(ERROR_POPUP_ALREADY_ACTIVE));
  // WM_CANCELMODE to the menu ends it; so does the owner going.
  EXPECT_EQ(host.Track(menu, TPM_RETURNCMD,
                       [&] {
                         RECT r{};
                         ASSERT_TRUE(GetMenuItemRect(host.m_frame, menu, 0, &r));
                         // The point lies just inside the first item, so the window found there is
                         // the menu's own and not the frame.
                         SendMessageA(WindowFromPoint(POINT{r.left + 1, r.top + 1}), WM_CANCELMODE, 0, 0);
                       }),
            0u);
  DestroyMenu(empty);
  DestroyMenu(menu);
}

TEST(Menus, AltSpaceTracksTheSystemMenu) {
  MenuHost host;
  host.m_ui.Run([&] {
    HMENU system = GetSystemMenu(host.m_frame, FALSE);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GetSystemMenu(host.m_frame, FALSE), system);
    AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
    // Added last so that a single Up reaches it. The low four bits of a WM_SYSCOMMAND id belong to
    // the system, so an own id keeps them zero and survives the 0xFFF0 mask below.
    AppendMenuA(system, MF_STRING, 0x0010, "关于(&A)...");
    EXPECT_EQ(GetMenuItemID(system, 0), static_cast<UINT>(SC_CLOSE));
  });
  qx::PressKey(VK_SPACE, MOD_ALT);
  host.AwaitIdle();
  Press({VK_UP, VK_RETURN});
  // A task posted now would be read by the menu loop: wait for it to end.
  ASSERT_EQ(WaitForSingleObject(host.m_exited, kBound), WAIT_OBJECT_0);
  host.m_ui.Run([] {});  // back in the thread's own loop: the choice is posted
  host.m_ui.Run([] {});
  std::vector<WPARAM> system;
  for (const Event& e : host.m_tw.Log()) {
    if (e.message == WM_SYSCOMMAND) system.push_back(e.wParam & 0xFFF0);
  }
  // Alt+Space itself arrives first as SC_KEYMENU, which opens the menu; the chosen item follows as
  // a second WM_SYSCOMMAND.
  EXPECT_EQ(system, (std::vector<WPARAM>{SC_KEYMENU, 0x0010}));
  // TRUE puts the default system menu back, dropping the added items, and returns null instead of
  // a handle.
  host.m_ui.Run([&] { EXPECT_EQ(GetSystemMenu(host.m_frame, TRUE), nullptr); });
}

}  // namespace
