#pragma once
// Records of the network engine that cross module boundaries: the site and
// proxy records the host hands over (packed, byte-exact little-endian), the
// connection event and the receive notice (natural in-memory layout), and
// the callback shapes the host registers.

#include <cstdint>

class CConnector;

#pragma pack(push, 1)

// One site (server) of a server type: 267 bytes.
struct ConnectInfo {
  char szSiteName[128];  // NUL-terminated
  char szAddress[128];   // host name or IPv4/IPv6 text, NUL-terminated
  uint16_t wPort;
  int32_t nNetworkId;  // the speed test compares it with the user's network id
  int32_t nGroup;      // 0 ordinary; 1-4 select the site for the best-server modes
  uint8_t bTried;      // nonzero: already tried by a random-start connect
};

// One record of IChannelManager::LoadSites: 4 + 1 + 267 = 272 bytes.
struct LoadSiteRecord {
  int32_t nServerType;
  uint8_t bMakeCurrent;  // nonzero: the site becomes its type's current site
  ConnectInfo info;
};

// Proxy kinds of ProxyInfo::nProxyKind.
constexpr int PROXY_KIND_SOCKS4 = 0;
constexpr int PROXY_KIND_HTTP = 1;
constexpr int PROXY_KIND_SOCKS5 = 2;

// Proxy and gateway settings: 404 bytes.
struct ProxyInfo {
  char szUserName[64];  // SOCKS4 user id or HTTP Basic user
  char szPassword[64];
  char szProxyHost[128];
  int32_t nProxyPort;
  int32_t nProxyKind;  // PROXY_KIND_*
  int32_t bUseProxy;
  int32_t bUseGateway;  // connect through the local gateway program
  char szGatewayHost[128];
  int32_t nGatewayPort;
};

// The connect argument of a trade connection (the caller's value handed to
// IChannelManager::CreateConnector points to it): 1028 bytes, given to the
// trade-communication library as they are. A text that fills its field has
// no terminator.
struct TradeConnectRecord {
  int32_t nKind;
  char szParam[4][256];
};

// One result of a speed test's probe: 400 bytes.
struct SpeedTestResult {
  char szSiteName[128];  // the first 128 bytes of the site's ConnectInfo
  float fLoadRatio;      // online users / maximum users (0 without a maximum)
  int32_t nElapsedMs;    // of the probe's request
  int32_t nScore;
  int32_t bFailed;        // 0 answered, 1 failed
  char szErrorText[256];  // a failed probe's reason, not terminated when it fills the field; zeros otherwise
};

#pragma pack(pop)

static_assert(sizeof(SpeedTestResult) == 400);
static_assert(sizeof(ConnectInfo) == 267);
static_assert(sizeof(LoadSiteRecord) == 272);
static_assert(sizeof(ProxyInfo) == 404);
static_assert(sizeof(TradeConnectRecord) == 1028);

// A weight for values x with fMin <= x < fMax (speed-test scoring).
struct RangeItem {
  float fMin;
  float fMax;
  float fWeight;
};

// Connection event codes of ConnectNotify::nEventCode.
constexpr int CONNECT_EVENT_K8_LOGIN = 1;
constexpr int CONNECT_EVENT_LOST = 2;
constexpr int CONNECT_EVENT_SESSION_ENDED = 3;
constexpr int CONNECT_EVENT_NOTICE = 4;
constexpr int CONNECT_EVENT_HEARTBEAT = 5;

// One connection event; valid only during the callback that gets it.
struct ConnectNotify {
  CConnector* pConnector;
  int nEventCode;
  int nServerType;
};

// What a receive callback gets (its size argument is sizeof(RecvNotice)).
// Valid only during the call; the data belong to the connector.
struct RecvNotice {
  int nRequestKey;
  CConnector* pConnector;
  int nLength;
  int nLength2;  // the length again
  const char* pData;
};

// One row of IChannelManager::GetConnections.
struct ConnectionRow {
  CConnector* pConnector;  // NULL for a server type without a connection
  int nKind;               // 1 a live connection, 2 a type with sites but no connection
  int nServerType;
  char szAddress[128];
  char szSiteName[128];
  int nPort;  // 0 for kind 2
};

// A connection-event callback; the result is not used.
using PFN_NotifyCallback = int (*)(ConnectNotify* notify);
// A receive callback: notice points to a RecvNotice of `size` bytes; the result is not used.
using PFN_RecvCallback = int (*)(const char* notice, int size);
