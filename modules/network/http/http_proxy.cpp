/*
 * Turns two sources of proxy settings, the host's configuration record and the environment
 * variables, into one HttpProxySetting and applies it to a curl handle. An empty address means "no
 * proxy" all the way through, so a record that is off or unusable and an exempted host end in a
 * direct connection. The exemption is decided here by EnvironmentProxyFor, and ApplyProxy keeps
 * libcurl from deciding it again.
 */
#include "modules/network/http/http_proxy.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "libs/common/host_lookup.h"
#include "libs/interfaces/net_records.h"
#include "libs/interfaces/quote_config.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A bounded copy of a fixed-size text field of the record.
std::string Field(const char* field, size_t size) {
  // strnlen stops at the field's size, so a field filled to its last byte without a NUL is read
  // correctly.
  return std::string(field, strnlen(field, size));
}

// A variable that is set but empty counts as unset, and then the upper-case name is tried if there
// is one.
const char* Env(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if ((!value || !*value) && upper) value = std::getenv(upper);
  return value && *value ? value : nullptr;
}

// no_proxy: entries separated by commas; "*" exempts every host, an entry
// exempts itself and its sub-domains (a leading '.' is ignored).
bool Exempt(const std::string& host, const char* noProxy) {
  if (!noProxy) return false;
  const std::string name = Lower(host);
  std::string_view list(noProxy);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::string e = Lower(entry);
    if (name == e) return true;
    // The character before the suffix must be a dot: "invalid" exempts "qx-test.invalid", but
    // "test.invalid" does not, because a '-' precedes it.
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0 &&
        name[name.size() - e.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

HttpProxySetting HostProxySetting(const ProxyInfo& info) {
  HttpProxySetting proxy;
  if (!info.bUseProxy) return proxy;
  const std::string host = Field(info.szProxyHost, sizeof info.szProxyHost);
  if (host.empty()) return proxy;
  switch (info.nProxyKind) {
    case PROXY_KIND_HTTP:
      proxy.type = CURLPROXY_HTTP;
      break;
    case PROXY_KIND_SOCKS4:
      proxy.type = CURLPROXY_SOCKS4A;
      break;
    case PROXY_KIND_SOCKS5:
      // With this type, as with SOCKS4A above, the proxy resolves the target's name, so the name
      // need not be known locally.
      proxy.type = CURLPROXY_SOCKS5_HOSTNAME;
      break;
    default:
      return proxy;
  }
  proxy.address = host;
  // A port outside 1 to 65535 becomes 0, which leaves the port to the address or the default.
  proxy.port = info.nProxyPort > 0 && info.nProxyPort <= 65535 ? info.nProxyPort : 0;
  proxy.user = Field(info.szUserName, sizeof info.szUserName);
  if (!proxy.user.empty()) proxy.password = Field(info.szPassword, sizeof info.szPassword);
  return proxy;
}

HttpProxySetting CurrentHostProxySetting() {
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  INetConfig* net = config ? config->GetNetConfig() : nullptr;
  ProxyInfo info{};
  if (!net || !net->GetProxy(&info)) return {};
  return HostProxySetting(info);
}

HttpProxySetting EnvironmentProxyFor(const std::string& scheme, const std::string& host) {
  HttpProxySetting proxy;
  // Like libcurl, only the lower-case name for plain http.
  const char* value = scheme == "https" ? Env("https_proxy", "HTTPS_PROXY") : Env("http_proxy", nullptr);
  if (!value || Exempt(host, Env("no_proxy", "NO_PROXY"))) return proxy;
  proxy.address = value;
  return proxy;
}

void ApplyProxy(CURL* easy, const HttpProxySetting& proxy) {
  if (proxy.Empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.address.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYPORT, proxy.port);
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, proxy.type);
  // Overrides the environment's no_proxy, which libcurl would otherwise apply to the host's
  // configured proxy too.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!proxy.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  } else {
    // Handles are used again, so credentials of an earlier proxy must be removed or they would go
    // to this one.
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
  }
}
