// What a connector holds for slow receive callbacks is bounded: past the
// limit its receive thread stops reading, TCP slows the server down, and
// nothing is lost; a callback that makes a synchronous request meanwhile
// still gets its reply; closing still ends at once.

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using namespace qx::quotewire;
using namespace std::chrono_literals;

constexpr size_t kLimit = 256 << 10;
constexpr size_t kPushSize = 64 << 10;
constexpr int kPushCount = 256;  // 16 MiB, far beyond the limit
// One read may complete a pushed packet and a read's worth of others after
// the limit was reached.
constexpr size_t kHeldBound = kLimit + 2 * kPushSize;
const char* const kPausedLine = "接收暂停";

// What the receive callback saw; the test drives it through these.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> keys;
  size_t maxHeld = 0;
  CConnector* connector = nullptr;
  HANDLE gate = nullptr;          // the first packet waits for it
  bool requestFromFirst = false;  // the first packet's callback makes a request
  int replyTimeoutMs = 30000;
  bool requestDone = false;
  std::optional<Bytes> reply;
};
Recorder* g_recorder = nullptr;

int SlowRecv(const char* notice, int size) {
  Recorder& r = *g_recorder;
  RecvNotice n;
  memcpy(&n, notice, sizeof n);
  const bool first = [&] {
    std::lock_guard<std::mutex> guard(r.lock);
    return r.keys.empty();
  }();
  if (first && r.gate) WaitForSingleObject(r.gate, 30000);
  if (first && r.requestFromFirst) {
    // Only once the receive side has stopped reading.
    if (Logger().WaitCount(LOG_LEVEL_DEBUG, kPausedLine, 1, 30000)) {
      auto reply = Call(*r.connector, Request(100, 100000, 32), r.replyTimeoutMs);
      std::lock_guard<std::mutex> guard(r.lock);
      r.reply = reply;
      r.requestDone = true;
    }
  }
  std::lock_guard<std::mutex> guard(r.lock);
  r.keys.push_back(size == static_cast<int>(sizeof n) && n.nLength >= 8
                       ? GetI32(reinterpret_cast<const uint8_t*>(n.pData) + 4)
                       : -1);
  r.maxHeld = std::max(r.maxHeld, r.connector->GetHeldBytes());
  r.changed.notify_all();
  return 0;
}

class ReceiveBoundTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_TRUE(server_.Start());
    recorder_.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_recorder = &recorder_;
    connector_ = OpenQuote(server_.port());
    ASSERT_TRUE(connector_);
    recorder_.connector = connector_.get();
    connector_->SetReceiveHoldLimit(kLimit);
    connector_->AddRecvCallback(&SlowRecv);
    session_ = server_.WaitSession(0, 5000);
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    SetEvent(recorder_.gate);
    connector_.reset();
    server_.Stop();
    g_recorder = nullptr;
    CloseHandle(recorder_.gate);
    NetworkTest::TearDown();
  }
  // Pushes `count` packets of kPushSize bytes, keyed 1, 2, ..., as one stream.
  std::future<bool> Push(int count = kPushCount) {
    return std::async(std::launch::async, [this, count] {
      Bytes stream;
      for (int i = 1; i <= count; ++i) {
        const Bytes frame = Frame(Request(500, i, kPushSize));
        stream.insert(stream.end(), frame.begin(), frame.end());
      }
      return session_->Send(stream);
    });
  }
  bool WaitKeys(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(recorder_.lock);
    return recorder_.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                      [&] { return recorder_.keys.size() >= count; });
  }

  qx::QuoteServer server_;
  Recorder recorder_;
  QuotePtr connector_;
  std::shared_ptr<qx::QuoteSession> session_;
};

TEST_F(ReceiveBoundTest, SlowCallbacksHoldTheServerBackAndLoseNothing) {
  auto pushed = Push();
  // The first callback is held up: the receive side reads past the limit
  // and stops.
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_DEBUG, kPausedLine, 1, 20000));
  EXPECT_LE(connector_->GetHeldBytes(), kHeldBound);
  EXPECT_GT(connector_->GetHeldBytes(), kLimit);

  SetEvent(recorder_.gate);
  ASSERT_TRUE(WaitKeys(kPushCount, 60000));
  ASSERT_EQ(pushed.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(pushed.get());
  std::vector<int> inOrder(kPushCount);
  std::iota(inOrder.begin(), inOrder.end(), 1);
  std::lock_guard<std::mutex> guard(recorder_.lock);
  EXPECT_EQ(recorder_.keys, inOrder);
  EXPECT_LE(recorder_.maxHeld, kHeldBound);
}

