#pragma once
// One asynchronous HTTP request: a session, a connection and a request that
// the engine's HTTP thread drives (libcurl in place of WinHTTP). The body of
// the answer is collected in one buffer, sized from Content-Length or else
// the 1,024,000-byte limit, and turned into UTF-16 text (UTF-8 when the
// answer's charset says so, else GBK). OnComplete reports the outcome on the
// HTTP thread.
//
// Threads: the owner prepares and sends on its own thread; from Send until
// OnComplete the fields belong to the HTTP thread; Close (which waits for the
// HTTP thread to let go) gives them back. OnComplete is the last thing the
// request does, so an override may destroy the object.
//
// Proxies: the first attempt goes through the host's proxy record when it is
// on, else directly. When it cannot reach the server (the name does not
// resolve, the connection is refused or times out), the request is sent once
// more through the system proxy, when one applies to the URL.

#include <curl/curl.h>

#include <string>

#include "libs/platform/types.h"
#include "modules/network/http/http_engine.h"
#include "modules/network/http/http_proxy.h"

// Errors recorded as the last error (the WinHTTP numbers).
constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_WINHTTP_SHUTDOWN = 12012;
constexpr DWORD ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_WINHTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;

// An answer's header lines as they come, one call each, collected into
// rawHeaders: a status line ("HTTP/...") starts the collection again.
void AddAnswerHeaderLine(std::string& rawHeaders, const char* data, size_t length);
// What the collected header lines say of the body: the charset (the first
// run of letters, digits, '-' and '_' right after a "charset="; empty when
// none) and the Content-Length (0 when none). False when the length exceeds
// `limit` (contentLength is then not meaningful).
bool ReadAnswerHead(const std::string& rawHeaders, size_t limit, std::string& charset, size_t& contentLength);
// The body as text: UTF-8 when the charset begins with "UTF-8" (any case)
// and the bytes are valid UTF-8, GBK otherwise.
std::u16string AnswerBodyText(const std::string& bytes, const std::u16string& charset);
// The same text as GBK, as WideToGbkString(AnswerBodyText(...)) gives it:
// bytes that such a round trip leaves as they are (ASCII, or GBK text when
// the ANSI code page is GBK) come back themselves; other bodies are
// converted piece by piece into one buffer.
std::string AnswerBodyGbk(std::string bytes, const std::string& charset);

// A request's text (URL, header lines, names) between a code page and
// UTF-16, as qx::MultiByteToUtf16 and qx::Utf16ToMultiByte convert it; ASCII
// text, which reads the same in every code page used here, is copied unit
// by unit without a conversion.
std::u16string RequestTextToWide(UINT codePage, const std::string& text);
std::string RequestTextFromWide(UINT codePage, const std::u16string& text);

class AsyncWinHttp {
 public:
  // Largest body accepted.
  static constexpr size_t kBodyLimit = 1024000;
  // Time-outs before SetTimeout and SetReceiveTimeout.
  static constexpr int kDefaultConnectTimeoutMs = 60000;
  static constexpr int kDefaultReceiveTimeoutMs = 30000;

  // `engine` drives the requests and must outlive this object.
  explicit AsyncWinHttp(qx::HttpEngine& engine = qx::HttpEngine::Instance());
  virtual ~AsyncWinHttp();
  AsyncWinHttp(const AsyncWinHttp&) = delete;
  AsyncWinHttp& operator=(const AsyncWinHttp&) = delete;

  // Opens the session. True when it is open.
  virtual bool Open();
  // Connect time-out of the session's requests (name resolution, connect and
  // TLS handshake). False without an open session.
  virtual bool SetTimeout(int milliseconds);
  // The request has ended; called on the HTTP thread. The base does nothing.
  virtual void OnComplete(bool success);
  // Called after an https request was prepared; sets nothing, so the
  // server's certificate is validated as always.
  virtual void OnSecureRequest();

