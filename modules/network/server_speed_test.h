#pragma once
// The server speed test: probes every site of a list in parallel, one thread
// per site, each with a temporary connector of the server type's kind and one
// request; scores each answer from its response time and the server's load;
// keeps the best (lowest) score; and reports every probe's result to the
// host's callback. Run waits for the best site: a best result wins when no
// better one comes within its own score in milliseconds; when there is none
// yet as the wait starts, the first result wins (or none within 10 s).
//
// Ownership: the probes and the best-result thread share the test's state,
// each holding a reference, so a thread that outlives the object (a probe
// past its teardown bound is detached) touches nothing freed. The site list
// is shared for the same reason. The abort event is the manager's and is
// let go of by the destructor under the abort lock; threads ask it only
// under that lock.
//
// Locks, all leaves except that the result-callback mutex is held while the
// host's callback runs (it may call ClearResultCallback on the same thread:
// the mutex is re-entrant): abort lock, candidate lock, best lock, best-site
// lock, probe-count mutex.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/channel_manager.h"
#include "libs/interfaces/net_records.h"
#include "libs/platform/types.h"
#include "modules/network/site_registry.h"

// How a server type is probed.
enum class ProbeKind { Quote, Trade, Middleware };
ProbeKind ProbeKindOf(int serverType);

// The quote probe's packet type, and where its answer carries the load.
constexpr uint16_t kQuoteProbeType = 259;
constexpr int kQuoteProbeSize = 28;
constexpr int kQuoteProbeMaxUsersOffset = 60;
constexpr int kQuoteProbeOnlineUsersOffset = 68;
// The trade probe's function and the middleware probe's.
constexpr int kTradeProbeFunctionId = 60003;
constexpr int kQ9ProbeFunctionId = 200;
// Bounds of the probe's request, the first-result wait and the best-result
// thread's end.
constexpr int kProbeRequestTimeoutMs = 10000;
constexpr DWORD kFirstResultWaitMs = 10000;
constexpr DWORD kBestThreadWaitMs = 1000;
// How long teardown waits for the probes still running before it leaves
// them to finish on their own.
constexpr DWORD kProbeTeardownWaitMs = 30000;
// The weight of a value no range covers.
constexpr float kDefaultRangeWeight = 3.0f;

// The load ratio of a quote probe's answer; false when it is not a packet of
// the probe's type long enough to carry the figures.
bool ReadQuoteProbeLoad(const void* reply, int length, float& ratio);
// score = elapsed x time weight + load weight x ratio x 1000, truncated, plus
// the penalty for a site of another network (both ids above 0 and
// different). A list that is NULL, or gives no weight, weighs 3.
int ScoreProbe(float ratio, int elapsedMs, const std::vector<RangeItem>* loadList,
               const std::vector<RangeItem>* timeList, int testNetworkId, int siteNetworkId, int penalty);

class CServerSpeedTest {
 public:
  // The range lists of a server type (false: it has none).
  using RangeSource =
      std::function<bool(int serverType, std::vector<RangeItem>& load, std::vector<RangeItem>& time)>;

  struct Params {
    std::shared_ptr<const SiteInfo> sites;  // NULL: no list
    const ProxyInfo* proxy = nullptr;       // copied; NULL: direct
    PFN_SpeedTestResultCallback callback = nullptr;
    intptr_t connectArg = 0;      // for each probe's Open (trade: a TradeConnectRecord*)
    HANDLE abortEvent = nullptr;  // borrowed until the destructor
    std::string text;             // the middleware probe's tag 6
    int value = 0;                // its tag 4
    int networkId = 0;
    int penalty = 0;
    RangeSource ranges;
    int probeTimeoutMs = kProbeRequestTimeoutMs;
    DWORD firstResultWaitMs = kFirstResultWaitMs;
  };

  // Starts the probes at once when there is a callback.
  explicit CServerSpeedTest(Params params);
  // Waits for the probes it started (up to the teardown bound) and the
  // best-result thread; nothing is reported afterwards.
  ~CServerSpeedTest();
  CServerSpeedTest(const CServerSpeedTest&) = delete;
  CServerSpeedTest& operator=(const CServerSpeedTest&) = delete;

  // No report reaches the callback once this returns (a report running on
  // another thread is waited for; on the callback's own thread it is the last).
  void ClearResultCallback();
  // Probes (unless started) and waits for the best site, copied into out
  // when there is one. 0 when the abort event ended the wait, else 1.
  int Run(ConnectInfo& out);
  // 0 without a site list (or when already started); else 1.
  int StartProbes();

  // Seams for tests: the probe's request time-out, the first-result wait
  // and the teardown bound.
  void SetProbeTimeout(int milliseconds);
  void SetFirstResultWait(DWORD milliseconds);
  void SetTeardownWait(DWORD milliseconds) { m_dwTeardownWait = milliseconds; }
  // A result of score for the site at index (what a probe does after its report).
  void UpdateBest(unsigned score, size_t siteIndex);
  // The best-result thread's wait, on the calling thread.
  void WaitBest();
  // The best site's index, -1 when none.
  int BestIndex();
  // Probes of every test that have not ended their work yet.
  static int RunningProbes();

  struct State;

 private:
  std::shared_ptr<State> m_state;
  DWORD m_dwTeardownWait = kProbeTeardownWaitMs;
  bool m_bStarted = false;
};
