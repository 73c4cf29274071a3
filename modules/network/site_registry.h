#pragma once
// The site registry: per server type the sites a connection may use and
// which one is current, the proxy and gateway settings every connector uses,
// and the user's network id. Records are copied in and out, never handed out.

#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/net_records.h"
#include "libs/platform/sync.h"

// The sites of one server type.
struct SiteInfo {
  int nServerType = 0;
  std::vector<ConnectInfo> sites;  // in the order they were added
  int nCurrent = -1;               // index of the current site; -1: the first counts

  // The current site's index, or -1 for an empty list.
  int CurrentIndex() const;
  int IndexOf(const char* siteName) const;
};

// Name and address of the local test site added to the first trade and the
// first middleware type.
constexpr const char* kInnerTestSiteName = "inner_trade_test";
constexpr const char* kInnerTestSiteAddress = "127.0.0.1";
constexpr int kInnerTestSitePort = 1234;

class CSiteRegistry {
 public:
  CSiteRegistry() = default;
  CSiteRegistry(const CSiteRegistry&) = delete;
  CSiteRegistry& operator=(const CSiteRegistry&) = delete;

  void AddSite(int serverType, const ConnectInfo& site, bool makeCurrent);
  void RemoveType(int serverType);
  // Drops the proxy record and every type, and sets the network id to 0.
  void Clear();
  int GetSiteCount(int serverType);
  bool GetCurrentSite(int serverType, ConnectInfo& out);
  // The first site whose name equals siteName exactly.
  bool FindSite(const char* siteName, int serverType, ConnectInfo& out);
  bool SiteExists(const char* siteName, int serverType);
  // The site after the first one of that name, wrapping from the last to the first.
  bool NextSite(const char* siteName, int serverType, ConnectInfo& out);
  bool GetProxy(ProxyInfo& out);
  int GetNetworkId();
  // Appends a copy of every site of the type; returns the array's size.
  int GetSites(int serverType, std::vector<ConnectInfo>& out);
  // The server types that have a site list, in the order they were created.
  std::vector<int> GetServerTypes();
  // Clears the tried flag of every stored site of the type.
  void ClearTriedFlags(int serverType);
  // Sets the tried flag of the first site of that name; false when there is none.
  bool MarkTried(int serverType, const char* siteName);

  // A copy of the type's sites with the same current site; NULL for an unknown type.
  std::unique_ptr<SiteInfo> CopySiteInfo(int serverType);
  // Removes one record of a copy; when it was the current one the first
  // remaining record becomes current.
  static void RemoveSiteFromCopy(SiteInfo& copy, size_t index);

  // IChannelManager::LoadSites up to storing the proxy record: -1 when there
  // are no records, else 0. Dropping vanished connections is the manager's.
  int LoadSites(const LoadSiteRecord* records, int count, const ProxyInfo* proxy, int serverType,
                int networkId);
  // IChannelManager::ParseSiteTable: replaces the sites of type 9000 with the
  // rows (0x02) and fields (0x01) of a text table.
  void ParseSiteTable(const std::string& text);

 private:
  SiteInfo* FindType(int serverType);  // lock held
  void AddSiteLocked(int serverType, const ConnectInfo& site, bool makeCurrent);

  qx::CriticalSection m_csLock;                    // the registry lock, taken for every operation
  std::vector<std::unique_ptr<SiteInfo>> m_types;  // (registry lock)
  std::unique_ptr<ProxyInfo> m_pProxy;             // (registry lock)
  int m_nNetworkId = 0;                            // (registry lock)
};

// Splits text at delim: every piece that ends with delim is a field (an empty
// piece an empty field); text after the last delim is dropped. Without any
// delim the whole text is one field; an empty text gives none.
void SplitFields(const std::string& text, const std::string& delim, std::vector<std::string>& out);

// Speed-test range lists.
void AddRangeItems(std::vector<RangeItem>& list, const RangeItem* items, int count);
// The weight of the first item with fMin <= x < fMax, or -1.
float LookupRangeWeight(const std::vector<RangeItem>& list, float x);

// Forces the text fields of records from outside to end inside their fields.
void TerminateTextFields(ConnectInfo& site);
void TerminateTextFields(ProxyInfo& proxy);
