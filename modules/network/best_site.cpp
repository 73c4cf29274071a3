/*
 * Chooses a connection site for a server type by speed-testing one site group at a time. Groups
 * lists the groups in order, and Find tests one of them and stores the winner's name, which
 * SiteName can read back later. Each Scope counts as one running choice for its lifetime, and
 * WaitUntilNoneRuns blocks until that count is zero. The count and the stored names have separate
 * locks.
 */
#include "modules/network/best_site.h"

#include "modules/network/server_types.h"

CBestSiteChoice::Scope::Scope(CBestSiteChoice& choice) : m_choice(choice) {
  qx::CsLock lock(m_choice.m_csBestServer);
  ++m_choice.m_nBestServerCount;
}

CBestSiteChoice::Scope::~Scope() {
  qx::CsLock lock(m_choice.m_csBestServer);
  if (--m_choice.m_nBestServerCount == 0) SetEvent(m_choice.m_hNoneRunning.Get());
}

CBestSiteChoice::CBestSiteChoice(const CStopSignals& signals, CSiteRegistry& registry,
                                 CSpeedTests& speedTests)
    : m_signals(signals),
      m_registry(registry),
      m_speedTests(speedTests),
      m_hNoneRunning(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

// Reserved sites go before the preferred ones and extra sites after them, both just for main quote
// types. The last entry is the ordinary group or, for one type in one mode, the alternate group
// instead. A main quote type in reserved mode thus gets reserved, preferred, ordinary.
std::vector<int> CBestSiteChoice::Groups(int serverType) const {
  const int mode = m_speedTests.Mode();
  const bool mainQuote = IsMainQuoteServerType(serverType);
  std::vector<int> groups;
  if (mode == BEST_SERVER_MODE_RESERVED_SITES && mainQuote) groups.push_back(SITE_GROUP_RESERVED);
  groups.push_back(SITE_GROUP_PREFERRED);
  if (mode == BEST_SERVER_MODE_EXTRA_SITES && mainQuote) groups.push_back(SITE_GROUP_EXTRA);
  groups.push_back(serverType == SERVER_TYPE_QUOTE_WITH_ALTERNATES && mode == BEST_SERVER_MODE_ALTERNATE_SITES
                       ? SITE_GROUP_ALTERNATE
                       : SITE_GROUP_ORDINARY);
  return groups;
}

bool CBestSiteChoice::Find(int serverType, int group, intptr_t value, int penalty, std::string& siteName) {
  std::shared_ptr<SiteInfo> copy = m_registry.CopySiteInfo(serverType);
  if (!copy) return false;
  // Going backwards keeps a removal from shifting entries still to be checked; three sites are
  // visited as 2, 1, 0.
  for (size_t i = copy->sites.size(); i-- > 0;) {
    if (copy->sites[i].nGroup != group) CSiteRegistry::RemoveSiteFromCopy(*copy, i);
  }
  if (copy->sites.empty()) return false;
  ProxyInfo proxy{};
  const bool hasProxy = m_registry.GetProxy(proxy);
  ConnectInfo best{};
  bool found;
  // When m_test is set it replaces the real speed test, with the result in best either way.
  if (m_test) {
    found = m_test(copy, hasProxy ? &proxy : nullptr, value, m_signals.AbortEvent(),
                   m_registry.GetNetworkId(), penalty, best);
  } else {
    // A speed test over the sites, kept until the shut-down.
    CServerSpeedTest::Params params =
        m_speedTests.MakeParams(copy, hasProxy ? &proxy : nullptr, value, m_registry.GetNetworkId());
    params.penalty = penalty;
    found = m_speedTests.RunBest(std::move(params), best);
  }
  if (!found) return false;
  TerminateTextFields(best);
  if (best.szSiteName[0]) {
    RememberSiteName(serverType, best.szSiteName);
    siteName = best.szSiteName;
    return true;
  }
  // No best site: in the default mode the connect takes the current site.
  siteName.clear();
  // A name remembered earlier for this type stays stored in this case.
  return m_speedTests.Mode() == BEST_SERVER_MODE_DEFAULT;
}

void CBestSiteChoice::WaitUntilNoneRuns() {
  for (;;) {
    {
      qx::CsLock lock(m_csBestServer);
      if (m_nBestServerCount == 0) break;
    }
    // The wait is outside the lock because a Scope needs that lock to end. The auto-reset event
    // may still be set from an earlier drop to zero, so the count is checked again after waking.
    WaitForSingleObject(m_hNoneRunning.Get(), INFINITE);
  }
}

void CBestSiteChoice::RememberSiteName(int serverType, const char* siteName) {
  qx::CsLock lock(m_csSiteName);
  m_siteNames[serverType] = siteName;
}

// Returns a copy made under the lock, or an empty string if the type has no stored name.
std::string CBestSiteChoice::SiteName(int serverType) {
  qx::CsLock lock(m_csSiteName);
  auto it = m_siteNames.find(serverType);
  return it == m_siteNames.end() ? std::string() : it->second;
}

void CBestSiteChoice::ClearSiteNames() {
  qx::CsLock lock(m_csSiteName);
  m_siteNames.clear();
}
