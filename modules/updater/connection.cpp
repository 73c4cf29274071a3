/*
 * Runs blocking libcurl transfers and delivers the reply to a file, a string or a byte counter.
 * Request and RequestText have Permit load the policy and judge the URL, set the sink and call
 * Perform, which sets up the reused easy handle. While Perform waits, libcurl calls back into the
 * static functions, which find the object through their user pointer. Proxy settings stay on the
 * handle from one request to the next, whereas the CA file set by SetCaFile is shared by all
 * connections and guarded by a lock.
 */
#include "modules/updater/connection.h"

#include <algorithm>
#include <mutex>

#include "libs/common/module_logger.h"
#include "libs/platform/ini.h"
#include "modules/updater/update_helper.h"
#include "modules/updater/worker_registry.h"

namespace {

std::mutex g_caLock;
std::string g_caFile;  // guarded by g_caLock

constexpr long kMaxRedirects = 10;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Where the scheme's "://" ends, or 0 when the text has no scheme.
size_t AfterScheme(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return 0;
  for (size_t i = 0; i < scheme; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return scheme + 3;
}

// [begin, end) of the authority (user, host and port) of a URL or address.
void Authority(const std::string& url, size_t& begin, size_t& end) {
  begin = AfterScheme(url);
  end = url.find_first_of("/?#\\", begin);
  if (end == std::string::npos) end = url.size();
}

}  // namespace

namespace qx {

UpdateTransportPolicy LoadUpdateTransportPolicy() {
  UpdateTransportPolicy policy;
  const std::string ini = CUpdateHelper::GetCurrentDir() + "/config/Mendrix.ini";
  // Only the value 1 switches plain http on; a missing file or key yields the default 0 and leaves
  // it refused.
  policy.allowPlainHttp = GetPrivateProfileIntA("Update", "AllowPlainHttp", 0, ini.c_str()) == 1;
  char buffer[4096] = {};
  GetPrivateProfileStringA("Update", "CaFile", "", buffer, sizeof buffer, ini.c_str());
  policy.caFile = buffer;
  return policy;
}

std::string UrlScheme(const std::string& url) {
  const size_t after = AfterScheme(url);
  return after ? Lower(url.substr(0, after - 3)) : "https";
}

std::string UrlHost(const std::string& url) {
  size_t begin, end;
  Authority(url, begin, end);
  std::string host = url.substr(begin, end - begin);
  // The last '@' counts, since a password may itself contain one.
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  // An IPv6 literal has colons of its own, so it is cut at the bracket and not at the first colon:
  // "[::1]:8443" gives "::1".
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    host = close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  } else {
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host = host.substr(0, colon);
  }
  return Lower(host);
}

// Compares literals only and looks up no names, so "localhost" is not a loopback host here.
bool IsLoopbackHost(const std::string& host) {
  if (host == "::1") return true;
  // Dotted decimal 127.a.b.c, each part 0..255 without a sign.
  int parts = 0;
  size_t i = 0;
  int first = -1;
  // The bound includes size() so that an empty part after a final dot is still examined:
  // "127.0.0." fails at j == i.
  while (i <= host.size()) {
    size_t j = i;
    int value = 0;
    // At most three digits are taken. A fourth is then found where a '.' is required and the host
    // is rejected.
    while (j < host.size() && isdigit(static_cast<unsigned char>(host[j])) && j - i < 3)
      value = value * 10 + (host[j++] - '0');
    if (j == i || value > 255) return false;
    if (first < 0) first = value;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
  }
  // Short forms such as "127.1" are refused, as they have only two parts.
  return parts == 4 && first == 127;
}

bool IsUpdateUrlAllowed(const std::string& url, bool allowPlainHttp) {
  const std::string scheme = UrlScheme(url);
  if (scheme == "https") return !UrlHost(url).empty() || AfterScheme(url) == 0;
  return scheme == "http" && allowPlainHttp && IsLoopbackHost(UrlHost(url));
}

std::string RedactUrl(const std::string& url) {
  size_t begin, end;
  Authority(url, begin, end);
  std::string out = url.substr(0, begin);
  const std::string authority = url.substr(begin, end - begin);
  const size_t at = authority.rfind('@');
  out += at == std::string::npos ? authority : "<hidden>@" + authority.substr(at + 1);
  std::string rest = url.substr(end);
  const size_t query = rest.find_first_of("?#");
  if (query != std::string::npos) rest = rest.substr(0, query) + "?<hidden>";
  return out + rest;
}

std::string RedactHeaderLine(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  const std::string name = Lower(line.substr(0, colon));
  static const char* const kSecret[] = {"cookie", "auth",    "token", "pass",
                                        "secret", "session", "key",   "credential"};
  for (const char* word : kSecret) {
    // The words match anywhere in the lower-cased name, so "Set-Cookie" and "Proxy-Authorization"
    // are both covered.
    if (name.find(word) != std::string::npos) return line.substr(0, colon) + ": <hidden>";
  }
  return line;
}

}  // namespace qx

