// The server speed test: the scoring and the probe's answer as pure
// functions, the best-result window on a driven clock, probes against
// loopback servers with controlled load figures and delays (through the
// manager and directly), stopping from inside the result callback, abort,
// teardown while a probe still connects, best-server connects, and the
// trade and middleware probes against their stand-ins.

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "libs/platform/time.h"
#include "modules/network/server_speed_test.h"
#include "modules/network/tests/manager_fixture.h"
#include "modules/network/tests/sdk_test_support.h"
#include "standins/dlls/sdk/q9_model.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/dlls/trading/tradwire/proto_message.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/servers/quoteserver/quote_services.h"

namespace nettest {
namespace {

// Scores come out as elapsed ms times a time weight, plus load ratio times 1000 times a load
// weight, plus the penalty where it applies. With ratio 0.5, 100 ms and no lists, both weights are
// 3: 300 + 1500 = 1800.
TEST(SpeedTestScoreTest, WeightsRatiosAndPenalty) {
  // A range holds its lower bound, upper bound and weight. The upper bound is exclusive where two
  // ranges meet: 200 ms takes weight 2 from the second range, giving 400, not 0.5 from the first.
  const std::vector<RangeItem> halfLoad = {{0.0f, 0.5f, 1.0f}};
  const std::vector<RangeItem> fastTime = {{0.0f, 200.0f, 0.5f}, {200.0f, 1000.0f, 2.0f}};
  const std::vector<RangeItem> none;
  struct Case {
    const char* what;
    float ratio;
    int elapsed;
    const std::vector<RangeItem>* load;
    const std::vector<RangeItem>* time;
    int testNet, siteNet, penalty;
    int score;
  };
  // Null and empty lists give the same weight of 3, as does a value outside every range. The
  // penalty needs two non-zero network ids that differ: 1 against 2 gives 30 + 500 = 530, while a
  // zero on either side leaves 30.
  const std::vector<Case> cases = {
      {"no lists weigh 3", 0.5f, 100, nullptr, nullptr, 0, 0, 0, 300 + 1500},
      {"a load in range", 0.25f, 100, &halfLoad, &none, 0, 0, 0, 300 + 250},
      {"a load out of every range weighs 3", 0.75f, 100, &halfLoad, &none, 0, 0, 0, 300 + 2250},
      {"time ranges", 0.0f, 100, &none, &fastTime, 0, 0, 0, 50},
      {"the upper time range", 0.0f, 200, &none, &fastTime, 0, 0, 0, 400},
      {"a time past every range", 0.0f, 5000, &none, &fastTime, 0, 0, 0, 15000},
      {"truncated", 0.3333f, 0, &halfLoad, &none, 0, 0, 0, 333},
      {"another network adds the penalty", 0.0f, 10, nullptr, nullptr, 1, 2, 500, 530},
      {"a site without network id", 0.0f, 10, nullptr, nullptr, 1, 0, 500, 30},
      {"a test without network id", 0.0f, 10, nullptr, nullptr, 0, 2, 500, 30},
      {"the same network", 0.0f, 10, nullptr, nullptr, 2, 2, 500, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScoreProbe(c.ratio, c.elapsed, c.load, c.time, c.testNet, c.siteNet, c.penalty), c.score)
        << c.what;
  }
}

// The answer is read from raw bytes, so the cases vary one thing at a time: the figures, the
// length, the type byte and the pointer.
TEST(SpeedTestScoreTest, QuoteProbeAnswerAndProbeKinds) {
  struct Case {
    const char* what;
    qx::quotewire::Bytes reply;
    bool read;
    float ratio;
  };
  qx::quotewire::Bytes cut = qx::ProbeReply(1, 1000, 300);
  // The type and figures stay valid, so the length of 71 is the one reason left to refuse the
  // packet.
  cut.resize(71);
  qx::quotewire::Bytes other = qx::ProbeReply(1, 1000, 300);
  // Here the length stays whole and just the first byte changes, which is enough for the answer to
  // be refused.
  other[0] = 4;
  const std::vector<Case> cases = {
      {"load figures", qx::ProbeReply(1, 1000, 300), true, 0.3f},
      {"no maximum", qx::ProbeReply(1, 0, 300), true, 0.0f},
      {"shorter than its fields", cut, false, 0.0f},
      {"another type", other, false, 0.0f},
  };
  for (const Case& c : cases) {
    // An exact copy, so that a read past its end is seen.
    std::vector<uint8_t> exact(c.reply);
    // Starts at a value no case expects, so a reader that reports success without storing the
    // ratio is caught, also in the case whose ratio is 0.
    float ratio = -1.0f;
    EXPECT_EQ(ReadQuoteProbeLoad(exact.data(), static_cast<int>(exact.size()), ratio), c.read) << c.what;
    if (c.read) {
      EXPECT_FLOAT_EQ(ratio, c.ratio) << c.what;
    }
  }
  float ratio;
  EXPECT_FALSE(ReadQuoteProbeLoad(nullptr, 72, ratio));

  // The edges matter here: 999 is still a quote type and 1000 is trade, 9999 is trade and 10000 is
  // middleware. Types 0, 3 and 4 are trade although their neighbours 1, 2 and 5 are quote.
  const std::vector<std::pair<int, ProbeKind>> kinds = {
      {0, ProbeKind::Trade},    {1, ProbeKind::Quote},    {2, ProbeKind::Quote},
      {3, ProbeKind::Trade},    {4, ProbeKind::Trade},    {5, ProbeKind::Quote},
      {999, ProbeKind::Quote},  {1000, ProbeKind::Trade}, {9001, ProbeKind::Trade},
      {9002, ProbeKind::Trade}, {9999, ProbeKind::Trade}, {10000, ProbeKind::Middleware},
  };
  for (const auto& [type, kind] : kinds) EXPECT_EQ(ProbeKindOf(type), kind) << type;
}

// ---- the best-result wait on a driven clock ----

std::atomic<uint64_t> g_clock{0};
// The tick source is installed as a plain function pointer, which can carry no state, so the time
// lives in a global. It is atomic because the waiting thread reads it while the test moves it.
uint64_t DrivenClock() {
  return g_clock.load();
}

// Runs WaitBest on a second thread while the test moves the clock and feeds scores through
// UpdateBest. A step may be taken only once that thread is blocked in its timed wait; StartWait
// and Ended see to that.
class BestWaitTest : public NetworkTest {
 protected:
  // The clock is set to 1000 and installed before the speed test is built, so the times in the
  // tests below all count from 1000.
  void SetUp() override {
    NetworkTest::SetUp();
    g_clock.store(1000);
    qx::SetTickSource(&DrivenClock);
    auto sites = std::make_shared<SiteInfo>();
    sites->nServerType = 1;
    for (const char* name : {"a", "b", "c"}) sites->sites.push_back(Site(name, "127.0.0.1", 1));
    CServerSpeedTest::Params params;
    params.sites = sites;
    params.abortEvent = abort_;
    test_ = std::make_unique<CServerSpeedTest>(std::move(params));
  }
  // A test that stopped at a failed assertion can leave the waiter blocked. It is aborted and
  // joined first, because it still uses test_, and destroying a joinable std::thread would end the
  // process. The event is closed after test_, which was given the handle.
  void TearDown() override {
    if (waiter_.joinable()) {
      SetEvent(abort_);
      waiter_.join();
    }
    test_.reset();
    qx::SetTickSource(nullptr);
    CloseHandle(abort_);
    NetworkTest::TearDown();
  }
  // Returns once the waiter is blocked on the clock. Without this, an Advance could come before
  // WaitBest has read its starting time, and the deadline would shift.
  void StartWait() {
    waiter_ = std::thread([this] {
      waiterId_.store(GetCurrentThreadId());
      test_->WaitBest();
      ended_.store(true);
    });
    ASSERT_TRUE(WaitUntil([this] { return waiterId_.load() != 0; }, 10000));
    ASSERT_TRUE(qx::AwaitTimedWait(waiterId_.load(), 10000));
  }
  // Moves the clock and lets the wait read it.
  void Advance(uint64_t to) {
    // The new time is stored before the waiters are woken, or they could read the old one and go
    // back to sleep.
    g_clock.store(to);
    qx::TickSourceAdvanced();
  }
  // Allows 50 ms for the flag to show, then asks whether the waiter has blocked again, so a false
  // answer means the wait has seen the current time and gone on.
  bool Ended() {
    // A wait that did not end is blocked again on the clock it has read.
    if (WaitUntil([this] { return ended_.load(); }, 50)) return true;
    // A waiter that neither ended nor blocked within 10 seconds counts as ended, which makes the
    // EXPECT_FALSE checks fail instead of passing on a guess.
    return !qx::AwaitTimedWait(waiterId_.load(), 10000);
  }
  void Join() { waiter_.join(); }

