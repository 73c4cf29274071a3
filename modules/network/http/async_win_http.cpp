#include "modules/network/http/async_win_http.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/codepage.h"
#include "modules/network/http/kept_text.h"
#include "modules/network/http/url_encode.h"

namespace {

constexpr const char* kAgent = "Asynchronous WinHTTP/1.0";
// Redirects followed before the request fails.
constexpr long kMaxRedirects = 10;
// Bytes reserved for a body of unknown length at first.
constexpr size_t kInitialBody = 16 * 1024;
// Longest host name and path (with its query) of a URL, in UTF-16 units.
constexpr size_t kMaxHostName = 260;
constexpr size_t kMaxUrlPath = 1300;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UniqueUrl = std::unique_ptr<CURLU, UrlDeleter>;

// The URL for libcurl: UTF-8, escaped where it is not visible ASCII.
std::string UrlForCurl(const std::u16string& url) {
  return EscapeUrlBytes(RequestTextFromWide(CP_UTF8, url));
}

// The first run of `allowed` characters that directly follows `key` in the
// text (the first capture of the pattern key{[allowed]+}).
std::string FirstCapture(const std::string& text, std::string_view key, bool (*allowed)(char)) {
  size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::string::npos) {
    size_t end = pos + key.size();
    while (end < text.size() && allowed(text[end])) ++end;
    if (end > pos + key.size()) return text.substr(pos + key.size(), end - pos - key.size());
    ++pos;
  }
  return {};
}

bool IsCharsetChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number; false when it exceeds `limit`.
bool ParseBounded(const std::string& digits, size_t limit, size_t& value) {
  value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<size_t>(c - '0');
    if (value > limit) return false;
  }
  return true;
}

DWORD ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:  // a redirect to a scheme that is not allowed
      return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_WINHTTP_OPERATION_CANCELLED;
    default:
      return ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

// The header lines for libcurl. Lines of the same name (compared without
// case) are joined into the first one, their values separated by "; ".
std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    const std::string value = line.substr(valueStart);
    auto same =
        std::find_if(names.begin(), names.end(), [&](const std::string& n) { return EqualNoCase(n, name); });
    if (same != names.end()) {
      std::string& joined = lines[static_cast<size_t>(same - names.begin())];
      joined += "; ";
      joined += value;
    } else {
      names.push_back(name);
      lines.push_back(line);
    }
  }
  // libcurl's own Accept and Expect lines are not sent, and the agent is,
  // unless the caller set them. The agent goes as a line rather than as
  // libcurl's option, which formats it anew for every request.
  auto given = [&](const char* name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return EqualNoCase(n, name); });
  };
  for (const char* own : {"Accept", "Expect"}) {
    if (!given(own)) lines.push_back(std::string(own) + ":");
  }
  if (!given("User-Agent")) lines.push_back(std::string("User-Agent: ") + kAgent);
  return lines;
}

}  // namespace

std::u16string RequestTextToWide(UINT codePage, const std::string& text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return qx::MultiByteToUtf16(codePage, text);
  }
  return std::u16string(text.begin(), text.end());
}

std::string RequestTextFromWide(UINT codePage, const std::u16string& text) {
  if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x80; })) {
    return qx::Utf16ToMultiByte(codePage, text);
  }
  std::string out(text.size(), '\0');
  std::transform(text.begin(), text.end(), out.begin(), [](char16_t c) { return static_cast<char>(c); });
  return out;
}

void AddAnswerHeaderLine(std::string& rawHeaders, const char* data, size_t length) {
  // Each status line starts a new answer: those of redirects, interim
  // answers and a proxy's tunnel are dropped.
  if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) rawHeaders.clear();
  rawHeaders.append(data, length);
}

bool ReadAnswerHead(const std::string& rawHeaders, size_t limit, std::string& charset,
                    size_t& contentLength) {
  charset = FirstCapture(rawHeaders, "charset=", &IsCharsetChar);
  return ParseBounded(FirstCapture(rawHeaders, "Content-Length: ", &IsDigit), limit, contentLength);
}

std::u16string AnswerBodyText(const std::string& bytes, const std::u16string& charset) {
  const std::string prefix = qx::Utf16ToMultiByte(CP_ACP, charset.substr(0, 5));
  if (EqualNoCase(prefix, "UTF-8")) {
    bool replaced = false;
    std::u16string text = qx::MultiByteToUtf16(CP_UTF8, bytes, &replaced);
    if (!replaced) return text;
  }
  return qx::MultiByteToUtf16(CP_ACP, bytes);
}