CConnection::CConnection() {
  static std::once_flag once;
  // libcurl's global setup has to be finished before the first easy handle is made; call_once
  // makes other threads constructing a connection wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_pCurl = curl_easy_init();
  // An empty string, unlike an unset option, stops libcurl from taking a proxy from environment
  // variables before SetProxy is called.
  if (m_pCurl) curl_easy_setopt(m_pCurl, CURLOPT_PROXY, "");
}

CConnection::~CConnection() {
  if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

// Takes effect for transfers set up afterwards; one already running keeps the file it started
// with.
void CConnection::SetCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_caLock);
  g_caFile = path;
}

void CConnection::SetProxy(const char* address, const char* user, const char* password, int port, int type) {
  m_nProxyType = type;
  m_strProxyAddress = address ? address : "";
  m_nProxyPort = port;
  if (!m_pCurl) return;
  long curlType = CURLPROXY_HTTP;
  if (type == UP_PROXY_SOCKS4) curlType = CURLPROXY_SOCKS4;
  if (type == UP_PROXY_SOCKS4A) curlType = CURLPROXY_SOCKS4A;
  if (type == UP_PROXY_SOCKS5) curlType = CURLPROXY_SOCKS5;
  curl_easy_setopt(m_pCurl, CURLOPT_PROXYTYPE, curlType);
  curl_easy_setopt(m_pCurl, CURLOPT_PROXY, m_strProxyAddress.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_PROXYPORT, static_cast<long>(port));
  const std::string credentials = std::string(user ? user : "") + ":" + (password ? password : "");
  // libcurl copies string options, so the local string may go out of scope after this call.
  curl_easy_setopt(m_pCurl, CURLOPT_PROXYUSERPWD, credentials.c_str());
}

void CConnection::SetProxy(const UP_PROXY_CFG& proxy) {
  SetProxy(proxy.strAddress.c_str(), proxy.strUser.c_str(), proxy.strPassword.c_str(), proxy.nPort,
           proxy.nType);
}

void CConnection::SetUserAgent(const std::string& agent) {
  m_strUserAgent = agent;
}

bool CConnection::Permit(const char* url) {
  // Loaded anew for each request, so an edited setting file applies without a restart. prereq
  // judges redirects by this same copy.
  m_policy = qx::LoadUpdateTransportPolicy();
  const std::string redacted = qx::RedactUrl(url);
  if (!qx::IsUpdateUrlAllowed(url, m_policy.allowPlainHttp)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务拒绝非https地址:%s", redacted.c_str());
    // Set by hand because libcurl has not run, so that LastResult also reports the refusal.
    m_lastResult = CURLE_UNSUPPORTED_PROTOCOL;
    return false;
  }
  if (qx::UrlScheme(url) == "http")
    QXLOG(LOG_LEVEL_INFO, "升级服务按安装设置以明文http访问本机测试服务器:%s", redacted.c_str());
  return true;
}

int CConnection::Request(const char* url, int port, const char* file, int timeoutSeconds, int discard) {
  QXLOG(LOG_LEVEL_DEBUG, "URL:%s ", url ? qx::RedactUrl(url).c_str() : "");
  // The URL is judged before the file is opened, so a refused address neither creates nor empties
  // a file.
  if (!m_pCurl || !url || !Permit(url)) return 0;
  FILE* f = nullptr;
  if (!discard) {
    if (!file || !(f = qx::CreateFileForWrite(file))) return 0;
  }
  m_pFile = f;
  m_pText = nullptr;
  int ok = Perform(url, port, timeoutSeconds);
  m_pFile = nullptr;
  // fclose writes out what is still buffered, so a full disk may show only here and must turn a
  // good transfer into a failure.
  if (f && fclose(f) != 0) ok = 0;
  return ok;
}

int CConnection::RequestText(const char* url, int port, int timeoutSeconds, std::string& text,
                             size_t maxBytes) {
  QXLOG(LOG_LEVEL_DEBUG, "URL:%s ", url ? qx::RedactUrl(url).c_str() : "");
  text.clear();
  if (!m_pCurl || !url || !Permit(url)) return 0;
  m_pFile = nullptr;
  m_pText = &text;
  m_nTextLimit = maxBytes;
  int ok = Perform(url, port, timeoutSeconds);
  // The caller's string is borrowed only for the transfer, so no later callback may find it here.
  m_pText = nullptr;
  return ok;
}

