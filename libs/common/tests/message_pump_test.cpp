/*
 * Posts messages to a window of its own and checks that one pump call delivers them in order and
 * then returns. The window procedure records what it gets in a global list.
 */
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/message_pump.h"
#include "libs/platform/window.h"

namespace {

std::vector<UINT> g_seen;

LRESULT CALLBACK RecordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Creating a window sends system messages to this procedure too; those below WM_USER are not
  // recorded.
  if (message >= WM_USER) g_seen.push_back(message);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(PumpMessages, DispatchesEverythingWaitingInOrderThenReturns) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordProc;
  wc.lpszClassName = "QxPumpTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, "QxPumpTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  g_seen.clear();
  // Posted messages wait in the thread's queue, so none reaches the procedure before the pump
  // runs.
  for (UINT m = WM_USER + 1; m <= WM_USER + 5; ++m) ASSERT_TRUE(PostMessageA(hwnd, m, 0, 0));
  PumpMessages();
  const std::vector<UINT> expected = {WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_USER + 5};
  EXPECT_EQ(g_seen, expected);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // the queue is empty
  PumpMessages();                                                // and an empty queue returns at once
  EXPECT_EQ(g_seen.size(), 5u);
  DestroyWindow(hwnd);
  UnregisterClassA("QxPumpTest", nullptr);
}

}  // namespace