namespace {

// Pieces of a converted body: small enough that the UTF-16 form of one stays
// in the cache, so no body-sized intermediate text is ever made.
constexpr size_t kConvertPiece = 32 * 1024;

bool IsAsciiText(const std::string& bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; p < end; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

// Whether a GBK pair (lead 0x81-0xFE, trail 0x40-0xFE but 0x7F) reads back
// as itself through UTF-16: learnt on first sight and kept (0 unknown,
// 1 yes, 2 no). Racing threads learn the same answer.
std::atomic<uint8_t> g_gbkPairSame[126 * 256];

bool GbkPairReadsBackTheSame(unsigned char lead, unsigned char trail) {
  std::atomic<uint8_t>& known = g_gbkPairSame[(lead - 0x81) * 256 + trail];
  uint8_t state = known.load(std::memory_order_relaxed);
  if (state == 0) {
    const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
    bool replaced = false;
    const std::u16string wide = qx::MultiByteToUtf16(CP_GBK, pair, &replaced);
    state = !replaced && qx::Utf16ToMultiByte(CP_GBK, wide, &replaced) == pair && !replaced ? 1 : 2;
    known.store(state, std::memory_order_relaxed);
  }
  return state == 1;
}

// True when converting the GBK bytes to UTF-16 and back gives them again:
// ASCII and pairs that read back the same. A lone byte of 0x80 or more is
// left to the conversion, whatever it makes of it.
bool GbkReadsBackTheSame(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  for (size_t i = 0; i < size;) {
    if (p[i] < 0x80) {
      ++i;
    } else if (qx::GbkCharLength(bytes, i) == 2 && GbkPairReadsBackTheSame(p[i], p[i + 1])) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The bytes read with `codePage`, as GBK, appended to `out` piece by piece.
// A piece ends after a byte below 0x40, which neither UTF-8, GBK nor Big5
// reads as part of another character, so each piece converts as it would
// within the whole. False when `strict` and a character was replaced.
bool AppendAsGbk(const std::string& bytes, UINT codePage, bool strict, std::string& out) {
  std::string piece;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = std::min(start + kConvertPiece, bytes.size());
    if (end < bytes.size()) {
      size_t cut = end;
      while (cut > start && static_cast<unsigned char>(bytes[cut - 1]) >= 0x40) --cut;
      if (cut == start) {
        cut = end;
        while (cut < bytes.size() && static_cast<unsigned char>(bytes[cut++]) >= 0x40) {
        }
      }
      end = cut;
    }
    piece.assign(bytes, start, end - start);
    bool replaced = false;
    const std::u16string wide = qx::MultiByteToUtf16(codePage, piece, &replaced);
    if (strict && replaced) return false;
    out += qx::Utf16ToMultiByte(CP_GBK, wide);
    start = end;
  }
  return true;
}

}  // namespace

std::string AnswerBodyGbk(std::string bytes, const std::string& charset) {
  // ASCII reads the same in UTF-8, GBK and Big5.
  if (IsAsciiText(bytes)) return bytes;
  std::string out;
  // Neither UTF-8 nor Big5 grows when it becomes GBK.
  out.reserve(bytes.size());
  if (EqualNoCase(std::string_view(charset).substr(0, 5), "UTF-8")) {
    if (AppendAsGbk(bytes, CP_UTF8, true, out)) return out;
    out.clear();
  }
  if (qx::AnsiCodePage() == CP_GBK && GbkReadsBackTheSame(bytes)) return bytes;
  AppendAsGbk(bytes, CP_ACP, false, out);
  return out;
}

AsyncWinHttp::AsyncWinHttp(qx::HttpEngine& engine) : m_engine(engine) {
  qx::EnsureCurlGlobalInit();
}

AsyncWinHttp::~AsyncWinHttp() {
  Close();
}

bool AsyncWinHttp::Open() {
  m_bSession = true;
  m_bCallbackInstalled = false;
  return true;
}

bool AsyncWinHttp::SetTimeout(int milliseconds) {
  if (!m_bSession) {
    m_dwLastError = ERROR_INVALID_HANDLE;
    return false;
  }
  m_nConnectTimeoutMs = milliseconds;
  return true;
}

void AsyncWinHttp::OnComplete(bool success) {}

void AsyncWinHttp::OnSecureRequest() {}

bool AsyncWinHttp::Send(const std::u16string& url, const std::u16string& verb) {
  m_strUrl = url;
  m_strVerb = verb;
  if (!m_bSession) {
    m_dwLastError = ERROR_INVALID_HANDLE;
    return false;
  }
  if (verb != u"GET" && verb != u"POST") {
    m_dwLastError = ERROR_INVALID_PARAMETER;
    return false;
  }

  // Crack the URL.
  const std::string curlUrl = UrlForCurl(url);
  CURLU* parts = curl_url();
  if (!parts) {
    m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  const CURLUcode parsed = curl_url_set(parts, CURLUPART_URL, curlUrl.c_str(), 0);
  std::string scheme;
  std::string host;
  size_t pathLength = 0;
  if (parsed == CURLUE_OK) {
    char* value = nullptr;
    if (curl_url_get(parts, CURLUPART_SCHEME, &value, 0) == CURLUE_OK) scheme = value;
    curl_free(value);
    value = nullptr;
    if (curl_url_get(parts, CURLUPART_HOST, &value, 0) == CURLUE_OK) host = value;
    curl_free(value);
    value = nullptr;
    if (curl_url_get(parts, CURLUPART_PATH, &value, 0) == CURLUE_OK) pathLength += strlen(value);
    curl_free(value);
    value = nullptr;
    if (curl_url_get(parts, CURLUPART_QUERY, &value, 0) == CURLUE_OK) pathLength += 1 + strlen(value);
    curl_free(value);
  }
  // The parsed URL goes to libcurl as it is, so the HTTP thread does not
  // parse it again.
  UniqueUrl parsedUrl(parts);
  for (char& c : scheme) c = LowerAscii(c);
  if (parsed == CURLUE_UNSUPPORTED_SCHEME || (parsed == CURLUE_OK && scheme != "http" && scheme != "https")) {
    m_dwLastError = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    return false;
  }
  if (parsed != CURLUE_OK || host.empty()) {
    m_dwLastError = ERROR_WINHTTP_INVALID_URL;
    return false;
  }
  m_strHostName = RequestTextToWide(CP_UTF8, host);
  if (m_strHostName.size() >= kMaxHostName || pathLength >= kMaxUrlPath) {
    m_dwLastError = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  m_strScheme = scheme;

  if (m_bCallbackInstalled) {
    m_dwLastError = ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    return false;
  }

  // Open the request.
  CURL* easy = m_engine.TakeHandle();
  if (!easy) {
    m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  m_hRequest = easy;
  if (m_pUrl) curl_url_cleanup(m_pUrl);
  m_pUrl = parsedUrl.release();
  curl_easy_setopt(easy, CURLOPT_CURLU, m_pUrl);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(m_nConnectTimeoutMs, 1)));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max((m_nReceiveTimeoutMs + 999) / 1000, 1)));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string caFile = qx::HttpEngine::CaFile();
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeaderProc);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteProc);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (verb == u"POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_strBody.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_strBody.data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (scheme == "https") OnSecureRequest();

  // Additional headers; a failure here only records the error.
  for (const std::string& line : HeaderLines(RequestTextFromWide(CP_ACP, m_strHeaders))) {
    curl_slist* list = curl_slist_append(m_pHeaderList, line.c_str());
    if (!list) {
      m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    m_pHeaderList = list;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_pHeaderList);

  m_bCallbackInstalled = true;
  ResetAnswer();
  m_bRetried = false;
  m_firstProxy = CurrentHostProxySetting();
  UseProxy(easy, m_firstProxy);
  m_bClosedForReuse = false;
  if (!m_engine.Add(easy, &m_transfer)) {
    m_engine.ReturnHandle(std::exchange(m_hRequest, nullptr));
    m_dwLastError = ERROR_WINHTTP_SHUTDOWN;
    return false;
  }
  // From here the request belongs to the HTTP thread, which may already have
  // completed it (and the owner destroyed this object).
  return true;
}

void AsyncWinHttp::Close() {
  if (!m_bClosedForReuse) m_engine.Remove(&m_transfer);
  if (m_hRequest) m_engine.ReturnHandle(std::exchange(m_hRequest, nullptr));
  if (m_pHeaderList) curl_slist_free_all(std::exchange(m_pHeaderList, nullptr));
  if (m_pUrl) curl_url_cleanup(std::exchange(m_pUrl, nullptr));
  m_bSession = false;
  m_bCallbackInstalled = false;
  FreeAnswer();
}

void AsyncWinHttp::CloseForReuse() {
  Close();
  m_bClosedForReuse = true;
  m_nConnectTimeoutMs = kDefaultConnectTimeoutMs;
  m_nReceiveTimeoutMs = kDefaultReceiveTimeoutMs;
  qx::ClearKeepingShortStorage(m_strUrl);
  qx::ClearKeepingShortStorage(m_strVerb);
  qx::ClearKeepingShortStorage(m_strHostName);
  qx::ClearKeepingShortStorage(m_strScheme);
  qx::ClearKeepingShortStorage(m_strBody);
  qx::ClearKeepingShortStorage(m_strHeaders);
  m_firstProxy = HttpProxySetting();
  m_bRetried = false;
  qx::ClearKeepingShortStorage(m_strRawHeaders);
  qx::ClearKeepingShortStorage(m_strCharset);
  qx::ClearKeepingShortStorage(m_strCharsetName);
  m_nContentLength = 0;
  m_nStatusCode = 0;
  m_dwBodyError = 0;
  std::string().swap(m_strResponse);
  m_dwLastError = 0;
}

void AsyncWinHttp::FreeAnswer() {
  m_bBodyStarted = false;
  m_strAnswer = std::string();
  m_nCapacity = 0;
}

void AsyncWinHttp::ResetAnswer() {
  m_strRawHeaders.clear();
  m_strCharset.clear();
  m_strCharsetName.clear();
  m_nContentLength = 0;
  FreeAnswer();
  m_nStatusCode = 0;
  m_dwBodyError = 0;
  m_strResponse.clear();
}

size_t AsyncWinHttp::HeaderProc(char* data, size_t size, size_t count, void* self) {
  auto* http = static_cast<AsyncWinHttp*>(self);
  const size_t length = size * count;
  AddAnswerHeaderLine(http->m_strRawHeaders, data, length);
  return length;
}

size_t AsyncWinHttp::WriteProc(char* data, size_t size, size_t count, void* self) {
  auto* http = static_cast<AsyncWinHttp*>(self);
  const size_t length = size * count;
  if (!http->m_bBodyStarted && !http->AllocateBody()) return 0;
  if (length > http->m_nCapacity - http->m_strAnswer.size()) {
    http->m_dwBodyError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  try {
    http->m_strAnswer.append(data, length);
  } catch (const std::bad_alloc&) {
    http->m_dwBodyError = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  return length;
}

bool AsyncWinHttp::AllocateBody() {
  std::string charset;
  const bool lengthAccepted = ReadAnswerHead(m_strRawHeaders, kBodyLimit, charset, m_nContentLength);
  m_strCharset = RequestTextToWide(CP_ACP, charset);
  m_strCharsetName = std::move(charset);
  // A length beyond the limit is refused before anything is allocated.
  if (!lengthAccepted) {
    m_dwBodyError = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  // A known length is reserved whole; without one the buffer grows as the
  // body comes, up to the limit.
  const size_t capacity = m_nContentLength > 0 ? m_nContentLength : kBodyLimit;
  m_strAnswer.clear();
  try {
    m_strAnswer.reserve(m_nContentLength > 0 ? m_nContentLength : kInitialBody);
  } catch (const std::bad_alloc&) {
    m_dwBodyError = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  m_nCapacity = capacity;
  m_bBodyStarted = true;
  return true;
}

void AsyncWinHttp::ConvertBody() {
  m_strResponse = AnswerBodyGbk(std::exchange(m_strAnswer, std::string()), m_strCharsetName);
  FreeAnswer();
}

void AsyncWinHttp::UseProxy(CURL* easy, const HttpProxySetting& proxy) {
  ApplyProxy(easy, proxy);
  // A tunnel's CONNECT does not carry the request's header lines: it takes
  // the agent from the option.
  if (!proxy.Empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
}

bool AsyncWinHttp::RetryThroughSystemProxy(CURLcode result) {
  if (m_bRetried) return false;
  curl_off_t connectTime = 0;
  curl_easy_getinfo(m_hRequest, CURLINFO_CONNECT_TIME_T, &connectTime);
  const bool unreachable = result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY ||
                           result == CURLE_COULDNT_CONNECT ||
                           (result == CURLE_OPERATION_TIMEDOUT && connectTime == 0);
  if (!unreachable) return false;
  const HttpProxySetting proxy =
      EnvironmentProxyFor(m_strScheme, RequestTextFromWide(CP_UTF8, m_strHostName));
  if (proxy.Empty() || proxy == m_firstProxy) return false;
  ResetAnswer();
  UseProxy(m_hRequest, proxy);
  m_bRetried = true;
  return m_engine.Add(m_hRequest, &m_transfer);
}

void AsyncWinHttp::OnTransferDone(CURLcode result) {
  if (result == CURLE_OK) {
    curl_easy_getinfo(m_hRequest, CURLINFO_RESPONSE_CODE, &m_nStatusCode);
    // An answer without a body is a failed request. An error status with a
    // body is an answer like any other: the caller gets the server's text
    // and the status (StatusCode) to tell it from a success.
    if (m_strAnswer.empty()) {
      FailRequest(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
      return;
    }
    ConvertBody();
    OnComplete(true);
    return;
  }
  if (m_dwBodyError != 0) {
    FailRequest(m_dwBodyError);
    return;
  }
  if (RetryThroughSystemProxy(result)) return;
  FailRequest(ErrorFromCurl(result));
}

void AsyncWinHttp::FailRequest(DWORD error) {
  m_dwLastError = error;
  if (m_hRequest) m_engine.ReturnHandle(std::exchange(m_hRequest, nullptr));
  if (m_pHeaderList) curl_slist_free_all(std::exchange(m_pHeaderList, nullptr));
  if (m_pUrl) curl_url_cleanup(std::exchange(m_pUrl, nullptr));
  m_bSession = false;
  FreeAnswer();
  OnComplete(false);
}
