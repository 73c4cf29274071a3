/*
 * Measures the sites of one server type, one thread per site, and picks the one with the lowest
 * score. Each probe takes a site, connects, sends one request and scores the answer by its time
 * and load; the result goes to the callback and is compared with the best so far. Run waits for a
 * separate thread that decides when the best result has stood long enough, while a test made with
 * a callback starts its probes at once. The threads share a reference-counted state, so probes
 * that outlast the test object still have what they use.
 */
#include "modules/network/server_speed_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "libs/common/config_text_table.h"
#include "libs/common/module_logger.h"
#include "libs/platform/sync.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/corvel_jy_api.h"
#include "modules/network/module_pin.h"
#include "modules/network/q9_connector.h"
#include "modules/network/q9sdk_binding.h"
#include "modules/network/quote_connector.h"
#include "modules/network/trade_connector.h"
#include "modules/network/trade_packer.h"

namespace {

// Counts the probes of all tests in the process, including those that outlived their test.
std::atomic<int> g_runningProbes{0};

constexpr ULONGLONG kNoBestTime = ~0ULL;
constexpr unsigned kNoBestScore = 0xFFFFFFFFu;

int32_t ReadI32(const void* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// A missing list and a lookup result of -1 both give the default weight, so a score can be
// computed without configured ranges.
float WeightOf(const std::vector<RangeItem>* list, float x) {
  if (!list) return kDefaultRangeWeight;
  const float weight = LookupRangeWeight(*list, x);
  return weight == -1.0f ? kDefaultRangeWeight : weight;
}

std::string SystemText(int id) {
  return CConfigTextTable::GetInstance()->GetText(id, "system", "");
}

}  // namespace

// The order of the tests matters: 10000 is also at least 1000, but must come out as Middleware. So
// 3 and 1000 give Trade, 10000 gives Middleware, and 1 or 999 gives Quote.
ProbeKind ProbeKindOf(int serverType) {
  if (serverType >= 10000) return ProbeKind::Middleware;
  if (serverType == 0 || serverType == 3 || serverType == 4 || serverType >= 1000) return ProbeKind::Trade;
  return ProbeKind::Quote;
}

// Fails on a reply that is too short or of another type and leaves ratio untouched then. 50 users
// online of at most 200 give 0.25; a maximum of 0 gives 0 instead of a division by zero.
bool ReadQuoteProbeLoad(const void* reply, int length, float& ratio) {
  if (!reply || length < kQuoteProbeOnlineUsersOffset + 4) return false;
  uint16_t type;
  memcpy(&type, reply, sizeof type);
  if (type != kQuoteProbeType) return false;
  const auto* bytes = static_cast<const char*>(reply);
  const int32_t maxUsers = ReadI32(bytes + kQuoteProbeMaxUsersOffset);
  const int32_t onlineUsers = ReadI32(bytes + kQuoteProbeOnlineUsersOffset);
  ratio = maxUsers == 0 ? 0.0f : static_cast<float>(onlineUsers) / static_cast<float>(maxUsers);
  return true;
}

// Lower is better. With both weights 1, 80 ms and a load of 0.25 score 80 + 250 = 330. The penalty
// is added only when both network ids are positive and differ, so an unset id costs nothing.
int ScoreProbe(float ratio, int elapsedMs, const std::vector<RangeItem>* loadList,
               const std::vector<RangeItem>* timeList, int testNetworkId, int siteNetworkId, int penalty) {
  const double loadWeight = WeightOf(loadList, ratio);
  const double timeWeight = WeightOf(timeList, static_cast<float>(elapsedMs));
  int score = static_cast<int>(elapsedMs * timeWeight + loadWeight * ratio * 1000.0);
  if (testNetworkId > 0 && siteNetworkId > 0 && testNetworkId != siteNetworkId) score += penalty;
  return score;
}

// What the probes, the best-result thread and the object share.
struct CServerSpeedTest::State {
  int nServerType = 1;
  std::shared_ptr<const SiteInfo> sites;
  bool bHasProxy = false;
  ProxyInfo proxy{};
  intptr_t connectArg = 0;
  std::string text;
  int value = 0;
  int networkId = 0;
  int penalty = 0;
  RangeSource ranges;
  std::atomic<int> probeTimeoutMs{kProbeRequestTimeoutMs};
  std::atomic<DWORD> firstResultWaitMs{kFirstResultWaitMs};

