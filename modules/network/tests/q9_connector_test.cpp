// The middleware connector over the middleware SDK stand-in and its loopback
// server: the SDK configuration it writes, connects that fail, replies by
// key, pushes, send errors, the connection's close, the traffic monitor, and
// messages the SDK delivers while a request is still being sent.

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "libs/common/install_paths.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "modules/network/q9_connector.h"
#include "modules/network/q9sdk_binding.h"
#include "modules/network/tests/manager_fixture.h"
#include "modules/network/tests/sdk_test_support.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/host/host.h"

namespace nettest {
namespace {

using Q9Ptr = std::unique_ptr<CQ9Connector, DestroyConnector>;

// Looks the export up by name on each call, in whichever q9sdk.dll the host has loaded at that
// moment, so a test that unloads and preloads the module reaches the new copy. F has to match the
// export's real signature, because the cast checks nothing.
template <class F>
F SdkControl(const char* name) {
  return reinterpret_cast<F>(GetProcAddress(qx::Host::Instance().FindModule("q9sdk.dll"), name));
}

int LiveSdkObjects() {
  return SdkControl<int (*)()>("QxQ9SdkLiveObjects")();
}

// The uses in this file pass a skip of 0, which makes the next call of that operation give
// `result`. A script is used up by the call it hits: after one scripted Send the following request
// goes through normally.
void ScriptSdk(const char* operation, int skip, int result) {
  SdkControl<void (*)(const char*, int, int)>("QxQ9SdkScript")(operation, skip, result);
}

// The rows come back as one text of "name=value" lines. The buffer starts zeroed and the string
// ends at its first zero byte.
std::string LastConfigRows() {
  char rows[2048] = {};
  SdkControl<int (*)(char*, int)>("QxQ9SdkLastConfig")(rows, sizeof rows);
  return rows;
}

class Q9Test : public SdkConnectorTest {
 protected:
  // Scripts are cleared before the test touches the SDK, and the object count is taken before the
  // test makes a connector, so that TearDown can hold the SDK to the same number.
  void SetUp() override {
    SdkConnectorTest::SetUp();
    SdkControl<void (*)()>("QxQ9SdkClearScripts")();
    baseline_ = LiveSdkObjects();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    // A connection closed by its server goes when its callback thread lets go.
    EXPECT_TRUE(WaitUntil([this] { return LiveSdkObjects() == baseline_; }, 10000))
        << LiveSdkObjects() << " SDK objects left";
    SdkConnectorTest::TearDown();
  }
  // A connector opened to `port` (the server's by default); NULL when it failed.
  Q9Ptr Open(uint16_t port = 0, const ProxyInfo* proxy = nullptr) {
    // The connector is local until it has opened. On failure it is destroyed here, so a test that
    // wants the error text of a failed connect has to make its own connector instead of calling
    // this.
    Q9Ptr connector(new CQ9Connector(&OnNotice));
    ConnectInfo site = Site("mw", "127.0.0.1", port ? port : server_.port());
    if (!connector->Open(10000, &site, proxy, 0)) return nullptr;
    return connector;
  }
  // The text is returned by value, so the result does not depend on the local buffer once this
  // returns.
  std::string Error(CConnector& connector) {
    std::string text;
    return connector.GetLastErrorText(text);
  }

