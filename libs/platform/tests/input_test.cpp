// Keyboard and mouse input: injection through the queue, the Win32 key
// message bits, key state, characters, mouse routing and coordinates,
// double clicks on the injected clock, capture, activation and focus.

#include "libs/platform/input.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "libs/platform/hotkey.h"
#include "libs/platform/tests/window_test_support.h"

namespace {

using qxtest::Event;
using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::ManualClock;
using qxtest::TestWindow;
using qxtest::UiThread;

// Reads and dispatches everything queued for the calling thread, with
// TranslateMessage, as a message loop does.
void PumpInput() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

std::vector<Event> Only(const TestWindow& tw, std::initializer_list<UINT> messages) {
  std::vector<Event> out;
  for (const Event& e : tw.Log()) {
    if (std::find(messages.begin(), messages.end(), e.message) != messages.end()) out.push_back(e);
  }
  return out;
}

const char* DoubleClickClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &qxtest::TestProc;
    wc.lpszClassName = "QxTestDoubleClick";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return "QxTestDoubleClick";
}

// A visible top-level window on the calling thread, active and in the
// foreground, so that injected keys come to this thread.
HWND MakeFrame(TestWindow* tw, RECT rect = RECT{100, 100, 500, 400}) {
  HWND frame = MakeWindow(tw, WS_POPUP | WS_VISIBLE, nullptr, rect);
  EXPECT_EQ(GetForegroundWindow(), frame);
  return frame;
}

TEST(Input, KeyMessagesCarryTheWin32Bits) {
  TestWindow tw;
  HWND frame = MakeFrame(&tw);
  HWND edit = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{0, 0, 50, 20});
  SetFocus(edit);
  PumpInput();
  tw.Clear();

  qx::InjectKey('A', true);
  qx::InjectKey('A', true);  // held: a repeat
  qx::InjectKey('A', false);
  qx::InjectKey(VK_LEFT, true);
  qx::InjectKey(VK_LEFT, false);
  qx::InjectKey(VK_MENU, true);
  qx::InjectKey('F', true);
  qx::InjectKey('F', false);
  qx::InjectKey(VK_MENU, false);
  qx::InjectKey(VK_F10, true);
  qx::InjectKey(VK_F10, false);
  PumpInput();

  struct Expect {
    UINT message;
    WPARAM key;
    DWORD bits;
  };
  const Expect expected[] = {
      {WM_KEYDOWN, 'A', 0x001E0001u},         // scan 0x1E
      {WM_CHAR, 'a', 0x001E0001u},            // the key-down's bits
      {WM_KEYDOWN, 'A', 0x401E0001u},         // previous state down
      {WM_CHAR, 'a', 0x401E0001u},            //
      {WM_KEYUP, 'A', 0xC01E0001u},           // previous down, transition
      {WM_KEYDOWN, VK_LEFT, 0x014B0001u},     // extended
      {WM_KEYUP, VK_LEFT, 0xC14B0001u},       //
      {WM_SYSKEYDOWN, VK_MENU, 0x20380001u},  // Alt: system key, context bit
      {WM_SYSKEYDOWN, 'F', 0x20210001u},      //
      {WM_SYSCHAR, 'f', 0x20210001u},         //
      {WM_SYSKEYUP, 'F', 0xE0210001u},        //
      {WM_SYSKEYUP, VK_MENU, 0xE0380001u},    //
      {WM_SYSKEYDOWN, VK_F10, 0x00440001u},   // F10 alone: no context bit
      {WM_SYSKEYUP, VK_F10, 0xC0440001u},     //
  };
  const auto got = Only(tw, {WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSCHAR});
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].hwnd, edit);
    EXPECT_EQ(got[i].message, expected[i].message);
    EXPECT_EQ(got[i].wParam, expected[i].key);
    EXPECT_EQ(static_cast<DWORD>(got[i].lParam), expected[i].bits);
  }

  // Without a focus window the active window gets the keys as system keys.
  SetFocus(nullptr);
  tw.Clear();
  qx::PressKey('B');
  PumpInput();
  const auto sys = Only(tw, {WM_KEYDOWN, WM_SYSKEYDOWN, WM_SYSKEYUP});
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0].hwnd, frame);
  EXPECT_EQ(sys[0].message, static_cast<UINT>(WM_SYSKEYDOWN));
  EXPECT_EQ(sys[0].lParam & (1L << 29), 0);
  EXPECT_EQ(sys[1].message, static_cast<UINT>(WM_SYSKEYUP));
  DestroyWindow(frame);
}

