// Synchronous requests of the middleware and trade connectors on the thread
// that loaded the module (the UI thread): the wait handles the thread's
// posted messages, ends on its reply and on its time-out however many
// messages come, and ends at once on SC_CLOSE for the main window (posted
// again) and on WM_QUIT (kept for the thread's loop).

#include <future>
#include <thread>

#include "libs/platform/window.h"
#include "modules/network/corvel_app.h"
#include "modules/network/q9_connector.h"
#include "modules/network/tests/sdk_test_support.h"
#include "modules/network/trade_connector.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/host/host.h"

namespace nettest {
namespace {

constexpr UINT kHandledMessage = WM_USER + 7;
constexpr UINT kEchoingMessage = WM_USER + 8;
constexpr UINT kQuitMessage = WM_USER + 9;

HANDLE g_handled = nullptr;               // set when kHandledMessage is handled
std::atomic<bool> g_echo{false};          // kEchoingMessage posts itself again
std::atomic<int> g_echoes{0};             // kEchoingMessage handled
std::atomic<int> g_systemCommands{0};     // WM_SYSCOMMAND handled by the ordinary window
HANDLE g_systemCommandHandled = nullptr;  // set with it

LRESULT CALLBACK UiProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kHandledMessage:
      SetEvent(g_handled);
      return 0;
    case kEchoingMessage:
      g_echoes.fetch_add(1);
      if (g_echo.load()) PostMessageA(hwnd, kEchoingMessage, 0, 0);
      return 0;
    case kQuitMessage:
      PostQuitMessage(3);
      return 0;
    case WM_SYSCOMMAND:
      g_systemCommands.fetch_add(1);
      SetEvent(g_systemCommandHandled);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

class UiWaitTest : public SdkConnectorTest {
 protected:
  void SetUp() override {
    SdkConnectorTest::SetUp();
    ASSERT_TRUE(server_.Start());
    g_handled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_systemCommandHandled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_echo.store(false);
    g_echoes.store(0);
    g_systemCommands.store(0);
    WNDCLASSA wc{};
    wc.lpfnWndProc = UiProc;
    wc.lpszClassName = "QxSdkUiWait";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "QxSdkUiWait", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    mainWindow_ =
        CreateWindowExA(0, "QxSdkUiWait", "main", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    MainWnd().hwnd.store(mainWindow_);
    qx::Host::Instance().RegisterObject("IMainWnd", static_cast<IMainWnd*>(&MainWnd()));
    // This thread loads the module, as the host's UI thread does.
    CCorvelApp app;
    connector_.reset(new CQ9Connector(&OnNotice));
    ConnectInfo site = Site("mw", "127.0.0.1", server_.port());
    ASSERT_EQ(connector_->Open(10000, &site, nullptr, 0), 1);
  }
  void TearDown() override {
    connector_.reset();
    server_.Stop();
    // The UI thread becomes a thread that has ended.
    std::thread([] { CCorvelApp app; }).join();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    DestroyWindow(window_);
    DestroyWindow(mainWindow_);
    UnregisterClassA("QxSdkUiWait", nullptr);
    CloseHandle(g_handled);
    CloseHandle(g_systemCommandHandled);
    SdkConnectorTest::TearDown();
  }
  std::string Error() {
    std::string text;
    return connector_->GetLastErrorText(text);
  }

  qx::Q9Server server_;
  HWND window_ = nullptr;
  HWND mainWindow_ = nullptr;
  std::unique_ptr<CQ9Connector, DestroyConnector> connector_;
};

TEST_F(UiWaitTest, TheWaitHandlesThePostedMessagesAndEndsOnItsReply) {
  // The server answers only once this thread has handled a message that
  // another thread posts to it while the request waits.
  server_.SetHandler([](qx::FrameSession& session, int32_t id, const std::string& message) {
    if (WaitForSingleObject(g_handled, 30000) == WAIT_OBJECT_0) session.Send(id, message);
  });
  auto poster = std::async(std::launch::async, [this] {
    return server_.frames().WaitFrames(1, 30000) && PostMessageA(window_, kHandledMessage, 0, 0);
  });
  const std::string request = Q9Message(100, "ui");
  EXPECT_EQ(Ask(*connector_, request, 60000), request);
  EXPECT_TRUE(poster.get());
  EXPECT_EQ(Error(), "");
}

TEST_F(UiWaitTest, TheWaitEndsOnItsTimeOutThoughMessagesKeepComing) {
  server_.SetHandler(&qx::Q9Server::Silent);
  g_echo.store(true);
  PostMessageA(window_, kEchoingMessage, 0, 0);
  EXPECT_EQ(Ask(*connector_, Q9Message(100, "no answer"), 300), std::nullopt);
  g_echo.store(false);
  EXPECT_GT(g_echoes.load(), 0);
  EXPECT_EQ(Error(), "T10119");
}

TEST_F(UiWaitTest, CloseOfTheMainWindowEndsTheWaitAndIsPostedAgain) {
  server_.SetHandler(&qx::Q9Server::Silent);
  auto poster = std::async(std::launch::async, [this] {
    if (!server_.frames().WaitFrames(1, 30000)) return false;
    // The close of another window is that window's.
    PostMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(g_systemCommandHandled, 30000) != WAIT_OBJECT_0) return false;
    return PostMessageA(mainWindow_, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
  });
  EXPECT_EQ(Ask(*connector_, Q9Message(100, "closing"), 600000), std::nullopt);
  EXPECT_TRUE(poster.get());
  EXPECT_EQ(g_systemCommands.load(), 1);
  EXPECT_EQ(Error(), "");  // no time-out
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, mainWindow_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(SC_CLOSE));
  // The connection goes on.
  server_.SetHandler(&qx::Q9Server::Echo);
  EXPECT_EQ(Ask(*connector_, Q9Message(1, "next"), 60000), Q9Message(1, "next"));
}

TEST_F(UiWaitTest, AQuitEndsTheWaitAndStaysForTheThreadsLoop) {
  server_.SetHandler(&qx::Q9Server::Silent);
  auto poster = std::async(std::launch::async, [this] {
    return server_.frames().WaitFrames(1, 30000) && PostMessageA(window_, kQuitMessage, 0, 0);
  });
  EXPECT_EQ(Ask(*connector_, Q9Message(100, "quitting"), 600000), std::nullopt);
  EXPECT_TRUE(poster.get());
  MSG msg{};
  bool quit = false;
  while (!quit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) quit = msg.message == WM_QUIT;
  ASSERT_TRUE(quit);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(UiWaitTest, TradeRequestsWaitTheSameWay) {
  qx::TradeServer gateway;
  ASSERT_TRUE(gateway.Start());
  gateway.SetHandler([](qx::FrameSession& session, const std::string& message) {
    if (WaitForSingleObject(g_handled, 30000) == WAIT_OBJECT_0) qx::TradeServer::Answer(session, message);
  });
  std::unique_ptr<CTradeConnector, DestroyConnector> trade(new CTradeConnector(&OnNotice));
  TradeConnectRecord record{};
  ConnectInfo site = Site("gw", "127.0.0.1", gateway.port());
  ASSERT_EQ(trade->Open(1000, &site, nullptr, reinterpret_cast<intptr_t>(&record)), 1);
  auto poster = std::async(std::launch::async, [&] {
    return gateway.frames().WaitFrames(2, 30000) && PostMessageA(window_, kHandledMessage, 0, 0);
  });
  const auto reply = Ask(*trade, TradeMessage(trade->GetNextRequestId(), 1, "ui"), 60000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(TradeText(*reply), "ui");
  EXPECT_TRUE(poster.get());
  trade.reset();
  gateway.Stop();
}

}  // namespace
}  // namespace nettest
