/*
 * Gathers the parts of one HTTP request under the message's lock and receives its answer. Setters
 * store ready-made header lines and encoded form pairs; ApplyServer does the same for the
 * configured server's values, in strings of their own, so that TakeRequest can put the server's
 * part first. SetResponse stores the answer, then either calls the sink or signals the executor's
 * completion. Reset prepares the same message to run again, while Clear strips it for reuse as
 * another one.
 */
#include "modules/network/http/http_message.h"

#include <json/json.h>

#include <cstdio>

#include "libs/common/codepage_utils.h"
#include "modules/network/http/kept_text.h"
#include "modules/network/http/url_encode.h"
#include "modules/network/http/win_http_manager.h"
#include "modules/network/http/win_http_ractivor.h"

namespace {

// No space follows the colon: ("X-Token", "abc") gives "X-Token:abc\r\n". The line end is
// included, so lines can simply be appended to each other.
std::string HeaderLine(const std::string& name, const std::string& value) {
  return name + ":" + value + "\r\n";
}

// The length is handed over as an int, so the text must stay below 2 GB.
std::string Big5AsGbk(const std::string& text) {
  std::string out;
  if (!text.empty()) Big5ToGbk(text.c_str(), out, static_cast<int>(text.size()));
  return out;
}

// Tries a 64-byte stack buffer first. snprintf returns the full length needed even when it cuts
// the text, so 64 or more asks for a second pass: "%f" of 1e300 needs 308 characters.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length < 0) return {};
  if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
  // One byte more than the text, for the NUL that snprintf writes; the resize below drops it.
  std::string out(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(length));
  return out;
}

// Depth-first search: an object's members carry their own names, an array's
// elements the array's name; a scalar whose name is the wanted one is the
// hit. Integers are printed whole whatever their size.
bool SearchJson(const Json::Value& value, const std::string& memberName, const std::string& wanted,
                std::string& out) {
  switch (value.type()) {
    case Json::objectValue:
      // JsonCpp keeps members sorted by name, so "first" does not mean first in the text:
      // searching {"b":{"x":1},"a":{"x":2}} for "x" gives 2.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (SearchJson(*it, it.name(), wanted, out)) return true;
      }
      return false;
    case Json::arrayValue:
      for (const Json::Value& element : value) {
        // Passing on the array's name makes "p" in {"p":[5,6]} find 5.
        if (SearchJson(element, memberName, wanted, out)) return true;
      }
      return false;
    // A null is no hit even under the wanted name; the search goes on to later members.
    case Json::nullValue:
      return false;
    default:
      break;
  }
  // Tested only after the containers: an object or array with the wanted name is searched, but is
  // not itself a hit.
  if (memberName != wanted) return false;
  switch (value.type()) {
    case Json::intValue:
      out = Format("%lld", static_cast<long long>(value.asLargestInt()));
      break;
    case Json::uintValue:
      out = Format("%llu", static_cast<unsigned long long>(value.asLargestUInt()));
      break;
    case Json::realValue:
      // Six decimals whatever the number: 0.1 becomes "0.100000".
      out = Format("%f", value.asDouble());
      break;
    case Json::stringValue:
      out = value.asString();
      break;
    case Json::booleanValue:
      out = value.asBool() ? "true" : "false";
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace

// An empty result may also mean that the member was found and holds an empty string; callers
// cannot tell the cases apart.
std::string FindJsonField(const std::string& json, const std::string& name) {
  if (json.empty()) return {};
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return {};
    std::string out;
    if (!SearchJson(root, std::string(), name, out)) return {};
    return out;
  } catch (...) {
    // Nesting beyond the reader's limit, or memory.
    return {};
  }
}

// The conversion must come before the encoding, which escapes single bytes: on a Hong Kong system
// Big5 A4 A4 becomes GBK D6 D0 and is then appended as "%D6%D0".
void AppendParamPair(std::string& pairs, const std::string& name, const std::string& value) {
  if (IsHongKongLocale()) {
    AppendFormPair(pairs, Big5AsGbk(name), Big5AsGbk(value));
  } else {
    AppendFormPair(pairs, name, value);
  }
}

CHttpMessage::CHttpMessage(CWinHttpRactivor* executor, CWinHttpManager* manager)
    : m_pExecutor(executor), m_pManager(manager) {}