  qx::Q9Server server_;
  int baseline_ = 0;
};

// Each case opens a fresh connector with one mix of settings and compares the whole configuration
// text, so a missing, extra or reordered row fails as well as a wrong value.
TEST_F(Q9Test, TheSdkConfigurationFollowsTheSecurityAndProxySettings) {
  const std::string servers = "q9sdk.servers=127.0.0.1:" + std::to_string(server_.port()) +
                              "\nq9sdk.lang=2052\nq9sdk.send_queue_size=100\n";
  // The setting holds the relative path certs/client.pfx, and the row is expected with the
  // program's folder in front of it. These four rows belong only to the SSL level, in upper or
  // lower case.
  const std::string certificate = "safe.cert_file=" + GetExeDir() +
                                  "certs/client.pfx\nsafe.cert_pwd=cert-secret\n"
                                  "safe.check_server_cert=1\nsafe.version=3\n";
  ProxyInfo proxy{};
  snprintf(proxy.szUserName, sizeof proxy.szUserName, "pu");
  snprintf(proxy.szPassword, sizeof proxy.szPassword, "proxy-secret");
  snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "10.0.0.9");
  proxy.nProxyPort = 1080;
  const std::string proxyRows =
      "proxy.ip=10.0.0.9\nproxy.port=1080\nproxy.user_name=pu\nproxy.password=proxy-secret\n";
  struct Case {
    const char* safeLevel;
    int proxyKind;  // -1: no proxy record
    int useProxy;
    std::string rows;
  };
  // An empty level is written as none, and other levels keep their spelling. Proxy kind 0 gives
  // socks4, 1 gives http and 2 gives socks5; kind 3 gives no proxy_type row, yet the address and
  // user rows still follow. The last case has a record of kind 2 with useProxy 0, and no proxy row
  // at all may appear.
  const Case cases[] = {
      {"", -1, 0, servers + "safe.safe_level=none\n"},
      {"none", -1, 0, servers + "safe.safe_level=none\n"},
      {"Plain", -1, 0, servers + "safe.safe_level=Plain\n"},
      {"SSL", -1, 0, servers + "safe.safe_level=SSL\n" + certificate},
      {"ssl", -1, 0, servers + "safe.safe_level=ssl\n" + certificate},
      {"", 1, 1, servers + "safe.safe_level=none\nproxy.proxy_type=http\n" + proxyRows},
      {"", 0, 1, servers + "safe.safe_level=none\nproxy.proxy_type=socks4\n" + proxyRows},
      {"", 2, 1, servers + "safe.safe_level=none\nproxy.proxy_type=socks5\n" + proxyRows},
      {"", 3, 1, servers + "safe.safe_level=none\n" + proxyRows},
      {"", 2, 0, servers + "safe.safe_level=none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.safeLevel) + " proxy " + std::to_string(c.proxyKind));
    SdkConfig().net.Set(c.safeLevel, "certs/client.pfx", "cert-secret", "1", "3");
    proxy.nProxyKind = c.proxyKind;
    proxy.bUseProxy = c.useProxy;
    // The settings are read when the connector is made.
    Q9Ptr connector(new CQ9Connector(&OnNotice));
    ConnectInfo site = Site("mw", "127.0.0.1", server_.port());
    // The result is ignored on purpose: the configuration is written whether or not the connect
    // then succeeds.
    connector->Open(10000, &site, c.proxyKind >= 0 ? &proxy : nullptr, 0);
    EXPECT_EQ(LastConfigRows(), c.rows);
  }
  // Neither the certificate file, the version nor the proxies here exist, so
  // the connects fail; the failures name the setting, never a secret.
  EXPECT_GE(Logger().Count(LOG_LEVEL_INFO, "中间件连接失败！"), 1);
  // Both passwords, cert-secret and proxy-secret, contain this word, so one search per log level
  // covers the two.
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "secret"), 0);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "secret"), 0);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "secret"), 0);
}

// The connectors are made directly, not through the fixture's Open, because they must outlive the
// failed connect for their error text to be read.
TEST_F(Q9Test, ConnectFailuresGiveTheSdkTextLogItAndLeaveNothingOpen) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    // 0 stands for the running server's port.
    uint16_t port;
    const char* text;  // part of the SDK's text
  };
  const uint16_t closed = qx::ClosedLoopbackPort();
  const Case cases[] = {
      {"create", [] { ScriptSdk("Create", 0, -1); }, 0, "configuration"},
      {"connect refused", [] {}, closed, "cannot connect"},
      {"server refuses", [this] { server_.SetRefusal("maintenance"); }, 0, "maintenance"},
      {"connect scripted", [] { ScriptSdk("Connect", 0, -2); }, 0, "cannot connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is emptied for each case so that the count of exactly one line below concerns this
    // failure alone.
    Logger().Clear();
    c.arrange();
    Q9Ptr connector(new CQ9Connector(&OnNotice));
    ConnectInfo site = Site("mw", "127.0.0.1", c.port ? c.port : server_.port());
    EXPECT_EQ(connector->Open(10000, &site, nullptr, 0), 0);
    EXPECT_FALSE(connector->IsConnected());
    EXPECT_NE(Error(*connector).find(c.text), std::string::npos) << Error(*connector);
    EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "中间件连接失败！" + Error(*connector)), 1);
    server_.SetRefusal("");
  }
  // A connect that fails is told by Open's result only; the owner gets no event for a connection
  // that never stood.
  EXPECT_EQ(Notices().Notices().size(), 0u);
}

