// Stand-in of "Tradwire.dll": the connection functions (twei_*) and
// QX_GetConnInfo, carrying protocol messages to a loopback server over the
// protocol of trade_wire.h. With a proxy set (twei_set_proxy: kinds 0
// SOCKS4, 1 HTTP CONNECT, 2 SOCKS5, with the user and password given) the
// connect goes through it.
//
// Test controls besides those of tradwire_script.h: the script
// "twei_read_mesg.length" makes a length query report its result as the
// length and return 0; QxTradwireDestroysDuringCalls counts the connections
// destroyed while a call of theirs was still running.
//
// A handle stays valid for its calls in flight: twei_destroy_ei removes it
// (later calls on it fail) and shuts its socket down, which ends a read or
// write waiting on it; the connection goes when its last call returns.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "libs/interfaces/tradwire.h"
#include "libs/platform/types.h"
#include "standins/dlls/sdk/frame_wire.h"
#include "standins/dlls/sdk/proxy_connect.h"
#include "standins/dlls/trading/tradwire/trade_wire.h"
#include "standins/dlls/trading/tradwire/tradwire_script.h"

using qx::tradwire::Fail;
using qx::tradwire::Scripted;
namespace framewire = qx::framewire;

namespace {

using Clock = std::chrono::steady_clock;

int LeftMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// One connection. Locks: m_readLock and m_writeLock each serialise their
// direction and may be held while m_stateLock is taken; m_stateLock is a leaf.
class Link {
 public:
  Link(qx::tradwire::Hello hello, std::string host, int port)
      : m_hello(std::move(hello)), m_strHost(std::move(host)), m_nPort(port) {}
  ~Link() {
    if (m_fd >= 0) close(m_fd);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  int SetProxy(int kind, const char* host, int port, const char* user, const char* password) {
    static const framewire::ProxyKind kKinds[] = {framewire::ProxyKind::Socks4, framewire::ProxyKind::Http,
                                                  framewire::ProxyKind::Socks5};
    if (kind < 0 || kind > 2) return Fail("unknown proxy kind " + std::to_string(kind));
    if (!host || !*host || port <= 0 || port > 65535) return Fail("the proxy has no address");
    framewire::ProxySettings proxy;
    proxy.kind = kKinds[kind];
    proxy.host = host;
    proxy.port = port;
    proxy.user = user ? user : "";
    proxy.password = password ? password : "";
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_proxy = std::move(proxy);
    return 0;
  }

  int Connect(int timeoutSeconds) {
    std::lock_guard<std::mutex> reading(m_readLock);
    std::optional<framewire::ProxySettings> proxy;
    {
      std::lock_guard<std::mutex> guard(m_stateLock);
      if (m_bDestroyed) return Fail("the connection is destroyed");
      if (m_fd >= 0) return 0;
      proxy = m_proxy;
    }
    const int timeoutMs = std::max(timeoutSeconds, 0) * 1000;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string why;
    const int fd = proxy ? framewire::ConnectThroughProxy(*proxy, m_strHost.c_str(), m_nPort, timeoutMs, &why)
                         : framewire::ConnectWithin(m_strHost.c_str(), m_nPort, timeoutMs, &why);
    if (fd < 0)
      return Fail("cannot connect to " + m_strHost + ":" + std::to_string(m_nPort) + " (" + why + ")");
    const std::string frame = framewire::Frame(qx::tradwire::kTwHelloTag, qx::tradwire::EncodeHello(m_hello));
    std::string error;
    if (!framewire::SendAll(fd, frame.data(), frame.size())) {
      error = "the server closed the connection";
    } else {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      for (bool answered = false; !answered && error.empty();) {
        int32_t tag = 0;
        std::string payload;
        const framewire::FrameReader::Result r = m_reader.Next(tag, payload);
        if (r == framewire::FrameReader::FRAME) {
          if (tag == qx::tradwire::kTwAcceptTag) {
            answered = true;
          } else if (tag == qx::tradwire::kTwRefuseTag) {
            error = "the server refused the connection: " + payload;
          } else {
            error = "the server did not answer the hello";
          }
          continue;
        }
        if (r == framewire::FrameReader::BROKEN) {
          error = "the server's framing is broken";
          continue;
        }
        const int ready = WaitFor(fd, POLLIN, LeftMs(deadline));
        if (ready == 0) error = "the server did not answer in time";
        if (ready < 0) error = "the connection failed";
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) error = "the server closed the connection";
        if (n > 0) m_reader.Append(chunk, static_cast<size_t>(n));
      }
    }
    if (!error.empty()) {
      close(fd);
      return Fail(error);
    }
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_bDestroyed) {
      close(fd);
      return Fail("the connection is destroyed");
    }
    m_fd = fd;
    m_strLocal = framewire::LocalEndpoint(fd);
    return 0;
  }