int CConnection::Perform(const char* url, int port, int timeoutSeconds) {
  CURL* c = m_pCurl;
  m_bWriteFailed = false;
  m_bTextComplete = false;
  m_nReceived = 0;
  const bool plain = qx::UrlScheme(url) == "http";
  curl_easy_setopt(c, CURLOPT_URL, url);
  // An address without a scheme is https.
  curl_easy_setopt(c, CURLOPT_DEFAULT_PROTOCOL, "https");
  // Port 0 tells libcurl to use the port in the URL or the scheme's default; negative values are
  // brought to that.
  curl_easy_setopt(c, CURLOPT_PORT, static_cast<long>(std::max(port, 0)));
  // A timeout of 0 would mean no limit to libcurl, hence the minimum of 1.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(std::max(timeoutSeconds, 1)));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // http is listed only when the request itself starts as http, so an https request cannot be
  // redirected down to it.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http,https" : "https");
  // Each request (also after a redirect) is checked before it is sent.
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &CConnection::prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    // The file given to SetCaFile goes before the policy's. The lock is held until libcurl has
    // copied the path, because `ca` may refer to the shared string.
    std::lock_guard<std::mutex> lock(g_caLock);
    const std::string& ca = g_caFile.empty() ? m_policy.caFile : g_caFile;
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.empty() ? nullptr : ca.c_str());
  }
  curl_easy_setopt(c, CURLOPT_USERAGENT, m_strUserAgent.empty() ? nullptr : m_strUserAgent.c_str());
  curl_slist* headers = nullptr;
  if (m_bNoCache) {
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CConnection::write_Data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CConnection::write_HeadData);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  // Without this libcurl never calls the progress function, which is also the way a transfer is
  // told to give up.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CConnection::progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  m_lastResult = curl_easy_perform(c);
  // libcurl does not copy header lists, so the list must live through the transfer and be detached
  // from the handle before it is freed.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // Cleared for the next transfer on this connection, which reports its beginning and end anew.
  m_bBeginSent = false;
  m_bEndSent = false;
  // Stopping at the text limit reaches libcurl as a write error. It counts as success only when
  // the text is complete and no file write failed.
  if (m_lastResult == CURLE_WRITE_ERROR && m_bTextComplete && !m_bWriteFailed) m_lastResult = CURLE_OK;
  return m_lastResult == CURLE_OK ? 1 : 0;
}

int CConnection::prereq(void* self, char*, char*, int, int) {
  auto* me = static_cast<CConnection*>(self);
  char* url = nullptr;
  curl_easy_getinfo(me->m_pCurl, CURLINFO_EFFECTIVE_URL, &url);
  // The effective URL is the redirect's target after a redirect, so a test server on this machine
  // cannot pass a plain http request on to another host.
  if (url && qx::IsUpdateUrlAllowed(url, me->m_policy.allowPlainHttp)) return CURL_PREREQFUNC_OK;
  QXLOG(LOG_LEVEL_ERROR, "升级服务拒绝非https地址:%s", url ? qx::RedactUrl(url).c_str() : "");
  return CURL_PREREQFUNC_ABORT;
}

size_t CConnection::write_Data(char* data, size_t size, size_t count, void* self) {
  auto* me = static_cast<CConnection*>(self);
  const size_t bytes = size * count;
  me->m_nReceived += bytes;
  if (me->m_pFile) {
    if (fwrite(data, 1, bytes, me->m_pFile) != bytes) {
      me->m_bWriteFailed = true;
      return 0;
    }
  } else if (me->m_pText) {
    // With a limit of 100, 90 bytes held and 30 arriving, room is 10; the text is filled to 100
    // and the transfer stops. The inner min keeps the unsigned subtraction from wrapping.
    const size_t room = me->m_nTextLimit - std::min(me->m_nTextLimit, me->m_pText->size());
    me->m_pText->append(data, std::min(room, bytes));
    if (me->m_pText->size() >= me->m_nTextLimit) {
      me->m_bTextComplete = true;
      return 0;  // enough: ends the transfer
    }
  }
  return bytes;
}

size_t CConnection::write_HeadData(char* data, size_t size, size_t count, void* self) {
  const size_t bytes = size * count;
  // The data has no terminating zero, so the string is built from its length.
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  QXLOG(LOG_LEVEL_DEBUG, "writeHead:%d, %s", static_cast<int>(bytes), qx::RedactHeaderLine(line).c_str());
  return bytes;
}

// Runs on the thread that is inside Perform, so the receiver is called on that thread too and
// holds up the transfer while it works. A nonzero result makes libcurl abort.
int CConnection::progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* me = static_cast<CConnection*>(self);
  if (me->m_pNotify) {
    if (!me->m_bBeginSent) me->m_pNotify->OnDownloadBegin(me, static_cast<double>(total));
    if (!me->m_bEndSent) {
      me->m_pNotify->OnDownloadProgress(me, static_cast<double>(now), static_cast<double>(total));
      if (now == total) me->m_pNotify->OnDownloadEnd(me, static_cast<double>(total));
    }
  }
  // The flags are set after the notifications and even without a receiver, so one attached in
  // mid-transfer gets no begin call.
  me->m_bBeginSent = true;
  if (now == total && !me->m_bEndSent) {
    me->m_bEndSent = true;
    QXLOG(LOG_LEVEL_DEBUG, "DownloadEnd:%f", static_cast<double>(total));
  }
  // The module is going: the transfer gives up.
  return qx::CWorkerRegistry::Instance().Aborting() ? 1 : 0;
}