TEST_F(Q9Test, WithoutAllSixSdkFunctionsNothingConnects) {
  // The SDK lacking one function, bound as the module binds it.
  qx::Host::Instance().UnloadAll();
  ASSERT_TRUE(qx::Host::Instance().Preload(std::string(QX_TESTMOD_DIR) + "/q9sdk_partial/q9sdk.dll"));
  // One missing function is enough for the whole binding to fail.
  EXPECT_FALSE(BindQ9Sdk());
  Q9Ptr connector(new CQ9Connector(&OnNotice));
  ConnectInfo site = Site("mw", "127.0.0.1", server_.port());
  EXPECT_EQ(connector->Open(10000, &site, nullptr, 0), 0);
  // No session on the server shows that Open gave up before any connection was made, not that a
  // connect was tried and refused. The server is running, so an attempt would have been seen.
  EXPECT_EQ(server_.frames().SessionCount(), 0u);
  qx::Host::Instance().UnloadAll();
  // The complete SDK has to be back before the test ends, because TearDown asks the loaded
  // q9sdk.dll for its live objects.
  ASSERT_TRUE(qx::Host::Instance().Preload(std::string(QX_TESTMOD_DIR) + "/q9sdk/q9sdk.dll"));
}

TEST_F(Q9Test, ConcurrentWaitersEachGetTheirReplyWhateverTheOrder) {
  constexpr int kWaiters = 4;
  // The server holds the requests until all came, then answers the last first.
  std::mutex lock;
  // Each entry keeps the session, the request's packet id and its message. The session is held by
  // shared pointer, since the handler is only lent a reference and the answers go out in a later
  // call.
  std::vector<std::pair<std::shared_ptr<qx::FrameSession>, std::pair<int32_t, std::string>>> held;
  server_.SetHandler([&](qx::FrameSession& session, int32_t id, const std::string& message) {
    std::lock_guard<std::mutex> guard(lock);
    held.push_back({server_.frames().WaitSession(0, 0), {id, message}});
    // The first three requests return unanswered. The fourth answers all of them, newest first,
    // each under its own packet id. The reply's text and number differ from the request's, so only
    // the id can lead it to the right waiter.
    if (held.size() < kWaiters) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      it->first->Send(it->second.first, Q9Message(7, "reply to " + Q9Text(it->second.second)));
    }
  });
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  std::vector<std::future<std::optional<std::string>>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    // The index is captured by value because the loop variable changes while the thread is
    // starting.
    waiters.push_back(std::async(std::launch::async, [&, i] {
      return Ask(*connector, Q9Message(100, "waiter " + std::to_string(i)), 30000);
    }));
  }
  for (int i = 0; i < kWaiters; ++i) {
    auto reply = waiters[static_cast<size_t>(i)].get();
    ASSERT_TRUE(reply.has_value()) << i;
    EXPECT_EQ(Q9Text(*reply), "reply to waiter " + std::to_string(i));
  }
  EXPECT_TRUE(ReceivedA().Packets().empty());
}