  int Write(const void* data, int length, int timeoutMs) {
    if (!data || length <= 0) return Fail("nothing to write");
    std::lock_guard<std::mutex> writing(m_writeLock);
    const int fd = OpenFd();
    if (fd < 0) return Fail("not connected");
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // What a write without waiting left goes on first.
    if (!FlushPendingLocked(fd)) return Fail("the connection failed");
    if (!m_pending.empty()) {
      if (timeoutMs == 0) return 0;
      size_t sent = 0;
      if (!SendWithin(fd, m_pending, sent, deadline, true)) {
        return Fail("the server did not take the message in time");
      }
      m_pending.clear();
      m_bPending.store(false);
    }
    const std::string frame =
        framewire::Frame(qx::tradwire::kTwMessageTag, data, static_cast<size_t>(length));
    if (timeoutMs == 0) {
      const ssize_t n = send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Fail("the connection failed");
      }
      if (n <= 0) return 0;  // nothing taken
      // Taken whole: the rest goes with the next use of the connection.
      if (static_cast<size_t>(n) < frame.size()) {
        m_pending = frame.substr(static_cast<size_t>(n));
        m_bPending.store(true);
      }
      return length;
    }
    size_t sent = 0;
    if (!SendWithin(fd, frame, sent, deadline, false))
      return Fail("the server did not take the message in time");
    return length;
  }

  int Read(void* buffer, int* length, int timeoutMs) {
    if (!length) return Fail("no length given");
    std::lock_guard<std::mutex> reading(m_readLock);
    const int fd = OpenFd();
    if (fd < 0) return Fail("not connected");
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      while (!m_next) {
        int32_t tag = 0;
        std::string payload;
        const framewire::FrameReader::Result r = m_reader.Next(tag, payload);
        if (r == framewire::FrameReader::NEED_MORE) break;
        if (r == framewire::FrameReader::BROKEN) {
          Break(fd);
          return Fail("the server's framing is broken");
        }
        if (tag == qx::tradwire::kTwMessageTag) m_next = std::move(payload);
      }
      if (m_next) break;
      // A read also writes what a write without waiting left.
      const bool pending = m_bPending.load();
      pollfd p{fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0};
      const int ready = poll(&p, 1, LeftMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (p.revents & POLLNVAL)) return Fail("the connection failed");
      if (ready == 0) {
        *length = 0;
        return 0;
      }
      if (p.revents & POLLOUT) {
        std::unique_lock<std::mutex> writing(m_writeLock, std::try_to_lock);
        if (writing.owns_lock() && !FlushPendingLocked(fd)) return Fail("the connection failed");
      }
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[65536];
      const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) return Fail("the server closed the connection");
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return Fail("the connection failed");
      }
      m_reader.Append(chunk, static_cast<size_t>(n));
    }
    const int size = static_cast<int>(m_next->size());
    if (buffer) {
      if (*length < size) return Fail("buffer too small");
      memcpy(buffer, m_next->data(), m_next->size());
      m_next.reset();
    }
    *length = size;
    return size;
  }

  // Ends the connection's use: calls in flight end, later ones fail.
  void Destroy() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_bDestroyed = true;
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
  }

  int ConnInfo(int kind, char* buffer, int* length) {
    if (!buffer || !length) return Fail("no buffer given");
    std::string text;
    {
      std::lock_guard<std::mutex> guard(m_stateLock);
      if (m_fd < 0) return Fail("not connected");
      if (kind != TW_CONN_INFO_LOCAL_ADDRESS) return Fail("unknown information kind " + std::to_string(kind));
      text = m_strLocal;
    }
    if (*length <= static_cast<int>(text.size())) return Fail("buffer too small");
    memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<int>(text.size());
    return *length;
  }

 private:
  int OpenFd() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_bDestroyed ? -1 : m_fd;
  }
  void Break(int fd) { shutdown(fd, SHUT_RDWR); }
  // Writes what the socket takes of the pending bytes without waiting
  // (m_writeLock held); false when the connection failed.
  bool FlushPendingLocked(int fd) {
    while (!m_pending.empty()) {
      const ssize_t n = send(fd, m_pending.data(), m_pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      m_pending.erase(0, static_cast<size_t>(n));
    }
    m_bPending.store(false);
    return true;
  }
  // Sends bytes[sent..] within the deadline; false (the stream broken when a
  // frame went out in part) when the time ran out or the connection failed.
  bool SendWithin(int fd, const std::string& bytes, size_t& sent, Clock::time_point deadline, bool midFrame) {
    while (sent < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      const int ready = WaitFor(fd, POLLOUT, LeftMs(deadline));
      if (ready <= 0) {
        // Part of a message went out: the stream cannot go on.
        if (midFrame || sent > 0) Break(fd);
        return false;
      }
    }
    return true;
  }
  static int WaitFor(int fd, short events, int timeoutMs) {
    for (;;) {
      pollfd p{fd, events, 0};
      const int r = poll(&p, 1, timeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events)) return -1;
      return r;
    }
  }

  const qx::tradwire::Hello m_hello;
  const std::string m_strHost;
  const int m_nPort;
  std::mutex m_stateLock;
  int m_fd = -1;              // set once by a successful connect; guarded by m_stateLock
  bool m_bDestroyed = false;  // guarded by m_stateLock
  std::optional<framewire::ProxySettings> m_proxy;  // guarded by m_stateLock
  std::string m_strLocal;                           // guarded by m_stateLock
  std::mutex m_readLock;
  framewire::FrameReader m_reader;    // guarded by m_readLock
  std::optional<std::string> m_next;  // the next message, read ahead by a length query; guarded by m_readLock
  std::mutex m_writeLock;
  std::string m_pending;  // the rest of a message a write without waiting took; guarded by m_writeLock
  std::atomic<bool> m_bPending{false};  // m_pending holds bytes, read without the lock
};

