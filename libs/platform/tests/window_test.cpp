// Windows: classes, creation and destruction, state, focus, text, longs and
// painting.

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "libs/platform/tests/window_test_support.h"

namespace {

using qxtest::Event;
using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::Pump;
using qxtest::TestWindow;
using qxtest::UiThread;

// Tests the window calls directly and compares return values, last-error codes and logged messages
// with exact expectations. Windows mostly come from MakeWindow, whose procedure finds its
// TestWindow through the creation parameter and logs a message before the handler may answer it,
// so refused messages show up in the log as well. Windows of one test often share a TestWindow,
// which is why Clear is called between steps. Work on other threads goes through UiThread when a
// message loop is needed, and through a joined std::thread when one call is enough.
LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcA(h, m, w, l);
}

// RECT is a plain C struct without operator==, so EXPECT_EQ cannot compare two of them.
bool Same(const RECT& a, const RECT& b) {
  return EqualRect(&a, &b) != FALSE;
}

TEST(Windows, ClassRegistrationRules) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &PlainProc;
  wc.lpszClassName = "QxClassRules";
  ATOM atom = RegisterClassA(&wc);
  ASSERT_NE(atom, 0);
  // Last-error is cleared first, so that the code read below must come from the failing call.
  SetLastError(0);
  wc.lpszClassName = "qxclassRULES";  // names are case-insensitive
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  WNDCLASSEXA wcx{};
  // One byte short of the real size. The rest of the structure is valid, so only cbSize can be the
  // reason for the refusal.
  wcx.cbSize = sizeof wcx - 1;
  wcx.lpfnWndProc = &PlainProc;
  wcx.lpszClassName = "QxClassEx";
  EXPECT_EQ(RegisterClassExA(&wcx), 0);
  // A fresh name, so the refusal comes from the null procedure and not from a duplicate class.
  wc.lpszClassName = "QxNoProc";
  wc.lpfnWndProc = nullptr;
  EXPECT_EQ(RegisterClassA(&wc), 0);

  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, "QxNoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

  // A class can be named by its atom, which MAKEINTATOM passes in place of the name pointer.
  HWND byAtom = CreateWindowExA(0, MAKEINTATOM(atom), "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  char name[64];
  // The length leaves out the terminator, and the name comes back as first registered, not in the
  // case of the refused second attempt.
  EXPECT_EQ(GetClassNameA(byAtom, name, sizeof name), 12);
  EXPECT_STREQ(name, "QxClassRules");
  SetLastError(0);
  // A class stays registered while a window uses it. Once byAtom is destroyed the same call
  // succeeds, and repeating it fails because the name is gone.
  EXPECT_FALSE(UnregisterClassA("QxClassRules", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(byAtom);
  EXPECT_TRUE(UnregisterClassA("QxClassRules", nullptr));
  EXPECT_FALSE(UnregisterClassA("QxClassRules", nullptr));
}

TEST(Windows, CreationSendsItsMessagesInOrder) {
  TestWindow tw;
  HWND parent = MakeWindow(&tw, 0, nullptr, RECT{0, 0, 10, 10});
  // Parent and child share the log, so the parent's own creation messages are dropped before the
  // exact comparison.
  tw.Clear();
  HWND hwnd = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, parent, RECT{5, 6, 25, 36}, "child", 42);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(tw.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  const auto log = tw.Log();
  // The indexes rely on the order just checked. RECT{5, 6, 25, 36} has width 25 - 5 = 20 and
  // height 36 - 6 = 30, which WM_SIZE packs into the low and high words; WM_MOVE packs the
  // position 5, 6 likewise.
  EXPECT_EQ(log[2].lParam, MAKELPARAM(20, 30));
  EXPECT_EQ(log[3].lParam, MAKELPARAM(5, 6));
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_ID), 42);
  EXPECT_EQ(GetParent(hwnd), parent);
  EXPECT_TRUE(IsChild(parent, hwnd));
  EXPECT_FALSE(IsChild(hwnd, parent));
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE) & static_cast<LONG>(WS_CHILD | WS_VISIBLE),
            static_cast<LONG>(WS_CHILD | WS_VISIBLE));
  char text[16];
  EXPECT_EQ(GetWindowTextA(hwnd, text, sizeof text), 5);
  EXPECT_STREQ(text, "child");
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
  // The handle must fit in 32 bits, so it survives a trip through a 32-bit value.
  EXPECT_LE(reinterpret_cast<uintptr_t>(hwnd), 0xFFFFFFFFu);

  SetLastError(0);
  // A child needs a real parent: null is refused with its own error code, and a handle that names
  // no window is refused too.
  EXPECT_EQ(MakeWindow(&tw, WS_CHILD, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
  EXPECT_EQ(MakeWindow(&tw, WS_CHILD, reinterpret_cast<HWND>(0x4242)), nullptr);
  DestroyWindow(parent);
}

TEST(Windows, FailedCreationLeavesNoWindow) {
  struct Case {
    const char* name;
    UINT refuse;
    LRESULT answer;
    std::vector<UINT> expect;
  };
  // How far creation got decides what is undone. Refusing WM_NCCREATE ends with WM_NCDESTROY
  // alone, while -1 from WM_CREATE also brings WM_DESTROY, as the window had reached that stage.
  const Case cases[] = {
      {"WM_NCCREATE false", WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
      {"WM_CREATE -1", WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow tw;
    HWND made = nullptr;
    tw.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      // The creation call returns null here, so the handler is the one place where the test can
      // learn the handle it checks with IsWindow afterwards.
      made = h;
      if (m == c.refuse) return c.answer;
      return std::nullopt;
    };
    EXPECT_EQ(MakeWindow(&tw, 0, nullptr, RECT{}, "refused"), nullptr);
    EXPECT_EQ(tw.Messages(), c.expect);
    EXPECT_FALSE(IsWindow(made));
    EXPECT_EQ(FindWindowA(nullptr, "refused"), nullptr);
  }
}

TEST(Windows, DestroyWindowDestroysTheTreeChildrenBeforeTheirParents) {
  // The tree is root with children a and b, a1 below a, and a popup owned by root. All of them log
  // to one handler, so `order` holds the sequence across the windows.
  std::vector<std::pair<HWND, UINT>> order;
  std::vector<HWND> all;
  bool childrenAliveInParentsDestroy = false;
  TestWindow tw;
  tw.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_DESTROY || m == WM_NCDESTROY) order.emplace_back(h, m);
    // The message is tested first because `all` is still empty while root is being created; all[0]
    // is read only once a window is being destroyed.
    if (m == WM_DESTROY && h == all[0]) {
      // The first four entries are root, a, b and a1. The owned popup is last and left out, since
      // it is already gone when root gets WM_DESTROY.
      childrenAliveInParentsDestroy =
          std::all_of(all.begin(), all.begin() + 4, [](HWND w) { return IsWindow(w); });
    }
    return std::nullopt;
  };
  all.push_back(MakeWindow(&tw));
  HWND root = all[0];
  HWND a = MakeWindow(&tw, WS_CHILD, root);
  HWND b = MakeWindow(&tw, WS_CHILD, root);
  HWND a1 = MakeWindow(&tw, WS_CHILD, a);
  HWND owned = MakeWindow(&tw, WS_POPUP, a1);  // owned by root, the top-level window above a1
  all.insert(all.end(), {a, b, a1, owned});    // the root and its children first
  EXPECT_EQ(GetParent(owned), root);
  PostMessageA(a1, WM_USER, 0, 0);

  SetLastError(0);
  // Starts as TRUE, so the check passes only if the other thread's call really returned FALSE.
  BOOL fromOtherThread = TRUE;
  std::thread([&] { fromOtherThread = DestroyWindow(root); }).join();
  EXPECT_FALSE(fromOtherThread);

  ASSERT_TRUE(DestroyWindow(root));
  EXPECT_TRUE(childrenAliveInParentsDestroy);
  // Position of a message in `order`. One that never came yields order.size(), which the
  // comparisons below would take for a late arrival, hence the check of the total first: five
  // windows with two messages each make 10.
  auto at = [&](HWND h, UINT m) {
    return std::find(order.begin(), order.end(), std::make_pair(h, m)) - order.begin();
  };
  ASSERT_EQ(order.size(), 10u);
  // Owned windows go first, whole.
  EXPECT_LT(at(owned, WM_NCDESTROY), at(root, WM_DESTROY));
  // Destruction nests: WM_DESTROY goes from parent to child, WM_NCDESTROY from child to parent.
  // For a and a1 that means a's WM_DESTROY, a1's two messages, then a's WM_NCDESTROY.
  for (auto [child, parent] : {std::pair{a, root}, {b, root}, {a1, a}}) {
    EXPECT_LT(at(parent, WM_DESTROY), at(child, WM_DESTROY));
    EXPECT_LT(at(child, WM_NCDESTROY), at(parent, WM_NCDESTROY));
  }
  for (HWND h : all) EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(Pump(), 0);  // the post to a1 went with it
  EXPECT_FALSE(DestroyWindow(root));
}