TEST_F(Q9Test, PushesAndUnawaitedMessagesGoToTheCallbacksWithKeyZero) {
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  connector->AddRecvCallback(&RecvA);
  auto session = server_.frames().WaitSession(0, 5000);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(qx::Q9Server::Push(*session, Q9Message(9, "pushed")));
  const std::string async = Q9Message(8, "no one waits");
  // 0 means the message was accepted for sending. The server echoes it, and as no caller waits for
  // that echo it takes the same way as a push.
  ASSERT_EQ(connector->AsyncSend(async.data(), static_cast<int>(async.size()), 5000), 0);
  ASSERT_TRUE(ReceivedA().WaitCount(2, 10000));
  const auto packets = ReceivedA().Packets();
  // The push and the echo may arrive in either order, so the texts are compared without order. A
  // multiset still notices one delivered twice.
  std::multiset<std::string> texts;
  for (const ReceivedPacket& p : packets) {
    EXPECT_EQ(p.key, 0);
    EXPECT_EQ(p.connector, connector.get());
    EXPECT_TRUE(p.terminated);
    texts.insert(Q9Text(std::string(p.data.begin(), p.data.end())));
  }
  EXPECT_EQ(texts, (std::multiset<std::string>{"pushed", "no one waits"}));
  EXPECT_EQ(connector->AsyncSend(nullptr, 4, -1), -1);
  EXPECT_EQ(connector->AsyncSend(async.data(), 0, -1), -1);
}

TEST_F(Q9Test, ARequestThatTimedOutLeavesItsLateReplyToTheCallbacks) {
  std::promise<std::pair<std::shared_ptr<qx::FrameSession>, int32_t>> request;
  // The handler keeps the request's id and does not answer. Its promise can be set only once, so
  // the echo handler must take over before the next request is sent.
  server_.SetHandler([&](qx::FrameSession&, int32_t id, const std::string&) {
    request.set_value({server_.frames().WaitSession(0, 0), id});
  });
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  connector->AddRecvCallback(&RecvA);
  EXPECT_EQ(Ask(*connector, Q9Message(1, "slow"), 100), std::nullopt);
  EXPECT_EQ(Error(*connector), "T10119");
  // The reply is sent only after the caller's 100 ms have run out, so it is certain to be late.
  auto [session, id] = request.get_future().get();
  session->Send(id, Q9Message(1, "late"));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 10000));
  EXPECT_EQ(ReceivedA().Packets()[0].key, 0);
  // The connection goes on.
  server_.SetHandler(&qx::Q9Server::Echo);
  EXPECT_EQ(Ask(*connector, Q9Message(2, "next"), 10000), Q9Message(2, "next"));
}

TEST_F(Q9Test, AFullSdkQueueKeepsTheConnectionAnyOtherSendErrorLosesIt) {
  UseMonitor();  // each send is recorded with the SDK's result
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  ScriptSdk("Send", 0, Q9_ERR_SEND_QUEUE_FULL);
  const std::string refused = Q9Message(1, "refused");
  // AsyncSend still returns 0, as it only queues the message. The SDK's refusal comes later, and
  // shows in the monitor record and the last error text.
  ASSERT_EQ(connector->AsyncSend(refused.data(), static_cast<int>(refused.size()), -1), 0);
  ASSERT_TRUE(Brandix().monitor.WaitCount(1, 10000));
  // A record of a sent message carries the SDK's send result as its id: a packet id above 0 on
  // success, the error code on failure.
  EXPECT_EQ(Brandix().monitor.Records()[0].id, Q9_ERR_SEND_QUEUE_FULL);
  EXPECT_EQ(Error(*connector), "the send queue is full");
  EXPECT_TRUE(connector->IsConnected());
  EXPECT_EQ(Ask(*connector, Q9Message(2, "after"), 10000), Q9Message(2, "after"));
  EXPECT_EQ(Notices().CountOf(2), 0);

  // Drops the records of the refused message and of the request after it, so that the first record
  // below is the lost send.
  Brandix().monitor.Clear();
  ScriptSdk("Send", 0, -5);
  const std::string lost = Q9Message(3, "lost");
  ASSERT_EQ(connector->AsyncSend(lost.data(), static_cast<int>(lost.size()), -1), 0);
  ASSERT_TRUE(Notices().WaitCount(1, 10000));
  // This record is read without a wait of its own: the failed send has to be recorded before the
  // loss is announced.
  EXPECT_EQ(Brandix().monitor.Records()[0].id, -5);
  EXPECT_EQ(Notices().Notices()[0].nEventCode, 2);
  EXPECT_EQ(Notices().Notices()[0].pConnector, connector.get());
  EXPECT_EQ(Error(*connector), "T10114");
  // The send thread has ended: nothing more goes out.
  const size_t frames = server_.frames().Frames().size();
  EXPECT_EQ(Ask(*connector, lost, 100), std::nullopt);
  EXPECT_EQ(server_.frames().Frames().size(), frames);
  // The request made after the loss left no record either, so the count stays at the one failed
  // send.
  EXPECT_EQ(Brandix().monitor.Records().size(), 1u);
}

