#pragma once
// The best-site choice of best-server connects: which site groups a type
// tries, in order, and the speed test (or the test's stand-in) that picks
// the best site of a group; the count of best-server connects running, which
// the shut-down waits for; and the site each type last chose (a best site,
// or a reserved site a quote connect used), for GetTypeSiteName.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/net_records.h"
#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/site_registry.h"
#include "modules/network/speed_tests.h"
#include "modules/network/stop_signals.h"

class CBestSiteChoice {
 public:
  // Runs a speed test over `sites` (which it may keep while its probes
  // run) and copies the best site into `best`; an empty name: none found.
  // False when the run failed or was aborted.
  using BestSiteTest =
      std::function<bool(std::shared_ptr<const SiteInfo> sites, const ProxyInfo* proxy, intptr_t value,
                         HANDLE abortEvent, int networkId, int penalty, ConnectInfo& best)>;

  // Counts a best-server connect from its first speed test to the end of its
  // connect, so that the shut-down waits for both.
  class Scope {
   public:
    explicit Scope(CBestSiteChoice& choice);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CBestSiteChoice& m_choice;
  };

  // The arguments outlive this object.
  CBestSiteChoice(const CStopSignals& signals, CSiteRegistry& registry, CSpeedTests& speedTests);
  CBestSiteChoice(const CBestSiteChoice&) = delete;
  CBestSiteChoice& operator=(const CBestSiteChoice&) = delete;

  // Replaces the speed test (set before the first connect).
  void SetTest(BestSiteTest test) { m_test = std::move(test); }
  // The site groups a best-server connect of the type tries, in order, in
  // the current best-server mode.
  std::vector<int> Groups(int serverType) const;
  // The best site of the type's group into siteName (remembered); an empty
  // name when the test found none and the default mode takes the current
  // site. False when there is nothing to connect to in this group.
  bool Find(int serverType, int group, intptr_t value, int penalty, std::string& siteName);
  // Returns once no best-server connect runs (the shut-down's).
  void WaitUntilNoneRuns();

  void RememberSiteName(int serverType, const char* siteName);
  std::string SiteName(int serverType);
  void ClearSiteNames();

 private:
  const CStopSignals& m_signals;
  CSiteRegistry& m_registry;
  CSpeedTests& m_speedTests;
  BestSiteTest m_test;
  // Lock order: the two are never held together; the ranks place them among
  // the manager's (103 after the live connections' 102, 106 after the speed
  // tests' 105). The registry lock and the speed tests' are taken only
  // with neither held.
  qx::CriticalSection m_csBestServer{103, "manager.bestServer"};
  int m_nBestServerCount = 0;  // (m_csBestServer)
  qx::CriticalSection m_csSiteName{106, "manager.siteName"};
  std::map<int, std::string> m_siteNames;  // (m_csSiteName)
  // Set when the best-server count returns to 0.
  qx::UniqueHandle m_hNoneRunning;
};
