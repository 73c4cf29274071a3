// The trade connector and the trade packer over the "Tradwire.dll" stand-in
// and its loopback gateway: the kept connection record, connects that fail,
// replies by header 6, pushes, deadlines of asynchronous requests on an
// injected clock, losses, the traffic monitor, and the packer's failures.

#include <algorithm>
#include <cstring>
#include <future>

#include "libs/platform/module.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "modules/network/corvel_jy_api.h"
#include "modules/network/tests/sdk_test_support.h"
#include "modules/network/trade_connector.h"
#include "modules/network/trade_packer.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/host/host.h"

namespace nettest {
namespace {

using TradePtr = std::unique_ptr<CTradeConnector, DestroyConnector>;

void ScriptLibrary(const char* function, int skip, int result) {
  auto script = reinterpret_cast<void (*)(const char*, int, int, const char*)>(
      GetProcAddress(qx::Host::Instance().FindModule("Tradwire.dll"), "QxTradwireScript"));
  script(function, skip, result, "scripted");
}

// Builds a record from up to four texts; further ones are ignored. The record starts zeroed, so a
// text shorter than its field ends in a zero, while a text of 256 bytes fills the field and leaves
// no terminator. A longer text is cut to the field.
TradeConnectRecord Record(int kind, const std::vector<std::string>& params) {
  TradeConnectRecord record{};
  record.nKind = kind;
  for (size_t i = 0; i < params.size() && i < 4; ++i) {
    memcpy(record.szParam[i], params[i].data(), std::min(params[i].size(), sizeof record.szParam[i]));
  }
  return record;
}

// The clock of every wait while a test drives it.
std::atomic<uint64_t> g_now{0};
// A plain function, because the tick source is set as a function pointer and so cannot capture the
// test's state. That is why the clock is a global, and an atomic one: the connector's threads read
// it while the test moves it.
uint64_t TestTicks() {
  return g_now.load();
}

class TradeTest : public SdkConnectorTest {
 protected:
  void SetUp() override {
    SdkConnectorTest::SetUp();
    // Scripted results live in the library and not in the fixture, so one left over from an
    // earlier test could fail this test's calls.
    reinterpret_cast<void (*)()>(
        GetProcAddress(qx::Host::Instance().FindModule("Tradwire.dll"), "QxTradwireClearScripts"))();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    // Done here as well as at the end of the deadline test, because a failed ASSERT leaves a test
    // early and would otherwise hand the stopped clock to the next one.
    qx::SetTickSource(nullptr);
    server_.Stop();
    SdkConnectorTest::TearDown();
  }
  // A port of 0 stands for the gateway's own port. The result is null when the connect fails, and
  // the connector is then already destroyed; a test that needs the failed connector afterwards, to
  // read its error text, has to build it itself.
  TradePtr Open(const TradeConnectRecord* record, const ProxyInfo* proxy = nullptr, uint16_t port = 0) {
    TradePtr connector(new CTradeConnector(&OnNotice));
    ConnectInfo site = Site("gw", "127.0.0.1", port ? port : server_.port());
    if (!connector->Open(1000, &site, proxy, reinterpret_cast<intptr_t>(record))) return nullptr;
    return connector;
  }
  TradePtr Open() {
    static const TradeConnectRecord record = Record(1, {"branch", "account"});
    return Open(&record);
  }
  std::string Error(CConnector& connector) {
    std::string text;
    return connector.GetLastErrorText(text);
  }

