/*
 * Serves HTTP/1.1 on a loopback port, plain or through TLS, with replies that can stall, misstate
 * their length or break off. AcceptLoop gives each connection a thread running Serve, which parses
 * a request, finds a handler by path, records the request and passes the handler's reply to
 * SendReply, then goes on with the next request on the same connection. m_lock guards the
 * handlers, requests, connections and gates, and m_changed wakes those who wait for a request or
 * for the stop. Stop has to release every kind of wait before it can join the threads.
 */
#include "standins/servers/httpserver/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "libs/common/loopback_socket.h"

namespace qx {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kPatternPeriod = 251;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// A block of the pattern, long enough to serve any offset with one copy.
const std::string& PatternBlock() {
  // Built once, on first use. A 64 KiB piece that starts at the highest offset, 250, ends at
  // 65786, just inside the 65787 bytes.
  static const std::string block = [] {
    std::string bytes(64 * 1024 + kPatternPeriod, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = PatternByte(i);
    return bytes;
  }();
  return block;
}

}  // namespace

// The letters start over at every multiple of 251: offset 250 gives 250 % 26 = 16, 'q', and offset
// 251 gives 'a' again. Offset 65536 leaves 25, 'z', so consecutive 64 KiB pieces begin
// differently.
char PatternByte(uint64_t offset) {
  return static_cast<char>('a' + offset % kPatternPeriod % 26);
}

// The first match wins, whatever its case. A missing header and an empty one both give an empty
// string; HasHeader tells them apart.
std::string HttpStandinRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualNoCase(key, name)) return value;
  }
  return {};
}

bool HttpStandinRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualNoCase(h.first, name); });
}

std::string HttpStandinRequest::Path() const {
  std::string path = target;
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return path.substr(0, path.find('?'));
}

std::string HttpStandinRequest::Query() const {
  const size_t mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

void HttpStandinGate::Open() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bOpen = true;
  }
  m_changed.notify_all();
}

// False means the time ran out. Once reached, a gate stays reached, so a late call returns true at
// once.
bool HttpStandinGate::WaitReached(int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_bReached; });
}

// Announces the arrival and then waits without a time limit until Open has been called; a gate
// that is already open lets the caller straight through. Both directions share m_changed, hence
// notify_all.
void HttpStandinGate::Pass() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_bReached = true;
  m_changed.notify_all();
  m_changed.wait(guard, [&] { return m_bOpen; });
}

HttpStandinReply HttpStandinReply::Text(int status, std::string body, const std::string& contentType) {
  HttpStandinReply reply;
  reply.status = status;
  reply.body = std::move(body);
  if (!contentType.empty()) reply.headers.push_back({"Content-Type", contentType});
  return reply;
}

HttpStandinReply HttpStandinReply::Redirect(int status, const std::string& location) {
  HttpStandinReply reply = Text(status, "moved");
  reply.headers.push_back({"Location", location});
  return reply;
}

