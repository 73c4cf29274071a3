/*
 * Keeps the sites of each server type, the proxy and the network id in memory, guarded by
 * m_csLock. Public methods that touch this state take the lock, find a type's list through
 * FindType and copy results out, so callers get no pointers into the registry. LoadSites and
 * ParseSiteTable replace lists within one hold of the lock, so readers do not see a half-filled
 * set. Text fields are terminated on entry, which the strcmp lookups depend on. The free functions
 * at the end split text and handle weight ranges without shared state.
 */
#include "modules/network/site_registry.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "modules/network/server_types.h"

// An nCurrent outside the list counts as 0, so a non-empty list has a current site even when none
// was marked; -1 means the list is empty.
int SiteInfo::CurrentIndex() const {
  if (sites.empty()) return -1;
  if (nCurrent >= 0 && nCurrent < static_cast<int>(sites.size())) return nCurrent;
  return 0;
}

// The match is exact and case-sensitive. With duplicate names the first one wins, so later ones
// cannot be reached by name.
int SiteInfo::IndexOf(const char* siteName) const {
  if (!siteName) return -1;
  for (size_t i = 0; i < sites.size(); ++i) {
    if (strcmp(sites[i].szSiteName, siteName) == 0) return static_cast<int>(i);
  }
  return -1;
}

void TerminateTextFields(ConnectInfo& site) {
  site.szSiteName[sizeof site.szSiteName - 1] = 0;
  site.szAddress[sizeof site.szAddress - 1] = 0;
}

void TerminateTextFields(ProxyInfo& proxy) {
  proxy.szUserName[sizeof proxy.szUserName - 1] = 0;
  proxy.szPassword[sizeof proxy.szPassword - 1] = 0;
  proxy.szProxyHost[sizeof proxy.szProxyHost - 1] = 0;
  proxy.szGatewayHost[sizeof proxy.szGatewayHost - 1] = 0;
}

// The caller must hold m_csLock for as long as it uses the pointer, because a removal or reload
// frees the entry. Adding types does not move it, as the vector holds unique_ptrs.
SiteInfo* CSiteRegistry::FindType(int serverType) {
  for (auto& type : m_types) {
    if (type->nServerType == serverType) return type.get();
  }
  return nullptr;
}

// Needs m_csLock held, which lets LoadSites add many sites in one hold. Duplicate names are
// appended, not merged.
void CSiteRegistry::AddSiteLocked(int serverType, const ConnectInfo& site, bool makeCurrent) {
  SiteInfo* info = FindType(serverType);
  if (!info) {
    m_types.push_back(std::make_unique<SiteInfo>());
    info = m_types.back().get();
    info->nServerType = serverType;
  }
  info->sites.push_back(site);
  TerminateTextFields(info->sites.back());
  if (makeCurrent) info->nCurrent = static_cast<int>(info->sites.size()) - 1;
}

void CSiteRegistry::AddSite(int serverType, const ConnectInfo& site, bool makeCurrent) {
  qx::CsLock lock(m_csLock);
  AddSiteLocked(serverType, site, makeCurrent);
}

void CSiteRegistry::RemoveType(int serverType) {
  qx::CsLock lock(m_csLock);
  std::erase_if(m_types, [&](const auto& type) { return type->nServerType == serverType; });
}

void CSiteRegistry::Clear() {
  qx::CsLock lock(m_csLock);
  m_pProxy.reset();
  m_types.clear();
  m_nNetworkId = 0;
}

int CSiteRegistry::GetSiteCount(int serverType) {
  qx::CsLock lock(m_csLock);
  SiteInfo* info = FindType(serverType);
  return info ? static_cast<int>(info->sites.size()) : 0;
}

bool CSiteRegistry::GetCurrentSite(int serverType, ConnectInfo& out) {
  qx::CsLock lock(m_csLock);
  SiteInfo* info = FindType(serverType);
  int index = info ? info->CurrentIndex() : -1;
  if (index < 0) return false;
  out = info->sites[static_cast<size_t>(index)];
  return true;
}

bool CSiteRegistry::FindSite(const char* siteName, int serverType, ConnectInfo& out) {
  qx::CsLock lock(m_csLock);
  SiteInfo* info = FindType(serverType);
  int index = info ? info->IndexOf(siteName) : -1;
  if (index < 0) return false;
  out = info->sites[static_cast<size_t>(index)];
  return true;
}

