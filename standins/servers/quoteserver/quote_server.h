#pragma once
// A quote server on loopback that speaks the quote-server framing, for tests,
// benchmarks and the run command. It answers requests through a handler
// (echo by default), and lets a test push packets, send compressed ones and
// misbehave: split frames byte by byte, garbage before a frame, a length out
// of range, a compressed size that lies, a connection closed mid-frame, a
// peer that never answers.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// With the loopback ports the server's users set beside it (a closed one
// for a site that refuses).
#include "libs/common/loopback_socket.h"
#include "standins/servers/quoteserver/quote_wire.h"

namespace qx {

// A request as the server read it.
struct QuoteRequest {
  bool raw = false;         // the unframed data of a raw request (magic 7611)
  quotewire::Bytes packet;  // the frame's packet, or the raw request's bytes after its 6-byte header
};

// One accepted connection. Sends are whole (a send is never interleaved
// with another) and fail once the peer is gone.
class QuoteSession {
 public:
  explicit QuoteSession(int fd);
  ~QuoteSession();
  QuoteSession(const QuoteSession&) = delete;
  QuoteSession& operator=(const QuoteSession&) = delete;

  bool Send(const void* data, size_t size);
  bool Send(const quotewire::Bytes& bytes) { return Send(bytes.data(), bytes.size()); }
  bool SendFrame(const quotewire::Bytes& packet) { return Send(quotewire::Frame(packet)); }
  // One byte per send.
  bool SendSplit(const quotewire::Bytes& bytes);
  // Closes the connection (the reader thread then ends).
  void Close();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::mutex writeLock_;
};

class QuoteServer {
 public:
  // Called on the connection's reader thread for every request.
  using Handler = std::function<void(QuoteSession& session, const QuoteRequest& request)>;

  QuoteServer();
  ~QuoteServer();
  QuoteServer(const QuoteServer&) = delete;
  QuoteServer& operator=(const QuoteServer&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one).
  bool Start(uint16_t port = 0);
  uint16_t port() const { return port_; }
  void Stop();
  void SetHandler(Handler handler);

  // Answers a frame with the same packet, a raw request with "errno=0\n".
  static void Echo(QuoteSession& session, const QuoteRequest& request);
  // Never answers.
  static void Silent(QuoteSession& session, const QuoteRequest& request);

  // The index-th accepted connection, waiting up to timeoutMs for it.
  std::shared_ptr<QuoteSession> WaitSession(size_t index, int timeoutMs);
  // Waits until `count` requests have been read in all.
  bool WaitRequests(size_t count, int timeoutMs);
  std::vector<QuoteRequest> Requests();

 private:
  void AcceptLoop();
  void ReadLoop(std::shared_ptr<QuoteSession> session);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex lock_;
  std::condition_variable changed_;
  Handler handler_;
  std::vector<std::shared_ptr<QuoteSession>> sessions_;
  std::vector<std::thread> readers_;
  std::vector<QuoteRequest> requests_;
  bool stopping_ = false;
};

// A listener whose backlog is full and that never accepts: a connect to it
// neither completes nor is refused.
class StalledListener {
 public:
  StalledListener() = default;
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  bool Start();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace qx
