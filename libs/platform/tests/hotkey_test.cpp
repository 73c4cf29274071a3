// Hot keys and the global atom table.

#include "libs/platform/hotkey.h"

#include "libs/platform/atom.h"
#include "libs/platform/input.h"
#include "libs/platform/tests/window_test_support.h"

namespace {

using qxtest::Event;
using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::TestWindow;
using qxtest::UiThread;

// Registers hot keys on one thread, presses them from another and checks who is told: the
// registering window or thread gets WM_HOTKEY, while the focused frame must not see the key-down.
// Events signal when a hot key has arrived or a registration is done, and PumpInput empties the
// test thread's queue before the frame's log is read. The hot-key tests also follow who may
// register or remove a combination and when it becomes free. The atom test runs an ordered series
// of calls against the global table, checking reference counts, reuse of values and refusals.
void PumpInput() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Copies the events of one message in arrival order, so a test can count them or look into their
// fields.
std::vector<Event> Only(const TestWindow& tw, UINT message) {
  std::vector<Event> out;
  for (const Event& e : tw.Log()) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

TEST(HotKeys, AnotherThreadsPressArrivesAsWmHotKeyInsteadOfTheKey) {
  // The hidden receiving window lives on a UI thread; the focus is on a
  // frame of this thread; the keys are pressed on a third thread.
  TestWindow receiver, frameLog;
  HWND hidden = nullptr;
  // Auto-reset: a successful wait uses up the signal, so the second wait further down needs a new
  // WM_HOTKEY.
  HANDLE arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Runs on the UI thread; it only signals and supplies no result of its own.
  receiver.handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_HOTKEY) SetEvent(arrived);
    return std::nullopt;
  };
  // The registrations are made on the UI thread because a window's hot keys can be registered only
  // by the thread that owns it.
  UiThread ui([&] {
    hidden = MakeWindow(&receiver);
    EXPECT_TRUE(RegisterHotKey(hidden, 7, MOD_CONTROL | MOD_ALT, 'H'));
    EXPECT_TRUE(RegisterHotKey(hidden, 8, MOD_SHIFT | MOD_NOREPEAT, VK_F4));
  });
  HWND frame = MakeWindow(&frameLog, WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 50, 50});
  PumpInput();
  // Drops the messages of creation and activation, so that the key counts below start from zero.
  frameLog.Clear();

  std::thread([] { qx::PressKey('H', MOD_CONTROL | MOD_ALT); }).join();
  ASSERT_EQ(WaitForSingleObject(arrived, kBound), WAIT_OBJECT_0);
  auto hot = Only(receiver, WM_HOTKEY);
  ASSERT_EQ(hot.size(), 1u);
  EXPECT_EQ(hot[0].hwnd, hidden);
  EXPECT_EQ(hot[0].thread, ui.id());
  EXPECT_EQ(hot[0].wParam, 7u);
  // The low word holds the modifiers and the high word the key: MOD_ALT (1) and MOD_CONTROL (2)
  // with 'H' (0x48) give 0x00480003.
  EXPECT_EQ(hot[0].lParam, MAKELPARAM(MOD_CONTROL | MOD_ALT, 'H'));
  PumpInput();
  // The frame got the modifiers and the key-up, never the key-down.
  for (const Event& e : Only(frameLog, WM_KEYDOWN)) EXPECT_NE(e.wParam, static_cast<WPARAM>('H'));
  // The releases of Ctrl, Alt and H: only the press of H was taken away.
  EXPECT_EQ(Only(frameLog, WM_KEYUP).size(), 3u);

  // Other modifiers are another combination: the key goes to the focus.
  frameLog.Clear();
  qx::PressKey('H', MOD_CONTROL);
  PumpInput();
  // Ctrl and H: without Alt the press matches no registration.
  EXPECT_EQ(Only(frameLog, WM_KEYDOWN).size(), 2u);

  // MOD_NOREPEAT: a held key's repeats are swallowed without WM_HOTKEY.
  receiver.Clear();
  frameLog.Clear();
  qx::InjectKey(VK_SHIFT, true);
  // The second press without a release between them is what a held key's repeat looks like.
  qx::InjectKey(VK_F4, true);
  qx::InjectKey(VK_F4, true);
  qx::InjectKey(VK_F4, false);
  qx::InjectKey(VK_SHIFT, false);
  ASSERT_EQ(WaitForSingleObject(arrived, kBound), WAIT_OBJECT_0);
  // The empty call gives the UI thread its turn before the count, so that a second WM_HOTKEY would
  // not be missed.
  ui.Run([] {});
  PumpInput();
  EXPECT_EQ(Only(receiver, WM_HOTKEY).size(), 1u);
  for (const Event& e : Only(frameLog, WM_KEYDOWN)) EXPECT_EQ(e.wParam, static_cast<WPARAM>(VK_SHIFT));

  // A combination belongs to one registration, whichever thread asks.
  SetLastError(0);
  EXPECT_FALSE(RegisterHotKey(frame, 1, MOD_CONTROL | MOD_ALT, 'H'));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  // Neither the order of the modifiers nor MOD_NOREPEAT makes it another combination.
  EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_ALT | MOD_CONTROL | MOD_NOREPEAT, 'H'));
  // Only the window's own thread registers for it or removes its keys.
  SetLastError(0);
  EXPECT_FALSE(RegisterHotKey(hidden, 9, MOD_ALT, 'J'));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));
  // Refused from this thread, and the registration survives: the UI thread can still remove it
  // below.
  EXPECT_FALSE(UnregisterHotKey(hidden, 7));

  // Unregistered, the key reaches the focus again; a second removal fails.
  ui.Run([&] {
    EXPECT_TRUE(UnregisterHotKey(hidden, 7));
    SetLastError(0);
    EXPECT_FALSE(UnregisterHotKey(hidden, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));
  });
  frameLog.Clear();
  qx::PressKey('H', MOD_CONTROL | MOD_ALT);
  PumpInput();
  bool sawH = false;
  for (const Event& e : frameLog.Log()) {
    // Either message counts, since a key pressed with Alt held can arrive as a system key.
    if ((e.message == WM_SYSKEYDOWN || e.message == WM_KEYDOWN) && e.wParam == 'H') sawH = true;
  }
  EXPECT_TRUE(sawH);

  // Destroying the window frees its hot keys for others.
  ui.Run([&] { DestroyWindow(hidden); });
  // Shift+F4 was never unregistered, so this succeeds only because the window's end released it.
  // The id 8 is the same by choice; the combination is what has to be free.
  EXPECT_TRUE(RegisterHotKey(frame, 8, MOD_SHIFT, VK_F4));
  EXPECT_TRUE(UnregisterHotKey(frame, 8));
  CloseHandle(arrived);
  DestroyWindow(frame);
}