  qx::CriticalSection csAbort;
  HANDLE hAbort = nullptr;  // borrowed (csAbort)
  bool bClosed = false;     // the object is gone: nothing more to report (csAbort)

  // Recursive because the callback runs while it is held and may itself come back to clear the
  // callback on the same thread.
  std::recursive_mutex mxCallback;
  PFN_SpeedTestResultCallback callback = nullptr;  // (mxCallback)

  qx::CriticalSection csCandidate;
  size_t nNext = 0;  // (csCandidate)

  qx::CriticalSection csBest;
  ULONGLONG bestTime = kNoBestTime;   // (csBest)
  unsigned bestScore = kNoBestScore;  // (csBest)
  qx::CriticalSection csBestSite;
  int nBestIndex = -1;  // (csBestSite)
  qx::UniqueHandle hBestEvent{CreateEventA(nullptr, FALSE, FALSE, nullptr)};

  std::mutex mxProbes;
  std::condition_variable probesDone;
  int nRunning = 0;  // (mxProbes)
  // Connectors of the probes that do their exchange on their own thread,
  // each with a reference: closed when the test goes, so that their waits end.
  std::vector<CConnector*> ownThreadProbes;  // (mxProbes)

  void Track(CConnector* connector) {
    connector->AddRef();
    std::lock_guard<std::mutex> guard(mxProbes);
    ownThreadProbes.push_back(connector);
  }
  // The list's reference is released by whoever removes the entry, either here or in
  // CloseOwnThreadProbes. An entry not found was never tracked or has been released already, so
  // nothing is left to do.
  void Untrack(CConnector* connector) {
    {
      std::lock_guard<std::mutex> guard(mxProbes);
      auto it = std::find(ownThreadProbes.begin(), ownThreadProbes.end(), connector);
      if (it == ownThreadProbes.end()) return;
      ownThreadProbes.erase(it);
    }
    connector->Release();
  }
  void CloseOwnThreadProbes() {
    std::vector<CConnector*> probes;
    {
      std::lock_guard<std::mutex> guard(mxProbes);
      // The list is emptied under the lock but the connectors are closed outside it, since
      // finishing probes need the same lock to untrack themselves and to count down.
      probes.swap(ownThreadProbes);
    }
    for (CConnector* connector : probes) {
      connector->CloseConn();
      connector->Release();
    }
  }
  // The lock keeps the destructor from dropping the borrowed handle between the test and the poll.
  // The poll has a zero time-out, so it does not block.
  bool Aborted() {
    qx::CsLock lock(csAbort);
    return bClosed || (hAbort && WaitForSingleObject(hAbort, 0) == WAIT_OBJECT_0);
  }
  // Waits for the abort event or the best event: true when aborted.
  bool WaitAbortOrBest(DWORD milliseconds) {
    HANDLE abort;
    {
      qx::CsLock lock(csAbort);
      abort = bClosed ? nullptr : hAbort;
    }
    // The manager's abort event outlives every wait of a test it has not
    // yet let go of; once closed only the best event is waited for.
    HANDLE events[2] = {hBestEvent.Get(), abort};
    const DWORD r = WaitForMultipleObjects(abort ? 2 : 1, events, FALSE, milliseconds);
    // When both events are set, the wait reports the lower index, the best event. Asking Aborted
    // as well keeps an abort from being missed then.
    return r == WAIT_OBJECT_0 + 1 || Aborted();
  }

