// Repeated connection events logged once per interval with the count of
// those left out, on the tick source, whatever a peer sends.

#include <atomic>

#include "libs/platform/time.h"
#include "modules/network/log_throttle.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using namespace qx::quotewire;

std::atomic<uint64_t> g_now{1000000};
uint64_t TestClock() {
  return g_now.load();
}

class LogThrottleTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    qx::SetTickSource(&TestClock);
  }
  void TearDown() override {
    qx::SetTickSource(nullptr);
    NetworkTest::TearDown();
  }
};

TEST_F(LogThrottleTest, OneLinePerKindAndIntervalWithTheCountLeftOut) {
  CLogThrottle throttle(1000);
  const struct {
    uint64_t at;
    int kind;
    bool written;
    int leftOut;  // told with a written event
  } steps[] = {
      {0, 13, true, 0},    {1, 13, false, 0},   {2, 13, false, 0},   {3, 9, true, 0},
      {999, 13, false, 0}, {1000, 13, true, 3}, {1001, 9, false, 0}, {1500, 13, false, 0},
      {2001, 13, true, 1}, {2002, 9, true, 1},  {2003, 9, false, 0}, {2004, 9, false, 0},
  };
  const uint64_t start = g_now.load();
  for (const auto& step : steps) {
    g_now.store(start + step.at);
    int leftOut = -1;
    EXPECT_EQ(throttle.Admit(step.kind, &leftOut), step.written) << step.at;
    if (step.written) {
      EXPECT_EQ(leftOut, step.leftOut) << step.at;
    }
  }
  // What is left out at the end is told by Flush, once.
  EXPECT_EQ(throttle.Flush(), (std::vector<std::pair<int, int>>{{9, 2}}));
  EXPECT_TRUE(throttle.Flush().empty());
}

TEST_F(LogThrottleTest, AFloodOfBadFramesCostsALinePerInterval) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  QuotePtr connector = OpenQuote(server.port());
  ASSERT_TRUE(connector);
  connector->AddRecvCallback(&RecvA);
  auto session = server.WaitSession(0, 5000);
  ASSERT_TRUE(session);
  const Bytes packet = Request(500, 0, 200);
  const Bytes bad = Frame(Compress(packet, {0, 1}));
  const Bytes good = Frame(Compress(packet));
  auto flood = [&](int count) {
    Bytes stream;
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), bad.begin(), bad.end());
    // A good packet last tells when the flood has been read.
    stream.insert(stream.end(), good.begin(), good.end());
    return session->Send(stream);
  };
  const std::string line = "通讯库错误！类型：行情，T10120";
  ASSERT_TRUE(flood(2000));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 10000));
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, line), 1);

  // The next interval: one line again, telling how many were left out.
  g_now += kLogThrottleIntervalMs;
  ASSERT_TRUE(flood(500));
  ASSERT_TRUE(ReceivedA().WaitCount(2, 10000));
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, line), 2);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, line + "（此前另有1999次未记录）"), 1);

  // The rest is told when the connection ends.
  connector.reset();
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库事件13另有499次未记录"), 1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库"), 3);
}

}  // namespace
}  // namespace nettest