  qx::TradeServer server_;
};

TEST_F(TradeTest, TheLibraryIsBoundByTheFirstConnector) {
  TradePtr connector(new CTradeConnector(&OnNotice));
  EXPECT_TRUE(CorvelJYAPI::IsLoaded());
  EXPECT_TRUE(CorvelJYAPI::LoadAPI());
  EXPECT_NE(CorvelJYAPI::twpm_push_back_proto_unit, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(CorvelJYAPI::twei_read_mesg),
            reinterpret_cast<void*>(
                GetProcAddress(qx::Host::Instance().FindModule("Tradwire.dll"), "twei_read_mesg")));
}

TEST_F(TradeTest, TheRecordIsKeptForLaterConnectsAndItsTextsNeedNoTerminator) {
  // Every text fills its field: none has a terminator.
  const TradeConnectRecord full =
      Record(5, {std::string(256, 'a'), std::string(256, 'b'), std::string(256, 'c'), std::string(256, 'd')});
  TradePtr connector = Open(&full);
  ASSERT_NE(connector, nullptr);
  connector->CloseConn();
  EXPECT_EQ(connector->Connect(0), 1);  // the kept record
  // One hello comes from Open and one from Connect(0). Both must carry kind 5 and the full 256
  // characters: a text read past its field would run on into the next one and come out longer.
  const auto hellos = server_.Hellos();
  ASSERT_EQ(hellos.size(), 2u);
  for (const auto& hello : hellos) {
    EXPECT_EQ(hello.kind, 5);
    EXPECT_EQ(hello.params[0], std::string(256, 'a'));
    EXPECT_EQ(hello.params[3], std::string(256, 'd'));
  }
  // A connector that never had a record does not connect.
  TradePtr none(new CTradeConnector(&OnNotice));
  ConnectInfo site = Site("gw", "127.0.0.1", server_.port());
  EXPECT_EQ(none->Open(1000, &site, nullptr, 0), 0);
  // Still the two hellos from before, so the connector without a record failed before it reached
  // the gateway.
  EXPECT_EQ(server_.Hellos().size(), 2u);
  EXPECT_EQ(Notices().Notices().size(), 0u);
}

// Runs a table of connects, each on a fresh connector so that an error text cannot carry over from
// the case before. The failures show in the result and in the error text, and none of them reaches
// the notice callback.
TEST_F(TradeTest, ConnectFailuresRaiseTheirEvents) {
  ProxyInfo badProxy{};
  snprintf(badProxy.szProxyHost, sizeof badProxy.szProxyHost, "127.0.0.1");
  snprintf(badProxy.szPassword, sizeof badProxy.szPassword, "proxy-secret");
  badProxy.nProxyPort = 1080;
  badProxy.nProxyKind = 9;  // no kind the library knows
  badProxy.bUseProxy = 1;
  // Differs from the refused proxy in its use flag alone, so the case that connects with it proves
  // that the flag is what decides.
  ProxyInfo unusedProxy = badProxy;
  unusedProxy.bUseProxy = 0;
  struct Case {
    const char* what;
    // Runs just before the connector is built, so that a scripted result or a refusal is in place
    // when the connect starts.
    std::function<void()> arrange;
    const ProxyInfo* proxy;
    // 0 means the port of the running gateway; the refused case gives a loopback port on which
    // nothing listens.
    uint16_t port;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"no connection handle", [] { ScriptLibrary("twei_create_ei", 0, 0); }, nullptr, 0, 0, "T10113"},
      {"proxy refused", [] {}, &badProxy, 0, 0, "T10115"},
      {"connect refused", [] {}, nullptr, qx::ClosedLoopbackPort(), 0, "T10113"},
      {"gateway refuses", [this] { server_.SetRefusal("closed"); }, nullptr, 0, 0, "T10113"},
      {"proxy not used", [] {}, &unusedProxy, 0, 1, ""},
  };
  const TradeConnectRecord record = Record(1, {"x"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    TradePtr connector(new CTradeConnector(&OnNotice));
    ConnectInfo site = Site("gw", "127.0.0.1", c.port ? c.port : server_.port());
    EXPECT_EQ(connector->Open(1000, &site, c.proxy, reinterpret_cast<intptr_t>(&record)), c.result);
    EXPECT_EQ(connector->IsConnected(), c.result == 1);
    EXPECT_EQ(Error(*connector), c.text);
    // The refusal stays set on the gateway until it is cleared, and would make the next case fail
    // for the wrong reason.
    server_.SetRefusal("");
  }
  EXPECT_EQ(Notices().Notices().size(), 0u);
  // The proxy password was part of the refused and the unused proxy record, and must not turn up
  // in the log in either case.
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "proxy-secret"), 0);
}