  // Manual reset, so once set it stays signalled for whoever looks at it later, and initially
  // unset.
  HANDLE abort_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::unique_ptr<CServerSpeedTest> test_;
  std::thread waiter_;
  // Zero means the thread has not started yet, as Windows gives no thread the id 0.
  std::atomic<DWORD> waiterId_{0};
  std::atomic<bool> ended_{false};
};

// With nothing known at the start, the first result ends the wait by itself: the clock stays at
// 5000 after the update, so its score of 700 opens no further window.
TEST_F(BestWaitTest, WithoutAResultTheFirstOneEndsTheWait) {
  StartWait();
  Advance(5000);
  EXPECT_FALSE(Ended());
  test_->UpdateBest(700, 2);
  Join();
  EXPECT_EQ(test_->BestIndex(), 2);
}

// The limit counts from the start at 1000: at 10999 the wait still holds, at 11000 it ends, and
// the best index stays -1.
TEST_F(BestWaitTest, WithoutAnyResultTheWaitEndsAfterTenSeconds) {
  StartWait();
  Advance(1000 + 9999);
  EXPECT_FALSE(Ended());
  Advance(1000 + 10000);
  Join();
  EXPECT_EQ(test_->BestIndex(), -1);
}

// A score is also the length in ms of the window it opens. Site 0 would end the wait at 1000 + 300
// and site 1 at 1100 + 200, both 1300. The worse 250 at 1200 must not start a window, which would
// run to 1450.
TEST_F(BestWaitTest, AResultAlreadyThereOpensAWindowOfItsScore) {
  test_->UpdateBest(300, 0);  // at 1000
  StartWait();
  Advance(1100);
  EXPECT_FALSE(Ended());
  // A better one within the window becomes the best and opens its own.
  test_->UpdateBest(200, 1);  // at 1100
  EXPECT_FALSE(Ended());
  Advance(1200);
  test_->UpdateBest(250, 2);  // worse: nothing changes
  EXPECT_FALSE(Ended());
  // One ms before the end of site 1's window, to pin the exact edge.
  Advance(1299);
  EXPECT_FALSE(Ended());
  Advance(1300);
  Join();
  EXPECT_EQ(test_->BestIndex(), 1);
}

// The clock stays at 1000 and the window is 5000 ms long, so nothing but the event can end this
// wait.
TEST_F(BestWaitTest, TheAbortEventEndsTheWindow) {
  test_->UpdateBest(5000, 0);
  StartWait();
  EXPECT_FALSE(Ended());
  SetEvent(abort_);
  Join();
}

// ---- probes against loopback servers ----

// What the host's result callback got.
struct ResultLog {
  // Guards both the results and the hook, since probe threads report while the test thread reads.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<SpeedTestResult> results;
  // Lets a test act from inside the result callback; OnResult runs it after releasing the lock.
  std::function<void(const SpeedTestResult&)> hook;