// Variant 0 closes the connection between messages, variant 1 in the middle of a frame. Both must
// look the same to the owner and to the waiting caller.
TEST_F(Q9Test, TheServerClosingIsReportedOnceAndEndsTheWaitsAtOnce) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    Notices().Clear();
    server_.SetHandler(&qx::Q9Server::Silent);
    Q9Ptr connector = Open();
    ASSERT_NE(connector, nullptr);
    auto waiter =
        std::async(std::launch::async, [&] { return Ask(*connector, Q9Message(1, "waits"), 60000); });
    // The server lives through both rounds and its counts go on: the second connection is session
    // 1, and its request is the second frame.
    ASSERT_TRUE(server_.frames().WaitFrames(static_cast<size_t>(variant) + 1, 10000));
    auto session = server_.frames().WaitSession(static_cast<size_t>(variant), 5000);
    if (variant == 0) session->Close();
    if (variant == 1) session->SendHalfAndClose(1, Q9Message(1, "cut"));
    // Ten seconds against a request time-out of sixty: a wait that ends here was ended by the
    // close, not by its own time-out.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::nullopt);
    ASSERT_TRUE(Notices().WaitCount(1, 10000));
    EXPECT_FALSE(connector->IsConnected());
    // The connector is destroyed before the events are counted, so that a second report raised
    // during its shutdown would be caught too.
    connector.reset();
    EXPECT_EQ(Notices().CountOf(2), 1);
  }
}

TEST_F(Q9Test, ADeliberateCloseReportsNoLoss) {
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  auto session = server_.frames().WaitSession(0, 5000);
  connector->CloseConn();
  EXPECT_FALSE(connector->IsConnected());
  EXPECT_TRUE(server_.frames().WaitSessionsEnded(1, 10000));
  // Reconnects on the same connector, and is destroyed while connected.
  EXPECT_EQ(connector->Connect(0), 1);
  EXPECT_EQ(Ask(*connector, Q9Message(5, "again"), 10000), Q9Message(5, "again"));
  // Destroying a connected connector has to end its session as a close does. The server's count of
  // ended sessions covers both connections, hence 2 below.
  connector.reset();
  EXPECT_TRUE(server_.frames().WaitSessionsEnded(2, 10000));
  EXPECT_EQ(Notices().Notices().size(), 0u);
}