// Encoded before the lock is taken, to hold it only for the move. SetPath, by contrast, stores its
// text as given.
void CHttpMessage::SetUrl(const std::string& url) {
  std::string encoded = UrlEncode(url, kUrlKeptChars);
  qx::CsLock lock(m_cs);
  m_strUrl = std::move(encoded);
}

void CHttpMessage::SetPath(const std::string& path) {
  qx::CsLock lock(m_cs);
  m_strPath = path;
}

void CHttpMessage::AddHeader(const std::string& name, const std::string& value) {
  qx::CsLock lock(m_cs);
  m_strHeaders += HeaderLine(name, value);
}

void CHttpMessage::AddParam(const std::string& name, const std::string& value) {
  qx::CsLock lock(m_cs);
  AppendParamPair(m_strParams, name, value);
}

void CHttpMessage::SetSink(IHttpMessageSink* sink) {
  qx::CsLock lock(m_cs);
  m_pSink = sink;
}

// Close runs first, so a running request is cancelled before its answer and sink are cleared. URL,
// path, request kind and server survive; headers, parameters and sink must be set again.
void CHttpMessage::Reset() {
  m_pExecutor->Close();
  {
    qx::CsLock lock(m_cs);
    m_strResponse.clear();
    m_nResult = 0;
    m_nStatusCode = 0;
    m_strHeaders.clear();
    m_strParams.clear();
    m_pSink = nullptr;
    m_strServerHeaders.clear();
    m_strServerParams.clear();
  }
  m_pExecutor->Open();
  const std::shared_ptr<CHttpServerRecord> server = Server();
  m_pExecutor->SetTimeout(ServerTimeout());
  // Rebuilds the server strings just cleared. Values given to SetServerHeader or SetServerParam
  // come back here if there was a server to record them; without one they are gone. False keeps a
  // URL set by SetUrl.
  ApplyServer(server, false);
}

std::string& CHttpMessage::GetResponse(std::string& out) {
  qx::CsLock lock(m_cs);
  out = m_strResponse;
  return out;
}

DWORD CHttpMessage::GetLastError() {
  qx::CsLock lock(m_cs);
  return m_dwLastError;
}

void CHttpMessage::Clear() {
  qx::CsLock lock(m_cs);
  // The answer was made on the HTTP thread, where a message is mostly
  // released: freed here rather than by the next owner's thread.
  std::string().swap(m_strResponse);
  m_nResult = 0;
  m_nStatusCode = 0;
  m_pSink = nullptr;
  m_nRequestKind = 0;
  qx::ClearKeepingShortStorage(m_strUrl);
  qx::ClearKeepingShortStorage(m_strPath);
  qx::ClearKeepingShortStorage(m_strHeaders);
  qx::ClearKeepingShortStorage(m_strParams);
  qx::ClearKeepingShortStorage(m_strServerHeaders);
  qx::ClearKeepingShortStorage(m_strServerParams);
  m_dwLastError = 0;
  m_nTimeout = kDefaultHttpTimeoutMs;
  m_pServer.reset();
}

// The caller must not use the message after this. Without a manager, deleting the executor
// destroys the message it owns, this object included.
void CHttpMessage::Release() {
  if (m_pManager) {
    m_pManager->ReleaseMessage(this);
  } else {
    delete m_pExecutor;
  }
}

// Also written to the shared record, so messages that apply the record later, or are reset, send
// the header too.
void CHttpMessage::SetServerHeader(const std::string& name, const std::string& value) {
  qx::CsLock lock(m_cs);
  if (m_pServer) {
    qx::CsLock recordLock(m_pServer->m_cs);
    m_pServer->m_info.mapHeaders[name] = value;
  }
  m_strServerHeaders += HeaderLine(name, value);
}

void CHttpMessage::SetServerParam(const std::string& name, const std::string& value) {
  qx::CsLock lock(m_cs);
  if (m_pServer) {
    qx::CsLock recordLock(m_pServer->m_cs);
    m_pServer->m_info.mapParams[name] = value;
  }
  AppendParamPair(m_strServerParams, name, value);
}

// Values are searched before headers and headers before parameters. An empty entry does not end
// the search: "s" empty in mapValues but "1" in mapParams gives "1".
std::string& CHttpMessage::GetServerValue(std::string& out, const std::string& name) {
  out.clear();
  const std::shared_ptr<CHttpServerRecord> server = Server();
  if (!server) return out;
  qx::CsLock recordLock(server->m_cs);
  const HttpServerInfo& info = server->m_info;
  for (const auto* map : {&info.mapValues, &info.mapHeaders, &info.mapParams}) {
    auto it = map->find(name);
    if (it != map->end() && !it->second.empty()) {
      out = it->second;
      break;
    }
  }
  return out;
}