  // The hook is dropped too, because it may refer to locals of the test that set it.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    results.clear();
    hook = nullptr;
  }
  // Waits for at least this many results and returns false on a time-out, so an exact number has
  // to be checked separately.
  bool WaitCount(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return results.size() >= count; });
  }
  std::vector<SpeedTestResult> Results() {
    std::lock_guard<std::mutex> guard(lock);
    return results;
  }
  // The pointer leads into the vector passed in, so it is valid only as long as that vector. Null
  // means that no result has the name.
  const SpeedTestResult* Find(const std::vector<SpeedTestResult>& all, const std::string& name) {
    for (const SpeedTestResult& r : all) {
      if (name == r.szSiteName) return &r;
    }
    return nullptr;
  }
};

// The result callback has no context argument, so it needs a log it can reach from anywhere.
ResultLog& Results() {
  static ResultLog log;
  return log;
}

// Copies the result under the lock, as the log outlives the call, and wakes the waiters before
// running the hook. WaitCount can therefore return before the hook has finished.
void OnResult(SpeedTestResult* result) {
  std::function<void(const SpeedTestResult&)> hook;
  {
    std::lock_guard<std::mutex> guard(Results().lock);
    Results().results.push_back(*result);
    // The hook is copied so that it can run without the lock. Run under it, a hook that led to
    // another report or read the log would deadlock.
    hook = Results().hook;
    Results().changed.notify_all();
  }
  if (hook) hook(*result);
}