TEST(Windows, AChildOfAnotherThreadIsDestroyedOnItsOwnThread) {
  TestWindow parentWindow, childWindow;
  HWND parent = MakeWindow(&parentWindow);
  HWND child = nullptr;
  // The constructor returns after the setup has run, so `child` is set by then. The thread keeps
  // pumping messages, which lets it take part when the parent is destroyed from here.
  UiThread ui([&] { child = MakeWindow(&childWindow, WS_CHILD, parent); });
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  ASSERT_EQ(childWindow.Count(WM_NCDESTROY), 1);
  for (const Event& e : childWindow.Log()) EXPECT_EQ(e.thread, ui.id());
}

TEST(Windows, CloseAndSysCommandCloseDestroyByDefault) {
  TestWindow tw;
  HWND a = MakeWindow(&tw);
  HWND b = MakeWindow(&tw);
  // Sent to a window of the same thread, so the procedure runs inside the call and the window is
  // gone on return. The posted message below needs Pump.
  SendMessageA(a, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(a));
  PostMessageA(b, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_FALSE(IsWindow(b));
  // One WM_CLOSE was sent to a; the other reached b through the default handling of SC_CLOSE.
  EXPECT_EQ(tw.Count(WM_CLOSE), 2);
}

TEST(Windows, FindWindowByNameAndClass) {
  TestWindow tw;
  HWND sync = CreateWindowExA(0, qxtest::TestClass(), "synchronizeWnd", 0x80, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, &tw);
  HWND child = MakeWindow(&tw, WS_CHILD, sync, RECT{}, "childName");
  // Two GBK characters whose trail bytes are 'A' and 'a'.
  HWND gbk = MakeWindow(&tw, 0, nullptr, RECT{}, "\x81\x41");
  EXPECT_EQ(FindWindowA(nullptr, "synchronizeWnd"), sync);
  // Class and window names both match without regard to case.
  EXPECT_EQ(FindWindowA("qxtestwindow", "SYNCHRONIZEWND"), sync);
  // The search covers top-level windows, so a child is not found by its name.
  EXPECT_EQ(FindWindowA(nullptr, "childName"), nullptr);
  EXPECT_EQ(FindWindowA("NoSuchClass", "synchronizeWnd"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "\x81\x41"), gbk);
  // Case folding has to go by character, not by byte. Folding the trail byte 0x41 to 0x61 would
  // turn one character into another and wrongly find gbk.
  EXPECT_EQ(FindWindowA(nullptr, "\x81\x61"), nullptr);
  EXPECT_FALSE(IsWindowVisible(sync));
  // The newest matching window comes first.
  HWND second = MakeWindow(&tw, 0, nullptr, RECT{}, "synchronizeWnd");
  EXPECT_EQ(FindWindowA(nullptr, "synchronizeWnd"), second);
  DestroyWindow(second);
  DestroyWindow(sync);
  EXPECT_EQ(FindWindowA(nullptr, "synchronizeWnd"), nullptr);
  EXPECT_FALSE(IsWindow(child));
  DestroyWindow(gbk);
}

TEST(Windows, PositionsAndSizes) {
  TestWindow tw;
  HWND top = MakeWindow(&tw, 0, nullptr, RECT{100, 200, 400, 500});
  HWND child = MakeWindow(&tw, WS_CHILD, top, RECT{10, 20, 60, 80});
  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  // Window rectangles are in screen coordinates: the child's 10, 20 is added to the parent's 100,
  // 200, giving 110, 220, and its size of 50 by 60 gives 160, 280.
  EXPECT_TRUE(Same(r, RECT{110, 220, 160, 280}));
  ASSERT_TRUE(GetClientRect(child, &r));
  EXPECT_TRUE(Same(r, RECT{0, 0, 50, 60}));

  struct Case {
    const char* name;
    int x, y, cx, cy;
    UINT flags;
    RECT expect;  // in the parent's client area
    std::vector<UINT> messages;
  };
  // The cases run in order on one window, each starting from the rectangle the last one left.
  // "move only" keeps 30 by 40, so its right edge is 5 + 30 = 35; "size only" keeps 5, 5 and ends
  // at 5 + 7 = 12. A width of -5 counts as 0, so left and right are both 5. WM_SIZE and WM_MOVE
  // come only for what really changed.
  const Case cases[] = {
      {"move and size",
       1,
       2,
       30,
       40,
       SWP_NOZORDER,
       {1, 2, 31, 42},
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}},
      {"same place", 1, 2, 30, 40, SWP_NOZORDER, {1, 2, 31, 42}, {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}},
      {"move only",
       5,
       5,
       0,
       0,
       SWP_NOSIZE | SWP_NOZORDER,
       {5, 5, 35, 45},
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE}},
      {"size only",
       0,
       0,
       7,
       8,
       SWP_NOMOVE | SWP_NOZORDER,
       {5, 5, 12, 13},
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE}},
      {"negative size",
       0,
       0,
       -5,
       3,
       SWP_NOMOVE,
       {5, 5, 5, 8},
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw.Clear();
    ASSERT_TRUE(SetWindowPos(child, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
    EXPECT_EQ(tw.Messages(), c.messages);
    GetWindowRect(child, &r);
    // Takes off the parent's screen origin, which turns the result into the parent coordinates
    // used in `expect`.
    OffsetRect(&r, -100, -200);
    EXPECT_TRUE(Same(r, c.expect));
  }
  tw.Clear();
  ASSERT_TRUE(MoveWindow(child, 0, 0, 20, 10, TRUE));
  const auto log = tw.Log();
  // Guards the index below; a shorter log ends the test here instead of reading past the end.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2].message, static_cast<UINT>(WM_SIZE));
  EXPECT_EQ(log[2].lParam, MAKELPARAM(20, 10));
  EXPECT_FALSE(GetWindowRect(reinterpret_cast<HWND>(0x4242), &r));
  DestroyWindow(top);
}

TEST(Windows, VisibilityFollowsTheParents) {
  TestWindow tw;
  HWND top = MakeWindow(&tw);
  HWND child = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, top);
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  tw.Clear();
  // The result tells whether the window was visible before, not whether the call worked, so the
  // first call gives FALSE and the second TRUE.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(ShowWindow(top, SW_SHOWNORMAL));  // already visible: no message
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(tw.Messages(WM_SHOWWINDOW, WM_SHOWWINDOW).size(), 1u);
  EXPECT_TRUE(ShowWindow(child, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_TRUE(IsWindowVisible(top));
  DestroyWindow(top);
}

TEST(Windows, FocusAndEnabledState) {
  TestWindow tw;
  HWND top = MakeWindow(&tw);
  HWND a = MakeWindow(&tw, WS_CHILD, top);
  HWND b = MakeWindow(&tw, WS_CHILD, top);
  // SetFocus returns the window that had the focus before, and this thread had none yet.
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(GetFocus(), a);
  tw.Clear();
  EXPECT_EQ(SetFocus(b), a);
  auto log = tw.Log();
  ASSERT_EQ(log.size(), 2u);
  // The loser is told first. wParam names the other window of the pair: the gainer in
  // WM_KILLFOCUS, the loser in WM_SETFOCUS.
  EXPECT_EQ(log[0].hwnd, a);
  EXPECT_EQ(log[0].message, static_cast<UINT>(WM_KILLFOCUS));
  EXPECT_EQ(log[0].wParam, reinterpret_cast<WPARAM>(b));
  EXPECT_EQ(log[1].hwnd, b);
  EXPECT_EQ(log[1].message, static_cast<UINT>(WM_SETFOCUS));
  EXPECT_EQ(log[1].wParam, reinterpret_cast<WPARAM>(a));

  // Disabling the parent of the focus takes the focus away.
  tw.Clear();
  // Returns whether the window was disabled before, so FALSE means it had been enabled.
  EXPECT_FALSE(EnableWindow(top, FALSE));
  EXPECT_TRUE(EnableWindow(top, FALSE));  // was disabled already
  EXPECT_FALSE(IsWindowEnabled(top));
  EXPECT_EQ(GetFocus(), nullptr);
  // The focus goes before WM_ENABLE is sent, and the second, redundant call adds nothing to the
  // log.
  EXPECT_EQ(tw.Messages(), (std::vector<UINT>{WM_KILLFOCUS, WM_ENABLE}));
  EXPECT_EQ(SetFocus(a), nullptr);  // a disabled parent: refused
  EXPECT_EQ(GetFocus(), nullptr);
  EnableWindow(top, TRUE);
  EXPECT_TRUE(IsWindowEnabled(top));

  // Focus is per thread: another thread cannot take a window of this one.
  HWND seen = reinterpret_cast<HWND>(1);
  std::thread([&] {
    SetFocus(a);
    seen = GetFocus();
  }).join();
  EXPECT_EQ(seen, nullptr);

  SetFocus(a);
  DestroyWindow(a);
  EXPECT_EQ(GetFocus(), nullptr);
  DestroyWindow(top);
}

TEST(Windows, TextAcrossThreads) {
  TestWindow tw;
  HWND hwnd = nullptr;
  UiThread ui([&] { hwnd = MakeWindow(&tw, 0, nullptr, RECT{}, "行情窗口"); });
  char buffer[64];
  // The literal has to be compiled as GBK for this to hold: four characters make 8 bytes, where
  // UTF-8 would make 12.
  EXPECT_EQ(GetWindowTextLengthA(hwnd), 8);  // GBK: two bytes a character
  EXPECT_EQ(GetWindowTextA(hwnd, buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "行情窗口");
  EXPECT_TRUE(SetWindowTextA(hwnd, "abcdef"));
  // The buffer size counts the terminator, so a size of 4 leaves room for three characters.
  EXPECT_EQ(GetWindowTextA(hwnd, buffer, 4), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_TRUE(SetWindowTextA(hwnd, nullptr));
  EXPECT_EQ(GetWindowTextA(hwnd, buffer, sizeof buffer), 0);
  // The main thread made the calls, yet whatever reached the procedure must have run on the
  // window's own thread.
  for (const Event& e : tw.Log()) EXPECT_EQ(e.thread, ui.id());
  // A window can be destroyed only by the thread that owns it, so the work is handed over.
  ui.Run([&] { DestroyWindow(hwnd); });
  EXPECT_EQ(GetWindowTextA(hwnd, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(Windows, WindowLongs) {
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  // User data holds the creation parameter (set by the procedure).
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&tw));

  // Extra bytes of the class (16).
  EXPECT_EQ(SetWindowLongPtrA(hwnd, 8, 0x1122334455667788), 0);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 8), 0x1122334455667788);
  // The upper half of the value lies at offset 12, as the low bytes are stored first.
  EXPECT_EQ(GetWindowLongA(hwnd, 12), 0x11223344);
  SetLastError(0);
  // 9 + 8 = 17 would run one byte past the 16 extra bytes.
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongA(hwnd, GWLP_WNDPROC), 0);  // a pointer does not fit
  EXPECT_EQ(GetWindowLongPtrA(hwnd, -100), 0);

  // Subclassing: the new procedure chains to the old one.
  static WNDPROC previous = nullptr;
  WNDPROC sub = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 9) return 99;
    return CallWindowProcA(previous, h, m, w, l);
  };
  previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
  EXPECT_EQ(previous, &qxtest::TestProc);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER + 9, 0, 0), 99);
  tw.Clear();
  // The new procedure does not answer this message, so finding it in the log shows that the chain
  // reached TestProc.
  SendMessageA(hwnd, WM_USER + 1, 0, 0);
  EXPECT_EQ(tw.Count(WM_USER + 1), 1);
  DestroyWindow(hwnd);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0);
}

