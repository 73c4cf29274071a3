#include "modules/updater/connection.h"

#include <algorithm>
#include <mutex>

#include "libs/common/module_logger.h"
#include "modules/updater/update_helper.h"
#include "modules/updater/worker_registry.h"

namespace {

std::mutex g_caLock;
std::string g_caFile;  // guarded by g_caLock

constexpr long kMaxRedirects = 10;

}  // namespace

CConnection::CConnection() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_pCurl = curl_easy_init();
  if (m_pCurl) curl_easy_setopt(m_pCurl, CURLOPT_PROXY, "");
}

CConnection::~CConnection() {
  if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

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
  curl_easy_setopt(m_pCurl, CURLOPT_PROXYUSERPWD, credentials.c_str());
}

void CConnection::SetProxy(const UP_PROXY_CFG& proxy) {
  SetProxy(proxy.strAddress.c_str(), proxy.strUser.c_str(), proxy.strPassword.c_str(), proxy.nPort,
           proxy.nType);
}

void CConnection::SetUserAgent(const std::string& agent) {
  m_strUserAgent = agent;
}

int CConnection::Request(const char* url, int port, const char* file, int timeoutSeconds, int discard) {
  QXLOG(LOG_LEVEL_DEBUG, "URL:%s ", url ? url : "");
  if (!m_pCurl || !url) return 0;
  FILE* f = nullptr;
  if (!discard) {
    if (!file || !(f = qx::CreateFileForWrite(file))) return 0;
  }
  m_pFile = f;
  m_pText = nullptr;
  int ok = Perform(url, port, timeoutSeconds);
  m_pFile = nullptr;
  if (f && fclose(f) != 0) ok = 0;
  return ok;
}

int CConnection::RequestText(const char* url, int port, int timeoutSeconds, std::string& text,
                             size_t maxBytes) {
  QXLOG(LOG_LEVEL_DEBUG, "URL:%s ", url ? url : "");
  text.clear();
  if (!m_pCurl || !url) return 0;
  m_pFile = nullptr;
  m_pText = &text;
  m_nTextLimit = maxBytes;
  int ok = Perform(url, port, timeoutSeconds);
  m_pText = nullptr;
  return ok;
}

int CConnection::Perform(const char* url, int port, int timeoutSeconds) {
  CURL* c = m_pCurl;
  m_bWriteFailed = false;
  m_bTextComplete = false;
  m_nReceived = 0;
  const bool https = std::string(url).rfind("https://", 0) == 0;
  curl_easy_setopt(c, CURLOPT_URL, url);
  curl_easy_setopt(c, CURLOPT_PORT, static_cast<long>(std::max(port, 0)));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(std::max(timeoutSeconds, 1)));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard<std::mutex> lock(g_caLock);
    if (!g_caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, g_caFile.c_str());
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
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CConnection::progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  m_lastResult = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  m_bBeginSent = false;
  m_bEndSent = false;
  if (m_lastResult == CURLE_WRITE_ERROR && m_bTextComplete && !m_bWriteFailed) m_lastResult = CURLE_OK;
  return m_lastResult == CURLE_OK ? 1 : 0;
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
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  QXLOG(LOG_LEVEL_DEBUG, "writeHead:%d, %s", static_cast<int>(bytes), line.c_str());
  return bytes;
}

int CConnection::progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* me = static_cast<CConnection*>(self);
  if (me->m_pNotify) {
    if (!me->m_bBeginSent) me->m_pNotify->OnDownloadBegin(me, static_cast<double>(total));
    if (!me->m_bEndSent) {
      me->m_pNotify->OnDownloadProgress(me, static_cast<double>(now), static_cast<double>(total));
      if (now == total) me->m_pNotify->OnDownloadEnd(me, static_cast<double>(total));
    }
  }
  me->m_bBeginSent = true;
  if (now == total && !me->m_bEndSent) {
    me->m_bEndSent = true;
    QXLOG(LOG_LEVEL_DEBUG, "DownloadEnd:%f", static_cast<double>(total));
  }
  // The module is going: the transfer gives up.
  return qx::CWorkerRegistry::Instance().Aborting() ? 1 : 0;
}
