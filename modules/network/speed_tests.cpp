#include "modules/network/speed_tests.h"

CServerSpeedTest::Params CSpeedTests::MakeParams(std::shared_ptr<const SiteInfo> sites,
                                                 const ProxyInfo* proxy, intptr_t value, int networkId) {
  CServerSpeedTest::Params params;
  params.sites = std::move(sites);
  params.proxy = proxy;
  params.connectArg = value;
  params.abortEvent = m_signals.AbortEvent();
  params.networkId = networkId;
  params.ranges = m_ranges;
  qx::CsLock lock(m_csSpeedTest);
  params.text = m_strText;
  params.value = m_nValue;
  params.probeTimeoutMs = m_nProbeTimeoutMs;
  params.firstResultWaitMs = m_dwFirstResultWaitMs;
  return params;
}

int CSpeedTests::Start(int serverType, CServerSpeedTest::Params params) {
  std::unique_ptr<CServerSpeedTest> replaced;
  {
    // Made under the lock: its probes start at once, and one that reports
    // at once (and stops the test from the callback) finds it in its place.
    qx::CsLock lock(m_csSpeedTest);
    if (m_signals.ShutdownStarted()) return -1;
    // A test started meanwhile by another thread is stopped in its turn.
    std::unique_ptr<CServerSpeedTest>& slot = m_tests[serverType];
    replaced = std::move(slot);
    slot = std::make_unique<CServerSpeedTest>(std::move(params));
  }
  if (replaced) {
    replaced->ClearResultCallback();
    qx::CsLock lock(m_csSpeedTest);
    m_retiredTests.push_back(std::move(replaced));
  }
  return 0;
}

int CSpeedTests::Stop(int serverType) {
  CServerSpeedTest* stopped = nullptr;
  {
    qx::CsLock lock(m_csSpeedTest);
    auto it = m_tests.find(serverType);
    if (it == m_tests.end()) return 0;
    stopped = it->second.get();
    m_retiredTests.push_back(std::move(it->second));
    m_tests.erase(it);
  }
  // Outside the lock: a probe that reports holds the test's callback mutex
  // and may ask for its weights meanwhile. Retired tests live until the
  // shut-down, so the pointer stays good.
  stopped->ClearResultCallback();
  return 0;
}

bool CSpeedTests::RunBest(CServerSpeedTest::Params params, ConnectInfo& best) {
  auto test = std::make_unique<CServerSpeedTest>(std::move(params));
  CServerSpeedTest* running = test.get();
  {
    // The shut-down frees the kept tests once every best-server connect has ended.
    qx::CsLock lock(m_csSpeedTest);
    if (m_signals.ShutdownStarted()) return false;
    m_retiredTests.push_back(std::move(test));
  }
  return running->Run(best) != 0;
}

void CSpeedTests::FreeAll() {
  std::map<int, std::unique_ptr<CServerSpeedTest>> tests;
  std::vector<std::unique_ptr<CServerSpeedTest>> retired;
  {
    qx::CsLock lock(m_csSpeedTest);
    tests.swap(m_tests);
    retired.swap(m_retiredTests);
  }
  tests.clear();
  retired.clear();
}

void CSpeedTests::AddLoadRanges(int serverType, const RangeItem* items, int count) {
  qx::CsLock lock(m_csSpeedTest);
  AddRangeItems(m_rangeLists[serverType].load, items, count);
}

void CSpeedTests::AddTimeRanges(int serverType, const RangeItem* items, int count) {
  qx::CsLock lock(m_csSpeedTest);
  AddRangeItems(m_rangeLists[serverType].time, items, count);
}

bool CSpeedTests::GetRangeLists(int serverType, std::vector<RangeItem>& loadList,
                                std::vector<RangeItem>& timeList) {
  qx::CsLock lock(m_csSpeedTest);
  auto it = m_rangeLists.find(serverType);
  if (it == m_rangeLists.end()) return false;
  loadList = it->second.load;
  timeList = it->second.time;
  return true;
}

void CSpeedTests::ClearRanges() {
  qx::CsLock lock(m_csSpeedTest);
  m_rangeLists.clear();
}

void CSpeedTests::SetText(const std::string& text) {
  qx::CsLock lock(m_csSpeedTest);
  m_strText = text;
}

std::string CSpeedTests::Text() {
  qx::CsLock lock(m_csSpeedTest);
  return m_strText;
}

void CSpeedTests::SetValue(int value) {
  qx::CsLock lock(m_csSpeedTest);
  m_nValue = value;
}

int CSpeedTests::Value() {
  qx::CsLock lock(m_csSpeedTest);
  return m_nValue;
}

void CSpeedTests::SetWaits(int probeTimeoutMs, DWORD firstResultWaitMs) {
  qx::CsLock lock(m_csSpeedTest);
  m_nProbeTimeoutMs = probeTimeoutMs;
  m_dwFirstResultWaitMs = firstResultWaitMs;
}