TEST(Input, KeyStateFollowsTheMessagesReadAndAsyncStateTheInjection) {
  TestWindow tw;
  std::vector<SHORT> shiftDuringKey;
  tw.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_KEYDOWN && w == 'X') shiftDuringKey.push_back(GetKeyState(VK_SHIFT));
    return std::nullopt;
  };
  HWND frame = MakeFrame(&tw);
  SetFocus(frame);
  PumpInput();

  qx::InjectKey(VK_SHIFT, true);
  qx::InjectKey('X', true);
  // Injected but not read yet: only the asynchronous state knows.
  EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  PumpInput();
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_NE(GetKeyState(VK_LSHIFT) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_RSHIFT) & 0x8000, 0);
  qx::InjectKey('X', false);
  qx::InjectKey(VK_SHIFT, false);
  PumpInput();
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
  ASSERT_EQ(shiftDuringKey.size(), 1u);
  EXPECT_NE(shiftDuringKey[0] & 0x8000, 0);

  // Caps Lock toggles on each press.
  const SHORT before = GetKeyState(VK_CAPITAL) & 1;
  qx::PressKey(VK_CAPITAL);
  PumpInput();
  EXPECT_NE(GetKeyState(VK_CAPITAL) & 1, before);
  qx::PressKey(VK_CAPITAL);
  PumpInput();
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, before);

  // Another thread has read nothing: its state is all up.
  SHORT other = -1;
  std::thread([&] { other = GetKeyState(VK_SHIFT); }).join();
  EXPECT_EQ(other, 0);
  DestroyWindow(frame);
}

TEST(Input, TranslateMessageTypesWithTheShiftState) {
  TestWindow tw;
  HWND frame = MakeFrame(&tw);
  SetFocus(frame);
  PumpInput();
  struct Case {
    const char* name;
    std::function<void()> type;
    std::string chars;
  };
  const Case cases[] = {
      {"text with shifted keys", [] { qx::TypeText("aB3!~{"); }, "aB3!~{"},
      {"caps lock",
       [] {
         qx::PressKey(VK_CAPITAL);
         qx::PressKey('Q');
         qx::PressKey('Q', MOD_SHIFT);
         qx::PressKey(VK_CAPITAL);
       },
       "Qq"},
      {"control letters", [] { qx::PressKey('C', MOD_CONTROL); }, "\x03"},
      {"enter, tab, backspace",
       [] {
         qx::PressKey(VK_RETURN);
         qx::PressKey(VK_TAB);
         qx::PressKey(VK_BACK);
       },
       "\r\t\b"},
      {"keys without a character",
       [] {
         qx::PressKey(VK_F5);
         qx::PressKey(VK_LEFT);
         qx::PressKey('V', MOD_CONTROL | MOD_ALT);
       },
       ""},
      // Characters outside the layout come as GBK bytes, lead byte first.
      {"GBK through VK_PACKET", [] { qx::TypeText("中·"); }, "中·"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw.Clear();
    c.type();
    PumpInput();
    std::string got;
    for (const Event& e : Only(tw, {WM_CHAR})) got += static_cast<char>(e.wParam);
    EXPECT_EQ(got, c.chars);
  }
  DestroyWindow(frame);
}

TEST(Input, MouseGoesToTheWindowUnderTheCursorInClientCoordinates) {
  TestWindow tw;
  HWND frame = MakeFrame(&tw, RECT{100, 100, 500, 400});
  HWND panel = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{10, 20, 210, 220});
  HWND button = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, panel, RECT{5, 5, 45, 25});
  HWND hidden = MakeWindow(&tw, WS_CHILD, panel, RECT{50, 50, 90, 90});
  HWND off = MakeWindow(&tw, WS_CHILD | WS_VISIBLE | WS_DISABLED, panel, RECT{100, 100, 140, 140});
  PumpInput();
  struct Case {
    const char* name;
    POINT screen;
    HWND expect;
    POINT client;
  };
  const Case cases[] = {
      {"a child of a child", {100 + 10 + 5 + 3, 100 + 20 + 5 + 4}, button, {3, 4}},
      {"its parent around it", {100 + 10 + 60, 100 + 20 + 4}, panel, {60, 4}},
      {"a hidden child is passed over", {100 + 10 + 60, 100 + 20 + 60}, panel, {60, 60}},
      {"a disabled child gives the mouse to its parent", {100 + 10 + 110, 100 + 20 + 110}, panel, {110, 110}},
      {"the frame", {100 + 300, 100 + 250}, frame, {300, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowFromPoint(c.screen), c.expect);
    tw.Clear();
    qx::MoveMouse(c.screen.x, c.screen.y);
    qx::MouseButton(VK_LBUTTON, true);
    qx::MouseButton(VK_LBUTTON, false);
    PumpInput();
    const auto got = Only(tw, {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP});
    ASSERT_EQ(got.size(), 3u);
    const UINT order[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP};
    const WPARAM flags[] = {0, MK_LBUTTON, 0};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i].message, order[i]);
      EXPECT_EQ(got[i].hwnd, c.expect);
      EXPECT_EQ(got[i].wParam, flags[i]);
      EXPECT_EQ(GET_X_LPARAM(got[i].lParam), c.client.x);
      EXPECT_EQ(GET_Y_LPARAM(got[i].lParam), c.client.y);
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, c.screen.x);
    EXPECT_EQ(cursor.y, c.screen.y);
  }
  (void)hidden;
  (void)off;

  // The cursor stays on the screen.
  qx::MoveMouse(-50, 5000);
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 0);
  EXPECT_EQ(cursor.y, GetSystemMetrics(SM_CYSCREEN) - 1);
  PumpInput();
  DestroyWindow(frame);
}

