#pragma once
// One HTTP request of a caller with its answer (IHttpMessage), and the
// shared record of a configured server.
//
// A message belongs to its executor (CWinHttpRactivor), which belongs to the
// HTTP manager, or to whoever made the executor when there is no manager.
// IHttpMessage::Release destroys both.
//
// Lock order: a message's lock before its server record's lock.

#include <memory>
#include <string>

#include "libs/interfaces/http_message.h"
#include "libs/platform/sync.h"

class CWinHttpRactivor;
class CWinHttpManager;

// One configured server, shared by the manager's list and the messages made
// for it; a message keeps its record even when the manager loads new ones.
struct CHttpServerRecord {
  explicit CHttpServerRecord(HttpServerInfo info) : m_info(std::move(info)) {}

  qx::CriticalSection m_cs;
  HttpServerInfo m_info;  // guarded by m_cs; nId and nTimeout never change
};

// Connect time-out of a message without a server, or whose server names none.
constexpr int kDefaultHttpTimeoutMs = 5000;

class CHttpMessage : public IHttpMessage {
 public:
  // `executor` owns the message; `manager` (may be NULL) owns the executor.
  CHttpMessage(CWinHttpRactivor* executor, CWinHttpManager* manager);
  virtual ~CHttpMessage() = default;

  void SetUrl(const std::string& url) override;
  void SetPath(const std::string& path) override;
  void AddHeader(const std::string& name, const std::string& value) override;
  void AddParam(const std::string& name, const std::string& value) override;
  void SetSink(IHttpMessageSink* sink) override;
  void Reset() override;
  std::string& GetResponse(std::string& out) override;
  DWORD GetLastError() override;
  void Release() override;
  void SetServerHeader(const std::string& name, const std::string& value) override;
  void SetServerParam(const std::string& name, const std::string& value) override;
  std::string& GetServerValue(std::string& out, const std::string& name) override;
  std::string& GetJsonField(std::string& out, const std::string& name) override;
  void SetResponse(const std::string& text, int result) override;
  // The same, taking the text without a copy.
  void SetResponse(std::string&& text, int result);

  // What an execution sends, taken under the lock.
  struct Request {
    std::string url;
    std::string path;
    std::string headers;  // the server's header lines, then the message's
    std::string params;   // the server's pairs, then the message's
    IHttpMessageSink* sink = nullptr;
  };
  Request TakeRequest();
  // Back to the state of a new message (no server, no sink, nothing set),
  // for an executor that is made ready for another message.
  void Clear();

  // The message remembers the server (NULL: none) and takes its base URL,
  // headers and parameters; `takeUrl` false keeps the message's URL.
  void ApplyServer(const std::shared_ptr<CHttpServerRecord>& server, bool takeUrl);
  std::shared_ptr<CHttpServerRecord> Server();
  // The server's time-out, or the default without one.
  int ServerTimeout();

  // Sets the request kind; with a server, the path becomes the server's path
  // for the kind (empty when it has none).
  void SetRequestKind(int kind);
  int RequestKind();
  void SetTimeoutValue(int milliseconds);
  int TimeoutValue();
  void SetLastErrorCode(DWORD error);
  int Result();
  // The HTTP status of the last answer (0 when the request failed or none
  // came). An answer with a status of 400 or more still has result 1 and
  // its body as the response; a caller that wants such answers to fail
  // tests AnswerFailed.
  void SetStatusCode(int status);
  int StatusCode();
  bool AnswerFailed() { return Result() != 1 || StatusCode() >= 400; }
  CWinHttpRactivor* Executor() const { return m_pExecutor; }

 private:
  CWinHttpRactivor* const m_pExecutor;  // owns this message
  CWinHttpManager* const m_pManager;    // owns the executor; NULL when the executor's maker does

  qx::CriticalSection m_cs;
  std::string m_strResponse;                     // guarded by m_cs
  int m_nResult = 0;                             // guarded by m_cs
  int m_nStatusCode = 0;                         // guarded by m_cs
  IHttpMessageSink* m_pSink = nullptr;           // guarded by m_cs; borrowed
  int m_nRequestKind = 0;                        // guarded by m_cs
  std::string m_strUrl;                          // guarded by m_cs; URL-encoded
  std::string m_strPath;                         // guarded by m_cs
  std::string m_strHeaders;                      // guarded by m_cs; "name:value\r\n" lines
  std::string m_strParams;                       // guarded by m_cs; encoded pairs joined by '&'
  std::string m_strServerHeaders;                // guarded by m_cs
  std::string m_strServerParams;                 // guarded by m_cs
  DWORD m_dwLastError = 0;                       // guarded by m_cs
  int m_nTimeout = kDefaultHttpTimeoutMs;        // guarded by m_cs
  std::shared_ptr<CHttpServerRecord> m_pServer;  // guarded by m_cs
};

// The first scalar member named `name` in the JSON text, depth first (see
// IHttpMessage::GetJsonField); empty when there is none or the text is not
// JSON.
std::string FindJsonField(const std::string& json, const std::string& name);

// Appends a form pair as the message's parameters take it: on a Hong Kong
// system name and value are first converted from Big5 to GBK.
void AppendParamPair(std::string& pairs, const std::string& name, const std::string& value);
