// Timers on the replaceable clock, and where WM_TIMER and WM_PAINT stand
// among the other messages.

#include <map>

#include "libs/platform/tests/window_test_support.h"

namespace {

using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::ManualClock;
using qxtest::Pump;
using qxtest::TestWindow;

// (elapsed ms, timer id) of every WM_TIMER the window got.
std::vector<std::pair<uint64_t, WPARAM>> Fired(const TestWindow& tw, uint64_t start) {
  std::vector<std::pair<uint64_t, WPARAM>> out;
  for (const auto& e : tw.Log()) {
    if (e.message == WM_TIMER) out.emplace_back(ManualClock::Read() - start, e.wParam);
  }
  return out;
}

TEST(Timers, FireAtTheirIntervalsAndStopAfterKillTimer) {
  ManualClock clock;
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  Pump();
  ASSERT_EQ(SetTimer(hwnd, 1, 100, nullptr), 1u);
  ASSERT_EQ(SetTimer(hwnd, 2, 250, nullptr), 2u);
  std::map<WPARAM, std::vector<uint64_t>> fired;
  const uint64_t start = ManualClock::Read();
  auto step = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      clock.Advance(50);
      tw.Clear();
      Pump();
      for (const auto& [at, id] : Fired(tw, start)) fired[id].push_back(at);
    }
  };
  step(20);  // one second
  EXPECT_EQ(fired[1], (std::vector<uint64_t>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  EXPECT_EQ(fired[2], (std::vector<uint64_t>{250, 500, 750, 1000}));
  ASSERT_TRUE(KillTimer(hwnd, 1));
  EXPECT_FALSE(KillTimer(hwnd, 1));
  fired.clear();
  step(10);
  EXPECT_TRUE(fired[1].empty());
  EXPECT_EQ(fired[2], (std::vector<uint64_t>{1250, 1500}));
  DestroyWindow(hwnd);
  fired.clear();
  step(10);  // the destroyed window's timer is gone with it
  EXPECT_TRUE(fired[2].empty());
}

TEST(Timers, MissedPeriodsGiveOneMessageAndKeepTheGrid) {
  ManualClock clock;
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  Pump();
  SetTimer(hwnd, 7, 100, nullptr);
  clock.Advance(1050);
  Pump();
  EXPECT_EQ(tw.Count(WM_TIMER), 1);
  clock.Advance(49);  // 1099: the next one is due at 1100
  Pump();
  EXPECT_EQ(tw.Count(WM_TIMER), 1);
  clock.Advance(1);
  Pump();
  EXPECT_EQ(tw.Count(WM_TIMER), 2);
  // Setting the same id again restarts it with the new period.
  SetTimer(hwnd, 7, 1000, nullptr);
  clock.Advance(999);
  Pump();
  EXPECT_EQ(tw.Count(WM_TIMER), 2);
  clock.Advance(1);
  Pump();
  EXPECT_EQ(tw.Count(WM_TIMER), 3);
  DestroyWindow(hwnd);
}

// A thread blocked in GetMessage on a timer of a minute gets it as soon as
// the test moves the clock: no real minute passes.
TEST(Timers, BlockedGetMessageWakesWhenTheClockIsAdvanced) {
  ManualClock clock;
  HANDLE armed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE fired = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD threadId = 0;
  std::thread t([&] {
    threadId = GetCurrentThreadId();
    UINT_PTR id = SetTimer(nullptr, 0, 60000, nullptr);
    SetEvent(armed);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_TIMER && msg.wParam == id) break;
    }
    KillTimer(nullptr, id);
    SetEvent(fired);
  });
  ASSERT_EQ(WaitForSingleObject(armed, INFINITE), WAIT_OBJECT_0);  // set at once, whatever the clock
  ASSERT_TRUE(qx::AwaitTimedWait(threadId, kBound));
  clock.Advance(59999);
  // It has seen 59999 and waits on: the timer is not due yet.
  ASSERT_TRUE(qx::AwaitTimedWait(threadId, kBound));
  EXPECT_EQ(WaitForSingleObject(fired, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  clock.Advance(1);
  t.join();
  EXPECT_EQ(WaitForSingleObject(fired, 0), WAIT_OBJECT_0);
  CloseHandle(armed);
  CloseHandle(fired);
}

TEST(Timers, ThreadTimerCallbacksRunThroughDispatchMessage) {
  ManualClock clock;
  static std::vector<std::pair<HWND, UINT_PTR>> calls;
  calls.clear();
  TIMERPROC callback = [](HWND hwnd, UINT message, UINT_PTR id, DWORD) {
    EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
    calls.emplace_back(hwnd, id);
  };
  UINT_PTR a = SetTimer(nullptr, 0, 100, callback);
  UINT_PTR b = SetTimer(nullptr, 0, 100, callback);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  clock.Advance(100);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  DispatchMessageA(&msg);
  Pump();
  EXPECT_EQ(calls, (std::vector<std::pair<HWND, UINT_PTR>>{{nullptr, a}, {nullptr, b}}));
  EXPECT_TRUE(KillTimer(nullptr, a));
  EXPECT_TRUE(KillTimer(nullptr, b));
  clock.Advance(1000);
  EXPECT_EQ(Pump(), 0);
}

TEST(Timers, OnlyTheOwnerThreadSetsTimersOnAWindow) {
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  UINT_PTR result = 1;
  DWORD error = 0;
  std::thread([&] {
    result = SetTimer(hwnd, 1, 100, nullptr);
    error = GetLastError();
  }).join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x4242), 1, 100, nullptr), 0u);
  DestroyWindow(hwnd);
}

// Order of retrieval: posted messages, then the quit, then paints, then timers.
TEST(Timers, PaintAndTimerComeAfterPostedMessagesAndQuit) {
  ManualClock clock;
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw, WS_VISIBLE, nullptr, RECT{0, 0, 100, 50});
  Pump();  // the first paint
  EXPECT_EQ(tw.Count(WM_PAINT), 1);
  SetTimer(hwnd, 3, 100, nullptr);
  clock.Advance(100);
  InvalidateRect(hwnd, nullptr, TRUE);
  PostQuitMessage(0);
  PostMessageA(hwnd, WM_USER, 0, 0);
  std::vector<UINT> order;
  MSG msg;
  for (int i = 0; i < 4 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    order.push_back(msg.message);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_QUIT, WM_PAINT, WM_TIMER}));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
}

TEST(Timers, RealClockWaitEndsWhenATimerIsDue) {
  MSG msg;
  UINT_PTR id = SetTimer(nullptr, 0, 20, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kBound, QS_TIMER), WAIT_OBJECT_0);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.wParam, id);
  KillTimer(nullptr, id);
}

}  // namespace