// Works on a copy of the answer, so that parsing does not hold the lock.
std::string& CHttpMessage::GetJsonField(std::string& out, const std::string& name) {
  std::string response;
  GetResponse(response);
  out = FindJsonField(response, name);
  return out;
}

void CHttpMessage::SetStatusCode(int status) {
  qx::CsLock lock(m_cs);
  m_nStatusCode = status;
}

int CHttpMessage::StatusCode() {
  qx::CsLock lock(m_cs);
  return m_nStatusCode;
}

void CHttpMessage::SetResponse(const std::string& text, int result) {
  // The temporary selects the moving overload; passing `text` itself would call this one again.
  SetResponse(std::string(text), result);
}

// Sink and kind are copied under the lock and used after it is freed, because a sink that releases
// the message would destroy the lock along with it.
void CHttpMessage::SetResponse(std::string&& text, int result) {
  IHttpMessageSink* sink = nullptr;
  int kind = 0;
  {
    qx::CsLock lock(m_cs);
    m_strResponse = std::move(text);
    m_nResult = result;
    sink = m_pSink;
    kind = m_nRequestKind;
  }
  // The sink may release the message: nothing of it is touched afterwards.
  if (sink) {
    sink->OnHttpComplete(this, kind, result);
  } else {
    m_pExecutor->SignalComplete();
  }
}

// Copies, so the message keeps its parts. The '&' is added only between two non-empty halves:
// "s=1" and "a=2" give "s=1&a=2".
CHttpMessage::Request CHttpMessage::TakeRequest() {
  qx::CsLock lock(m_cs);
  Request request;
  request.url = m_strUrl;
  request.path = m_strPath;
  request.headers = m_strServerHeaders + m_strHeaders;
  request.params = m_strServerParams;
  if (!request.params.empty() && !m_strParams.empty()) request.params += '&';
  request.params += m_strParams;
  request.sink = m_pSink;
  return request;
}

// Appends to the server strings without emptying them, so they must be empty beforehand, as Reset
// makes them.
void CHttpMessage::ApplyServer(const std::shared_ptr<CHttpServerRecord>& server, bool takeUrl) {
  qx::CsLock lock(m_cs);
  m_pServer = server;
  if (!server) return;
  qx::CsLock recordLock(server->m_cs);
  const HttpServerInfo& info = server->m_info;
  if (takeUrl) m_strUrl = info.strBaseUrl;
  for (const auto& [name, value] : info.mapHeaders) m_strServerHeaders += HeaderLine(name, value);
  for (const auto& [name, value] : info.mapParams) AppendParamPair(m_strServerParams, name, value);
}

std::shared_ptr<CHttpServerRecord> CHttpMessage::Server() {
  qx::CsLock lock(m_cs);
  return m_pServer;
}

// Read without the record's lock, as nTimeout never changes. A value below 1 counts as not set.
int CHttpMessage::ServerTimeout() {
  const std::shared_ptr<CHttpServerRecord> server = Server();
  if (!server || server->m_info.nTimeout < 1) return kDefaultHttpTimeoutMs;
  return server->m_info.nTimeout;
}

// With a server this overwrites the path, so a SetPath of the caller's own must come after it.
void CHttpMessage::SetRequestKind(int kind) {
  qx::CsLock lock(m_cs);
  m_nRequestKind = kind;
  if (!m_pServer) return;
  qx::CsLock recordLock(m_pServer->m_cs);
  auto it = m_pServer->m_info.mapPaths.find(kind);
  m_strPath = it != m_pServer->m_info.mapPaths.end() ? it->second : std::string();
}

int CHttpMessage::RequestKind() {
  qx::CsLock lock(m_cs);
  return m_nRequestKind;
}

void CHttpMessage::SetTimeoutValue(int milliseconds) {
  qx::CsLock lock(m_cs);
  m_nTimeout = milliseconds;
}

int CHttpMessage::TimeoutValue() {
  qx::CsLock lock(m_cs);
  return m_nTimeout;
}

void CHttpMessage::SetLastErrorCode(DWORD error) {
  qx::CsLock lock(m_cs);
  m_dwLastError = error;
}

int CHttpMessage::Result() {
  qx::CsLock lock(m_cs);
  return m_nResult;
}