bool CSiteRegistry::SiteExists(const char* siteName, int serverType) {
  ConnectInfo unused;
  return FindSite(siteName, serverType, unused);
}

bool CSiteRegistry::NextSite(const char* siteName, int serverType, ConnectInfo& out) {
  if (!siteName || !*siteName) return false;
  qx::CsLock lock(m_csLock);
  SiteInfo* info = FindType(serverType);
  int index = info ? info->IndexOf(siteName) : -1;
  if (index < 0) return false;
  // The modulo wraps around: after index 2 of 3 comes 3 % 3 = 0, and a lone site is its own
  // successor.
  out = info->sites[(static_cast<size_t>(index) + 1) % info->sites.size()];
  return true;
}

bool CSiteRegistry::GetProxy(ProxyInfo& out) {
  qx::CsLock lock(m_csLock);
  if (!m_pProxy) return false;
  out = *m_pProxy;
  return true;
}

int CSiteRegistry::GetNetworkId() {
  qx::CsLock lock(m_csLock);
  return m_nNetworkId;
}

int CSiteRegistry::GetSites(int serverType, std::vector<ConnectInfo>& out) {
  qx::CsLock lock(m_csLock);
  if (SiteInfo* info = FindType(serverType)) out.insert(out.end(), info->sites.begin(), info->sites.end());
  return static_cast<int>(out.size());
}

std::vector<int> CSiteRegistry::GetServerTypes() {
  qx::CsLock lock(m_csLock);
  std::vector<int> types;
  for (auto& type : m_types) types.push_back(type->nServerType);
  return types;
}

void CSiteRegistry::ClearTriedFlags(int serverType) {
  qx::CsLock lock(m_csLock);
  if (SiteInfo* info = FindType(serverType)) {
    for (auto& site : info->sites) site.bTried = 0;
  }
}

bool CSiteRegistry::MarkTried(int serverType, const char* siteName) {
  qx::CsLock lock(m_csLock);
  SiteInfo* info = FindType(serverType);
  const int index = info ? info->IndexOf(siteName) : -1;
  if (index < 0) return false;
  info->sites[static_cast<size_t>(index)].bTried = 1;
  return true;
}

// The copy is detached: a caller may edit or walk it without the lock, and later reloads or tried
// flags do not show in it.
std::unique_ptr<SiteInfo> CSiteRegistry::CopySiteInfo(int serverType) {
  qx::CsLock lock(m_csLock);
  SiteInfo* info = FindType(serverType);
  return info ? std::make_unique<SiteInfo>(*info) : nullptr;
}

void CSiteRegistry::RemoveSiteFromCopy(SiteInfo& copy, size_t index) {
  if (index >= copy.sites.size()) return;
  // Read before the erase, while the index still fits the list. With current 2, removing 0 gives 1
  // and removing 2 gives 0; removing a later site leaves it as it is.
  const int current = copy.CurrentIndex();
  copy.sites.erase(copy.sites.begin() + static_cast<std::ptrdiff_t>(index));
  if (copy.sites.empty()) {
    copy.nCurrent = -1;
  } else if (current == static_cast<int>(index)) {
    copy.nCurrent = 0;
  } else if (current > static_cast<int>(index)) {
    copy.nCurrent = current - 1;
  }
}

