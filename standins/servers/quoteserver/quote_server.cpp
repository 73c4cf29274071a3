/*
 * Runs a loopback TCP server with one accept thread and one reader thread per connection. Start
 * opens the listener. AcceptLoop wraps each accepted socket in a shared QuoteSession, and ReadLoop
 * cuts its byte stream into requests, records each one and passes it to the current handler, which
 * answers through the session. One mutex guards the sessions, reader threads, requests, handler
 * and stop flag, and a condition variable wakes callers waiting for a session or a request count.
 * Stop must unblock the threads before it joins them.
 */
#include "standins/servers/quoteserver/quote_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qx {

namespace {

// Exclusive upper bound for both kinds of length field: 104857599 is accepted, 104857600 ends the
// reader.
constexpr int32_t kMaxLength = 104857600;

}  // namespace

QuoteSession::QuoteSession(int fd) : fd_(fd) {
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

QuoteSession::~QuoteSession() {
  close(fd_);
}

// Holds the write lock until the last byte is out, so a short send cannot let another thread's
// data in between. MSG_NOSIGNAL turns a vanished peer into a false return instead of a SIGPIPE
// that would end the process.
bool QuoteSession::Send(const void* data, size_t size) {
  std::lock_guard<std::mutex> guard(writeLock_);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool QuoteSession::SendSplit(const quotewire::Bytes& bytes) {
  for (uint8_t b : bytes) {
    if (!Send(&b, 1)) return false;
  }
  return true;
}

void QuoteSession::Close() {
  // Only shuts the socket down, which wakes a blocked recv. The descriptor is closed in the
  // destructor, once the last shared owner is gone, so its number cannot be reused under a running
  // reader.
  shutdown(fd_, SHUT_RDWR);
}

QuoteServer::QuoteServer() : handler_(&QuoteServer::Echo) {}

QuoteServer::~QuoteServer() {
  Stop();
}

bool QuoteServer::Start(uint16_t port) {
  listenFd_ = ListenLoopback(port, 64, &port_);
  if (listenFd_ < 0) return false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void QuoteServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    // Set under the same lock AcceptLoop takes before adding a session, so a connection is either
    // in the list closed here or sees the flag and is dropped.
    stopping_ = true;
    for (auto& session : sessions_) session->Close();
  }
  // Wakes the blocked accept4. The descriptor is closed only after the join, because the accept
  // thread still uses it.
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  std::vector<std::thread> readers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The threads are moved out so that they are joined without the lock; a reader needs it to
    // record a request, and joining while holding it would deadlock.
    readers.swap(readers_);
  }
  for (auto& reader : readers) reader.join();
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.clear();
}

void QuoteServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  handler_ = std::move(handler);
}

void QuoteServer::Echo(QuoteSession& session, const QuoteRequest& request) {
  if (request.raw) {
    session.Send(quotewire::AltReply("errno=0\n"));
  } else {
    session.SendFrame(request.packet);
  }
}

void QuoteServer::Silent(QuoteSession&, const QuoteRequest&) {}

void QuoteServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto session = std::make_shared<QuoteSession>(fd);
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) {
      session->Close();
      return;
    }
    sessions_.push_back(session);
    readers_.emplace_back([this, session] { ReadLoop(session); });
    changed_.notify_all();
  }
}

void QuoteServer::ReadLoop(std::shared_ptr<QuoteSession> session) {
  quotewire::Bytes buffer;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = recv(session->fd(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.insert(buffer.end(), chunk, chunk + n);
    size_t used = 0;
    // One recv may hold several requests or part of one. With a 19-byte frame arriving as 5 and 14
    // bytes, the first pass breaks at 5 and the second finds length 11 and consumes all 19.
    for (;;) {
      const uint8_t* p = buffer.data() + used;
      const size_t left = buffer.size() - used;
      QuoteRequest request;
      size_t frameSize = 0;
      if (left >= 8 && memcmp(p, "2003", 4) == 0) {
        const int32_t length = quotewire::GetI32(p + 4);
        if (length < 0 || length >= kMaxLength) return;
        if (left < 8 + static_cast<size_t>(length)) break;
        request.packet.assign(p + 8, p + 8 + length);
        frameSize = 8 + static_cast<size_t>(length);
      } else if (left >= 6 && quotewire::GetU16(p) == quotewire::kAltReplyMagic) {
        uint32_t length;
        memcpy(&length, p + 2, 4);
        // The length is unsigned here, so a negative value on the wire becomes a huge one and
        // fails this same test.
        if (length >= static_cast<uint32_t>(kMaxLength)) return;
        if (left < 6 + static_cast<size_t>(length)) break;
        request.raw = true;
        request.packet.assign(p + 6, p + 6 + length);
        frameSize = 6 + static_cast<size_t>(length);
      } else if (left >= 8) {
        return;  // not our protocol: drop the client
      } else {
        break;
      }
      used += frameSize;
      Handler handler;
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        // The handler is copied and called after the lock is released, so a slow one does not hold
        // up other connections and SetHandler may replace it meanwhile.
        handler = handler_;
        changed_.notify_all();
      }
      if (handler) handler(*session, request);
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

std::shared_ptr<QuoteSession> QuoteServer::WaitSession(size_t index, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return sessions_.size() > index; });
  return sessions_.size() > index ? sessions_[index] : nullptr;
}

bool QuoteServer::WaitRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

std::vector<QuoteRequest> QuoteServer::Requests() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

StalledListener::~StalledListener() {
  for (int fd : fillers_) close(fd);
  if (fd_ >= 0) close(fd_);
}

bool StalledListener::Start() {
  // Backlog 0 keeps the accept queue tiny, so few fillers are needed; they stay open until
  // destruction to keep it full.
  fd_ = ListenLoopback(0, 0, &port_);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // Connect until one connect is neither completed nor refused: the accept
  // queue is then full and the listener drops every further attempt.
  for (int i = 0; i < 16; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    fillers_.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 300) == 0) return true;
  }
  return false;
}

}  // namespace qx