// Module statics go with the module: nothing of them outlives an unload.
std::mutex g_linksLock;
std::map<void*, std::shared_ptr<Link>> g_links;  // guarded by g_linksLock
std::atomic<int> g_destroysDuringCalls{0};

std::shared_ptr<Link> Find(void* handle) {
  std::lock_guard<std::mutex> guard(g_linksLock);
  auto it = g_links.find(handle);
  return it == g_links.end() ? nullptr : it->second;
}

template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return Fail("out of memory");
  }
}

}  // namespace

QX_EXPORT void* twei_create_ei(int kind, const char* host, int port, const char* p1, const char* p2,
                               const char* p3, const char* p4) {
  int result = 0;
  if (Scripted("twei_create_ei", &result)) return nullptr;
  if (!host || !*host || port <= 0 || port > 65535) {
    Fail("no server address");
    return nullptr;
  }
  try {
    qx::tradwire::Hello hello;
    hello.kind = kind;
    const char* params[4] = {p1, p2, p3, p4};
    for (int i = 0; i < 4; ++i) hello.params[i] = params[i] ? params[i] : "";
    auto link = std::make_shared<Link>(std::move(hello), host, port);
    std::lock_guard<std::mutex> guard(g_linksLock);
    g_links[link.get()] = link;
    return link.get();
  } catch (...) {
    Fail("out of memory");
    return nullptr;
  }
}

QX_EXPORT int twei_set_proxy(void* handle, int proxyKind, const char* host, int port, const char* user,
                             const char* password, int /*reserved*/) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twei_set_proxy", &result)) return result;
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return Fail("not a connection");
    return link->SetProxy(proxyKind, host, port, user, password);
  });
}

QX_EXPORT int twei_connect(void* handle, int timeoutSeconds) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twei_connect", &result)) return result;
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return Fail("not a connection");
    return link->Connect(timeoutSeconds);
  });
}

QX_EXPORT int twei_write_mesg(void* handle, const void* data, int length, int timeoutMs) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twei_write_mesg", &result)) return result;
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return Fail("not a connection");
    return link->Write(data, length, timeoutMs);
  });
}

#ifndef QX_TRADWIRE_WITHOUT_READ
QX_EXPORT int twei_read_mesg(void* handle, void* buffer, int* length, int timeoutMs) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twei_read_mesg", &result)) return result;
    // A length query that reports the script's result as the length.
    if (!buffer && length && Scripted("twei_read_mesg.length", &result)) {
      *length = result;
      return 0;
    }
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return Fail("not a connection");
    return link->Read(buffer, length, timeoutMs);
  });
}
#endif

QX_EXPORT void twei_destroy_ei(void* handle) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> guard(g_linksLock);
    auto it = g_links.find(handle);
    if (it == g_links.end()) return;
    link = std::move(it->second);
    g_links.erase(it);
  }
  // Every call in flight holds the connection too.
  if (link.use_count() > 1) g_destroysDuringCalls.fetch_add(1);
  link->Destroy();
}

QX_EXPORT int QxTradwireDestroysDuringCalls() {
  return g_destroysDuringCalls.load();
}

QX_EXPORT int QX_GetConnInfo(void* handle, int kind, char* buffer, int* length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("QX_GetConnInfo", &result)) return result;
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return Fail("not a connection");
    return link->ConnInfo(kind, buffer, length);
  });
}
