#pragma once
// Server types, site groups and best-server modes that the connection
// manager and the site registry give rules of their own.

// Connector classes by server type: trade 3, 4 and 1000-9001; quote SDK 18;
// middleware from 10000; every other type is served by quote servers.
constexpr int SERVER_TYPE_TRADE_A = 3;
constexpr int SERVER_TYPE_TRADE_B = 4;
constexpr int SERVER_TYPE_TRADE_FIRST = 1000;
constexpr int SERVER_TYPE_TRADE_LAST = 9001;
constexpr int SERVER_TYPE_QUOTE_SDK = 18;
constexpr int SERVER_TYPE_MIDDLEWARE_FIRST = 10000;

// The two main quote types: their best-server connects may use the reserved
// and the extra site groups.
constexpr int SERVER_TYPE_MAIN_QUOTE_A = 0;
constexpr int SERVER_TYPE_MAIN_QUOTE_B = 1;
// The quote type whose connections are never given the session-token check.
constexpr int SERVER_TYPE_QUOTE_UNCHECKED = 2;
// The quote type whose alternate sites replace its ordinary ones in the
// alternate-sites mode.
constexpr int SERVER_TYPE_QUOTE_WITH_ALTERNATES = 6;
// The type that ParseSiteTable fills.
constexpr int SERVER_TYPE_SITE_TABLE = 9000;

// LoadSites adds the local test site (to the first trade and the first
// middleware type) after a full reload (type 0) and after a reload of a
// type in these ranges.
constexpr int SERVER_TYPE_FULL_RELOAD = 0;
constexpr int SERVER_TYPE_TEST_SITE_TRADE_LAST = 9000;
constexpr int SERVER_TYPE_TEST_SITE_MIDDLEWARE_LAST = 19000;

inline bool IsTradeServerType(int serverType) {
  return serverType == SERVER_TYPE_TRADE_A || serverType == SERVER_TYPE_TRADE_B ||
         (serverType >= SERVER_TYPE_TRADE_FIRST && serverType <= SERVER_TYPE_TRADE_LAST);
}

inline bool IsMainQuoteServerType(int serverType) {
  return serverType == SERVER_TYPE_MAIN_QUOTE_A || serverType == SERVER_TYPE_MAIN_QUOTE_B;
}

// Site groups (ConnectInfo::nGroup).
constexpr int SITE_GROUP_ORDINARY = 0;
// Used only in the reserved-sites mode; every other connect passes over them.
constexpr int SITE_GROUP_RESERVED = 1;
// Tried first by every best-server connect.
constexpr int SITE_GROUP_PREFERRED = 2;
// Alternate sites of SERVER_TYPE_QUOTE_WITH_ALTERNATES.
constexpr int SITE_GROUP_ALTERNATE = 3;
// Tried after the preferred sites of the main quote types in the extra-sites mode.
constexpr int SITE_GROUP_EXTRA = 4;

// Best-server modes (IChannelManager::SetSpeedTestMode).
constexpr int BEST_SERVER_MODE_DEFAULT = 0;
constexpr int BEST_SERVER_MODE_RESERVED_SITES = 1;
constexpr int BEST_SERVER_MODE_ALTERNATE_SITES = 3;
constexpr int BEST_SERVER_MODE_EXTRA_SITES = 4;
