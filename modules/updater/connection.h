#pragma once
// One transfer connection on a libcurl easy handle: proxy settings and a
// request that writes the reply into a file, counts it, or keeps its text.
// HTTP status codes are not looked at (an error page is a reply like any
// other): the callers judge what they received by its size, CRC or content.
//
// Requests go over https only, the server's certificate checked against the
// system's CA certificates (or the installation's CaFile, or the file given
// to SetCaFile); an address without a scheme is taken as https. Plain http
// is refused unless the installation allows it (AllowPlainHttp, below), and
// then only to a server on this machine (127.0.0.0/8, ::1), logged as such;
// a redirect never leaves https. Nothing secret reaches the log: URLs lose
// their user, password and query, and the values of cookie, authorisation
// and token headers are left out.
//
// A connection is used by one thread at a time.

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "libs/platform/types.h"
#include "modules/updater/update_records.h"

class CConnection;

namespace qx {

// How the updater reaches its servers: the installation's setting file
// "config/Mendrix.ini" (under the executable's folder), section [Update]:
//   AllowPlainHttp=1   plain http to a server on this machine (a test server)
//   CaFile=<path>      CA certificates (PEM) for https; missing: the system's
struct UpdateTransportPolicy {
  bool allowPlainHttp = false;
  std::string caFile;
};
QX_API UpdateTransportPolicy LoadUpdateTransportPolicy();
// The scheme of a URL or server address, lower-cased; "https" when it has none.
QX_API std::string UrlScheme(const std::string& url);
// The host of a URL or server address, lower-cased, without user, port or
// brackets.
QX_API std::string UrlHost(const std::string& url);
// An IP literal of this machine: 127.0.0.0/8 or ::1.
QX_API bool IsLoopbackHost(const std::string& host);
// Whether a request may go to the URL: https, or plain http to a loopback
// host when allowPlainHttp is set.
QX_API bool IsUpdateUrlAllowed(const std::string& url, bool allowPlainHttp);
// For logs: the URL without user, password and query.
QX_API std::string RedactUrl(const std::string& url);
// For logs: a header line, the value of a cookie, authorisation, token,
// password, secret or session header replaced by "<hidden>".
QX_API std::string RedactHeaderLine(const std::string& line);

}  // namespace qx

// Receives the progress of a connection's transfers.
class IDownloadProgressNotify {
 public:
  virtual void OnDownloadBegin(CConnection* connection, double total) = 0;
  virtual void OnDownloadProgress(CConnection* connection, double now, double total) = 0;
  virtual void OnDownloadEnd(CConnection* connection, double total) = 0;
  virtual ~IDownloadProgressNotify() = default;
};

class QX_API CConnection {
 public:
  CConnection();
  virtual ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // Type 1 SOCKS4, 2 SOCKS4A, 3 SOCKS5, any other HTTP. The address is set as
  // given, also when empty (no proxy, and no proxy from the environment).
  void SetProxy(const char* address, const char* user, const char* password, int port, int type);
  void SetProxy(const UP_PROXY_CFG& proxy);
  // Borrowed; must outlive the connection's transfers. NULL: none.
  void SetNotify(IDownloadProgressNotify* notify) { m_pNotify = notify; }
  void SetUserAgent(const std::string& agent);
  // Asks caches between here and the server not to answer from a copy.
  void SetNoCache(bool noCache) { m_bNoCache = noCache; }

  // Requests url on the port, the whole transfer limited to timeoutSeconds
  // (at least 1). Writes the reply into a new file (or only counts it when
  // discard is set). 1 when the transfer ended without a transfer error.
  int Request(const char* url, int port, const char* file, int timeoutSeconds, int discard);
  // As Request, keeping up to maxBytes of the reply in `text` (the transfer
  // ends successfully once that much has arrived).
  int RequestText(const char* url, int port, int timeoutSeconds, std::string& text, size_t maxBytes);
  // The transfer's libcurl result (CURLE_OK after a success).
  CURLcode LastResult() const { return m_lastResult; }

  // The CA certificates for https (PEM file); empty: the system's.
  static void SetCaFile(const std::string& path);

 private:
  // Whether the URL may be requested now (logs a refusal, and plain http).
  bool Permit(const char* url);
  int Perform(const char* url, int port, int timeoutSeconds);
  static int prereq(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);
  static size_t write_Data(char* data, size_t size, size_t count, void* self);
  static size_t write_HeadData(char* data, size_t size, size_t count, void* self);
  static int progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);

  CURL* m_pCurl;  // owned
  int m_nProxyType = 0;
  std::string m_strProxyAddress;
  int m_nProxyPort = 80;
  IDownloadProgressNotify* m_pNotify = nullptr;
  std::string m_strUserAgent;
  bool m_bNoCache = false;
  bool m_bBeginSent = false;
  bool m_bEndSent = false;
  CURLcode m_lastResult = CURLE_OK;
  qx::UpdateTransportPolicy m_policy;  // read by Permit for the transfer

  // The sink of the running transfer.
  FILE* m_pFile = nullptr;         // NULL: count only (or keep text)
  std::string* m_pText = nullptr;  // keeps the reply's text when set
  size_t m_nTextLimit = 0;
  bool m_bTextComplete = false;  // the text limit was reached
  bool m_bWriteFailed = false;
  unsigned long long m_nReceived = 0;
};