// A connection's byte stream, plain or through TLS.
class HttpStandinServer::Stream {
 public:
  // Takes over the SSL object but not the descriptor, which the server closes after joining the
  // connection's thread.
  Stream(int fd, SSL* ssl) : m_nFd(fd), m_pSsl(ssl) {}
  ~Stream() {
    if (m_pSsl) SSL_free(m_pSsl);
  }
  // Some bytes; 0 at the end of the stream or on an error.
  size_t Read(char* buffer, size_t size) {
    if (m_pSsl) {
      // SSL_read takes an int length, so the size is capped at 1 << 30 before the cast.
      const int got = SSL_read(m_pSsl, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
    ssize_t got;
    do {
      got = recv(m_nFd, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool Write(const char* data, size_t size) {
    while (size > 0) {
      if (m_pSsl) {
        const int put = SSL_write(m_pSsl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
        continue;
      }
      // send may take only part of the data, so the loop moves on by what was taken. MSG_NOSIGNAL
      // turns a write to a closed peer into an error instead of SIGPIPE.
      const ssize_t put = send(m_nFd, data, size, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }

 private:
  int m_nFd;
  SSL* m_pSsl;  // owned; NULL for plain HTTP
};

HttpStandinServer::HttpStandinServer() {
  m_defaultHandler = [](const HttpStandinRequest&) { return HttpStandinReply::Text(404, "not found"); };
}

HttpStandinServer::~HttpStandinServer() {
  // The connection threads use m_pTls, so they must be joined before the context is freed.
  Stop();
  if (m_pTls) SSL_CTX_free(m_pTls);
}

// The silent flag and the TLS context are set before the accept thread starts, since the threads
// read them without the lock. Port 0 lets the system pick a free port, which BaseUrl then reports.
// After a failure the destructor still frees the context.
bool HttpStandinServer::Start(const TlsFiles* tls, bool silent) {
  m_bSilent = silent;
  if (tls) {
    m_pTls = SSL_CTX_new(TLS_server_method());
    if (!m_pTls || SSL_CTX_use_certificate_chain_file(m_pTls, tls->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_pTls, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      return false;
    }
  }
  uint16_t port = 0;
  m_nListenFd = ListenLoopback(0, 128, &port);
  if (m_nListenFd < 0) return false;
  m_nPort = port;
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

// The order matters: set the flag, wake blocked reads, silent connections and gates, end the
// accept thread, and only then join the connections. A second call returns at once.
void HttpStandinServer::Stop() {
  std::vector<std::shared_ptr<HttpStandinGate>> gates;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopping) return;
    m_bStopping = true;
    // Only shut down here, not closed: the threads still use these descriptors, and a closed
    // number could be given to another socket.
    for (auto& connection : m_connections) shutdown(connection->fd, SHUT_RDWR);
    for (auto& weak : m_gates) {
      if (auto gate = weak.lock()) gates.push_back(gate);
    }
  }
  m_changed.notify_all();
  for (auto& gate : gates) gate->Open();
  // Shutting down the listener makes the blocked accept4 fail, which ends AcceptLoop. After the
  // join no new connection can enter the list.
  if (m_nListenFd >= 0) shutdown(m_nListenFd, SHUT_RDWR);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The list is moved out so that the joins run without m_lock, which the ending threads may
    // still need.
    connections.swap(m_connections);
  }
  for (auto& connection : connections) {
    if (connection->thread.joinable()) connection->thread.join();
    close(connection->fd);
  }
  if (m_nListenFd >= 0) close(m_nListenFd);
  m_nListenFd = -1;
  m_changed.notify_all();
}

std::string HttpStandinServer::BaseUrl() const {
  return std::string(m_pTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_nPort);
}

// The key is the path without its query. A second handler for the same path replaces the first.
void HttpStandinServer::Handle(const std::string& path, HttpStandinHandler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_handlers[path] = std::move(handler);
}

void HttpStandinServer::SetDefault(HttpStandinHandler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_defaultHandler = std::move(handler);
}

std::vector<HttpStandinRequest> HttpStandinServer::Requests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

// Counts the requests recorded since the last ClearRequests. They are recorded before their
// handler runs, so a true result doesn't mean that the answer has been sent.
bool HttpStandinServer::WaitRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_requests.size() >= count; });
}

void HttpStandinServer::ClearRequests() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_requests.clear();
}

size_t HttpStandinServer::ConnectionCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nConnectionCount;
}

// Returns a copy, so the handler runs without m_lock and may itself call the server's methods.
HttpStandinHandler HttpStandinServer::FindHandler(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_handlers.find(path);
  return it != m_handlers.end() ? it->second : m_defaultHandler;
}

// The gate is listed and the flag read under one lock. Either Stop finds the gate in the list, or
// the flag is already set and the gate is opened here; otherwise a reply could wait on it for
// ever.
void HttpStandinServer::Remember(const std::shared_ptr<HttpStandinGate>& gate) {
  bool stopping;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_gates.push_back(gate);
    stopping = m_bStopping;
  }
  if (stopping) gate->Open();
}

void HttpStandinServer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> guard(m_lock);
    // Stop has already shut down the connections it knew. One added now would be missed and could
    // block the join.
    if (m_bStopping) {
      close(fd);
      return;
    }
    // Connections that have ended are joined as new ones come.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      // Only finished threads are joined here, because m_lock is held and a running one might be
      // waiting for it.
      if ((*it)->done.load()) {
        (*it)->thread.join();
        close((*it)->fd);
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
    ++m_nConnectionCount;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // The list holds pointers, so this address stays valid while other connections are added or
    // erased.
    Connection* raw = connection.get();
    m_connections.push_back(std::move(connection));
    raw->thread = std::thread([this, raw] {
      // A peer that hangs up must not kill the process: TLS writes cannot
      // ask for MSG_NOSIGNAL, so the signal stays blocked on this thread.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      Serve(raw);
      // The peer sees the end at once; the descriptor is closed when joined.
      shutdown(raw->fd, SHUT_RDWR);
      OPENSSL_thread_stop();
      // Set last, so that whoever sees it can join without a long wait.
      raw->done.store(true);
    });
  }
}