  // Hands out each index once. There are no more probe threads than sites, so a thread finds none
  // left only if the list is absent or used up.
  bool NextCandidate(size_t& index) {
    qx::CsLock lock(csCandidate);
    if (!sites || nNext >= sites->sites.size()) return false;
    index = nNext++;
    return true;
  }
  void Report(const ConnectInfo& site, float ratio, int elapsed, int score, bool failed,
              const std::string& error);
  void UpdateBest(unsigned score, size_t index);
  void WaitBest();
  void RunProbe();
  CConnector* MakeConnector(ProbeKind kind);
  // The kind's request and its answer: true when answered (elapsed and
  // ratio set), else the reason.
  bool Ask(ProbeKind kind, CConnector& connector, int& elapsed, float& ratio, std::string& error);
};

void CServerSpeedTest::State::Report(const ConnectInfo& site, float ratio, int elapsed, int score,
                                     bool failed, const std::string& error) {
  if (Aborted()) return;
  std::lock_guard<std::recursive_mutex> guard(mxCallback);
  // Checked again under the lock: the test may have been aborted or the callback cleared while
  // this probe waited for another one's callback to return.
  if (!callback || Aborted()) return;
  SpeedTestResult result{};
  memcpy(result.szSiteName, site.szSiteName, sizeof result.szSiteName);
  result.fLoadRatio = ratio;
  result.nElapsedMs = elapsed;
  result.nScore = score;
  result.bFailed = failed ? 1 : 0;
  if (failed) memcpy(result.szErrorText, error.data(), std::min(error.size(), sizeof result.szErrorText));
  callback(&result);
}

void CServerSpeedTest::State::UpdateBest(unsigned score, size_t index) {
  bool better = false;
  {
    qx::CsLock lock(csBest);
    // Strictly lower: an equal score that comes later neither replaces the site nor restarts the
    // time the best result has to stand.
    if (score < bestScore) {
      bestTime = GetTickCount64();
      bestScore = score;
      better = true;
    }
  }
  if (!better) return;
  {
    qx::CsLock lock(csBestSite);
    nBestIndex = static_cast<int>(index);
  }
  // Wakes WaitBest, which then works out its remaining wait from the new score.
  SetEvent(hBestEvent.Get());
}

// A result already present must stand for as many milliseconds as its score. With a score of 120
// found at tick 1000 the wait would end at 1120; a score of 80 arriving at 1050 moves the end to
// 1130. A slower site could hardly beat the best after that, as its own elapsed time counts
// towards its score.
void CServerSpeedTest::State::WaitBest() {
  for (;;) {
    DWORD wait;
    bool first;
    {
      qx::CsLock lock(csBest);
      first = bestScore == kNoBestScore || bestTime == kNoBestTime;
      if (first) {
        wait = firstResultWaitMs.load();
      } else {
        // The best result wins once it has stood for its own score in milliseconds.
        const ULONGLONG since = GetTickCount64() - bestTime;
        if (since >= bestScore) return;
        wait = static_cast<DWORD>(bestScore - since);
      }
    }
    // Without a result yet, the first one (or the time-out) ends the wait.
    if (WaitAbortOrBest(wait) || first) return;
  }
}

CConnector* CServerSpeedTest::State::MakeConnector(ProbeKind kind) {
  switch (kind) {
    case ProbeKind::Quote:
      return new CQuoteConnector(nullptr);
    case ProbeKind::Trade:
      return new CTradeConnector(nullptr);
    case ProbeKind::Middleware:
      return new CQ9Connector(nullptr);
  }
  return nullptr;
}

// Builds the request of the kind, sends it and reads the load from the answer. Only the exchange
// is timed, not the connect or the building of the request. A request that could not be built
// stays empty, which is the one sign of failure the three branches share.
bool CServerSpeedTest::State::Ask(ProbeKind kind, CConnector& connector, int& elapsed, float& ratio,
                                  std::string& error) {
  std::string request;
  IQ9Packer* packer = nullptr;
  IQ9Message* message = nullptr;
  if (kind == ProbeKind::Quote) {
    // The packet is all zeros except for the type at offset 0 and the request id at offset 4.
    request.assign(kQuoteProbeSize, '\0');
    const uint16_t type = kQuoteProbeType;
    const int32_t id = connector.GetNextRequestId();
    memcpy(request.data(), &type, sizeof type);
    memcpy(request.data() + 4, &id, sizeof id);
  } else if (kind == ProbeKind::Trade) {
    CTradePacker probe;
    void* handle = probe.GetHandle();
    if (handle) {
      CorvelJYAPI::twpm_set_header_value(handle, kTradeHeaderFunctionId, kTradeProbeFunctionId);
      for (int index = 1; index <= 5; ++index) CorvelJYAPI::twpm_set_header_value(handle, index, 0);
      CorvelJYAPI::twpm_set_header_value(handle, kTradeHeaderRequestKey, connector.GetNextRequestId());
      try {
        int length = 0;
        if (char* composed = probe.Compose(&length)) {
          request.assign(composed, static_cast<size_t>(length));
          // The composed buffer is the caller's to free; the request keeps a copy.
          free(composed);
        }
      } catch (const std::exception&) {
        request.clear();
      }
    }
  } else if (IsQ9SdkBound()) {
    const Q9SdkFunctions& sdk = GetQ9SdkFunctions();
    packer = reinterpret_cast<PFN_Q9NewPacker>(sdk.pfnNewPacker)(2);
    message = reinterpret_cast<PFN_Q9NewESBMessage>(sdk.pfnNewESBMessage)(1);
    if (packer) packer->AddRef();
    if (message) message->AddRef();
    if (packer && message) {
      message->PrepareRequest(0, kQ9ProbeFunctionId);
      message->GetItem(11)->SetInt(connector.GetNextRequestId());
      message->GetItem(4)->SetInt(value);
      message->GetItem(6)->SetString(text.c_str());
      message->GetItem(69)->SetString("4=1#");
      packer->BeginPack();
      packer->AddField("input_content", 'S', 255, 0);
      packer->AddStr("0");
      packer->EndPack();
      message->GetItem(8)->SetRawData(packer->GetPackBuf(), packer->GetPackLen());
      int length = 0;
      if (const void* bytes = message->GetBuff(&length); bytes && length > 0) {
        // Copied here because the bytes belong to the message, which is released below before the
        // request is sent.
        request.assign(static_cast<const char*>(bytes), static_cast<size_t>(length));
      }
    }
  }
  if (message) message->Release();
  if (packer) packer->Release();
  if (request.empty()) {
    error = SystemText(10122);
    return false;
  }
  const ULONGLONG start = GetTickCount64();
  void* reply = nullptr;
  int replyLength = 0;
  if (connector.SendRcv(request.data(), static_cast<int>(request.size()), probeTimeoutMs.load(), &reply,
                        &replyLength) != 0) {
    connector.GetLastErrorText(error);
    if (error.empty()) error = SystemText(10122);
    return false;
  }
  elapsed = static_cast<int>(GetTickCount64() - start);
  bool answered = true;
  ratio = 0.0f;
  if (kind == ProbeKind::Quote) {
    // Only the quote probe fails on an answer it cannot read. A trade answer that does not parse
    // still counts as answered, with a load of 0, and the middleware answer is not looked at.
    answered = ReadQuoteProbeLoad(reply, replyLength, ratio);
    if (!answered) error = SystemText(10121);
  } else if (kind == ProbeKind::Trade) {
    CTradePacker answer;
    if (answer.GetHandle() && reply &&
        CorvelJYAPI::twpm_parse_proto_mesg(answer.GetHandle(), reply, replyLength) == 0) {
      try {
        int length = 0;
        char* online = answer.GetField("onlinenums", &length);
        char* max = answer.GetField("maxnums", &length);
        // A missing field counts as 0, and a maximum of 0 leaves the load at 0 rather than
        // dividing by it.
        const long maxUsers = max ? atol(max) : 0;
        if (maxUsers != 0)
          ratio = static_cast<float>(online ? atol(online) : 0) / static_cast<float>(maxUsers);
        free(online);
        free(max);
      } catch (const std::exception&) {
        ratio = 0.0f;
      }
    }
  }
  connector.FreeBuffer(reply);
  return answered;
}

// Runs on a thread of its own and handles one site from connect to teardown. A failed connect or
// request is reported with a score of 0 and the failed flag, but never reaches UpdateBest, where 0
// would win. A test aborted during the connect skips the exchange without a report.
void CServerSpeedTest::State::RunProbe() {
  QX_FUNC_TRACE("ServerType:%d", nServerType);
  size_t index;
  if (!NextCandidate(index)) return;
  const ConnectInfo site = sites->sites[index];
  const ProbeKind kind = ProbeKindOf(nServerType);
  CConnector* connector = MakeConnector(kind);
  // The quote probe's one request and reply go over its own thread: starting
  // a connector's worker threads for each of many sites at once costs more
  // than the exchange itself.
  if (kind == ProbeKind::Quote) {
    connector->SetCallerThreadIo(true);
    Track(connector);
  }
  if (!connector->Open(nServerType, &site, bHasProxy ? &proxy : nullptr, connectArg)) {
    Report(site, 0.0f, 0, 0, true, SystemText(10113));
  } else if (!Aborted()) {
    int elapsed = 0;
    float ratio = 0.0f;
    std::string error;
    if (Ask(kind, *connector, elapsed, ratio, error)) {
      std::vector<RangeItem> load, time;
      const bool lists = ranges && ranges(nServerType, load, time);
      // The middleware probe knows no load: its weight is looked up with 0.
      const int score = ScoreProbe(ratio, elapsed, lists ? &load : nullptr, lists ? &time : nullptr,
                                   networkId, site.nNetworkId, penalty);
      // Reported before it can become the best, so the callback has had this result before it can
      // end the wait in WaitBest.
      Report(site, ratio, elapsed, score, false, std::string());
      UpdateBest(static_cast<unsigned>(score), index);
    } else {
      Report(site, 0.0f, elapsed, 0, true, error);
    }
  }
  // Called for every kind; it does nothing for a connector that was not tracked. The cleanup from
  // here on also runs after a failed connect.
  Untrack(connector);
  connector->CloseConn();
  connector->Destroy();
}

// With a callback the probes start here; without one they wait for Run. Everything a probe reads
// is therefore set before StartProbes.
CServerSpeedTest::CServerSpeedTest(Params params) : m_state(std::make_shared<State>()) {
  State& s = *m_state;
  s.sites = std::move(params.sites);
  s.nServerType = s.sites ? s.sites->nServerType : 1;
  if (params.proxy) {
    s.proxy = *params.proxy;
    TerminateTextFields(s.proxy);
    s.bHasProxy = true;
  }
  s.connectArg = params.connectArg;
  s.hAbort = params.abortEvent;
  s.text = std::move(params.text);
  s.value = params.value;
  s.networkId = params.networkId;
  s.penalty = params.penalty;
  s.ranges = std::move(params.ranges);
  s.probeTimeoutMs.store(params.probeTimeoutMs);
  s.firstResultWaitMs.store(params.firstResultWaitMs);
  if (params.callback) {
    // No other thread sees the state before the probes start: no lock (the
    // manager's lock is held here, and a probe takes the two the other way
    // round when its callback stops the test).
    s.callback = params.callback;
    StartProbes();
  }
}

// The order matters: closing the state first stops new reports, the event then wakes a WaitBest
// that sees the test closed, and clearing the callback waits for one still running on another
// thread. Only then are the probes waited for, and for a limited time.
CServerSpeedTest::~CServerSpeedTest() {
  {
    qx::CsLock lock(m_state->csAbort);
    m_state->bClosed = true;
    // The handle is borrowed, so it must not be used once the test is gone.
    m_state->hAbort = nullptr;
  }
  SetEvent(m_state->hBestEvent.Get());
  ClearResultCallback();
  // Their results would go nowhere: a probe that waits for its answer on
  // its own thread stops waiting (one past its connect sees the test closed).
  m_state->CloseOwnThreadProbes();
  std::unique_lock<std::mutex> lock(m_state->mxProbes);
  if (!m_state->probesDone.wait_for(lock, std::chrono::milliseconds(m_dwTeardownWait),
                                    [this] { return m_state->nRunning == 0; })) {
    // They hold the state and the site list; the module must stay for their code.
    QXLOG(LOG_LEVEL_ERROR, "测速线程%u毫秒内未退出，不再等待！剩余%d个", m_dwTeardownWait, m_state->nRunning);
    PinModule();
  }
}

void CServerSpeedTest::ClearResultCallback() {
  std::lock_guard<std::recursive_mutex> guard(m_state->mxCallback);
  m_state->callback = nullptr;
}

// Runs once per test: later calls return 0, as does a test without a site list. A return of 1
// means the start was made, not that each thread could be created.
int CServerSpeedTest::StartProbes() {
  if (!m_state->sites || m_bStarted) return 0;
  m_bStarted = true;
  for (size_t i = 0; i < m_state->sites->sites.size(); ++i) {
    {
      // Counted before the thread exists, so the destructor cannot see 0 while a probe is about to
      // start. The catch block takes the count back.
      std::lock_guard<std::mutex> guard(m_state->mxProbes);
      ++m_state->nRunning;
    }
    ++g_runningProbes;
    std::shared_ptr<State> state = m_state;
    try {
      std::thread([state]() mutable {
        state->RunProbe();
        {
          std::lock_guard<std::mutex> guard(state->mxProbes);
          --state->nRunning;
          --g_runningProbes;
          state->probesDone.notify_all();
        }
        // Dropped after the guard is gone: this may be the last reference, and the mutex lives in
        // the state.
        state.reset();
      }).detach();
    } catch (const std::system_error&) {
      QXLOG(LOG_LEVEL_ERROR, "创建测速线程失败！类型=%d", m_state->nServerType);
      std::lock_guard<std::mutex> guard(m_state->mxProbes);
      --m_state->nRunning;
      --g_runningProbes;
    }
  }
  return 1;
}

namespace {

unsigned CalBestConnThreadProc(void* param) {
  // Takes over the heap-allocated reference from Run, which keeps the state alive even if Run
  // stops waiting for this thread.
  std::unique_ptr<std::shared_ptr<CServerSpeedTest::State>> state(
      static_cast<std::shared_ptr<CServerSpeedTest::State>*>(param));
  QX_FUNC_TRACE("%s", "");
  (*state)->WaitBest();
  return 0;
}

}  // namespace

// Returns 0 when the thread cannot be made or the abort event ends the wait, otherwise 1. A return
// of 1 does not mean a site was found: without a site list or an answer, out keeps what the caller
// put there.
int CServerSpeedTest::Run(ConnectInfo& out) {
  if (!m_state->sites) return 1;
  HANDLE abort;
  {
    qx::CsLock lock(m_state->csAbort);
    abort = m_state->hAbort;
  }
  auto* param = new std::shared_ptr<State>(m_state);
  unsigned id = 0;
  qx::UniqueHandle thread(
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CalBestConnThreadProc, param, 0, &id)));
  if (!thread.Valid()) {
    // Freed here only because no thread was made to take it over.
    delete param;
    QXLOG(LOG_LEVEL_ERROR, "创建测速结果线程失败！类型=%d", m_state->nServerType);
    return 0;
  }
  // The probes start after the best-result thread: a probe that answers
  // while later probe threads are still being made is then the first result
  // (it ends the wait), not one found already there (which would open a
  // window of its score).
  StartProbes();
  HANDLE waits[2] = {thread.Get(), abort};
  const DWORD r = WaitForMultipleObjects(abort ? 2 : 1, waits, FALSE, INFINITE);
  if (r != WAIT_OBJECT_0) {
    // Wakes the best-result thread so that it can notice the abort. The wait for it is bounded, as
    // it holds its own reference to the state.
    SetEvent(m_state->hBestEvent.Get());
    WaitForSingleObject(thread.Get(), kBestThreadWaitMs);
    return 0;
  }
  const int index = BestIndex();
  if (index >= 0) out = m_state->sites->sites[static_cast<size_t>(index)];
  return 1;
}

// Applies to requests sent from now on; a probe reads the value as it sends.
void CServerSpeedTest::SetProbeTimeout(int milliseconds) {
  m_state->probeTimeoutMs.store(milliseconds);
}

// A WaitBest already asleep keeps the time it started with.
void CServerSpeedTest::SetFirstResultWait(DWORD milliseconds) {
  m_state->firstResultWaitMs.store(milliseconds);
}

void CServerSpeedTest::UpdateBest(unsigned score, size_t siteIndex) {
  m_state->UpdateBest(score, siteIndex);
}

void CServerSpeedTest::WaitBest() {
  m_state->WaitBest();
}

// Stays -1 until a probe has set a best result.
int CServerSpeedTest::BestIndex() {
  qx::CsLock lock(m_state->csBestSite);
  return m_state->nBestIndex;
}

int CServerSpeedTest::RunningProbes() {
  return g_runningProbes.load();
}
