/*
 * Makes a connector's TCP socket, publishes it under one lock and gives its descriptor back in two
 * steps. ConnectIPv4 resolves the host, connects in non-blocking mode and hands the socket to
 * Attach, which keeps it only when no other is open. Close moves the descriptor from m_socket to
 * m_retiredSockets, and CloseRetired or the destructor releases it later. Name lookup and the
 * connect wait run without the lock, so the other methods never block on them.
 */
#include "modules/network/socket_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "libs/platform/time.h"
#include "modules/network/site_registry.h"

namespace {

// Waits for a connect in progress up to waitMs on the tick source, looking
// at it after every slice, so that a test that drives the clock drives the
// wait: 1 done (SO_ERROR tells how), 0 time-out, -1 error. It looks once
// even when waitMs is 0: a connect that completes at once counts.
int WaitConnected(SOCKET s, uint64_t waitMs) {
  const uint64_t start = GetTickCount64();
  for (;;) {
    const uint64_t spent = GetTickCount64() - start;
    const uint64_t left = spent < waitMs ? waitMs - spent : 0;
    pollfd p{s, POLLOUT, 0};
    // With waitMs 120 and real ticks the polls last about 50, 50 and 20 ms, then a last one of 0
    // ms looks once more before the time-out is reported.
    const int r = poll(&p, 1, static_cast<int>(std::min<uint64_t>(left, kConnectWaitSliceMs)));
    // A refused connect also makes poll return above 0, so 1 means finished, not connected.
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
    if (left == 0) return 0;
  }
}

}  // namespace

CSocketLink::~CSocketLink() {
  if (m_socket != INVALID_SOCKET) close(m_socket);
  for (SOCKET s : m_retiredSockets) close(s);
}

SOCKET CSocketLink::Current() {
  qx::CsLock lock(m_csSocket);
  // Another thread may retire this number right after the lock is released; it still names the
  // same socket until CloseRetired runs.
  return m_socket;
}

bool CSocketLink::IsOpen() {
  qx::CsLock lock(m_csSocket);
  return m_socket != INVALID_SOCKET;
}

bool CSocketLink::Attach(SOCKET s) {
  // Requests and replies are small writes that must not wait for the
  // peer's acknowledgement of the previous one.
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    qx::CsLock lock(m_csSocket);
    // Test and store share one lock hold, so of two connects finishing together only one is kept.
    if (m_socket == INVALID_SOCKET) {
      m_socket = s;
      return true;
    }
  }
  close(s);
  return false;
}

void CSocketLink::Close() {
  qx::CsLock lock(m_csSocket);
  if (m_socket == INVALID_SOCKET) return;
  shutdown(m_socket, SHUT_RDWR);
  m_retiredSockets.push_back(m_socket);
  m_socket = INVALID_SOCKET;
}

void CSocketLink::Wake() {
  qx::CsLock lock(m_csSocket);
  if (m_socket != INVALID_SOCKET) shutdown(m_socket, SHUT_RDWR);
}

void CSocketLink::AckPromptly() {
  qx::CsLock lock(m_csSocket);
  if (m_socket == INVALID_SOCKET) return;
  int one = 1;
  setsockopt(m_socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

void CSocketLink::CloseRetired() {
  std::vector<SOCKET> sockets;
  {
    qx::CsLock lock(m_csSocket);
    // Swapping under the lock gives each descriptor to a single caller, so none is closed twice.
    sockets.swap(m_retiredSockets);
  }
  for (SOCKET s : sockets) close(s);
}

void CSocketLink::SetProxy(const ProxyInfo* proxy) {
  qx::CsLock lock(m_csSocket);
  m_bHasProxy = proxy != nullptr;
  if (proxy) {
    m_proxy = *proxy;
    TerminateTextFields(m_proxy);
  }
}

bool CSocketLink::GetProxy(ProxyInfo& out) {
  qx::CsLock lock(m_csSocket);
  // Without a proxy, out is left untouched.
  if (m_bHasProxy) out = m_proxy;
  return m_bHasProxy;
}

CSocketLink::ConnectResult CSocketLink::ConnectIPv4(const char* host, int port, int timeoutMs) {
  SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return LINK_FAILED_SILENTLY;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (!inet_aton(host, &address.sin_addr)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
      close(s);
      return LINK_FAILED;
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(s);
    return LINK_FAILED_SILENTLY;
  }
  bool connected = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    // The wait runs in whole seconds.
    const uint64_t waitMs = timeoutMs > 0 ? static_cast<uint64_t>(timeoutMs / 1000) * 1000 : 0;
    // A timeoutMs of 2900 waits 2000 ms, and 999 gives a single look without waiting.
    if (WaitConnected(s, waitMs) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      connected = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  // Blocking mode returns before Attach, because other threads can use the socket once it is
  // published.
  fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
  if (!connected) {
    close(s);
    return LINK_FAILED;
  }
  // Attach has already closed s when it returns false, so closing it here would hit a reused
  // number.
  return Attach(s) ? LINK_CONNECTED : LINK_FAILED_SILENTLY;
}
