// Heartbeats on an injected clock: quote heartbeats to the quote-server
// stand-in (their two forms, their timing, a missing answer), trade
// heartbeats through a double of the host's trade session, middleware
// checks, and the stop with the connection.

#include <future>

#include "libs/interfaces/trade_core.h"
#include "libs/platform/tests/manual_clock.h"
#include "modules/network/heartbeat.h"
#include "modules/network/tests/manager_fixture.h"
#include "standins/host/host.h"

namespace nettest {
namespace {

using qx::quotewire::GetI32;
using qx::quotewire::GetU16;

constexpr DWORD kBound = 10000;  // real milliseconds a thread gets to reach its wait
constexpr int kInterval = 5000;
// The trace line of a heartbeat thread that leaves.
const char* const kThreadEnded = "CHeartBeat::HeartBeatThreadProc  END:";

class FakeTradeSession : public ITradeSessionRef {
 public:
  BOOL WaitHeartbeat(int wait) override {
    lastWait.store(wait);
    return answer.load();
  }
  void SendHeartbeat(CConnector* connector) override {
    lastConnector.store(connector);
    ++sent;
  }
  void Release() override { --refs; }
  std::atomic<BOOL> answer{TRUE};
  std::atomic<int> sent{0};
  std::atomic<int> refs{0};
  std::atomic<int> lastWait{0};
  std::atomic<CConnector*> lastConnector{nullptr};
};

class FakeBrandix : public IBrandixObj {
 public:
  ITradeSessionRef* GetTradeSession() override {
    ++session.refs;
    return &session;
  }
  FakeTradeSession session;
};

FakeBrandix& Brandix() {
  static FakeBrandix brandix;
  return brandix;
}

// What the quote server got: each request with the tick it came at.
struct Beat {
  uint64_t tick;
  Bytes packet;
};

class HeartbeatTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    qx::Host::Instance().RegisterObject("Brandix.BrandixObj", static_cast<IBrandixObj*>(&Brandix()));
    Brandix().session.answer.store(TRUE);
    Brandix().session.sent.store(0);
    Config().net.quoteHeartbeat.store(kInterval);
    Config().net.tradeHeartbeat.store(1000);
    Config().net.middlewareHeartbeat.store(10000);
    ASSERT_TRUE(server_.Start());
    server_.SetHandler([this](qx::QuoteSession& session, const qx::QuoteRequest& request) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        beats_.push_back({qxtest::ManualClock::Read(), request.packet});
        beaten_.notify_all();
      }
      if (answer_.load()) qx::QuoteServer::Echo(session, request);
    });
  }
  void TearDown() override {
    heartbeat_.Stop();
    connector_.reset();
    NetworkTest::TearDown();
  }
  void Open(int serverType) {
    connector_ = OpenQuote(server_.port(), serverType);
    ASSERT_TRUE(connector_);
    ASSERT_TRUE(heartbeat_.Start(connector_.get(), &OnNotice));
  }
  // Lets the heartbeat reach its next wait, then moves the clock.
  void Advance(uint64_t ms) {
    ASSERT_TRUE(qx::AwaitTimedWait(heartbeat_.ThreadId(), kBound));
    clock_.Advance(ms);
  }
  bool WaitBeats(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return beaten_.wait_for(guard, std::chrono::seconds(5), [&] { return beats_.size() >= count; });
  }
  std::vector<Beat> Beats() {
    std::lock_guard<std::mutex> guard(lock_);
    return beats_;
  }
  bool WaitSession(int value) {
    return WaitUntil([&] { return connector_->GetSessionValue() == value; }, 5000);
  }

  qxtest::ManualClock clock_;
  const uint64_t start_ = qxtest::ManualClock::Read();
  qx::QuoteServer server_;
  std::atomic<bool> answer_{true};
  std::mutex lock_;
  std::condition_variable beaten_;
  std::vector<Beat> beats_;
  QuotePtr connector_;
  CHeartBeat heartbeat_;
};