// Three quote servers with their own load figures, and a stalled listener.
class SpeedProbeTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Results().Clear();
    for (size_t i = 0; i < 3; ++i) {
      servers_[i].SetHandler(services_[i].Handler());
      ASSERT_TRUE(servers_[i].Start());
    }
    ASSERT_TRUE(stalled_.Start());
    // Time weighs nothing: scores follow the load figures alone.
    const RangeItem time = {0.0f, 1e9f, 0.0f};
    // Load weighs 1, so a score is the ratio times 1000: 300 users of 1000 score 300.
    const RangeItem load = {0.0f, 10.0f, 1.0f};
    manager_->AddTimeRanges(1, &time, 1);
    manager_->AddLoadRanges(1, &load, 1);
  }
  // The servers stay up until the last probe has ended. The count of running probes is
  // process-wide, so one left over would upset the next test's counts, and the log is cleared last
  // to drop late results.
  void TearDown() override {
    ManagerTest::TearDown();
    EXPECT_TRUE(WaitUntil([] { return CServerSpeedTest::RunningProbes() == 0; }, 20000));
    for (auto& server : servers_) server.Stop();
    Results().Clear();
  }
  // Starts from the current options, so flags set by Change survive. The delay does not: leaving
  // it out puts it back to 0.
  void Figures(size_t i, int32_t online, int32_t max, int delayMs = 0) {
    qx::QuoteServices::Options options = services_[i].GetOptions();
    options.onlineUsers = online;
    options.maxUsers = max;
    options.probeDelayMs = delayMs;
    services_[i].SetOptions(options);
  }
  void Change(size_t i, const std::function<void(qx::QuoteServices::Options&)>& change) {
    qx::QuoteServices::Options options = services_[i].GetOptions();
    change(options);
    services_[i].SetOptions(options);
  }

  // Declared before the servers so that they are destroyed after them, since the servers' handlers
  // come from these objects.
  qx::QuoteServices services_[3];
  qx::QuoteServer servers_[3];
  qx::StalledListener stalled_;
};