// Four callers wait at once, and the gateway answers in the reverse of the order in which their
// requests arrived. A connector that matched replies by arrival would give the first caller the
// last one's text; matching by key gives each caller its own number back.
TEST_F(TradeTest, RepliesFindTheirCallersByHeaderSixWhateverTheOrder) {
  constexpr int kWaiters = 4;
  std::mutex lock;
  std::vector<std::string> held;
  server_.SetHandler([&](qx::FrameSession& session, const std::string& message) {
    std::lock_guard<std::mutex> guard(lock);
    held.push_back(message);
    // Holds the requests back until the fourth has come, so that all four callers are waiting
    // before the first answer goes out.
    if (held.size() < kWaiters) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) qx::TradeServer::Answer(session, *it);
  });
  TradePtr connector = Open();
  ASSERT_NE(connector, nullptr);
  std::vector<std::future<std::optional<std::string>>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::async(std::launch::async, [&, i] {
      return Ask(*connector, TradeMessage(connector->GetNextRequestId(), 300, std::to_string(i)), 30000);
    }));
  }
  for (int i = 0; i < kWaiters; ++i) {
    auto reply = waiters[static_cast<size_t>(i)].get();
    ASSERT_TRUE(reply.has_value()) << i;
    EXPECT_EQ(TradeText(*reply), std::to_string(i));
    // The answer header tells a real reply from the caller's own request handed back, since both
    // carry the same text.
    EXPECT_EQ(TradeHeader(*reply, qx::TradeServer::kAnswerHeader), 1);
  }
}

TEST_F(TradeTest, AMessageWithoutAKeyIsRefusedForAReplyButSentWithoutOne) {
  TradePtr connector = Open();
  ASSERT_NE(connector, nullptr);
  connector->AddRecvCallback(&RecvA);
  const std::string keyless = TradeMessage(kNoKey, 500, "no key");
  EXPECT_EQ(connector->GetRequestKey(keyless.data(), static_cast<int>(keyless.size())), -1);
  void* reply = nullptr;
  // Starts at a value other than 0, so that the check below proves SendRcv wrote the length even
  // though it refused the message.
  int length = 7;
  EXPECT_EQ(connector->SendRcv(keyless.data(), static_cast<int>(keyless.size()), 1000, &reply, &length), -1);
  EXPECT_EQ(length, 0);
  // Key 0 is refused for a reply just as a missing key is: QueueRequest turns down both before
  // anything is queued.
  const std::string zero = TradeMessage(0, 500, "key zero");
  EXPECT_EQ(Ask(*connector, zero, 1000), std::nullopt);
  EXPECT_EQ(server_.frames().Frames().size(), 1u);  // only the hello went out

  // AsyncSend accepts what SendRcv refused, since it needs no key to find a caller. The time-out
  // of 100 sets no deadline, because a key of -1 is never entered among the pending requests; the
  // one packet that arrives is the gateway's answer.
  ASSERT_EQ(connector->AsyncSend(keyless.data(), static_cast<int>(keyless.size()), 100), 0);
  ASSERT_TRUE(ReceivedA().WaitCount(1, 10000));
  const ReceivedPacket answer = ReceivedA().Packets()[0];
  EXPECT_EQ(answer.key, -1);
  EXPECT_EQ(TradeText(std::string(answer.data.begin(), answer.data.end())), "no key");
  // Bytes that are no message at all reach the callbacks too.
  auto session = server_.frames().WaitSession(0, 5000);
  qx::TradeServer::Push(*session, "not a message");
  ASSERT_TRUE(ReceivedA().WaitCount(2, 10000));
  const ReceivedPacket raw = ReceivedA().Packets()[1];
  EXPECT_EQ(raw.key, -1);
  EXPECT_EQ(std::string(raw.data.begin(), raw.data.end()), "not a message");
}

