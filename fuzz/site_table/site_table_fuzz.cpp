// The site table a host hands to the connection manager: rows separated by
// 0x02, fields by 0x01. Every site it yields must have terminated text
// fields and be found again by its name, and (named) lead to a next site.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/network/site_registry.h"

namespace {

constexpr int kSiteTableType = 9000;

bool Terminated(const char* field, size_t size) {
  return memchr(field, 0, size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSiteRegistry registry;
  registry.ParseSiteTable(std::string(reinterpret_cast<const char*>(data), size));

  std::vector<ConnectInfo> sites;
  const int count = registry.GetSites(kSiteTableType, sites);
  QX_FUZZ_CHECK(count == static_cast<int>(sites.size()), std::to_string(count));
  QX_FUZZ_CHECK(registry.GetSiteCount(kSiteTableType) == count, std::to_string(count));
  ConnectInfo current{};
  QX_FUZZ_CHECK(registry.GetCurrentSite(kSiteTableType, current) == (count > 0), std::to_string(count));
  for (const ConnectInfo& site : sites) {
    QX_FUZZ_CHECK(Terminated(site.szSiteName, sizeof site.szSiteName), "site name");
    QX_FUZZ_CHECK(Terminated(site.szAddress, sizeof site.szAddress), "address");
    ConnectInfo found{};
    QX_FUZZ_CHECK(registry.FindSite(site.szSiteName, kSiteTableType, found), site.szSiteName);
    QX_FUZZ_CHECK(strcmp(found.szSiteName, site.szSiteName) == 0, site.szSiteName);
    // NextSite takes no empty name.
    ConnectInfo next{};
    if (site.szSiteName[0]) {
      QX_FUZZ_CHECK(registry.NextSite(site.szSiteName, kSiteTableType, next), site.szSiteName);
      QX_FUZZ_CHECK(registry.SiteExists(next.szSiteName, kSiteTableType), next.szSiteName);
    }
  }
  return 0;
}
