// How the callback thread of a connector sleeps and is woken: no wake-up is
// lost whichever comes first, packets queued without a wake wait for
// WakeIfOwed, a stop ends a timed sleep, and a timed sleep follows a
// replaced tick source.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "libs/platform/time.h"
#include "modules/network/callback_queue.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using namespace std::chrono_literals;

// Long enough for any machine; a wait that ends sooner proves nothing
// about time, it only stops a broken wake-up from hanging the test.
constexpr auto kPatience = 20s;

std::vector<PacketBuffer> Packets(int count) {
  std::vector<PacketBuffer> packets(static_cast<size_t>(count));
  for (PacketBuffer& packet : packets) packet.Allocate(16);
  return packets;
}

// The callback thread's side: a sleep on a thread of its own.
class Sleeper {
 public:
  Sleeper(CCallbackQueue& queue, DWORD milliseconds, HANDLE stop)
      : m_queue(queue), m_result(std::async(std::launch::async, [&queue, milliseconds, stop] {
          return queue.WaitForWork(milliseconds, stop);
        })) {}
  // A sleep a failed check left behind is woken, so that the test ends.
  ~Sleeper() {
    if (m_result.valid() && !Ended(0ms)) m_queue.Wake();
  }
  bool Ended(std::chrono::milliseconds within) {
    return m_result.wait_for(within) == std::future_status::ready;
  }
  bool Result() { return m_result.get(); }

 private:
  CCallbackQueue& m_queue;
  std::future<bool> m_result;
};

class CallbackQueueTest : public NetworkTest {
 protected:
  CCallbackQueue queue_;
  qx::UniqueHandle stop_{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::vector<PacketBuffer> taken_;
};

TEST_F(CallbackQueueTest, AWakeBeforeTheSleepEndsItAtOnceAndOnlyOnce) {
  for (DWORD wait : {INFINITE, DWORD{60000}}) {
    SCOPED_TRACE(wait);
    queue_.Wake();
    Sleeper first(queue_, wait, stop_.Get());
    ASSERT_TRUE(first.Ended(kPatience));
    EXPECT_TRUE(first.Result());
    // The wake is spent: the next sleep lasts until another one.
    Sleeper second(queue_, wait, stop_.Get());
    EXPECT_FALSE(second.Ended(100ms));
    queue_.Wake();
    ASSERT_TRUE(second.Ended(kPatience));
    EXPECT_TRUE(second.Result());
  }
}

TEST_F(CallbackQueueTest, PacketsForASleepingThreadWakeItUnlessTheWakeIsLeftForLater) {
  for (DWORD wait : {INFINITE, DWORD{60000}}) {
    SCOPED_TRACE(wait);
    // The callback thread finds nothing and sleeps.
    queue_.TakeAll(taken_);
    ASSERT_TRUE(taken_.empty());
    Sleeper sleeper(queue_, wait, stop_.Get());
    auto later = Packets(3);
    queue_.Push(later, false);
    EXPECT_FALSE(sleeper.Ended(100ms));
    queue_.WakeIfOwed();
    ASSERT_TRUE(sleeper.Ended(kPatience));
    EXPECT_TRUE(sleeper.Result());
    queue_.TakeAll(taken_);
    EXPECT_EQ(taken_.size(), 3u);
    taken_.clear();

    // Found empty again; packets pushed with their wake end the next sleep.
    queue_.TakeAll(taken_);
    Sleeper woken(queue_, wait, stop_.Get());
    auto now = Packets(2);
    queue_.Push(now);
    ASSERT_TRUE(woken.Ended(kPatience));
    EXPECT_TRUE(woken.Result());
    queue_.TakeAll(taken_);
    EXPECT_EQ(taken_.size(), 2u);
    taken_.clear();
  }
}

TEST_F(CallbackQueueTest, NothingOwedWhenTheCallbackThreadIsAwakeOrTheQueueEmpty) {
  // Awake (it has not found the queue empty): packets wait for its next look.
  auto packets = Packets(1);
  queue_.Push(packets, false);
  queue_.WakeIfOwed();
  Sleeper sleeper(queue_, INFINITE, stop_.Get());
  EXPECT_FALSE(sleeper.Ended(100ms));
  queue_.Wake();
  ASSERT_TRUE(sleeper.Ended(kPatience));
  // Asleep with nothing queued: no wake is owed.
  queue_.TakeAll(taken_);
  queue_.TakeAll(taken_);
  queue_.WakeIfOwed();
  Sleeper idle(queue_, INFINITE, stop_.Get());
  EXPECT_FALSE(idle.Ended(100ms));
  queue_.Wake();
  ASSERT_TRUE(idle.Ended(kPatience));
}

// A callback thread of an earlier run, left behind in a callback, may sleep
// beside the current one: each wake ends one sleep, and none is lost.
TEST_F(CallbackQueueTest, EachWakeEndsOneOfTwoSleeps) {
  for (DWORD wait : {INFINITE, DWORD{60000}}) {
    SCOPED_TRACE(wait);
    Sleeper first(queue_, wait, stop_.Get());
    Sleeper second(queue_, INFINITE, stop_.Get());
    std::this_thread::sleep_for(100ms);  // mostly both asleep by now
    queue_.Wake();
    auto oneEnded = [&] { return first.Ended(10ms) || second.Ended(10ms); };
    for (int i = 0; i < 2000 && !oneEnded(); ++i) {
    }
    ASSERT_TRUE(oneEnded());
    queue_.Wake();
    ASSERT_TRUE(first.Ended(kPatience));
    ASSERT_TRUE(second.Ended(kPatience));
    EXPECT_TRUE(first.Result());
    EXPECT_TRUE(second.Result());
  }
}

TEST_F(CallbackQueueTest, TheStopEndsATimedSleepWithFalse) {
  Sleeper sleeper(queue_, 600000, stop_.Get());
  SetEvent(stop_.Get());
  ASSERT_TRUE(sleeper.Ended(kPatience));
  EXPECT_FALSE(sleeper.Result());
}

std::atomic<uint64_t> g_now{5000000};
uint64_t DrivenClock() {
  return g_now.load();
}

TEST_F(CallbackQueueTest, ATimedSleepEndsWhenTheReplacedTickSourceReachesIt) {
  qx::SetTickSource(&DrivenClock);
  Sleeper sleeper(queue_, 1000, stop_.Get());
  EXPECT_FALSE(sleeper.Ended(100ms));
  bool ended = false;
  // Advanced until the sleep sees it (it may not wait yet at the first advance).
  for (int i = 0; i < 200 && !ended; ++i) {
    g_now += 1000;
    qx::TickSourceAdvanced();
    ended = sleeper.Ended(100ms);
  }
  qx::SetTickSource(nullptr);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(sleeper.Result());
}

}  // namespace
}  // namespace nettest