TEST_F(TradeTest, PushesGoToTheCallbacksWithTheirKeys) {
  TradePtr connector = Open();
  ASSERT_NE(connector, nullptr);
  connector->AddRecvCallback(&RecvA);
  auto session = server_.frames().WaitSession(0, 5000);
  // Nobody waits for key 77, so the message has to take the other route, to the receive callbacks,
  // and keep its key on the way.
  ASSERT_TRUE(qx::TradeServer::Push(*session, TradeMessage(77, 900, "pushed")));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 10000));
  const ReceivedPacket packet = ReceivedA().Packets()[0];
  EXPECT_EQ(packet.key, 77);
  EXPECT_EQ(packet.connector, connector.get());
  EXPECT_TRUE(packet.terminated);
  EXPECT_EQ(TradeText(std::string(packet.data.begin(), packet.data.end())), "pushed");
}

// Two requests with a time-out of 1000 are sent while the clock stands at 1000000, so both
// deadlines are 1001000. Key 6 is answered and loses its deadline; key 5 stays silent and must be
// reported at 1001000, not a millisecond earlier. The test moves the clock itself, so no real
// time-out has to pass.
TEST_F(TradeTest, AnAsynchronousRequestIsToldOfItsDeadlineOnlyWhenNoAnswerCame) {
  g_now.store(1000000);
  // Set before the connector opens, so that the deadlines are computed on the test's clock from
  // the first request on.
  qx::SetTickSource(&TestTicks);
  // The server answers key 6 only.
  server_.SetHandler([](qx::FrameSession& session, const std::string& message) {
    if (TradeHeader(message, 6) == 6) qx::TradeServer::Answer(session, message);
  });
  TradePtr connector = Open();
  ASSERT_NE(connector, nullptr);
  connector->AddRecvCallback(&RecvThreadA);
  const std::string answered = TradeMessage(6, 1, "answered");
  const std::string silent = TradeMessage(5, 1, "silent");
  ASSERT_EQ(connector->AsyncSend(answered.data(), static_cast<int>(answered.size()), 1000), 0);
  ASSERT_EQ(connector->AsyncSend(silent.data(), static_cast<int>(silent.size()), 1000), 0);
  ASSERT_TRUE(ReceivedA().WaitCount(1, 10000));
  EXPECT_EQ(ReceivedA().Packets()[0].key, 6);
  // The callback for key 6 recorded the thread it ran on, which lets the test wait for that very
  // thread to go to sleep.
  const DWORD callbackThread = CallbackThread().load();
  ASSERT_NE(callbackThread, 0u);

  // With a deadline to come, the callback thread sleeps in a timed wait (it
  // would never get there if it spun) and nothing is told early.
  ASSERT_TRUE(server_.frames().WaitFrames(3, 10000));
  ASSERT_TRUE(qx::AwaitTimedWait(callbackThread, 10000));
  // The clock now reads 1000999, one short of the deadline. The thread is woken, finds nothing due
  // and goes back to a timed wait; the count must still be the single answer.
  g_now.fetch_add(999);
  qx::TickSourceAdvanced();
  ASSERT_TRUE(qx::AwaitTimedWait(callbackThread, 10000));
  EXPECT_EQ(ReceivedA().Packets().size(), 1u);

  // At 1001000 the deadline equals the clock, which already counts as passed.
  g_now.fetch_add(1);
  qx::TickSourceAdvanced();
  ASSERT_TRUE(ReceivedA().WaitCount(2, 10000));
  const ReceivedPacket notice = ReceivedA().Packets()[1];
  EXPECT_EQ(notice.key, 5);
  EXPECT_EQ(notice.connector, connector.get());
  // The notice is a bare RecvNotice, without data behind it, so its size is that of the structure.
  EXPECT_EQ(notice.size, static_cast<int>(sizeof(RecvNotice)));
  EXPECT_TRUE(notice.data.empty());
  // Key 6 was answered: no deadline is left.
  g_now.fetch_add(100000);
  qx::TickSourceAdvanced();
  std::vector<unsigned> left;
  EXPECT_EQ(connector->CollectPendingRequests(left), 0);
  EXPECT_EQ(ReceivedA().Packets().size(), 2u);
  qx::SetTickSource(nullptr);
}

