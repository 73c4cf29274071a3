#pragma once
// Proxies of the HTTP requests: the host's proxy record, and the system
// proxy, which on Linux is the environment's http_proxy, https_proxy and
// no_proxy.

#include <curl/curl.h>

#include <string>

struct ProxyInfo;

struct HttpProxySetting {
  std::string address;  // host or URL of the proxy; empty: no proxy
  long port = 0;        // 0: the address's own or the default
  long type = CURLPROXY_HTTP;
  std::string user;  // empty: no credentials
  std::string password;

  bool Empty() const { return address.empty(); }
  bool operator==(const HttpProxySetting&) const = default;
};

// The host's record as a proxy; empty when it is off, has no host or names
// a kind without a libcurl counterpart.
HttpProxySetting HostProxySetting(const ProxyInfo& info);
// The host's record from its network configuration ("Cantrel.QuoteConfig");
// empty without one.
HttpProxySetting CurrentHostProxySetting();
// The system proxy for a request of the scheme ("http" or "https") to the
// host; empty when none is set or no_proxy exempts the host.
HttpProxySetting EnvironmentProxyFor(const std::string& scheme, const std::string& host);
// Sets the proxy of the handle; an empty setting means a direct connection
// (the environment is then not consulted either).
void ApplyProxy(CURL* easy, const HttpProxySetting& proxy);