TEST_F(Q9Test, TheTrafficMonitorGetsACopyOfEveryMessage) {
  UseMonitor();
  server_.SetLoginText("login 42");
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  // The first argument is the function number that the monitor records carry and that
  // GetFunctionId reads back from the message.
  const std::string request = Q9Message(64001, "token=secret-token");
  ASSERT_EQ(Ask(*connector, request, 10000), request);
  ASSERT_TRUE(Brandix().monitor.WaitCount(2, 10000));
  auto records = Brandix().monitor.Records();
  ASSERT_EQ(records.size(), 2u);
  // The reply's copy may come first: a request's copy is made once the
  // library has taken it.
  std::stable_sort(records.begin(), records.end(),
                   [](const MonitorRecord& a, const MonitorRecord& b) { return a.direction < b.direction; });
  EXPECT_EQ(records[0].direction, TRADE_MONITOR_SENT);
  EXPECT_EQ(records[1].direction, TRADE_MONITOR_RECEIVED);
  for (const MonitorRecord& r : records) {
    EXPECT_EQ(r.data, request);
    EXPECT_EQ(r.functionId, 64001);
    EXPECT_EQ(r.channel, TRADE_MONITOR_CHANNEL_MIDDLEWARE);
    EXPECT_GT(r.id, 0);
  }
  EXPECT_EQ(records[0].id, records[1].id);  // the reply's packet id is the request's
  // The login and address texts are the SDK's; no message reaches the log.
  std::string text;
  EXPECT_EQ(connector->GetLoginText(text), "login 42");
  auto session = server_.frames().WaitSession(0, 5000);
  // Despite its name, GetLocalMac gives the client's own address and port, which is the peer port
  // the server sees.
  EXPECT_EQ(connector->GetLocalMac(text), "127.0.0.1:" + std::to_string(session->PeerPort()));
  EXPECT_EQ(connector->GetFunctionId(request.data(), static_cast<int>(request.size())), 64001);
  // A message without a readable function number gives -1, and so does a null pointer.
  EXPECT_EQ(connector->GetFunctionId("junk", 4), -1);
  EXPECT_EQ(connector->GetFunctionId(nullptr, 4), -1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "secret-token"), 0);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "secret-token"), 0);
  connector->CloseConn();
  // Both texts belong to the connection and are empty once it is closed.
  EXPECT_EQ(connector->GetLoginText(text), "");
  EXPECT_EQ(connector->GetLocalMac(text), "");
}

TEST_F(Q9Test, AReplyThatComesWhileItsRequestIsStillBeingSentReachesItsCaller) {
  UseMonitor();
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  connector->AddRecvCallback(&RecvA);
  // The SDK's send returns only after the reply has reached the connector.
  SdkControl<void (*)()>("QxQ9SdkHoldNextSend")();
  const std::string request = Q9Message(11, "early");
  // Asked on another thread, because the caller stays blocked until the held send is released
  // below.
  auto asked = std::async(std::launch::async, [&] { return Ask(*connector, request, 30000); });
  // The request's own copy is made only after the SDK's send returns, so while the send is held
  // the first record can only be the reply. Seeing it proves that the reply is in before the send
  // is let go.
  ASSERT_TRUE(Brandix().monitor.WaitCount(1, 10000));  // the reply, received
  const auto received = Brandix().monitor.Records();
  ASSERT_EQ(received[0].direction, TRADE_MONITOR_RECEIVED);
  SdkControl<void (*)()>("QxQ9SdkReleaseSend")();
  // The packet id is the result of the send, so the reply came before the connector could know
  // whose it was. It has to be kept until the send returns and then handed to the caller.
  EXPECT_EQ(asked.get(), request);
  // RecvA is registered, so a reply wrongly taken for an unawaited message would show up here.
  EXPECT_TRUE(ReceivedA().Packets().empty());
}

TEST_F(Q9Test, BadCallsAreRefused) {
  Q9Ptr connector = Open();
  ASSERT_NE(connector, nullptr);
  void* reply = reinterpret_cast<void*>(1);
  int length = 5;
  EXPECT_EQ(connector->SendRcv(nullptr, 4, 100, &reply, &length), -1);
  EXPECT_EQ(connector->SendRcv("x", 0, 100, &reply, &length), -1);
  // A message has no key of its own here; replies are matched by the packet id the SDK gives when
  // it sends.
  EXPECT_EQ(connector->GetRequestKey("x", 1), 0);
  // Messages the server sends under negative packet ids or empty are dropped.
  connector->AddRecvCallback(&RecvA);
  auto session = server_.frames().WaitSession(0, 5000);
  session->Send(0, std::string());
  session->Send(-9, Q9Message(1, "negative"));
  // This push marks the end of the sequence. Messages of one connection arrive in order, so once
  // it is in, the two before it have been handled, and a single packet with this text shows that
  // both were dropped.
  qx::Q9Server::Push(*session, Q9Message(1, "after"));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 10000));
  const auto packets = ReceivedA().Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Q9Text(std::string(packets[0].data.begin(), packets[0].data.end())), "after");
}

}  // namespace
}  // namespace nettest