TEST(Input, SetCursorComesFirstAndAsksTheParents) {
  TestWindow tw;
  HWND frame = MakeFrame(&tw);
  HWND child = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{0, 0, 100, 100});
  PumpInput();
  tw.Clear();
  qx::MoveMouse(110, 110);
  PumpInput();
  const auto got = Only(tw, {WM_SETCURSOR, WM_MOUSEMOVE});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].hwnd, child);
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_SETCURSOR));
  EXPECT_EQ(got[1].hwnd, frame);  // the child's DefWindowProc asks its parent
  EXPECT_EQ(got[1].wParam, reinterpret_cast<WPARAM>(child));
  EXPECT_EQ(got[1].lParam, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(got[2].hwnd, child);
  EXPECT_EQ(got[2].message, static_cast<UINT>(WM_MOUSEMOVE));
  // Under a capture there is no WM_SETCURSOR.
  SetCapture(child);
  tw.Clear();
  qx::MoveMouse(120, 120);
  PumpInput();
  EXPECT_EQ(tw.Count(WM_SETCURSOR), 0);
  EXPECT_EQ(tw.Count(WM_MOUSEMOVE), 1);
  ReleaseCapture();
  DestroyWindow(frame);
}

TEST(Input, DoubleClicksByTimeDistanceWindowAndClass) {
  ManualClock clock;
  TestWindow tw;
  HWND frame = MakeFrame(&tw);
  HWND plain = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{200, 0, 300, 100});
  HWND target = CreateWindowExA(0, DoubleClickClass(), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, frame,
                                nullptr, nullptr, &tw);
  HWND other = CreateWindowExA(0, DoubleClickClass(), nullptr, WS_CHILD | WS_VISIBLE, 100, 0, 100, 100, frame,
                               nullptr, nullptr, &tw);
  ASSERT_EQ(GetDoubleClickTime(), 500u);
  PumpInput();
  struct Click {
    int x, y;
    uint64_t after;  // ms since the previous click
    BYTE button;
    UINT expect;
  };
  struct Case {
    const char* name;
    std::vector<Click> clicks;
  };
  const Case cases[] = {
      {"within the time",
       {{10, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN}, {10, 10, 499, VK_LBUTTON, WM_LBUTTONDBLCLK}}},
      {"too late", {{10, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN}, {10, 10, 500, VK_LBUTTON, WM_LBUTTONDOWN}}},
      {"two pixels off still counts",
       {{10, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN}, {12, 8, 100, VK_LBUTTON, WM_LBUTTONDBLCLK}}},
      {"three pixels off",
       {{10, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN}, {13, 10, 100, VK_LBUTTON, WM_LBUTTONDOWN}}},
      {"a third click starts again",
       {{10, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN},
        {10, 10, 100, VK_LBUTTON, WM_LBUTTONDBLCLK},
        {10, 10, 100, VK_LBUTTON, WM_LBUTTONDOWN}}},
      {"another button",
       {{10, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN}, {10, 10, 100, VK_RBUTTON, WM_RBUTTONDOWN}}},
      {"right button",
       {{10, 10, 1000, VK_RBUTTON, WM_RBUTTONDOWN}, {10, 10, 100, VK_RBUTTON, WM_RBUTTONDBLCLK}}},
      {"another window",
       {{98, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN}, {101, 10, 100, VK_LBUTTON, WM_LBUTTONDOWN}}},
      {"a class without CS_DBLCLKS",
       {{210, 10, 1000, VK_LBUTTON, WM_LBUTTONDOWN}, {210, 10, 100, VK_LBUTTON, WM_LBUTTONDOWN}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw.Clear();
    for (const Click& k : c.clicks) {
      clock.Advance(k.after);
      qx::MoveMouse(100 + k.x, 100 + k.y);
      qx::MouseButton(k.button, true);
      qx::MouseButton(k.button, false);
    }
    PumpInput();
    const auto downs = Only(tw, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONDBLCLK});
    ASSERT_EQ(downs.size(), c.clicks.size());
    for (size_t i = 0; i < downs.size(); ++i) EXPECT_EQ(downs[i].message, c.clicks[i].expect) << i;
  }
  // The time counts from the injection, not from when the thread reads it.
  tw.Clear();
  clock.Advance(1000);
  qx::ClickWindow(target, 10, 10);
  clock.Advance(100);
  qx::ClickWindow(target, 10, 10);
  clock.Advance(5000);
  PumpInput();
  EXPECT_EQ(Only(tw, {WM_LBUTTONDBLCLK}).size(), 1u);
  (void)plain;
  (void)other;
  DestroyWindow(frame);
}