TEST_F(HeartbeatTest, QuoteBeatsOnTimeInTheShortFormThenWithTheFirstSessionValue) {
  Open(1);
  Advance(kInterval - 1);
  Advance(1);
  ASSERT_TRUE(WaitBeats(1));
  ASSERT_TRUE(Notices().WaitCount(1, 5000));
  EXPECT_EQ(Beats()[0].packet, Bytes({0x05, 0x09, 0xFE, 0x00}));
  EXPECT_EQ(Beats()[0].tick, start_ + kInterval);

  ASSERT_TRUE(server_.WaitSession(0, 5000)->SendFrame(qx::quotewire::SessionPacket(0, 1, 0x1234)));
  ASSERT_TRUE(WaitSession(0x1234));
  Advance(kInterval);
  ASSERT_TRUE(WaitBeats(2));
  // The beat is over once it is reported: the next Advance must find the
  // thread in its wait for the next beat, not in its wait for this answer.
  ASSERT_TRUE(Notices().WaitCount(2, 5000));
  ASSERT_TRUE(server_.WaitSession(0, 5000)->SendFrame(qx::quotewire::SessionPacket(0, 1, 0x5678)));
  ASSERT_TRUE(WaitSession(0x5678));
  Advance(kInterval);
  ASSERT_TRUE(WaitBeats(3));
  ASSERT_TRUE(Notices().WaitCount(3, 5000));

  const std::vector<Beat> beats = Beats();
  for (size_t i = 1; i < 3; ++i) {
    const Bytes& p = beats[i].packet;
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(GetU16(p.data()), QUOTE_PACKET_SESSION);
    EXPECT_EQ(GetU16(p.data() + 2), 0);
    EXPECT_NE(GetI32(p.data() + 4), 0);  // a request id
    EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 16), Bytes(8, 0));
    EXPECT_EQ(GetU16(p.data() + 16), 4);
    EXPECT_EQ(GetU16(p.data() + 18), 0);
    EXPECT_EQ(GetI32(p.data() + 20), 0x1234);  // the first value is kept
    EXPECT_EQ(beats[i].tick, start_ + kInterval * (i + 1));
  }
  EXPECT_NE(GetI32(beats[1].packet.data() + 4), GetI32(beats[2].packet.data() + 4));
  for (const ConnectNotify& n : Notices().Notices()) {
    EXPECT_EQ(n.nEventCode, CONNECT_EVENT_HEARTBEAT);
    EXPECT_EQ(n.pConnector, connector_.get());
    EXPECT_EQ(n.nServerType, 1);
  }
}

// An answer that came one and a half intervals late: the next beat follows
// a whole interval after it.
TEST_F(HeartbeatTest, ALateBeatIsFollowedAfterAFullInterval) {
  answer_.store(false);
  Open(1);
  Advance(kInterval);
  ASSERT_TRUE(WaitBeats(1));
  Advance(kInterval * 3 / 2);  // the heartbeat waits for its answer meanwhile
  answer_.store(true);
  ASSERT_TRUE(server_.WaitSession(0, 5000)->SendFrame(Beats()[0].packet));
  ASSERT_TRUE(Notices().WaitCount(1, 5000));
  Advance(kInterval - 1);
  Advance(1);
  ASSERT_TRUE(WaitBeats(2));
  EXPECT_EQ(Beats()[1].tick, start_ + kInterval + kInterval * 3 / 2 + kInterval);
}

TEST_F(HeartbeatTest, AMissingAnswerClosesTheConnectionAndFailsEveryLaterBeat) {
  answer_.store(false);
  Open(7);
  Advance(kInterval);
  ASSERT_TRUE(WaitBeats(1));
  Advance(kQuoteHeartbeatReplyWaitMs + 1);
  ASSERT_TRUE(Notices().WaitCount(1, 5000));
  EXPECT_EQ(Notices().Notices()[0].nEventCode, CONNECT_EVENT_LOST);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "收心跳包超时！Type=7"), 1);
  EXPECT_FALSE(connector_->IsConnected());
  Advance(kInterval);
  ASSERT_TRUE(Notices().WaitCount(2, 5000));
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 2);
  EXPECT_EQ(Beats().size(), 1u);  // nothing is sent on the closed connection
}