// A result of -1 leaves the registry untouched. Type 0 means everything, so main quote type 0
// cannot be reloaded alone. A partial reload empties only serverType, while records of other types
// are appended to what those already hold.
int CSiteRegistry::LoadSites(const LoadSiteRecord* records, int count, const ProxyInfo* proxy, int serverType,
                             int networkId) {
  if (!records || count < 1) return -1;
  qx::CsLock lock(m_csLock);
  if (serverType != SERVER_TYPE_FULL_RELOAD) {
    std::erase_if(m_types, [&](const auto& type) { return type->nServerType == serverType; });
  } else {
    m_pProxy.reset();
    m_types.clear();
  }
  m_nNetworkId = networkId;
  for (int i = 0; i < count; ++i) {
    AddSiteLocked(records[i].nServerType, records[i].info, records[i].bMakeCurrent != 0);
  }
  if (serverType == SERVER_TYPE_FULL_RELOAD ||
      (serverType >= SERVER_TYPE_TRADE_FIRST && serverType <= SERVER_TYPE_TEST_SITE_TRADE_LAST) ||
      (serverType >= SERVER_TYPE_MIDDLEWARE_FIRST && serverType <= SERVER_TYPE_TEST_SITE_MIDDLEWARE_LAST)) {
    ConnectInfo test{};
    strcpy(test.szSiteName, kInnerTestSiteName);
    strcpy(test.szAddress, kInnerTestSiteAddress);
    test.wPort = kInnerTestSitePort;
    for (int type : {SERVER_TYPE_TRADE_FIRST, SERVER_TYPE_MIDDLEWARE_FIRST}) {
      // One test site per type: a partial reload of one type must not pile
      // up copies in the other.
      SiteInfo* info = FindType(type);
      if (!info || info->IndexOf(kInnerTestSiteName) < 0) AddSiteLocked(type, test, false);
    }
  }
  // A full reload has dropped the old proxy, so the given one is taken; a partial reload keeps an
  // existing proxy and uses this one only if there was none.
  if (proxy && !m_pProxy) {
    m_pProxy = std::make_unique<ProxyInfo>(*proxy);
    TerminateTextFields(*m_pProxy);
  }
  return 0;
}

void CSiteRegistry::ParseSiteTable(const std::string& text) {
  qx::CsLock lock(m_csLock);
  std::erase_if(m_types, [](const auto& type) { return type->nServerType == SERVER_TYPE_SITE_TABLE; });
  std::vector<std::string> rows;
  SplitFields(text, "\x02", rows);
  if (rows.size() < 2) return;
  std::vector<std::string> header;
  SplitFields(rows[0], "\x01", header);
  auto column = [&](const char* name) {
    for (size_t i = 0; i < header.size(); ++i) {
      if (strcasecmp(header[i].c_str(), name) == 0) return i;
    }
    return size_t{0};
  };
  const size_t nameColumn = column("site_name");
  const size_t addressColumn = column("address");
  const size_t portColumn = column("ssl_port");
  for (size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> fields;
    SplitFields(rows[r], "\x01", fields);
    if (fields.size() <= nameColumn || fields.size() <= addressColumn || fields.size() <= portColumn)
      continue;
    ConnectInfo site{};
    // The struct starts zeroed and strncpy stops one byte short, so text that is too long is cut
    // but stays terminated.
    strncpy(site.szSiteName, fields[nameColumn].c_str(), sizeof site.szSiteName - 1);
    strncpy(site.szAddress, fields[addressColumn].c_str(), sizeof site.szAddress - 1);
    site.wPort = static_cast<uint16_t>(atoi(fields[portColumn].c_str()));
    AddSiteLocked(SERVER_TYPE_SITE_TABLE, site, false);
  }
}

// A delimiter ends a piece: "a,b," split at "," gives a and b. Adjacent delimiters give an empty
// piece, which keeps later columns in place. An empty delimiter is handled apart because find
// would match it at the same position for ever.
void SplitFields(const std::string& text, const std::string& delim, std::vector<std::string>& out) {
  if (text.empty()) return;
  if (delim.empty() || text.find(delim) == std::string::npos) {
    out.push_back(text);
    return;
  }
  size_t start = 0;
  for (size_t pos; (pos = text.find(delim, start)) != std::string::npos; start = pos + delim.size()) {
    out.push_back(text.substr(start, pos - start));
  }
}

void AddRangeItems(std::vector<RangeItem>& list, const RangeItem* items, int count) {
  if (!items) return;
  for (int i = 0; i < count; ++i) list.push_back(items[i]);
}

// Ranges are half-open and tried in list order: with 0 to 50 and 50 to 100, the value 50 belongs
// to the second. A result of -1 tells the caller that no range fits; kDefaultRangeWeight is not
// applied here.
float LookupRangeWeight(const std::vector<RangeItem>& list, float x) {
  for (const RangeItem& item : list) {
    if (item.fMin <= x && x < item.fMax) return item.fWeight;
  }
  return -1.0f;
}