TEST(Input, CaptureKeepsTheMouseDuringADrag) {
  TestWindow tw;
  HWND frame = MakeFrame(&tw, RECT{100, 100, 600, 400});
  HWND bar = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{0, 100, 500, 110});    // screen y 200
  HWND below = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{0, 110, 500, 300});  // screen y 210
  tw.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (h == bar && m == WM_LBUTTONDOWN) SetCapture(bar);
    if (h == bar && m == WM_LBUTTONUP) ReleaseCapture();
    return std::nullopt;
  };
  PumpInput();
  tw.Clear();
  // Everything is injected before the thread reads any of it: the capture
  // the bar takes on reading its button-down still steers what follows.
  qx::ClickWindow(bar, 20, 5);
  qx::MoveMouse(120, 205);
  qx::MouseButton(VK_LBUTTON, true);
  qx::MoveMouse(130, 250);  // over `below`
  qx::MoveMouse(800, 450);  // over no window
  qx::MouseButton(VK_LBUTTON, false);
  qx::MoveMouse(130, 250);
  qx::MoveMouse(140, 260);  // merged with the move before
  PumpInput();
  std::vector<std::tuple<HWND, UINT, int, int>> got;
  for (const Event& e : Only(tw, {WM_MOUSEMOVE, WM_LBUTTONUP, WM_CAPTURECHANGED})) {
    got.emplace_back(e.hwnd, e.message, GET_X_LPARAM(e.lParam), GET_Y_LPARAM(e.lParam));
  }
  const std::vector<std::tuple<HWND, UINT, int, int>> expected = {
      {bar, WM_MOUSEMOVE, 20, 5},    {bar, WM_LBUTTONUP, 20, 5},     {bar, WM_CAPTURECHANGED, 0, 0},
      {bar, WM_MOUSEMOVE, 20, 5},    {bar, WM_MOUSEMOVE, 30, 50},    {bar, WM_MOUSEMOVE, 700, 250},
      {bar, WM_LBUTTONUP, 700, 250}, {bar, WM_CAPTURECHANGED, 0, 0}, {below, WM_MOUSEMOVE, 40, 50},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(GetCapture(), nullptr);

  // Another window taking the capture tells the one that had it.
  SetCapture(bar);
  tw.Clear();
  EXPECT_EQ(SetCapture(below), bar);
  const auto changed = Only(tw, {WM_CAPTURECHANGED});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].hwnd, bar);
  EXPECT_EQ(changed[0].lParam, reinterpret_cast<LPARAM>(below));
  // WM_CANCELMODE ends a capture; a destroyed capture window leaves none.
  SendMessageA(below, WM_CANCELMODE, 0, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  SetCapture(below);
  DestroyWindow(below);
  EXPECT_EQ(GetCapture(), nullptr);
  std::thread([&] { EXPECT_EQ(SetCapture(bar), nullptr); }).join();
  DestroyWindow(frame);
}