TEST(HotKeys, ThreadHotKeysPostToTheThreadAndGoWithIt) {
  std::atomic<int> seen{0};
  HANDLE arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  TestWindow frameLog;
  HWND frame = MakeWindow(&frameLog, WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 50, 50});
  std::thread owner([&] {
    // Without a window the WM_HOTKEY goes to the thread's own queue with a null hwnd, which the
    // loop below checks for.
    EXPECT_TRUE(RegisterHotKey(nullptr, 3, MOD_WIN, 'E'));
    // Tells the test that the registration is in place; a key pressed earlier would not be caught.
    SetEvent(arrived);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == WM_HOTKEY && msg.wParam == 3) {
        ++seen;
        // Makes the next GetMessageA return 0, which ends the loop and with it the thread.
        PostQuitMessage(0);
      }
    }
  });
  ASSERT_EQ(WaitForSingleObject(arrived, kBound), WAIT_OBJECT_0);
  qx::PressKey('E', MOD_WIN);
  // Ends only when the hot key has reached the thread, so the count can be read without another
  // wait.
  owner.join();
  EXPECT_EQ(seen.load(), 1);
  // The thread ended: the combination is free.
  EXPECT_TRUE(RegisterHotKey(frame, 3, MOD_WIN, 'E'));
  EXPECT_TRUE(UnregisterHotKey(frame, 3));
  SetLastError(0);
  EXPECT_FALSE(RegisterHotKey(frame, 3, 0x100, 'E'));  // not a modifier
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A handle that names no window is refused.
  EXPECT_FALSE(RegisterHotKey(reinterpret_cast<HWND>(0x4242), 3, 0, 'E'));
  PumpInput();
  CloseHandle(arrived);
  DestroyWindow(frame);
}

