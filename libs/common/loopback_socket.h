#pragma once
// TCP sockets on 127.0.0.1 for the loopback servers of the stand-ins, the
// tests and the benchmarks: a listener on a port the system picks, ports
// that are free or refuse every connect, and a connect with a time bound
// (which the stand-ins also use for the hosts they are configured with).
// Header only, so that programs and libraries that link nothing of ours can
// use it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace qx {

namespace loopback_detail {

inline sockaddr_in Address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A close-on-exec socket bound to 127.0.0.1:port (0: a free one) and not
// listening, its port in *boundPort; -1 with errno on failure.
inline int Bind(uint16_t port, bool reuseAddress, uint16_t* boundPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (reuseAddress) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in address = Address(port);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  *boundPort = ntohs(address.sin_port);
  return fd;
}

}  // namespace loopback_detail

// A close-on-exec socket listening on 127.0.0.1:port (port 0: a free one the
// system picks) with SO_REUSEADDR, its port in *boundPort; -1 with errno
// when the port cannot be had.
inline int ListenLoopback(uint16_t port, int backlog, uint16_t* boundPort) {
  uint16_t bound = 0;
  const int fd = loopback_detail::Bind(port, true, &bound);
  if (fd < 0) return -1;
  if (listen(fd, backlog) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  *boundPort = bound;
  return fd;
}

// A port on 127.0.0.1 that was free a moment ago, for a program that is to
// listen on it itself (another socket may take it meanwhile); 0 when none
// could be had.
inline uint16_t FreeLoopbackPort() {
  uint16_t port = 0;
  const int fd = loopback_detail::Bind(0, false, &port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

// A loopback port on which nothing listens, held by a bound socket for the
// life of the process so that no other socket takes it: connects to it are
// refused. 0 when none could be had.
inline uint16_t ClosedLoopbackPort() {
  uint16_t port = 0;
  return loopback_detail::Bind(0, false, &port) >= 0 ? port : 0;
}

// A blocking, close-on-exec TCP socket connected to `address` (of any host)
// within timeoutMs; -1 with errno otherwise (ECONNREFUSED when nothing
// listens, ETIMEDOUT when the bound passed first).
inline int ConnectAddress(const sockaddr* address, socklen_t length, int timeoutMs) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  auto fail = [fd](int error) {
    close(fd);
    errno = error;
    return -1;
  };
  if (connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS) return fail(errno);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready > 0) break;
      if (ready < 0 && errno == EINTR) continue;
      return fail(ready == 0 ? ETIMEDOUT : errno);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(errno);
    if (error != 0) return fail(error);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
  return fd;
}

// ConnectAddress to 127.0.0.1:port.
inline int ConnectLoopback(uint16_t port, int timeoutMs) {
  const sockaddr_in address = loopback_detail::Address(port);
  return ConnectAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address, timeoutMs);
}

}  // namespace qx
