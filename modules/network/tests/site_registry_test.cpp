// The site registry, its records as the host hands them over, and the site table.

#include <cstring>

#include "modules/network/site_registry.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

// The bytes go in exactly as they lie in memory, with no length check, so the caller must size the
// vector first and keep offset plus size within it.
void Put(std::vector<uint8_t>& bytes, size_t offset, const void* data, size_t size) {
  memcpy(bytes.data() + offset, data, size);
}

// The bytes are copied over the struct in one piece, so padding, a reordered member or a changed
// field width in either record shows up here as a wrong value.
TEST(NetRecordsTest, HostRecordsAreReadAtTheirByteOffsets) {
  // A LoadSites record built byte by byte, little-endian, at the documented offsets.
  std::vector<uint8_t> bytes(sizeof(LoadSiteRecord), 0);
  const int32_t type = 1001, networkId = -7, group = 3;
  const uint16_t port = 0xBEEF;
  Put(bytes, 0, &type, 4);
  bytes[4] = 1;
  // The site info starts at byte 5, straight after the four-byte type and the one-byte flag, with
  // no padding between. The sizes count the closing zero: "site-a" is six letters and takes 7.
  Put(bytes, 5, "site-a", 7);
  Put(bytes, 5 + 128, "10.0.0.1", 9);
  // The port lands at byte 261 and the network id at 263, both odd, which only a packed layout can
  // match. 0xBEEF also has its top bit set, so reading it as a signed 16-bit number would give a
  // negative value.
  Put(bytes, 5 + 256, &port, 2);
  Put(bytes, 5 + 258, &networkId, 4);
  Put(bytes, 5 + 262, &group, 4);
  bytes[5 + 266] = 9;
  LoadSiteRecord record;
  memcpy(&record, bytes.data(), sizeof record);
  // The unary plus hands over a temporary value. EXPECT_EQ takes its arguments by reference, and a
  // reference must not be bound to a misaligned member of a packed struct.
  EXPECT_EQ(+record.nServerType, 1001);
  EXPECT_EQ(+record.bMakeCurrent, 1);
  EXPECT_STREQ(record.info.szSiteName, "site-a");
  EXPECT_STREQ(record.info.szAddress, "10.0.0.1");
  EXPECT_EQ(+record.info.wPort, 0xBEEF);
  EXPECT_EQ(+record.info.nNetworkId, -7);
  EXPECT_EQ(+record.info.nGroup, 3);
  EXPECT_EQ(+record.info.bTried, 9);

  std::vector<uint8_t> proxyBytes(sizeof(ProxyInfo), 0);
  // Four 32-bit values in a row fill bytes 256 to 271: port, kind, proxy switch, gateway switch.
  // The gateway host then follows at 272.
  const int32_t values[] = {8080, PROXY_KIND_SOCKS5, 1, 1};
  Put(proxyBytes, 0, "user", 5);
  Put(proxyBytes, 64, "pass", 5);
  Put(proxyBytes, 128, "proxy.host", 11);
  Put(proxyBytes, 256, values, sizeof values);
  Put(proxyBytes, 272, "gate.host", 10);
  const int32_t gatewayPort = 7000;
  Put(proxyBytes, 400, &gatewayPort, 4);
  ProxyInfo proxy;
  memcpy(&proxy, proxyBytes.data(), sizeof proxy);
  EXPECT_STREQ(proxy.szUserName, "user");
  EXPECT_STREQ(proxy.szPassword, "pass");
  EXPECT_STREQ(proxy.szProxyHost, "proxy.host");
  EXPECT_EQ(+proxy.nProxyPort, 8080);
  EXPECT_EQ(+proxy.nProxyKind, PROXY_KIND_SOCKS5);
  EXPECT_EQ(+proxy.bUseProxy, 1);
  EXPECT_EQ(+proxy.bUseGateway, 1);
  EXPECT_STREQ(proxy.szGatewayHost, "gate.host");
  EXPECT_EQ(+proxy.nGatewayPort, 7000);
}

// All records share one address and port, so tests tell them apart by type and name. The group is
// set after info is assigned, since that assignment overwrites the whole struct.
LoadSiteRecord Record(int type, const char* name, bool current = false, int group = 0) {
  LoadSiteRecord record{};
  record.nServerType = type;
  record.bMakeCurrent = current ? 1 : 0;
  record.info = Site(name, "127.0.0.1", 4000);
  record.info.nGroup = group;
  return record;
}