// Six sites of one type, each ending its probe differently: two succeed, and the others fail on
// the answer's length, its type, its absence or the connect. Results can come in any order, so
// they are looked up by name.
TEST_F(SpeedProbeTest, EverySiteGetsItsResultAndText) {
  Figures(0, 300, 1000);
  Figures(1, 500, 0);
  Change(2, [](qx::QuoteServices::Options& o) { o.probeReplySize = 40; });
  qx::QuoteServer wrongType, silent;
  qx::QuoteServices wrongServices, silentServices;
  wrongServices.SetOptions([] {
    qx::QuoteServices::Options o;
    o.probeWrongType = true;
    return o;
  }());
  silentServices.SetOptions([] {
    qx::QuoteServices::Options o;
    o.probeSilent = true;
    return o;
  }());
  wrongType.SetHandler(wrongServices.Handler());
  silent.SetHandler(silentServices.Handler());
  ASSERT_TRUE(wrongType.Start());
  ASSERT_TRUE(silent.Start());
  // The probes' own wait drops to 300 ms, so that the silent site soon fails with its time-out
  // text.
  manager_->SetSpeedTestWaits(300, kFirstResultWaitMs);
  ASSERT_EQ(Load({{1, "loaded", servers_[0].port()},
                  {1, "unlimited", servers_[1].port()},
                  {1, "short", servers_[2].port()},
                  {1, "wrong", wrongType.port()},
                  {1, "silent", silent.port()},
                  {1, "closed", qx::ClosedLoopbackPort()}}),
            0);
  manager_->SetSpeedTestTag(7);
  int tag = 0;
  ASSERT_EQ(manager_->StartSpeedTest(1, &OnResult, &tag), 0);
  EXPECT_EQ(tag, 7);
  ASSERT_TRUE(Results().WaitCount(6, 20000));
  const std::vector<SpeedTestResult> all = Results().Results();
  struct Want {
    const char* name;
    bool failed;
    float ratio;
    int score;
    const char* text;
  };
  // Loaded is 300 / 1000 = 0.3 and scores 300. A maximum of 0 gives ratio 0 and the best possible
  // score, not a failure. Failed sites keep ratio and score at 0.
  const std::vector<Want> wants = {
      {"loaded", false, 0.3f, 300, ""}, {"unlimited", false, 0.0f, 0, ""}, {"short", true, 0, 0, "T10121"},
      {"wrong", true, 0, 0, "T10121"},  {"silent", true, 0, 0, "T10119"},  {"closed", true, 0, 0, "T10113"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    const SpeedTestResult* r = Results().Find(all, w.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bFailed, w.failed ? 1 : 0);
    EXPECT_FLOAT_EQ(r->fLoadRatio, w.ratio);
    EXPECT_EQ(r->nScore, w.score);
    // The length is bounded by the field, so a text without a terminator fails the comparison
    // instead of being read past its end.
    EXPECT_EQ(std::string(r->szErrorText, strnlen(r->szErrorText, sizeof r->szErrorText)), w.text);
    if (!w.failed) {
      EXPECT_GE(r->nElapsedMs, 0);
    }
    // Zeros after the text.
    for (size_t i = strlen(w.text); i < sizeof r->szErrorText; ++i) ASSERT_EQ(r->szErrorText[i], 0) << i;
  }
  EXPECT_EQ(services_[0].Probes(), 1);
  // A second start replaces the first test.
  ASSERT_EQ(manager_->StartSpeedTest(1, &OnResult, &tag), 0);
  // No site of type 66 is in the list loaded above, so there is nothing to start.
  EXPECT_EQ(manager_->StartSpeedTest(66, &OnResult, &tag), -1);
}

// The delays of 0, 150 and 300 ms spread the answers out, so that several probes are still under
// way when the first report stops the test.
TEST_F(SpeedProbeTest, StopFromInsideTheCallbackEndsTheReports) {
  Figures(0, 100, 1000);
  Figures(1, 200, 1000, 150);
  Figures(2, 300, 1000, 300);
  // The closed site reports at once, while the test is being started.
  ASSERT_EQ(Load({{1, "closed", qx::ClosedLoopbackPort()},
                  {1, "fast", servers_[0].port()},
                  {1, "mid", servers_[1].port()},
                  {1, "slow", servers_[2].port()}}),
            0);
  std::atomic<int> stops{0};
  {
    std::lock_guard<std::mutex> guard(Results().lock);
    // Set before the start, since the first report may come during StartSpeedTest. The stop runs
    // inside the callback, so it must not wait for that same callback to return.
    Results().hook = [&](const SpeedTestResult&) {
      ++stops;
      manager_->StopSpeedTest(1);
    };
  }
  int tag = 0;
  ASSERT_EQ(manager_->StartSpeedTest(1, &OnResult, &tag), 0);
  ASSERT_TRUE(Results().WaitCount(1, 10000));
  // Every probe ends; none reports after the stop.
  EXPECT_TRUE(WaitUntil([this] { return services_[2].Probes() == 1; }, 10000));
  // Only when no probe is left can the number of results be final, so this comes before the checks
  // of the log and the counter.
  EXPECT_TRUE(WaitUntil([] { return CServerSpeedTest::RunningProbes() == 0; }, 10000));
  EXPECT_EQ(Results().Results().size(), 1u);
  EXPECT_EQ(stops.load(), 1);
}

// The 100 ms delays keep both probes out while the second Load replaces the list. The results must
// still carry the old names and figures: b scores 200 of 1000, which is 200.
TEST_F(SpeedProbeTest, ASiteListChangingDuringATestDoesNotTouchItsProbes) {
  Figures(0, 100, 1000, 100);
  Figures(1, 200, 1000, 100);
  ASSERT_EQ(Load({{1, "a", servers_[0].port()}, {1, "b", servers_[1].port()}}), 0);
  int tag = 0;
  ASSERT_EQ(manager_->StartSpeedTest(1, &OnResult, &tag), 0);
  ASSERT_EQ(Load({{1, "other", servers_[2].port()}}), 0);
  ASSERT_TRUE(Results().WaitCount(2, 10000));
  const std::vector<SpeedTestResult> all = Results().Results();
  ASSERT_NE(Results().Find(all, "a"), nullptr);
  ASSERT_NE(Results().Find(all, "b"), nullptr);
  EXPECT_EQ(Results().Find(all, "b")->nScore, 200);
}

// The closed site is marked as current, yet the connect must go to the one site with a usable
// answer. In the second half nobody answers properly and the current site is taken, although its
// probe failed.
TEST_F(SpeedProbeTest, BestServerConnectsTakeTheSiteThatAnswered) {
  Change(0, [](qx::QuoteServices::Options& o) { o.probeWrongType = true; });
  Figures(1, 400, 1000);
  ASSERT_EQ(Load({{1, "closed", qx::ClosedLoopbackPort(), 0, true},
                  {1, "wrong", servers_[0].port()},
                  {1, "good", servers_[1].port()},
                  {1, "stalled", stalled_.port()}}),
            0);
  CConnector* connector = manager_->ConnectBestServer(1, 0, 0);
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(SiteNameOf(connector), "good");
  std::string name;
  EXPECT_EQ(manager_->GetTypeSiteName(name, 1), "good");
  // No site answers: in the default mode the current site is taken.
  Figures(1, 0, 0);
  Change(1, [](qx::QuoteServices::Options& o) { o.probeSilent = true; });
  // Both waits are shortened, as this connect has to sit them out before it falls back.
  manager_->SetSpeedTestWaits(200, 400);
  ASSERT_EQ(Load({{1, "wrong", servers_[0].port()}, {1, "quiet", servers_[1].port(), 0, true}}), 0);
  CConnector* current = manager_->ConnectBestServer(1, 0, 0);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(SiteNameOf(current), "quiet");
}

// ConnectBestServer blocks, so it runs on its own thread. The stop is sent only when both probes
// are running, which shows that it ends a wait already in progress.
TEST_F(SpeedProbeTest, AbortEndsABestServerConnectWhoseProbesNeverAnswer) {
  // The configuration is shared by the whole process; NetworkTest::SetUp puts this back to 5000
  // for the next test.
  Config().net.connectTimeout.store(2000);
  ASSERT_EQ(Load({{1, "s1", stalled_.port()}, {1, "s2", stalled_.port()}}), 0);
  auto connect = std::async(std::launch::async, [this] { return manager_->ConnectBestServer(1, 0, 0); });
  ASSERT_TRUE(WaitUntil([] { return CServerSpeedTest::RunningProbes() == 2; }, 10000));
  manager_->SetStopEvent();
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(connect.get(), nullptr);
  EXPECT_TRUE(Results().Results().empty());
}

TEST_F(SpeedProbeTest, TeardownWaitsForAProbeStillConnectingOrLeavesItItsOwnState) {
  // The connect waits whole seconds: one second keeps each probe connecting
  // to the stalled site for that long after its test is made, so the count
  // of running probes is 1 when looked at and at the teardown. (Under one
  // second there is no wait at all: the probe could end before either.)
  Config().net.connectTimeout.store(1000);
  auto sites = std::make_shared<SiteInfo>();
  sites->nServerType = 1;
  sites->sites.push_back(Site("stalled", "127.0.0.1", stalled_.port()));
  // The first pass lets the teardown wait up to 30 seconds, so the probe must be gone when reset
  // returns. The second allows no wait, so the probe may outlive its test and the count is checked
  // only after a while.
  for (DWORD bound : {DWORD{30000}, DWORD{0}}) {
    SCOPED_TRACE(bound);
    CServerSpeedTest::Params params;
    params.sites = sites;
    params.callback = &OnResult;
    auto test = std::make_unique<CServerSpeedTest>(std::move(params));
    test->SetTeardownWait(bound);
    ASSERT_TRUE(WaitUntil([] { return CServerSpeedTest::RunningProbes() == 1; }, 10000));
    test.reset();
    if (bound) {
      EXPECT_EQ(CServerSpeedTest::RunningProbes(), 0);
    }
    // A probe left behind ends on its own state.
    EXPECT_TRUE(WaitUntil([] { return CServerSpeedTest::RunningProbes() == 0; }, 10000));
  }
  sites.reset();
  // Nothing is reported once the test is gone.
  EXPECT_TRUE(Results().Results().empty());
  // The manager's own tests end with its shut-down.
  ASSERT_EQ(Load({{1, "stalled", stalled_.port()}}), 0);
  int tag = 0;
  ASSERT_EQ(manager_->StartSpeedTest(1, &OnResult, &tag), 0);
  ASSERT_TRUE(WaitUntil([] { return CServerSpeedTest::RunningProbes() == 1; }, 10000));
  manager_->Shutdown();
  EXPECT_EQ(CServerSpeedTest::RunningProbes(), 0);
}

// The teardown's limit of 20 seconds is far below the request's 120. A teardown that merely waited
// would return with the probe still running, so a count of 0 shows that the request's wait was cut
// short.
TEST_F(SpeedProbeTest, TeardownEndsTheWaitOfAProbeWhoseRequestIsOut) {
  Change(0, [](qx::QuoteServices::Options& o) { o.probeSilent = true; });
  auto sites = std::make_shared<SiteInfo>();
  sites->nServerType = 1;
  sites->sites.push_back(Site("silent", "127.0.0.1", servers_[0].port()));
  CServerSpeedTest::Params params;
  params.sites = sites;
  params.callback = &OnResult;
  params.probeTimeoutMs = 120000;
  auto test = std::make_unique<CServerSpeedTest>(std::move(params));
  test->SetTeardownWait(20000);
  // The server has counted the probe, so the request has arrived and the probe is past its
  // connect.
  ASSERT_TRUE(WaitUntil([this] { return services_[0].Probes() == 1; }, 10000));
  test.reset();
  // Ended with the test, not left to its request's time-out.
  EXPECT_EQ(CServerSpeedTest::RunningProbes(), 0);
  EXPECT_TRUE(Results().Results().empty());
}

// ---- trade and middleware probes ----

class MessageProbeTest : public SdkConnectorTest {
 protected:
  // These tests own their speed tests directly, so the probes are waited out before the base
  // fixture takes its objects down.
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return CServerSpeedTest::RunningProbes() == 0; }, 20000));
    Results().Clear();
    SdkConnectorTest::TearDown();
  }
  // The type decides which probe is sent: 1000 is a trade probe and 10000 a middleware one, as
  // ProbeKindOf maps them.
  std::shared_ptr<SiteInfo> Sites(int type, uint16_t port) {
    auto sites = std::make_shared<SiteInfo>();
    sites->nServerType = type;
    sites->sites.push_back(Site("probe", "127.0.0.1", port));
    return sites;
  }
};