TEST(Atoms, ReferenceCountedNamesFromC000) {
  // The steps depend on each other and must run in this order: each one starts from the reference
  // counts the earlier ones left.
  struct Step {
    const char* what;
    std::function<ATOM()> call;
    ATOM expect;
  };
  const ATOM first = GlobalAddAtomA("QxAtomOne");
  // Named atoms start at 0xC000 (49152); smaller values are integer atoms, which is why "#123"
  // gives 123 and "#49152" is refused.
  ASSERT_GE(first, 0xC000);
  // The count of the first name goes 1, 2 with the second add, then 1 and 0 with the two deletes.
  // GlobalDeleteAtom returns 0 for success and the atom itself for failure, so a third delete
  // returns it.
  const Step steps[] = {
      {"the same name without case", [] { return GlobalAddAtomA("qxatomONE"); }, first},
      {"found", [] { return GlobalFindAtomA("QXATOMONE"); }, first},
      {"first delete leaves one reference", [&] { return GlobalDeleteAtom(first); }, 0},
      {"still found", [] { return GlobalFindAtomA("QxAtomOne"); }, first},
      {"second delete removes it", [&] { return GlobalDeleteAtom(first); }, 0},
      {"gone", [] { return GlobalFindAtomA("QxAtomOne"); }, 0},
      {"deleting it again fails with the atom", [&] { return GlobalDeleteAtom(first); }, first},
      {"the lowest free value is used again", [] { return GlobalAddAtomA("QxAtomTwo"); }, first},
      {"an integer atom is its value", [] { return GlobalAddAtomA("#123"); }, 123},
      {"MAKEINTATOM", [] { return GlobalAddAtomA(MAKEINTATOM(77)); }, 77},
      {"deleting an integer atom succeeds", [] { return GlobalDeleteAtom(123); }, 0},
      {"#0 is refused", [] { return GlobalAddAtomA("#0"); }, 0},
      {"#49152 is refused", [] { return GlobalAddAtomA("#49152"); }, 0},
      {"an empty name is refused", [] { return GlobalAddAtomA(""); }, 0},
      {"NULL is refused", [] { return GlobalAddAtomA(nullptr); }, 0},
      {"256 bytes are refused", [] { return GlobalAddAtomA(std::string(256, 'x').c_str()); }, 0},
  };
  for (const Step& s : steps) EXPECT_EQ(s.call(), s.expect) << s.what;
  // GBK names: the trail byte of a character is not folded as a letter.
  const ATOM upper = GlobalAddAtomA("\x81\x41");
  const ATOM lower = GlobalAddAtomA("\x81\x61");
  EXPECT_NE(upper, lower);
  char name[16];
  // The value in first now belongs to "QxAtomTwo", which took it over after the first name was
  // gone.
  EXPECT_EQ(GlobalGetAtomNameA(first, name, sizeof name), 9u);
  EXPECT_STREQ(name, "QxAtomTwo");
  // A buffer of 4 takes three characters and the terminator; the returned length leaves out the
  // terminator.
  EXPECT_EQ(GlobalGetAtomNameA(first, name, 4), 3u);
  EXPECT_STREQ(name, "QxA");
  // Integer atoms have no table entry to look up: the name is made from the value, even after the
  // delete above.
  EXPECT_EQ(GlobalGetAtomNameA(123, name, sizeof name), 4u);
  EXPECT_STREQ(name, "#123");
  EXPECT_EQ(GlobalGetAtomNameA(0xFFF0, name, sizeof name), 0u);
  for (ATOM a : {first, upper, lower}) EXPECT_EQ(GlobalDeleteAtom(a), 0);
  // Names the hot-key service registers its keys under.
  const ATOM one = GlobalAddAtomA("1");
  const ATOM six = GlobalAddAtomA("6");
  EXPECT_NE(one, six);
  EXPECT_EQ(GlobalAddAtomA("1"), one);
  // "1" was added twice and needs two deletes, which leaves the table as the test found it.
  for (ATOM a : {one, one, six}) EXPECT_EQ(GlobalDeleteAtom(a), 0);
}

}  // namespace