  // Starts the request (verb "GET" or "POST"). False when it could not be
  // prepared or started; the last error tells why, and no completion follows.
  bool Send(const std::u16string& url, const std::u16string& verb);
  // Cancels a request in flight (no completion follows), closes the handles
  // and frees the body. The session must be opened again before a new Send.
  void Close();
  // Closes as Close does and puts back what a new object has (time-outs,
  // texts, last error), so the object can serve another request owner.
  // Short texts keep their storage.
  void CloseForReuse();

  // The body of a POST, sent as it is.
  void SetRequestBody(std::string body) { m_strBody = std::move(body); }
  // Additional header lines ("name:value\r\n" each); lines of the same name
  // are joined into one, their values separated by "; ".
  void SetRequestHeaders(std::u16string headers) { m_strHeaders = std::move(headers); }
  // How long the answer may stall before the request fails (whole seconds,
  // at least one).
  void SetReceiveTimeout(int milliseconds) { m_nReceiveTimeoutMs = milliseconds; }

  DWORD LastError() const { return m_dwLastError; }
  // The answer as GBK text after a successful request; the owner may move it
  // out.
  std::string& ResponseText() { return m_strResponse; }
  // The answer's HTTP status (0 before an answer).
  long StatusCode() const { return m_nStatusCode; }
  // The charset the answer's headers named (empty when none).
  const std::u16string& ResponseCharset() const { return m_strCharset; }
  // True on the thread that drives the requests (where completions run).
  bool OnHttpThread() const { return m_engine.IsEngineThread(); }

 private:
  // The engine's view of this request.
  class Transfer : public qx::HttpTransfer {
   public:
    explicit Transfer(AsyncWinHttp* owner) : m_pOwner(owner) {}
    void OnTransferDone(CURLcode result) override { m_pOwner->OnTransferDone(result); }

   private:
    AsyncWinHttp* m_pOwner;
  };

  static size_t HeaderProc(char* data, size_t size, size_t count, void* self);
  static size_t WriteProc(char* data, size_t size, size_t count, void* self);
  void OnTransferDone(CURLcode result);
  // "headers available": reads charset and Content-Length from the raw
  // headers and reserves the body buffer. False refuses the answer.
  bool AllocateBody();
  // Sends the request through the proxy (directly when it is empty).
  void UseProxy(CURL* easy, const HttpProxySetting& proxy);
  bool RetryThroughSystemProxy(CURLcode result);
  void ConvertBody();
  // Closes the handles, frees the body and reports failure.
  void FailRequest(DWORD error);
  void ResetAnswer();
  void FreeAnswer();

  qx::HttpEngine& m_engine;
  Transfer m_transfer{this};

  bool m_bSession = false;            // the session is open
  bool m_bCallbackInstalled = false;  // a request was sent on this session
  // Closed by CloseForReuse and nothing sent since: the engine has nothing
  // of this object, so Close need not ask it (which, off the HTTP thread,
  // waits for that thread).
  bool m_bClosedForReuse = false;
  CURL* m_hRequest = nullptr;           // the request's easy handle, owned
  curl_slist* m_pHeaderList = nullptr;  // the request's header lines, owned
  CURLU* m_pUrl = nullptr;              // the request's parsed URL, owned
  int m_nConnectTimeoutMs = kDefaultConnectTimeoutMs;
  int m_nReceiveTimeoutMs = kDefaultReceiveTimeoutMs;

  std::u16string m_strUrl;
  std::u16string m_strVerb;
  std::u16string m_strHostName;
  std::string m_strScheme;
  std::string m_strBody;
  std::u16string m_strHeaders;
  HttpProxySetting m_firstProxy;  // the proxy of the first attempt
  bool m_bRetried = false;        // the second attempt is running

  std::string m_strRawHeaders;  // the current answer's header lines
  std::u16string m_strCharset;
  std::string m_strCharsetName;  // m_strCharset as it came
  size_t m_nContentLength = 0;
  bool m_bBodyStarted = false;  // AllocateBody accepted the answer
  std::string m_strAnswer;      // the body's bytes
  size_t m_nCapacity = 0;       // the most bytes the body may have
  long m_nStatusCode = 0;
  DWORD m_dwBodyError = 0;  // why the data callbacks refused the answer

  std::string m_strResponse;
  DWORD m_dwLastError = 0;
};