TEST(Input, WheelGoesUnderTheCursorAndUpToTheParents) {
  TestWindow tw;
  HWND frame = MakeFrame(&tw);
  HWND view = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{0, 0, 200, 200});
  PumpInput();
  tw.Clear();
  qx::MoveMouse(150, 160);
  qx::InjectKey(VK_CONTROL, true);
  qx::TurnWheel(-2 * WHEEL_DELTA);
  qx::InjectKey(VK_CONTROL, false);
  PumpInput();
  const auto wheel = Only(tw, {WM_MOUSEWHEEL});
  ASSERT_EQ(wheel.size(), 2u);
  EXPECT_EQ(wheel[0].hwnd, view);
  EXPECT_EQ(wheel[1].hwnd, frame);  // the view's DefWindowProc hands it on
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), -240);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(wheel[0].wParam), MK_CONTROL);
  EXPECT_EQ(GET_X_LPARAM(wheel[0].lParam), 150);  // screen coordinates
  EXPECT_EQ(GET_Y_LPARAM(wheel[0].lParam), 160);
  DestroyWindow(frame);
}

TEST(Input, ActivationFocusAndClicksOnInactiveWindows) {
  TestWindow tw;
  HWND first = MakeFrame(&tw, RECT{0, 0, 300, 300});
  HWND edit = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, first, RECT{10, 10, 100, 30});
  tw.Clear();
  HWND second = MakeFrame(&tw, RECT{400, 0, 700, 300});
  EXPECT_EQ(GetActiveWindow(), second);
  EXPECT_EQ(GetFocus(), second);  // DefWindowProc's WM_ACTIVATE
  const auto activation = Only(tw, {WM_ACTIVATE});
  ASSERT_EQ(activation.size(), 2u);
  EXPECT_EQ(activation[0].hwnd, first);
  EXPECT_EQ(LOWORD(activation[0].wParam), WA_INACTIVE);
  EXPECT_EQ(activation[0].lParam, reinterpret_cast<LPARAM>(second));
  EXPECT_EQ(activation[1].hwnd, second);
  EXPECT_EQ(LOWORD(activation[1].wParam), WA_ACTIVE);

  // Focusing a window of an inactive top-level window activates it.
  EXPECT_EQ(SetFocus(edit), second);
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(GetFocus(), edit);

  // A click on an inactive window asks WM_MOUSEACTIVATE and activates it.
  LRESULT answer = MA_ACTIVATE;
  tw.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (h == second && m == WM_MOUSEACTIVATE) return answer;
    return std::nullopt;
  };
  struct Case {
    LRESULT answer;
    bool activates;
    bool clickArrives;
  };
  for (const Case& c : {Case{MA_NOACTIVATE, false, true}, Case{MA_NOACTIVATEANDEAT, false, false},
                        Case{MA_ACTIVATEANDEAT, true, false}, Case{MA_ACTIVATE, true, true}}) {
    SCOPED_TRACE(c.answer);
    SetActiveWindow(first);
    answer = c.answer;
    tw.Clear();
    qx::ClickWindow(second, 50, 50);
    PumpInput();
    EXPECT_EQ(GetActiveWindow(), c.activates ? second : first);
    EXPECT_EQ(Only(tw, {WM_LBUTTONDOWN}).size(), c.clickArrives ? 1u : 0u);
    if (c.activates) {
      const auto act = Only(tw, {WM_ACTIVATE});
      ASSERT_FALSE(act.empty());
      EXPECT_EQ(LOWORD(act.back().wParam), WA_CLICKACTIVE);
    }
  }
  tw.handler = nullptr;

  // Hiding the focused child gives the focus to its parent; hiding or
  // destroying the active window activates its owner.
  SetFocus(edit);
  ShowWindow(edit, SW_HIDE);
  EXPECT_EQ(GetFocus(), first);
  HWND popup = MakeWindow(&tw, WS_POPUP | WS_VISIBLE, first, RECT{50, 50, 150, 150});
  EXPECT_EQ(GetActiveWindow(), popup);
  ShowWindow(popup, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), first);
  ShowWindow(popup, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), popup);
  DestroyWindow(popup);
  EXPECT_EQ(GetActiveWindow(), first);
  // A window shown without activation leaves the active window alone.
  HWND quiet = MakeWindow(&tw, WS_POPUP, nullptr, RECT{0, 0, 10, 10});
  ShowWindow(quiet, SW_SHOWNA);
  EXPECT_EQ(GetActiveWindow(), first);
  // Disabled windows and windows of other threads cannot be activated.
  EnableWindow(second, FALSE);
  EXPECT_EQ(SetActiveWindow(second), nullptr);
  EXPECT_EQ(GetActiveWindow(), first);
  EnableWindow(second, TRUE);
  std::thread([&] { EXPECT_EQ(SetActiveWindow(second), nullptr); }).join();
  EXPECT_EQ(GetActiveWindow(), first);
  // Disabling the focus window takes the focus from its thread, whichever
  // thread disables it.
  ShowWindow(edit, SW_SHOW);
  SetFocus(edit);
  tw.Clear();
  HANDLE disabled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    EnableWindow(first, FALSE);
    SetEvent(disabled);
  });
  while (MsgWaitForMultipleObjects(1, &disabled, FALSE, kBound, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    qxtest::Pump();  // the messages it sends
  }
  other.join();
  CloseHandle(disabled);
  EXPECT_EQ(GetFocus(), nullptr);
  const auto killed = Only(tw, {WM_KILLFOCUS});
  EXPECT_EQ(killed.size(), 1u);
  EXPECT_EQ(killed.empty() ? nullptr : killed[0].hwnd, edit);
  EnableWindow(first, TRUE);

  DestroyWindow(quiet);
  DestroyWindow(second);
  DestroyWindow(first);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST(Input, KeysGoToTheForegroundThreadAndDisabledWindowsDropTheMouse) {
  TestWindow mine, theirs;
  HWND frame = MakeFrame(&mine, RECT{0, 0, 200, 200});
  HWND other = nullptr;
  HANDLE gotKey = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  theirs.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_KEYUP && w == 'K') SetEvent(gotKey);
    return std::nullopt;
  };
  UiThread ui([&] { other = MakeWindow(&theirs, WS_POPUP | WS_VISIBLE, nullptr, RECT{300, 0, 500, 200}); });
  EXPECT_EQ(GetForegroundWindow(), other);
  qx::PressKey('K');
  ASSERT_EQ(WaitForSingleObject(gotKey, kBound), WAIT_OBJECT_0);
  EXPECT_EQ(Only(theirs, {WM_KEYDOWN}).size(), 1u);
  for (const Event& e : Only(theirs, {WM_KEYDOWN})) EXPECT_EQ(e.thread, ui.id());

  SetForegroundWindow(frame);
  qx::PressKey('K');
  PumpInput();
  EXPECT_EQ(Only(mine, {WM_KEYDOWN}).size(), 1u);
  EXPECT_EQ(Only(theirs, {WM_KEYDOWN}).size(), 1u);

  // A disabled top-level window drops clicks on it.
  EnableWindow(frame, FALSE);
  mine.Clear();
  qx::ClickWindow(frame, 10, 10);
  PumpInput();
  EXPECT_TRUE(Only(mine, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE}).empty());
  ui.Run([&] { DestroyWindow(other); });
  CloseHandle(gotKey);
  DestroyWindow(frame);
}