TEST_F(MessageProbeTest, TradeProbeAsksForTheLoadFigures) {
  Results().Clear();
  qx::TradeServer server;
  ASSERT_TRUE(server.Start());
  std::mutex lock;
  std::vector<std::string> requests;
  std::string online = "250", max = "1000";
  // The lock is held through the answer, so online and max are read as one pair while the test
  // changes them between cases.
  server.SetHandler([&](qx::FrameSession& session, const std::string& message) {
    std::lock_guard<std::mutex> guard(lock);
    requests.push_back(message);
    qx::TradeServer::Services(true, online, max)(session, message);
  });
  // Its address travels to the probe as an integer, which keeps nothing alive. Static storage
  // keeps the record valid for as long as a probe may read it.
  static const TradeConnectRecord record{2, {"branch", "account"}};
  // 250 of 1000 gives 0.25. A missing figure, or a maximum of 0, gives ratio 0 and still counts as
  // success.
  const std::vector<std::tuple<std::string, std::string, float>> cases = {
      {"250", "1000", 0.25f}, {"250", "", 0.0f}, {"250", "0", 0.0f}, {"", "1000", 0.0f}};
  for (const auto& [on, mx, ratio] : cases) {
    SCOPED_TRACE(on + "/" + mx);
    {
      std::lock_guard<std::mutex> guard(lock);
      online = on;
      max = mx;
    }
    Results().Clear();
    CServerSpeedTest::Params params;
    params.sites = Sites(1000, server.port());
    params.callback = &OnResult;
    params.connectArg = reinterpret_cast<intptr_t>(&record);
    // Constructing the object starts the probe, so the figures are set and the log is cleared
    // beforehand.
    CServerSpeedTest test(std::move(params));
    ASSERT_TRUE(Results().WaitCount(1, 10000));
    const SpeedTestResult r = Results().Results()[0];
    EXPECT_EQ(r.bFailed, 0);
    EXPECT_FLOAT_EQ(r.fLoadRatio, ratio);
  }
  // The server is stopped before the requests are read, because the reads below do not take the
  // lock.
  server.Stop();
  qx::tradwire::ProtoMessage message;
  ASSERT_TRUE(message.Parse(requests[0].data(), requests[0].size(), nullptr));
  std::map<int, int> headers = message.Headers();
  EXPECT_EQ(headers[0], 60003);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(headers[i], 0) << i;
  EXPECT_GT(headers[6], 0);
  EXPECT_TRUE(message.Units().empty());
}