TEST(Windows, HandlesAreNotReused) {
  TestWindow tw;
  HWND first = MakeWindow(&tw);
  DestroyWindow(first);
  HWND second = MakeWindow(&tw);
  // A stale handle must stay invalid and not come to name a newer window.
  EXPECT_NE(first, second);
  EXPECT_FALSE(IsWindow(first));
  DestroyWindow(second);
}

TEST(Windows, PaintIsCoalescedAndOnlyForVisibleWindows) {
  TestWindow tw;
  PAINTSTRUCT seen{};
  tw.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    // BeginPaint validates the update area. Without it the area would stay invalid and Pump would
    // go on receiving WM_PAINT.
    BeginPaint(h, &seen);
    EndPaint(h, &seen);
    return 0;
  };
  HWND hwnd = MakeWindow(&tw, 0, nullptr, RECT{0, 0, 100, 100});
  InvalidateRect(hwnd, nullptr, FALSE);
  EXPECT_EQ(Pump(), 0);  // hidden: no paint yet
  RECT r;
  // The invalid area is kept while the window is hidden, so showing the window is enough to bring
  // the paint.
  EXPECT_TRUE(GetUpdateRect(hwnd, &r, FALSE));
  ShowWindow(hwnd, SW_SHOW);
  Pump();
  EXPECT_EQ(tw.Count(WM_PAINT), 1);
  EXPECT_FALSE(GetUpdateRect(hwnd, &r, FALSE));

  // The union runs from 10, 10 to 70, 200, and the client area cuts the bottom to 100. Only the
  // second call asks for erasing, and that request holds for the merged paint.
  RECT one{10, 10, 20, 20}, two{50, 60, 70, 200};
  InvalidateRect(hwnd, &one, FALSE);
  InvalidateRect(hwnd, &two, TRUE);
  PostMessageA(hwnd, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));  // posted messages first
  DispatchMessageA(&msg);
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(tw.Count(WM_PAINT), 2);
  EXPECT_TRUE(Same(seen.rcPaint, RECT{10, 10, 70, 100}));  // union, clipped to the client area
  EXPECT_TRUE(seen.fErase);

  // UpdateWindow paints at once; nothing is queued afterwards.
  InvalidateRect(hwnd, &one, FALSE);
  // The paint goes straight to the procedure, without a message loop, so the count rises before
  // Pump is called.
  EXPECT_TRUE(UpdateWindow(hwnd));
  EXPECT_EQ(tw.Count(WM_PAINT), 3);
  EXPECT_EQ(Pump(), 0);
  // ValidateRect of the whole invalid area ends the paint too.
  InvalidateRect(hwnd, &one, FALSE);
  ValidateRect(hwnd, nullptr);
  EXPECT_EQ(Pump(), 0);
  DestroyWindow(hwnd);
}

}  // namespace