// Each case breaks a connection of its own in a different way, and the connector must report it
// once with event 2. The receive and the send thread may both notice the same break, as when the
// server closes while a request is being sent, and still one notice is allowed.
TEST_F(TradeTest, ALibraryReadOrWriteFailureIsOneLossAndEndsTheThread) {
  struct Case {
    const char* what;
    std::function<void(CTradeConnector&)> fail;
  };
  const Case cases[] = {
      {"read fails", [](CTradeConnector&) { ScriptLibrary("twei_read_mesg", 0, -1); }},
      {"negative length", [](CTradeConnector&) { ScriptLibrary("twei_read_mesg.length", 0, -4); }},
      {"write fails",
       [](CTradeConnector& c) {
         // The result is scripted before the request is sent, so that this write is the one to
         // fail. The time-out of -1 sends it without a deadline.
         ScriptLibrary("twei_write_mesg", 0, -1);
         const std::string m = TradeMessage(3, 1, "w");
         c.AsyncSend(m.data(), static_cast<int>(m.size()), -1);
       }},
      {"server closes",
       [this](CTradeConnector& c) {
         // The gateway keeps counting sessions across the cases, so the last index belongs to the
         // connection just opened. The request sent afterwards gives the write side a chance to
         // notice the close too.
         server_.frames().WaitSession(server_.frames().SessionCount() - 1, 5000)->Close();
         const std::string m = TradeMessage(3, 1, "w");
         c.AsyncSend(m.data(), static_cast<int>(m.size()), -1);
       }},
      {"server drops mid-message",
       [this](CTradeConnector&) {
         server_.frames()
             .WaitSession(server_.frames().SessionCount() - 1, 5000)
             ->SendHalfAndClose(0, TradeMessage(2, 1, "cut"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Notices().Clear();
    TradePtr connector = Open();
    ASSERT_NE(connector, nullptr);
    c.fail(*connector);
    ASSERT_TRUE(Notices().WaitCount(1, 10000));
    EXPECT_EQ(Notices().Notices()[0].nEventCode, 2);
    EXPECT_EQ(Error(*connector), "T10114");
    // Destroying the connector first gives a late second notice the chance to arrive before the
    // count is taken.
    connector.reset();
    EXPECT_EQ(Notices().CountOf(2), 1);
  }
}

int DestroysDuringCalls() {
  return reinterpret_cast<int (*)()>(
      GetProcAddress(qx::Host::Instance().FindModule("Tradwire.dll"), "QxTradwireDestroysDuringCalls"))();
}

TEST_F(TradeTest, ADeliberateCloseReportsNoLossAndDestroysTheConnection) {
  const int unsafeBefore = DestroysDuringCalls();
  TradePtr connector = Open();
  ASSERT_NE(connector, nullptr);
  connector->AddRecvCallback(&RecvA);
  auto session = server_.frames().WaitSession(0, 5000);
  // Traffic both ways while it closes.
  for (int i = 0; i < 50; ++i) qx::TradeServer::Push(*session, TradeMessage(1, 1, "busy"));
  const std::string m = TradeMessage(4, 1, "busy");
  // These requests have no deadline and nobody waits for their answers; they keep the send thread
  // inside the library when the close begins.
  for (int i = 0; i < 50; ++i) connector->AsyncSend(m.data(), static_cast<int>(m.size()), -1);
  connector->CloseConn();
  EXPECT_FALSE(connector->IsConnected());
  EXPECT_TRUE(server_.frames().WaitSessionsEnded(1, 10000));
  std::string text;
  // Without a connection the text comes back empty and not as an error.
  EXPECT_EQ(connector->GetLocalMac(text), "");
  // The connection went once its threads had left the library.
  EXPECT_EQ(DestroysDuringCalls(), unsafeBefore);
  connector.reset();
  // Destroying the connector after the close must not produce a notice either, so the count is
  // taken last.
  EXPECT_EQ(Notices().Notices().size(), 0u);
}

TEST_F(TradeTest, TheTrafficMonitorGetsACopyOfEveryMessage) {
  UseMonitor();
  TradePtr connector = Open();
  ASSERT_NE(connector, nullptr);
  // The text carries a word that the log checks at the end look for: a message's contents may go
  // to the monitor but not to the log.
  const std::string request = TradeMessage(connector->GetNextRequestId(), 64001, "password=secret");
  const auto reply = Ask(*connector, request, 10000);
  ASSERT_TRUE(reply.has_value());
  // Two records are expected, the request and its reply, and the callers do not wait for them;
  // hence the wait here.
  ASSERT_TRUE(Brandix().monitor.WaitCount(2, 10000));
  auto records = Brandix().monitor.Records();
  ASSERT_EQ(records.size(), 2u);
  // The reply's copy may come first: a request's copy is made once the
  // library has taken it.
  std::stable_sort(records.begin(), records.end(),
                   [](const MonitorRecord& a, const MonitorRecord& b) { return a.direction < b.direction; });
  EXPECT_EQ(records[0].direction, TRADE_MONITOR_SENT);
  EXPECT_EQ(records[0].data, request);
  EXPECT_EQ(records[1].direction, TRADE_MONITOR_RECEIVED);
  EXPECT_EQ(records[1].data, *reply);
  for (const MonitorRecord& r : records) {
    EXPECT_EQ(r.functionId, 64001);
    EXPECT_EQ(r.channel, TRADE_MONITOR_CHANNEL_TRADE);
    EXPECT_NE(r.id, 0);
    EXPECT_EQ(r.id, records[0].id);  // the connection's handle
  }
  auto session = server_.frames().WaitSession(0, 5000);
  std::string text;
  // The port the gateway sees as its peer is the connector's local port, which gives an
  // independent value to compare the library's text with.
  EXPECT_EQ(connector->GetLocalMac(text), "127.0.0.1:" + std::to_string(session->PeerPort()));
  EXPECT_EQ(connector->GetFunctionId(request.data(), static_cast<int>(request.size())), 64001);
  EXPECT_EQ(connector->GetFunctionId("x", 1), -1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "secret"), 0);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "secret"), 0);
}

TEST_F(TradeTest, ThePackerComposesReadsUnitsAndThrowsItsTextsOnLibraryFailures) {
  TradePtr connector(new CTradeConnector(&OnNotice));  // binds the library
  CTradePacker packer;
  ASSERT_NE(packer.GetHandle(), nullptr);
  CorvelJYAPI::twpm_set_header_value(packer.GetHandle(), 6, 12);
  CorvelJYAPI::twpm_push_back_proto_unit(packer.GetHandle(), 3, "cookie", "abc", 3);
  CorvelJYAPI::twpm_push_back_proto_unit(packer.GetHandle(), 3, "empty", "", 0);
  int length = 0;
  char* composed = packer.Compose(&length);
  ASSERT_NE(composed, nullptr);
  EXPECT_EQ(TradeHeader(std::string(composed, static_cast<size_t>(length)), 6), 12);
  free(composed);
  char* cookie = packer.GetField("cookie", &length);
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(std::string(cookie, static_cast<size_t>(length)), "abc");
  EXPECT_EQ(cookie[length], '\0');
  free(cookie);
  // An empty unit gives a buffer of length 0, while a missing one gives a null pointer, so callers
  // can tell the two apart.
  char* empty = packer.GetField("empty", &length);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(length, 0);
  free(empty);
  EXPECT_EQ(packer.GetField("missing", &length), nullptr);

  // The library fails the second step: the callers catch the texts.
  auto caught = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Compose asks the library for the length first and then for the bytes. Skipping one call lets
  // the length query through and fails the second step, which is the one that throws.
  ScriptLibrary("twpm_compose", 1, -1);
  EXPECT_EQ(caught([&] { free(packer.Compose(&length)); }), kTradeComposeFailed);
  ScriptLibrary("twpm_get_proto_unit", 1, 0);
  EXPECT_EQ(caught([&] { free(packer.GetField("cookie", &length)); }), kTradeFieldFailed);
  // A failed length query is no failure to throw.
  ScriptLibrary("twpm_compose", 0, -1);
  EXPECT_EQ(packer.Compose(&length), nullptr);
  // After Release the handle is gone, and Compose returns null as it does for a failed length
  // query, without throwing.
  packer.Release();
  EXPECT_EQ(packer.GetHandle(), nullptr);
  EXPECT_EQ(packer.Compose(&length), nullptr);
}

}  // namespace
}  // namespace nettest