TEST_F(MessageProbeTest, MiddlewareProbeCarriesTheManagersTextAndValue) {
  Results().Clear();
  qx::Q9Server server;
  ASSERT_TRUE(server.Start());
  std::mutex lock;
  std::vector<std::string> requests;
  server.SetHandler([&](qx::FrameSession& session, int32_t packetId, const std::string& message) {
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(message);
    }
    qx::Q9Server::Services(0)(session, packetId, message);
  });
  CServerSpeedTest::Params params;
  params.sites = Sites(10000, server.port());
  params.callback = &OnResult;
  params.text = "speed-text";
  params.value = 42;
  {
    CServerSpeedTest test(std::move(params));
    ASSERT_TRUE(Results().WaitCount(1, 10000));
    EXPECT_EQ(Results().Results()[0].bFailed, 0);
    EXPECT_EQ(Results().Results()[0].fLoadRatio, 0.0f);
  }
  server.Stop();
  ASSERT_EQ(requests.size(), 1u);
  // Reference-counted: it is created with new, held by AddRef and given up by Release, not by
  // delete.
  auto* message = new qx::q9::Message;
  message->AddRef();
  ASSERT_TRUE(message->Parse(requests[0].data(), requests[0].size()));
  EXPECT_EQ(message->GetItem(5)->GetInt(0), 200);
  EXPECT_GT(message->GetItem(11)->GetInt(0), 0);
  EXPECT_EQ(message->GetItem(4)->GetInt(0), 42);
  EXPECT_EQ(Q9Text(requests[0]), "speed-text");
  int length = 0;
  const void* raw = message->GetItem(69)->GetRawData(&length, 0);
  // The raw field comes with a length, so the string is built from both and needs no terminator.
  EXPECT_EQ(std::string(static_cast<const char*>(raw), static_cast<size_t>(length)), "4=1#");
  // The message is released only at the end, after the unpacker has read this field's bytes.
  raw = message->GetItem(8)->GetRawData(&length, 0);
  auto* unpacker = new qx::q9::UnPacker;
  unpacker->AddRef();
  ASSERT_TRUE(unpacker->Parse(raw, static_cast<size_t>(length)));
  EXPECT_EQ(unpacker->Columns(), (std::vector<std::string>{"input_content"}));
  EXPECT_EQ(unpacker->Values(), (std::vector<std::string>{"0"}));
  unpacker->Release();
  message->Release();
}

}  // namespace
}  // namespace nettest