TEST_F(HeartbeatTest, TradeBeatsGoThroughTheHostsTradeSession) {
  const struct {
    int serverType;
    bool goesOnAfterAFailure;
  } cases[] = {{0, true}, {3, true}, {1000, false}, {9500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverType);
    Notices().Clear();
    Logger().Clear();
    FakeTradeSession& session = Brandix().session;
    session.sent.store(0);
    session.answer.store(TRUE);
    Open(c.serverType);
    Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return session.sent.load() == 1; }, 5000));
    ASSERT_TRUE(qx::AwaitTimedWait(heartbeat_.ThreadId(), kBound));  // the answered beat is over
    EXPECT_EQ(Notices().Notices().size(), 0u);
    session.answer.store(FALSE);
    Advance(1000);
    ASSERT_TRUE(Notices().WaitCount(1, 5000));
    EXPECT_EQ(Notices().Notices()[0].nEventCode, CONNECT_EVENT_LOST);
    EXPECT_EQ(Notices().Notices()[0].nServerType, c.serverType);
    EXPECT_FALSE(connector_->IsConnected());
    EXPECT_EQ(session.lastWait.load(), kTradeHeartbeatWait);
    EXPECT_EQ(session.lastConnector.load(), connector_.get());
    if (c.goesOnAfterAFailure) {
      Advance(1000);
      ASSERT_TRUE(Notices().WaitCount(2, 5000));
    } else {
      // The loop ends by itself.
      EXPECT_TRUE(Logger().WaitCount(LOG_LEVEL_TRACE, kThreadEnded, 1, 5000));
    }
    heartbeat_.Stop();
    EXPECT_EQ(session.refs.load(), 0);
    EXPECT_EQ(session.sent.load(), c.goesOnAfterAFailure ? 3 : 2);
    EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "收交易心跳包超时！Type=" + std::to_string(c.serverType)),
              c.goesOnAfterAFailure ? 2 : 1);
    connector_.reset();
  }
}

TEST_F(HeartbeatTest, MiddlewareChecksReportALostConnectionEachInterval) {
  Open(10000);
  Advance(10000);
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_DEBUG, "检查Q9心跳包！Type=10000", 1, 5000));
  // The line comes before the check: close only once the check is over and
  // the thread waits again, or the first check sees the closed connection.
  ASSERT_TRUE(qx::AwaitTimedWait(heartbeat_.ThreadId(), kBound));
  connector_->CloseConn();
  Advance(10000);
  ASSERT_TRUE(Notices().WaitCount(1, 5000));
  Advance(10000);
  ASSERT_TRUE(Notices().WaitCount(2, 5000));
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 2);
  EXPECT_EQ(Beats().size(), 0u);
}

// ---- through the connection manager ----

class ManagedHeartbeatTest : public ManagerTest {
 protected:
  qxtest::ManualClock clock_;
};

// The connection is destroyed while its heartbeat waits for an answer:
// the wait ends at once (the clock stands still), nothing is reported.
TEST_F(ManagedHeartbeatTest, AHeartbeatStopsWithItsConnection) {
  Config().net.quoteHeartbeat.store(kInterval);
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  server.SetHandler(&qx::QuoteServer::Silent);
  ASSERT_EQ(Load({{1, "quote", server.port(), 0, true}}), 0);
  CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
  ASSERT_NE(connector, nullptr);
  const DWORD thread = manager_->GetHeartbeatThreadId(connector);
  ASSERT_NE(thread, 0u);
  ASSERT_TRUE(qx::AwaitTimedWait(thread, kBound));
  clock_.Advance(kInterval);
  ASSERT_TRUE(server.WaitRequests(1, 5000));
  ASSERT_TRUE(qx::AwaitTimedWait(thread, kBound));
  auto destroy = std::async(std::launch::async, [&] { return manager_->DestroyConnect(connector); });
  ASSERT_EQ(destroy.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(Logger().WaitCount(LOG_LEVEL_TRACE, kThreadEnded, 1, 0));
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "停止心跳！"), 1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "收心跳包超时"), 0);
}

TEST_F(ManagedHeartbeatTest, EveryLiveConnectionHasOneUntilTheShutdown) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(Load({{1, "a", server.port(), 0, true}, {5, "b", server.port(), 0, true}}), 0);
  CConnector* a = manager_->CreateConnector(1, "", 0, FALSE);
  CConnector* b = manager_->CreateConnector(5, "", 0, FALSE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(manager_->GetHeartbeatThreadId(a), 0u);
  EXPECT_NE(manager_->GetHeartbeatThreadId(b), manager_->GetHeartbeatThreadId(a));
  manager_->Shutdown();
  EXPECT_EQ(Logger().Count(LOG_LEVEL_TRACE, kThreadEnded), 2);
  EXPECT_EQ(manager_->GetHeartbeatThreadId(a), 0u);
}

}  // namespace
}  // namespace nettest