void HttpStandinServer::Serve(Connection* connection) {
  // Comes before the TLS handshake, so a TLS client gets no answer to that either.
  if (m_bSilent) {
    // Holds the connection without reading until the server stops.
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_bStopping; });
    return;
  }
  SSL* ssl = nullptr;
  if (m_pTls) {
    ssl = SSL_new(m_pTls);
    SSL_set_fd(ssl, connection->fd);
    if (SSL_accept(ssl) != 1) {
      // No Stream owns the SSL object yet, so it is freed here.
      SSL_free(ssl);
      return;
    }
  }
  Stream stream(connection->fd, ssl);
  // Bytes read past the end of one request stay here and begin the next one on the same
  // connection.
  std::string pending;
  char buffer[16384];
  for (;;) {
    // The head: up to the empty line.
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so a head may exceed the limit by up to one buffer. The
      // connection then ends without an answer.
      if (pending.size() > kMaxHead) return;
      const size_t got = stream.Read(buffer, sizeof buffer);
      if (got == 0) return;
      pending.append(buffer, got);
    }
    HttpStandinRequest request;
    request.tls = ssl != nullptr;
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    // The header lines as received, without the request line; the line end that the search for the
    // empty line cut off is put back.
    if (lineEnd != std::string::npos) request.head = head.substr(lineEnd + 2) + "\r\n";
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t firstSpace = requestLine.find(' ');
    const size_t lastSpace = requestLine.rfind(' ');
    // The target is whatever lies between the first and the last space, so two separate spaces are
    // needed.
    if (firstSpace == std::string::npos || lastSpace == firstSpace) return;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.version = requestLine.substr(lastSpace + 1);
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line =
          head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      size_t valueStart = colon + 1;
      while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
      request.headers.push_back({line.substr(0, colon), line.substr(valueStart)});
    }
    // Without a Content-Length the empty text parses as 0 and the body is empty.
    const size_t bodyLength = std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10);
    while (pending.size() < bodyLength) {
      const size_t got = stream.Read(buffer, sizeof buffer);
      if (got == 0) return;
      pending.append(buffer, got);
    }
    request.body = pending.substr(0, bodyLength);
    pending.erase(0, bodyLength);

    HttpStandinHandler handler = FindHandler(request.Path());
    const bool closeRequested = EqualNoCase(request.Header("Connection"), "close");
    {
      // Recorded before the handler runs, so a test can see the request while its reply is still
      // held at a gate.
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.push_back(request);
    }
    m_changed.notify_all();
    HttpStandinReply reply = handler(request);
    if (reply.gate) Remember(reply.gate);
    // The connection stays open without a byte sent, until the gate opens or, without a gate,
    // until the server stops.
    if (reply.noAnswer) {
      if (reply.gate) {
        reply.gate->Pass();
      } else {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_bStopping; });
      }
      return;
    }
    // With no length given, only the end of the connection shows the client where the body ends,
    // so it can't be kept for another request.
    if (!SendReply(stream, reply) || reply.close || closeRequested || reply.closeAfter >= 0 ||
        reply.length == HttpStandinReply::Length::kNone) {
      if (ssl) SSL_shutdown(ssl);
      return;
    }
  }
}

// False means that the connection can't be used again, either because a write failed or because
// the reply was to be cut short.
bool HttpStandinServer::SendReply(Stream& stream, const HttpStandinReply& reply) {
  const uint64_t size = reply.generatedSize ? reply.generatedSize : reply.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (reply.length == HttpStandinReply::Length::kExact) {
    head += "Content-Length: " + std::to_string(size) + "\r\n";
  } else if (reply.length == HttpStandinReply::Length::kCustom) {
    // Sent as it stands, so it may differ from the number of bytes that follow.
    head += "Content-Length: " + reply.customLength + "\r\n";
  }
  if (reply.close || reply.closeAfter >= 0 || reply.length == HttpStandinReply::Length::kNone) {
    head += "Connection: close\r\n";
  }
  head += "\r\n";
  if (!stream.Write(head)) return false;

  // The head still announces the full size. With size 1000 and closeAfter 300, 300 bytes go out
  // and the result is false; closeAfter 0 sends the head alone.
  const uint64_t limit =
      reply.closeAfter >= 0 ? std::min<uint64_t>(size, static_cast<uint64_t>(reply.closeAfter)) : size;
  // At least 1, because a chunk size of 0 would never move sent forward.
  const size_t piece = reply.chunked ? std::max<size_t>(reply.chunkSize, 1) : 64 * 1024;
  uint64_t sent = 0;
  bool gatePassed = !reply.gate;
  while (sent < limit) {
    if (!gatePassed && sent >= reply.gateAfter) {
      reply.gate->Pass();
      gatePassed = true;
    }
    uint64_t count = std::min<uint64_t>(piece, limit - sent);
    // Shortens the piece to stop exactly at the gate. With gateAfter 100000 the pieces are 65536
    // and 34464 bytes, and then the reply waits.
    if (!gatePassed) count = std::min<uint64_t>(count, reply.gateAfter - sent);
    const char* data;
    if (reply.generatedSize) {
      // Starting at the remainder keeps the pattern unbroken across pieces: at sent = 65536 the
      // copy starts at byte 25.
      data = PatternBlock().data() + sent % kPatternPeriod;
    } else {
      data = reply.body.data() + sent;
    }
    if (reply.chunked) {
      char sizeLine[32];
      // Chunk sizes are written in hexadecimal: 1000 bytes are announced as "3e8".
      std::snprintf(sizeLine, sizeof sizeLine, "%llx\r\n", static_cast<unsigned long long>(count));
      if (!stream.Write(sizeLine) || !stream.Write(data, count) || !stream.Write("\r\n")) return false;
    } else if (!stream.Write(data, count)) {
      return false;
    }
    sent += count;
  }
  // Reached when the gate lies at or past the last byte sent, as with an empty body. The reply
  // then waits before the closing chunk or the end of the connection.
  if (!gatePassed) reply.gate->Pass();
  if (sent < size) return false;  // cut off on purpose
  if (reply.chunked && !stream.Write("0\r\n\r\n")) return false;
  return true;
}

}  // namespace qx
