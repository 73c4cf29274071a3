// A connector that does its one exchange on the caller's thread (as a
// server's speed probe does): no worker thread starts, the reply is read by
// the caller, packets that answer nothing are dropped, and the wait ends on
// its time-out (also after the peer's close) and on a close from another
// thread.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>

#include "modules/network/tests/proxy_peers.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

// Notes whether any worker thread of the connector ran.
class ProbeConnector : public CQuoteConnector {
 public:
  ProbeConnector() : CQuoteConnector(&OnNotice) { SetCallerThreadIo(true); }
  void ReceiveProc() override {
    workerRan = true;
    CQuoteConnector::ReceiveProc();
  }
  void SendProc() override {
    workerRan = true;
    CQuoteConnector::SendProc();
  }
  void CallBackProc() override {
    workerRan = true;
    CQuoteConnector::CallBackProc();
  }
  std::atomic<bool> workerRan{false};
};
using ProbePtr = std::unique_ptr<ProbeConnector, DestroyConnector>;

class CallerThreadIoTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_TRUE(server_.Start());
  }
  ProbePtr Open(const ProxyInfo* proxy = nullptr, uint16_t port = 0) {
    ProbePtr connector(new ProbeConnector);
    const ConnectInfo site = Site("s", "127.0.0.1", port ? port : server_.port());
    if (connector->Open(1, &site, proxy, 0) != 1) return nullptr;
    return connector;
  }
  qx::QuoteServer server_;
};

TEST_F(CallerThreadIoTest, TheCallerReadsItsReplyPastPacketsThatAnswerNothing) {
  // Before the reply: a packet of no waiting key, and the reply itself comes
  // one byte per send.
  const Bytes notice = qx::quotewire::MakePacket(QUOTE_PACKET_NOTICE, 0, Bytes(8, 7));
  server_.SetHandler([&](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    session.SendFrame(notice);
    session.SendFrame(qx::quotewire::MakePacket(100, 999, Bytes(4, 1)));
    session.SendSplit(qx::quotewire::Frame(request.packet));
  });
  ProbePtr connector = Open();
  ASSERT_TRUE(connector);
  connector->AddRecvCallback(&RecvA);
  for (int32_t key : {5, 6}) {
    const Bytes request = Request(100, key, 40);
    EXPECT_EQ(Call(*connector, request, 30000), std::optional<Bytes>(request));
  }
  EXPECT_FALSE(connector->workerRan.load());
  // Nothing is held for callbacks that no thread serves.
  EXPECT_EQ(connector->GetHeldBytes(), 0u);
  EXPECT_TRUE(ReceivedA().Packets().empty());
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(CallerThreadIoTest, AReplyThatNeverComesEndsOnTheTimeOut) {
  server_.SetHandler(&qx::QuoteServer::Silent);
  ProbePtr connector = Open();
  ASSERT_TRUE(connector);
  EXPECT_FALSE(Call(*connector, Request(100, 7, 40), 100));
  std::string text;
  EXPECT_EQ(connector->GetLastErrorText(text), "T10119");
  // The connection serves the next request.
  server_.SetHandler(&qx::QuoteServer::Echo);
  const Bytes request = Request(100, 8, 40);
  EXPECT_EQ(Call(*connector, request, 30000), std::optional<Bytes>(request));
}

TEST_F(CallerThreadIoTest, ThePeersCloseIsOneLossAndTheWaitEndsAtItsTimeOut) {
  server_.SetHandler([](qx::QuoteSession& session, const qx::QuoteRequest&) { session.Close(); });
  ProbePtr connector = Open();
  ASSERT_TRUE(connector);
  EXPECT_FALSE(Call(*connector, Request(100, 9, 40), 300));
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 1);
  std::string text;
  EXPECT_EQ(connector->GetLastErrorText(text), "T10119");
}

TEST_F(CallerThreadIoTest, ACloseFromAnotherThreadEndsTheWait) {
  server_.SetHandler(&qx::QuoteServer::Silent);
  ProbePtr connector = Open();
  ASSERT_TRUE(connector);
  auto closer = std::async(std::launch::async, [&] {
    if (!server_.WaitRequests(1, 30000)) return false;
    connector->CloseConn();
    return true;
  });
  EXPECT_FALSE(Call(*connector, Request(100, 10, 40), 600000));
  EXPECT_TRUE(closer.get());
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "T10119"), 0);
}

TEST_F(CallerThreadIoTest, AnHttpProxyCarriesTheExchangeAndKeepsTheServersFirstBytes) {
  const Bytes notice = qx::quotewire::Frame(qx::quotewire::MakePacket(QUOTE_PACKET_NOTICE, 0, Bytes(8, 7)));
  Bytes answer = ToBytes("HTTP/1.1 200 Connection established\r\n\r\n");
  answer.insert(answer.end(), notice.begin(), notice.end());
  ScriptedProxy proxyServer;
  ASSERT_TRUE(proxyServer.Start({{ScriptedProxy::kReadHead, {answer}}}, server_.port()));
  ProxyInfo proxy{};
  snprintf(proxy.szUserName, sizeof proxy.szUserName, "u");
  snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "127.0.0.1");
  proxy.nProxyPort = proxyServer.port();
  proxy.nProxyKind = PROXY_KIND_HTTP;
  proxy.bUseProxy = 1;
  ProbePtr connector = Open(&proxy);
  ASSERT_TRUE(connector);
  const Bytes request = Request(100, 11, 40);
  EXPECT_EQ(Call(*connector, request, 30000), std::optional<Bytes>(request));
  ASSERT_EQ(proxyServer.Received().size(), 1u);
  const Bytes sent = proxyServer.Received()[0];
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + std::min<size_t>(sent.size(), 8)), ToBytes("CONNECT "));
  EXPECT_FALSE(connector->workerRan.load());
}

}  // namespace
}  // namespace nettest
