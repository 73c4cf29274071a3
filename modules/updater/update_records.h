#pragma once
// Records that the updater's exported classes take and give.

#include <string>

#include "libs/platform/types.h"

// An update server: a host name or URL prefix without a trailing '/', and
// the port its requests go to.
struct QX_API UP_SERVER_CFG {
  std::string strAddress;
  int nPort = 0;

  bool operator==(const UP_SERVER_CFG& other) const = default;
};

// One entry of the update log: the version it describes and its text (GBK,
// line ends as the log has them).
struct QX_API LOGITEM {
  int nMajor = 0;
  int nMinor = 0;
  int nBuild = 0;
  std::string strText;

  bool operator==(const LOGITEM& other) const = default;
};

// Proxy types of UP_PROXY_CFG::nType.
enum : int { UP_PROXY_HTTP = 0, UP_PROXY_SOCKS4 = 1, UP_PROXY_SOCKS4A = 2, UP_PROXY_SOCKS5 = 3 };

// Proxy settings; type HTTP with an empty address means no proxy.
struct QX_API UP_PROXY_CFG {
  int nType = UP_PROXY_HTTP;
  std::string strAddress;
  int nPort = 80;
  std::string strUser;
  std::string strPassword;

  bool operator==(const UP_PROXY_CFG& other) const = default;
};
