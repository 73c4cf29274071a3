// Closing a connector on a thread with windows: a receive callback that sends
// a message to that thread is answered while the close waits for it.

#include <atomic>

#include "libs/platform/window.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using namespace qx::quotewire;

HWND g_uiWindow = nullptr;
HANDLE g_callbackEntered = nullptr;
std::atomic<LRESULT> g_sendResult{0};
std::atomic<int> g_handled{0};

LRESULT CALLBACK UiProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) {
    g_handled++;
    return 77;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Blocks the callback thread on the UI thread, as a callback that updates a window does.
int SendingCallback(const char*, int) {
  SetEvent(g_callbackEntered);
  g_sendResult = SendMessageA(g_uiWindow, WM_USER + 1, 0, 0);
  return 0;
}

class CallbackPumpTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_TRUE(server_.Start());
    WNDCLASSA wc{};
    wc.lpfnWndProc = UiProc;
    wc.lpszClassName = "QxPumpUi";
    RegisterClassA(&wc);
    g_uiWindow = CreateWindowExA(0, "QxPumpUi", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    g_callbackEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_sendResult = 0;
    g_handled = 0;
  }
  void TearDown() override {
    DestroyWindow(g_uiWindow);
    UnregisterClassA("QxPumpUi", nullptr);
    CloseHandle(g_callbackEntered);
    server_.Stop();
    NetworkTest::TearDown();
  }
  qx::QuoteServer server_;
};

TEST_F(CallbackPumpTest, CloseAnswersTheCallbacksMessagesInsteadOfDeadlocking) {
  QuotePtr connector = OpenQuote(server_.port());
  ASSERT_TRUE(connector);
  connector->AddRecvCallback(&SendingCallback);
  auto session = server_.WaitSession(0, 5000);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Send(Frame(Request(500, 0, 32))));
  // The callback thread now waits for this thread to handle its message.
  ASSERT_EQ(WaitForSingleObject(g_callbackEntered, 5000), WAIT_OBJECT_0);
  connector->CloseConn();
  // The close handled the message and the callback finished before the close returned.
  EXPECT_EQ(g_handled.load(), 1);
  EXPECT_EQ(g_sendResult.load(), 77);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "未退出"), 0);
}

}  // namespace
}  // namespace nettest