TEST(Input, BadInputIsRefusedOrDropped) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = 'A';
  SetLastError(0);
  EXPECT_EQ(SendInput(1, &in, sizeof in - 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  in.type = 7;
  EXPECT_EQ(SendInput(1, &in, sizeof in), 0u);
  EXPECT_EQ(SendInput(1, nullptr, sizeof in), 0u);
  EXPECT_EQ(SendInput(0, nullptr, sizeof in), 0u);

  // A button released where no window is: the message goes nowhere, but
  // the thread's key state still sees the button up.
  {
    TestWindow tw;
    HWND frame = MakeFrame(&tw, RECT{100, 100, 300, 300});
    qx::ClickWindow(frame, 10, 10);
    qx::MouseButton(VK_LBUTTON, true);
    PumpInput();
    EXPECT_NE(GetKeyState(VK_LBUTTON) & 0x8000, 0);
    qx::MoveMouse(1500, 900);
    qx::MouseButton(VK_LBUTTON, false);
    PumpInput();
    EXPECT_EQ(tw.Count(WM_LBUTTONUP), 1);  // the click's, not the second one's
    EXPECT_EQ(GetKeyState(VK_LBUTTON) & 0x8000, 0);
    DestroyWindow(frame);
  }
  // Input for a window destroyed before it is read goes nowhere.
  TestWindow tw;
  HWND frame = MakeFrame(&tw);
  HWND child = MakeWindow(&tw, WS_CHILD | WS_VISIBLE, frame, RECT{0, 0, 50, 50});
  SetFocus(child);
  qx::PressKey('Z');
  qx::ClickWindow(child, 5, 5);
  DestroyWindow(frame);
  PumpInput();
  EXPECT_EQ(tw.Count(WM_KEYDOWN), 0);
  EXPECT_EQ(tw.Count(WM_LBUTTONDOWN), 0);
  // No foreground window: keys are injected and go nowhere.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  qx::PressKey('Z');
  PumpInput();
  EXPECT_EQ(GetAsyncKeyState('Z'), 0);
  EXPECT_FALSE(ScreenToClient(frame, nullptr));
  POINT p{1, 2};
  EXPECT_FALSE(ClientToScreen(reinterpret_cast<HWND>(0x4242), &p));
  EXPECT_FALSE(GetCursorPos(nullptr));
}

// Far more input than its reader has read: the injecting thread waits while
// the reader reads, but not for a reader busy with something else (here,
// waiting for the injecting thread). Nothing is lost or reordered.
TEST(Input, AFloodOfInputWaitsOnlyForAReaderThatReads) {
  constexpr int kPresses = 6000;  // 12000 events, well past what a queue holds before injectors wait
  // F1 to F9 (F10 is a system key).
  constexpr UINT kBlock = WM_APP + 1;
  std::vector<INPUT> flood(2 * kPresses);
  for (int i = 0; i < kPresses; ++i) {
    flood[2 * i].type = flood[2 * i + 1].type = INPUT_KEYBOARD;
    flood[2 * i].ki.wVk = flood[2 * i + 1].ki.wVk = static_cast<WORD>(VK_F1 + i % 9);
    flood[2 * i + 1].ki.dwFlags = KEYEVENTF_KEYUP;
  }
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE gotAll = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::vector<WPARAM> downs;  // UI thread
  std::atomic<size_t> expected{0};
  std::atomic<bool> released{false};
  TestWindow theirs;
  theirs.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == kBlock) released = WaitForSingleObject(go, kBound) == WAIT_OBJECT_0;
    if (m == WM_KEYDOWN) downs.push_back(w);
    if (m == WM_KEYUP && downs.size() == expected) SetEvent(gotAll);
    return std::nullopt;
  };
  HWND other = nullptr;
  UiThread ui([&] { other = MakeWindow(&theirs, WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 200, 200}); });
  ASSERT_EQ(GetForegroundWindow(), other);
  auto inOrder = [&] {
    bool ok = downs.size() == static_cast<size_t>(kPresses);
    for (size_t i = 0; ok && i < downs.size(); ++i) ok = downs[i] == VK_F1 + i % 9;
    return ok;
  };

  // The reader waits for this thread: SendInput comes back all the same.
  expected = kPresses;
  ASSERT_TRUE(PostMessageA(other, kBlock, 0, 0));
  EXPECT_EQ(SendInput(static_cast<UINT>(flood.size()), flood.data(), sizeof(INPUT)), flood.size());
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(gotAll, kBound), WAIT_OBJECT_0);
  EXPECT_TRUE(released);  // by this thread, after SendInput
  ui.Run([&] {
    EXPECT_TRUE(inOrder());
    downs.clear();
  });

  // The reader reads: SendInput waits for it now and then, and all comes.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(SendInput(static_cast<UINT>(flood.size()), flood.data(), sizeof(INPUT)), flood.size());
    ASSERT_EQ(WaitForSingleObject(gotAll, kBound), WAIT_OBJECT_0);
    ui.Run([&] {
      EXPECT_TRUE(inOrder());
      downs.clear();
    });
  }
  ui.Run([&] { DestroyWindow(other); });
  CloseHandle(go);
  CloseHandle(gotAll);
}

}  // namespace
