#pragma once
// The manager's speed tests and their settings: the tests StartSpeedTest
// runs by server type, those of best-server connects, the scoring weights
// of each type, what the middleware probe sends, the probe's waits, the
// tag handed to StartSpeedTest's caller and the best-server mode. Stopped
// tests and those of best-server connects are kept until FreeAll (the
// shut-down's), so a pointer to one stays good while its probes report.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/channel_manager.h"
#include "libs/platform/sync.h"
#include "modules/network/server_speed_test.h"
#include "modules/network/server_types.h"
#include "modules/network/stop_signals.h"

class CSpeedTests {
 public:
  // `signals` outlives this object.
  explicit CSpeedTests(const CStopSignals& signals) : m_signals(signals) {}
  CSpeedTests(const CSpeedTests&) = delete;
  CSpeedTests& operator=(const CSpeedTests&) = delete;

  // Where the tests' scoring reads a type's weights when a probe answers
  // (set once, before the first test).
  void SetRangeSource(CServerSpeedTest::RangeSource ranges) { m_ranges = std::move(ranges); }
  // The parameters of a test over `sites` with the current settings.
  CServerSpeedTest::Params MakeParams(std::shared_ptr<const SiteInfo> sites, const ProxyInfo* proxy,
                                      intptr_t value, int networkId);
  // Starts the type's test, stopping the one it replaces; -1 once the
  // shut-down began.
  int Start(int serverType, CServerSpeedTest::Params params);
  // After it returns the type's test reports nothing more.
  int Stop(int serverType);
  // Runs a best-server test and copies the best site into best; false when
  // it failed or was aborted, or the shut-down began.
  bool RunBest(CServerSpeedTest::Params params, ConnectInfo& best);
  // Frees every test, waiting for their probes; the shut-down's.
  void FreeAll();

  void AddLoadRanges(int serverType, const RangeItem* items, int count);
  void AddTimeRanges(int serverType, const RangeItem* items, int count);
  bool GetRangeLists(int serverType, std::vector<RangeItem>& loadList, std::vector<RangeItem>& timeList);
  void ClearRanges();
  void SetText(const std::string& text);
  std::string Text();
  void SetValue(int value);
  int Value();
  void SetWaits(int probeTimeoutMs, DWORD firstResultWaitMs);
  void SetTag(int tag) { m_nTag.store(tag); }
  int Tag() const { return m_nTag.load(); }
  void SetMode(int mode) { m_nMode.store(mode); }
  int Mode() const { return m_nMode.load(); }

 private:
  struct RangeLists {
    std::vector<RangeItem> load;
    std::vector<RangeItem> time;
  };

  const CStopSignals& m_signals;
  CServerSpeedTest::RangeSource m_ranges;
  // Lock order: a leaf. Not held while a test's result callback is cleared
  // (a reporting probe holds the test's callback mutex and may ask for the
  // weights meanwhile), nor while a test runs or is freed.
  qx::CriticalSection m_csSpeedTest{105, "manager.speedTest"};
  std::string m_strText;                                          // (m_csSpeedTest)
  int m_nValue = 0;                                               // (m_csSpeedTest)
  std::map<int, RangeLists> m_rangeLists;                         // (m_csSpeedTest)
  std::map<int, std::unique_ptr<CServerSpeedTest>> m_tests;       // by type (m_csSpeedTest)
  std::vector<std::unique_ptr<CServerSpeedTest>> m_retiredTests;  // kept until FreeAll (m_csSpeedTest)
  int m_nProbeTimeoutMs = kProbeRequestTimeoutMs;                 // (m_csSpeedTest)
  DWORD m_dwFirstResultWaitMs = kFirstResultWaitMs;               // (m_csSpeedTest)
  std::atomic<int> m_nTag{2};
  std::atomic<int> m_nMode{BEST_SERVER_MODE_DEFAULT};
};
