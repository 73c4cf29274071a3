#pragma once
// An HTTP/1.1 server on loopback for tests and benchmarks, plain or over TLS.
// It records every request and answers through handlers chosen by path. A
// reply can misbehave on purpose: a Content-Length that lies or is missing,
// chunked bodies, a body cut off mid-way, an answer that stops at a gate
// until the test opens it, no answer at all. A request whose target is an
// absolute URL (as a proxy receives it) is answered like any other, so the
// server can also play an HTTP proxy.
//
// Handlers run on the connection's thread. Stop (or the destructor) closes
// every connection and opens every gate, then joins the threads.

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx {

struct HttpStandinRequest {
  std::string method;
  std::string target;  // as sent: a path with query, or an absolute URL
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string head;  // the header lines exactly as sent, each ending in "\r\n"
  std::string body;
  bool tls = false;

  // The first header of that name (without case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The target's path without the query ("/a/b" also for "http://h/a/b?x").
  std::string Path() const;
  // The target's query without '?'.
  std::string Query() const;
};

// A point in a reply's body where the server waits until the test opens the
// gate (or the server stops).
class HttpStandinGate {
 public:
  void Open();
  // True once a reply has reached the gate, within the time.
  bool WaitReached(int timeoutMs);

  // Server side: marks the gate reached and waits until it is opened.
  void Pass();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bOpen = false;     // guarded by m_lock
  bool m_bReached = false;  // guarded by m_lock
};

struct HttpStandinReply {
  enum class Length {
    kExact,   // Content-Length of the body's size
    kNone,    // no Content-Length (the body ends when the connection closes)
    kCustom,  // Content-Length with `customLength` as its value
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Non-zero: the body is this many bytes of PatternByte instead.
  uint64_t generatedSize = 0;
  Length length = Length::kExact;
  std::string customLength;
  bool chunked = false;  // Transfer-Encoding: chunked, in chunks of chunkSize
  size_t chunkSize = 4096;
  // Set: the connection is closed after this many body bytes.
  int64_t closeAfter = -1;
  // Set: the server waits at the gate after gateAfter body bytes.
  std::shared_ptr<HttpStandinGate> gate;
  uint64_t gateAfter = 0;
  // The request is read and never answered; the connection is closed when
  // the gate (if any) opens or the server stops.
  bool noAnswer = false;
  bool close = false;  // close the connection after the reply

  static HttpStandinReply Text(int status, std::string body, const std::string& contentType = "text/plain");
  static HttpStandinReply Redirect(int status, const std::string& location);
};

using HttpStandinHandler = std::function<HttpStandinReply(const HttpStandinRequest&)>;

// The bytes of a generated body: byte i is PatternByte(i).
char PatternByte(uint64_t offset);

class HttpStandinServer {
 public:
  struct TlsFiles {
    std::string certFile;  // PEM: the server's certificate (and chain)
    std::string keyFile;   // PEM: its private key
  };

  HttpStandinServer();
  ~HttpStandinServer();
  HttpStandinServer(const HttpStandinServer&) = delete;
  HttpStandinServer& operator=(const HttpStandinServer&) = delete;

  // Listens on 127.0.0.1 on a free port; over TLS when `tls` is given.
  // `silent` accepts connections and never reads from them (a server that
  // never completes a handshake).
  bool Start(const TlsFiles* tls = nullptr, bool silent = false);
  void Stop();
  uint16_t Port() const { return m_nPort; }
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string BaseUrl() const;

  // The handler of an exact path; other paths get the default handler
  // (404 unless set).
  void Handle(const std::string& path, HttpStandinHandler handler);
  void SetDefault(HttpStandinHandler handler);

  std::vector<HttpStandinRequest> Requests();
  // True once `count` requests have been read, within the time.
  bool WaitRequests(size_t count, int timeoutMs);
  void ClearRequests();
  // Connections accepted so far.
  size_t ConnectionCount();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  class Stream;

  void AcceptLoop();
  void Serve(Connection* connection);
  bool SendReply(Stream& stream, const HttpStandinReply& reply);
  HttpStandinHandler FindHandler(const std::string& path);
  void Remember(const std::shared_ptr<HttpStandinGate>& gate);

  int m_nListenFd = -1;
  uint16_t m_nPort = 0;
  SSL_CTX* m_pTls = nullptr;  // owned; NULL for plain HTTP
  bool m_bSilent = false;
  std::thread m_acceptThread;

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bStopping = false;                              // guarded by m_lock
  std::list<std::unique_ptr<Connection>> m_connections;  // guarded by m_lock
  size_t m_nConnectionCount = 0;                         // guarded by m_lock
  std::map<std::string, HttpStandinHandler> m_handlers;  // guarded by m_lock
  HttpStandinHandler m_defaultHandler;                   // guarded by m_lock
  std::vector<HttpStandinRequest> m_requests;            // guarded by m_lock
  std::vector<std::weak_ptr<HttpStandinGate>> m_gates;   // guarded by m_lock
};

}  // namespace qx
