// Waits for replies on a thread that handles its messages meanwhile (as a
// UI thread must), and the connector interface that other modules call.

#include <future>

#include "libs/interfaces/connector.h"
#include "libs/platform/window.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using namespace std::chrono_literals;

// A ReplyWaitFunction of a UI thread: handles the thread's messages until
// the event is set or the time is up.
DWORD WaitHandlingMessages(HANDLE event, DWORD milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD r = MsgWaitForMultipleObjects(
        1, &event, FALSE, static_cast<DWORD>(std::max<long long>(left.count(), 0)), QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 + 1) return r;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

// A quote connector whose synchronous requests wait through WaitHandlingMessages.
class UiWaitConnector : public CQuoteConnector {
 public:
  UiWaitConnector() : CQuoteConnector(&OnNotice) {}
  std::optional<Bytes> Ask(const Bytes& request, int timeoutMs) {
    const int key = QueueRequest(request.data(), static_cast<int>(request.size()));
    void* reply = nullptr;
    int length = 0;
    if (key == -1 || WaitForReply(&reply, &length, timeoutMs, key, &WaitHandlingMessages) != 0)
      return std::nullopt;
    Bytes bytes(static_cast<uint8_t*>(reply), static_cast<uint8_t*>(reply) + length);
    FreeBuffer(reply);
    return bytes;
  }
};

HANDLE g_messageHandled = nullptr;

LRESULT CALLBACK UiProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) {
    SetEvent(g_messageHandled);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class ReplyWaitTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_TRUE(server_.Start());
    g_messageHandled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = UiProc;
    wc.lpszClassName = "QxReplyWaitUi";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "QxReplyWaitUi", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    connector_.reset(new UiWaitConnector);
    ConnectInfo site = Site("s", "127.0.0.1", server_.port());
    ASSERT_EQ(connector_->Open(1, &site, nullptr, 0), 1);
  }
  void TearDown() override {
    connector_.reset();
    server_.Stop();
    DestroyWindow(window_);
    UnregisterClassA("QxReplyWaitUi", nullptr);
    CloseHandle(g_messageHandled);
    NetworkTest::TearDown();
  }

  qx::QuoteServer server_;
  HWND window_ = nullptr;
  std::unique_ptr<UiWaitConnector, DestroyConnector> connector_;
};

TEST_F(ReplyWaitTest, AWaitHandlesTheThreadsMessagesAndEndsOnItsReply) {
  // The server answers only once this thread has handled a message that
  // another thread posts to it while the request waits.
  server_.SetHandler([](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    if (WaitForSingleObject(g_messageHandled, 30000) == WAIT_OBJECT_0) session.SendFrame(request.packet);
  });
  auto poster = std::async(std::launch::async, [this] {
    return server_.WaitRequests(1, 30000) && PostMessageA(window_, WM_USER + 7, 0, 0);
  });
  const Bytes request = Request(100, 5, 40);
  EXPECT_EQ(connector_->Ask(request, 30000), request);
  EXPECT_TRUE(poster.get());
}

TEST_F(ReplyWaitTest, ClosingEndsAWaitThatHandlesMessages) {
  server_.SetHandler(&qx::QuoteServer::Silent);
  auto closer = std::async(std::launch::async, [this] {
    if (!server_.WaitRequests(1, 30000)) return false;
    connector_->CloseConn();
    return true;
  });
  EXPECT_FALSE(connector_->Ask(Request(100, 6, 40), 600000));
  EXPECT_TRUE(closer.get());
  // Ended by the close, not by its time-out.
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "T10119"), 0);
}

TEST_F(ReplyWaitTest, OtherModulesCallAConnectionThroughItsInterface) {
  CConnector* connection = connector_.get();
  IConnector* iface = ConnectorInterface(connection);
  EXPECT_EQ(iface, static_cast<IConnector*>(connection));
  const Bytes request = Request(100, iface->GetNextRequestId(), 24);
  void* reply = nullptr;
  int length = 0;
  ASSERT_EQ(iface->SendRcv(request.data(), static_cast<int>(request.size()), 30000, &reply, &length), 0);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(reply), static_cast<uint8_t*>(reply) + length), request);
  iface->FreeBuffer(reply);
  std::string name;
  EXPECT_EQ(iface->GetSiteName(name), "s");
  EXPECT_EQ(iface->GetServerType(), 1);
}

}  // namespace
}  // namespace nettest
