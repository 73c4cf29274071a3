#pragma once
// HTTP requests of the network engine to the servers the host configures.
//
// A caller creates a message for a request kind on a server (the engine's
// HTTP manager, reached through the channel facade), fills in URL, path,
// headers and form parameters, executes it as GET or POST and reads the
// answer as GBK text (Big5 on Hong Kong systems) or picks a field out of a
// JSON answer. The message belongs to the engine from its creation until the
// caller calls IHttpMessage::Release; the caller never deletes it.
//
// Texts are GBK bytes. A completion sink is borrowed: it must stay valid
// until its message completes or is released.

#include <map>
#include <string>

#include "libs/platform/types.h"

// Request types of an execution.
constexpr int HTTP_REQUEST_GET = 10;
constexpr int HTTP_REQUEST_POST = 11;

class IHttpMessage;

// The caller's completion sink. It is called on the engine's HTTP thread,
// never on the caller's own thread: a sink that touches windows hands the
// result over to their thread. The sink may release the message during the
// call. Slots in order.
class IHttpMessageSink {
 public:
  virtual void OnHttpComplete(IHttpMessage* message, int requestKind, int result) = 0;

 protected:
  ~IHttpMessageSink() = default;
};

// One request with its answer. Slots in order.
class IHttpMessage {
 public:
  // Stores the text URL-encoded (letters, digits and !*'();:@&=+$,/?#[]-_.~
  // stay, a space becomes '+', every other byte %XX).
  virtual void SetUrl(const std::string& url) = 0;
  // Stores the path unchanged.
  virtual void SetPath(const std::string& path) = 0;
  // Appends the header line "name:value".
  virtual void AddHeader(const std::string& name, const std::string& value) = 0;
  // Appends the form pair name=value, both URL-encoded (letters, digits and
  // $-_.+!*'() stay); later pairs are joined with '&'.
  virtual void AddParam(const std::string& name, const std::string& value) = 0;
  // NULL: the next execution waits for its answer on the caller's thread.
  virtual void SetSink(IHttpMessageSink* sink) = 0;
  // Cancels a request in flight and prepares the message for reuse: clears
  // the answer, headers, parameters and sink, keeps URL and path, and applies
  // the server again.
  virtual void Reset() = 0;
  virtual std::string& GetResponse(std::string& out) = 0;
  // The error recorded when an execution could not be started (0 before).
  virtual DWORD GetLastError() = 0;
  // Cancels a request in flight (its sink is not called) and destroys the
  // message. Must not be called while holding a lock that the sink takes.
  virtual void Release() = 0;
  // Sets the header in the server's record and appends it to the message's
  // server headers.
  virtual void SetServerHeader(const std::string& name, const std::string& value) = 0;
  // Sets the parameter in the server's record and appends it to the
  // message's server parameters.
  virtual void SetServerParam(const std::string& name, const std::string& value) = 0;
  // The server's value for the name: from its values, else its headers, else
  // its parameters; empty without a server.
  virtual std::string& GetServerValue(std::string& out, const std::string& name) = 0;
  // The first scalar member of the JSON answer with this name (depth first);
  // empty when there is none or the answer is not JSON.
  virtual std::string& GetJsonField(std::string& out, const std::string& name) = 0;
  // Stores the answer (result 1 success, 0 failure) and completes the
  // execution: calls the sink, or wakes the waiting caller.
  virtual void SetResponse(const std::string& text, int result) = 0;

 protected:
  ~IHttpMessage() = default;
};

// One HTTP server of the host's configuration.
struct HttpServerInfo {
  int nId = 0;
  int nTimeout = 0;  // connect time-out in ms; below 1 means 5000
  std::string strBaseUrl;
  std::map<int, std::string> mapPaths;  // request kind -> path
  std::map<std::string, std::string> mapHeaders;
  std::map<std::string, std::string> mapParams;
  std::map<std::string, std::string> mapValues;
};