// Names come back in the order GetSites gives them, so comparing the result checks the order of
// the sites as well as which ones are there.
std::vector<std::string> Names(CSiteRegistry& registry, int type) {
  std::vector<ConnectInfo> sites;
  registry.GetSites(type, sites);
  std::vector<std::string> names;
  for (const auto& site : sites) names.push_back(site.szSiteName);
  return names;
}

TEST(SiteRegistryTest, CurrentFindAndNextSite) {
  CSiteRegistry registry;
  ConnectInfo out{};
  EXPECT_FALSE(registry.GetCurrentSite(5, out));
  registry.AddSite(5, Site("a", "h", 1), false);
  registry.AddSite(5, Site("b", "h", 2), false);
  EXPECT_TRUE(registry.GetCurrentSite(5, out));
  EXPECT_STREQ(out.szSiteName, "a");  // none current: the first counts
  registry.AddSite(5, Site("c", "h", 3), true);
  registry.AddSite(5, Site("d", "h", 4), false);
  registry.AddSite(5, Site("B", "h", 5), true);  // a later current one wins
  EXPECT_TRUE(registry.GetCurrentSite(5, out));
  EXPECT_STREQ(out.szSiteName, "B");
  // "b" and "B" count as two sites, because names that differ only in case are kept apart.
  EXPECT_EQ(registry.GetSiteCount(5), 5);
  EXPECT_EQ(registry.GetSiteCount(6), 0);

  // The list is a, b, c, d, B in the order of adding. The next site follows that order and not the
  // current mark, and the last one, B, wraps round to a.
  const struct {
    const char* name;
    bool found;
    const char* next;
  } cases[] = {{"a", true, "b"}, {"d", true, "B"}, {"B", true, "a"},
               {"b", true, "c"}, {"x", false, ""}, {"", false, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(registry.SiteExists(c.name, 5), c.found && *c.name) << c.name;
    ConnectInfo next{};
    EXPECT_EQ(registry.NextSite(c.name, 5, next), c.found) << c.name;
    if (c.found) {
      EXPECT_STREQ(next.szSiteName, c.next);
    }
  }
  EXPECT_TRUE(registry.FindSite("c", 5, out));
  EXPECT_EQ(+out.wPort, 3);
  EXPECT_FALSE(registry.FindSite("C", 5, out));  // names compare exactly

  registry.AddSite(8, Site("only", "h", 1), false);
  ConnectInfo next{};
  // With a single site the wrap leads back to that same site, and the call still reports success.
  EXPECT_TRUE(registry.NextSite("only", 8, next));
  EXPECT_STREQ(next.szSiteName, "only");
  registry.RemoveType(5);
  EXPECT_EQ(registry.GetSiteCount(5), 0);
  EXPECT_EQ(registry.GetSiteCount(8), 1);
}

TEST(SiteRegistryTest, CopyKeepsTheCurrentSiteAndRemovalMovesIt) {
  CSiteRegistry registry;
  // A type without sites gives a null pointer, not an empty copy.
  EXPECT_EQ(registry.CopySiteInfo(1), nullptr);
  for (const char* name : {"a", "b", "c"}) registry.AddSite(1, Site(name, "h", 1), std::string(name) == "b");
  auto copy = registry.CopySiteInfo(1);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->CurrentIndex(), 1);
  // Removing "a" moves "b" from index 1 to 0, and the current index has to move with it, or it
  // would point at "c".
  CSiteRegistry::RemoveSiteFromCopy(*copy, 0);  // before the current one
  // The cast is valid only while a site remains: the index is -1 for an empty copy, which would
  // turn into a huge unsigned number.
  EXPECT_STREQ(copy->sites[static_cast<size_t>(copy->CurrentIndex())].szSiteName, "b");
  CSiteRegistry::RemoveSiteFromCopy(*copy, 0);  // the current one: the first remaining
  EXPECT_STREQ(copy->sites[static_cast<size_t>(copy->CurrentIndex())].szSiteName, "c");
  CSiteRegistry::RemoveSiteFromCopy(*copy, 0);
  EXPECT_EQ(copy->CurrentIndex(), -1);
  EXPECT_EQ(registry.GetSiteCount(1), 3);  // the registry keeps its own
}