// A callback that waits for a reply lets the receive side read on past the
// limit, up to twice it: a reply behind a push of 1.5 times the limit comes.
TEST_F(ReceiveBoundTest, ACallbackWaitingForAReplyReadsOnUpToTwiceTheLimit) {
  recorder_.requestFromFirst = true;
  recorder_.replyTimeoutMs = 30000;
  SetEvent(recorder_.gate);
  const int count = static_cast<int>(kLimit * 3 / 2 / kPushSize);
  auto pushed = Push(count);
  ASSERT_TRUE(WaitKeys(static_cast<size_t>(count), 60000));
  std::lock_guard<std::mutex> guard(recorder_.lock);
  ASSERT_TRUE(recorder_.reply);
  EXPECT_EQ(*recorder_.reply, Request(100, 100000, 32));
  EXPECT_EQ(pushed.wait_for(30s), std::future_status::ready);
}

// A server that floods while a callback waits for a reply behind the flood:
// what the connector holds stays under twice the limit plus what one read
// may complete, the wait fails with a logged reason, and afterwards every
// pushed packet and the late reply reach the callbacks in order.
TEST_F(ReceiveBoundTest, AFloodDuringACallbacksWaitStaysBoundedAndFailsTheWait) {
  recorder_.requestFromFirst = true;
  recorder_.replyTimeoutMs = 1500;
  SetEvent(recorder_.gate);
  std::atomic<bool> sampling{true};
  std::atomic<size_t> maxHeld{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      size_t held = connector_->GetHeldBytes();
      size_t seen = maxHeld.load();
      while (held > seen && !maxHeld.compare_exchange_weak(seen, held)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  auto pushed = Push();
  const bool all = WaitKeys(kPushCount + 1, 60000);
  sampling.store(false);
  sampler.join();
  EXPECT_TRUE(all);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "回调等待应答期间"), 1);
  EXPECT_LE(maxHeld.load(), 2 * kLimit + 2 * kPushSize);
  std::lock_guard<std::mutex> guard(recorder_.lock);
  EXPECT_TRUE(recorder_.requestDone);
  EXPECT_FALSE(recorder_.reply);
  EXPECT_LE(recorder_.maxHeld, 2 * kLimit + 2 * kPushSize);
  // The pushes in order, then the reply that came too late for its wait.
  std::vector<int> expected(kPushCount);
  std::iota(expected.begin(), expected.end(), 1);
  expected.push_back(100000);
  EXPECT_EQ(recorder_.keys, expected);
  EXPECT_EQ(pushed.wait_for(30s), std::future_status::ready);
}

TEST_F(ReceiveBoundTest, ACallerReadingForItsReplyStopsAtTheLimitToo) {
  auto pushed = Push();
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_DEBUG, kPausedLine, 1, 20000));
  // The reply comes behind everything pushed. Its caller reads for it
  // itself, but not past what the callbacks may hold: the stream stays
  // held back until the callbacks go on.
  const Bytes request = Request(100, 100000, 32);
  auto call = std::async(std::launch::async, [&] { return Call(*connector_, request, 60000); });
  ASSERT_TRUE(server_.WaitRequests(1, 20000));
  // Time for a caller that read on regardless to take the whole stream.
  pushed.wait_for(2s);
  SetEvent(recorder_.gate);
  ASSERT_TRUE(WaitKeys(kPushCount, 60000));
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  const auto reply = call.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, request);
  std::vector<int> inOrder(kPushCount);
  std::iota(inOrder.begin(), inOrder.end(), 1);
  std::lock_guard<std::mutex> guard(recorder_.lock);
  EXPECT_EQ(recorder_.keys, inOrder);
  EXPECT_LE(recorder_.maxHeld, kHeldBound);
}

TEST_F(ReceiveBoundTest, ClosingEndsAReceiveThreadThatWaitsForRoom) {
  auto pushed = Push();
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_DEBUG, kPausedLine, 1, 20000));
  // While the callbacks still hold everything, the close ends the receive
  // thread at once; the callback thread follows once its callback returns.
  auto closed = std::async(std::launch::async, [this] { connector_->CloseConn(); });
  EXPECT_TRUE(Logger().WaitCount(LOG_LEVEL_TRACE, "CConnector::ReceiveThreadProc  END:", 1, 20000));
  SetEvent(recorder_.gate);
  ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "未退出"), 0);
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 0);
  session_->Close();
  pushed.wait();
}

}  // namespace
}  // namespace nettest