TEST(SiteRegistryTest, LoadSitesReplacesTypesAndKeepsTheProxyUntilAFullReload) {
  CSiteRegistry registry;
  ProxyInfo first{}, second{};
  strcpy(first.szProxyHost, "first");
  strcpy(second.szProxyHost, "second");
  LoadSiteRecord records[] = {Record(2, "q1"), Record(2, "q2", true), Record(1000, "t1")};
  // Null records or a count of zero fail with -1 before anything is stored, so the proxy passed
  // along is not kept either.
  EXPECT_EQ(registry.LoadSites(nullptr, 3, &first, 0, 4), -1);
  EXPECT_EQ(registry.LoadSites(records, 0, &first, 0, 4), -1);
  ProxyInfo proxy{};
  EXPECT_FALSE(registry.GetProxy(proxy));

  // The fourth argument picks the type to reload, with 0 meaning all of them, and the last one
  // becomes the network id.
  EXPECT_EQ(registry.LoadSites(records, 3, &first, 0, 4), 0);
  EXPECT_EQ(registry.GetNetworkId(), 4);
  ASSERT_TRUE(registry.GetProxy(proxy));
  EXPECT_STREQ(proxy.szProxyHost, "first");
  EXPECT_EQ(Names(registry, 2), (std::vector<std::string>{"q1", "q2"}));
  // The local test site closes the lists of types 1000 and 10000.
  EXPECT_EQ(Names(registry, 1000), (std::vector<std::string>{"t1", "inner_trade_test"}));
  EXPECT_EQ(Names(registry, 10000), (std::vector<std::string>{"inner_trade_test"}));
  ConnectInfo test{};
  ASSERT_TRUE(registry.FindSite("inner_trade_test", 10000, test));
  EXPECT_STREQ(test.szAddress, "127.0.0.1");
  EXPECT_EQ(+test.wPort, 1234);

  // Partial reloads of type 1000 keep the proxy and never pile up test sites.
  LoadSiteRecord trade[] = {Record(1000, "t2")};
  // Each pass replaces the sites of type 1000, so t1 gives way to a single t2 even after three
  // loads. The second proxy is passed every time but ignored, since one is already held.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(registry.LoadSites(trade, 1, &second, 1000, 5), 0);
  ASSERT_TRUE(registry.GetProxy(proxy));
  EXPECT_STREQ(proxy.szProxyHost, "first");
  EXPECT_EQ(Names(registry, 1000), (std::vector<std::string>{"t2", "inner_trade_test"}));
  EXPECT_EQ(Names(registry, 10000), (std::vector<std::string>{"inner_trade_test"}));
  EXPECT_EQ(Names(registry, 2), (std::vector<std::string>{"q1", "q2"}));

  // A full reload clears everything, the proxy included.
  LoadSiteRecord quote[] = {Record(3, "x")};
  EXPECT_EQ(registry.LoadSites(quote, 1, &second, 0, 0), 0);
  ASSERT_TRUE(registry.GetProxy(proxy));
  EXPECT_STREQ(proxy.szProxyHost, "second");
  EXPECT_EQ(registry.GetSiteCount(2), 0);
  EXPECT_EQ(Names(registry, 1000), (std::vector<std::string>{"inner_trade_test"}));
  // Types outside the trade and middleware ranges add no test site.
  registry.Clear();
  // Clear has dropped the proxy too, and this load brings none, so GetProxy fails below.
  EXPECT_EQ(registry.LoadSites(quote, 1, nullptr, 3, 0), 0);
  EXPECT_EQ(registry.GetSiteCount(1000), 0);
  EXPECT_FALSE(registry.GetProxy(proxy));
}

TEST(SiteRegistryTest, TextsFromOutsideStayInsideTheirFields) {
  CSiteRegistry registry;
  LoadSiteRecord record = Record(2, "");
  // The fields are filled to the last byte with no closing zero. The lengths of 127 and 63 below
  // show that the final byte of each field is given up for the terminator.
  memset(record.info.szSiteName, 'n', sizeof record.info.szSiteName);
  memset(record.info.szAddress, 'a', sizeof record.info.szAddress);
  ProxyInfo proxy;
  memset(&proxy, 'p', sizeof proxy);
  // This reloads only type 2, yet the proxy is stored, because the registry holds none so far.
  EXPECT_EQ(registry.LoadSites(&record, 1, &proxy, 2, 0), 0);
  ConnectInfo site{};
  ASSERT_TRUE(registry.GetCurrentSite(2, site));
  EXPECT_EQ(strlen(site.szSiteName), 127u);
  EXPECT_EQ(strlen(site.szAddress), 127u);
  ProxyInfo stored{};
  ASSERT_TRUE(registry.GetProxy(stored));
  EXPECT_EQ(strlen(stored.szUserName), 63u);
  EXPECT_EQ(strlen(stored.szPassword), 63u);
  EXPECT_EQ(strlen(stored.szProxyHost), 127u);
  EXPECT_EQ(strlen(stored.szGatewayHost), 127u);
}

TEST(SiteRegistryTest, TriedFlagsAreCleared) {
  CSiteRegistry registry;
  ConnectInfo site = Site("a", "h", 1);
  site.bTried = 1;
  registry.AddSite(4, site, false);
  registry.ClearTriedFlags(4);
  ConnectInfo out{};
  ASSERT_TRUE(registry.GetCurrentSite(4, out));
  EXPECT_EQ(+out.bTried, 0);
}

TEST(SiteRegistryTest, SiteTableRowsBecomeSitesOfType9000) {
  // Byte 1 closes every field, the last one included, and byte 2 closes the row. The first row
  // holds column titles and yields no site.
  const std::string header = "id\001SITE_NAME\001Address\001ssl_PORT\001\002";
  const std::string longName(200, 'L');
  CSiteRegistry registry;
  registry.AddSite(9000, Site("old", "h", 1), true);
  registry.ParseSiteTable(header +
                          "1\001north\001n.example\001"
                          "443\001\002" +
                          "2\001south\001s.example\001"
                          "8443\001\002" +
                          "3\001short\001\002" +  // lacks a column: skipped
                          "4\001" + longName +
                          "\001l.example\001"
                          "1\001\002" +
                          "5\001last\001z.example\001"
                          "9");  // no row end: dropped
  std::vector<ConnectInfo> sites;
  // Five rows go in and three come out: the third is short and the fifth is unfinished. The long
  // name from row 4 therefore sits at index 2.
  ASSERT_EQ(registry.GetSites(9000, sites), 3);
  EXPECT_STREQ(sites[0].szSiteName, "north");
  EXPECT_STREQ(sites[0].szAddress, "n.example");
  EXPECT_EQ(+sites[0].wPort, 443);
  EXPECT_EQ(+sites[1].wPort, 8443);
  // The 200-letter name is cut to 127 letters and the row is kept, not rejected.
  EXPECT_EQ(std::string(sites[2].szSiteName), longName.substr(0, 127));
  EXPECT_EQ(+sites[0].nGroup, 0);
  ConnectInfo current{};
  ASSERT_TRUE(registry.GetCurrentSite(9000, current));
  EXPECT_STREQ(current.szSiteName, "north");  // the old sites and their current one are gone

  registry.ParseSiteTable(header);  // only a header: nothing
  // A table without rows still replaces the old one, so the three sites from before are gone.
  EXPECT_EQ(registry.GetSiteCount(9000), 0);
}

TEST(SiteRegistryTest, SplitFields) {
  // Only text closed by a delimiter counts as a field, so "x::y::z" loses its z. Text with no
  // delimiter at all is returned whole, and empty text gives no fields.
  const struct {
    std::string text, delim;
    std::vector<std::string> fields;
  } cases[] = {
      {"a\001"
       "b\001"
       "443\001",
       "\001",
       {"a", "b", "443"}},
      {"a\001"
       "b",
       "\001",
       {"a"}},
      {"abc", "\001", {"abc"}},
      {"", "\001", {}},
      {"\001\001", "\001", {"", ""}},
      {"x::y::z", "::", {"x", "y"}},
  };
  for (const auto& c : cases) {
    // A fresh vector for each case keeps the fields of one from showing up in the next.
    std::vector<std::string> fields;
    SplitFields(c.text, c.delim, fields);
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

TEST(SiteRegistryTest, RangeWeights) {
  std::vector<RangeItem> list;
  EXPECT_EQ(LookupRangeWeight(list, 1.0f), -1.0f);
  // Each item is a minimum, a maximum and a weight. The third range overlaps both others, so the
  // results also depend on order: 0.5 lies in the second and third, and the earlier one wins with
  // 2.
  const RangeItem items[] = {{0.0f, 0.5f, 1.0f}, {0.5f, 2.0f, 2.0f}, {0.0f, 10.0f, 9.0f}};
  AddRangeItems(list, items, 3);
  EXPECT_EQ(LookupRangeWeight(list, 0.0f), 1.0f);  // min inclusive
  EXPECT_EQ(LookupRangeWeight(list, 0.5f), 2.0f);  // max exclusive
  EXPECT_EQ(LookupRangeWeight(list, 3.0f), 9.0f);
  // No range contains 10, as its maximum is exclusive, so the answer is -1, the same as for an
  // empty list.
  EXPECT_EQ(LookupRangeWeight(list, 10.0f), -1.0f);
}

}  // namespace
}  // namespace nettest
