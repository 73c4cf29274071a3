/*
 * Opens a tunnel to a server by way of a proxy and hands back the connected socket.
 * ConnectThroughProxy reaches the proxy, picks one of three handshakes by the proxy's kind, and
 * closes the socket if that handshake reports a reason for failing. The handshakes share a
 * convention: an empty string means success, other text is the reason. They send and read through
 * small helpers that all take one absolute deadline, so many short waits cannot add up to more
 * than the time given. Replies are read by exact count, which leaves the first byte of the tunnel
 * in the socket.
 */
#include "standins/dlls/sdk/proxy_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "standins/dlls/sdk/frame_wire.h"

namespace qx::framewire {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever". With 0, a late caller
// still gets one immediate look at the socket.
int LeftMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Waits until the socket is ready for `events` before the deadline.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, LeftMs(deadline));
    // An error or hang-up also counts as ready here; the send or recv that follows is what reports
    // it.
    if (r > 0) return true;
    // A signal only restarts the wait. LeftMs is worked out again on each round, so interruptions
    // do not lengthen it.
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

bool SendWithin(int fd, const std::string& bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (!WaitReady(fd, POLLOUT, deadline)) return false;
    // The socket is a blocking one, so MSG_DONTWAIT keeps a large send from sitting past the
    // deadline. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
    // could end the process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Exactly `count` bytes, or false (closed, failed or out of time).
bool ReadWithin(int fd, size_t count, std::string& out, Clock::time_point deadline) {
  out.clear();
  while (out.size() < count) {
    if (!WaitReady(fd, POLLIN, deadline)) return false;
    char chunk[512];
    // Asking for no more than is still missing keeps later bytes in the socket. For a count of 600
    // the requests are at most 512 bytes and then, if that came whole, 88.
    const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - out.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    out.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// An HTTP answer's head, read a byte at a time so that nothing of the
// tunnel is taken with it.
bool ReadHeadWithin(int fd, std::string& head, Clock::time_point deadline) {
  constexpr size_t kMaxHead = 16 * 1024;
  head.clear();
  std::string byte;
  // The limit of 16384 bytes stops a peer that never sends the blank line from growing the head
  // without end.
  while (head.size() < kMaxHead) {
    if (!ReadWithin(fd, 1, byte, deadline)) return false;
    head += byte;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

// High byte first, as both SOCKS requests carry the port: 8080 is 0x1F90 and gives the bytes 0x1F,
// 0x90.
std::string PortBytes(int port) {
  return std::string{static_cast<char>((port >> 8) & 0xFF), static_cast<char>(port & 0xFF)};
}

// Tries the text as a dotted address first and asks the resolver only if that fails, taking the
// first result. Either way `out` is in network byte order, so the caller can copy its four bytes
// into a request as they are.
bool ResolveIpv4(const char* host, in_addr& out) {
  if (inet_pton(AF_INET, host, &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

std::string HttpConnect(int fd, const ProxySettings& proxy, const std::string& target,
                        Clock::time_point deadline) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // An empty user means no authorization line at all, even if a password is set.
  if (!proxy.user.empty()) {
    request += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  request += "\r\n";
  if (!SendWithin(fd, request, deadline)) return "the proxy did not take the request";
  std::string head;
  if (!ReadHeadWithin(fd, head, deadline)) return "the proxy did not answer";
  const std::string status = head.substr(0, head.find("\r\n"));
  // "HTTP/1.x 200 ..."
  const size_t space = status.find(' ');
  // For "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 are compared. The npos
  // test has to come before space + 1 is used.
  if (status.rfind("HTTP/", 0) != 0 || space == std::string::npos ||
      status.compare(space + 1, 3, "200") != 0) {
    return "the proxy refused: " + status;
  }
  return std::string();
}

std::string Socks4Connect(int fd, const ProxySettings& proxy, const char* host, int port,
                          Clock::time_point deadline) {
  in_addr address{};
  if (!ResolveIpv4(host, address)) return "SOCKS4 needs an IPv4 address for " + std::string(host);
  // Braces make this two bytes with the values 4 and 1. Parentheses would instead build four
  // copies of the character 1.
  std::string request{4, 1};
  request += PortBytes(port);
  request.append(reinterpret_cast<const char*>(&address), 4);
  request += proxy.user;
  // The user id has no length in front, so this zero byte ends it; it is sent even when the user
  // is empty.
  request += '\0';
  std::string reply;
  if (!SendWithin(fd, request, deadline) || !ReadWithin(fd, 8, reply, deadline)) {
    return "the SOCKS4 proxy did not answer";
  }
  if (static_cast<uint8_t>(reply[1]) != 0x5A) {
    return "the SOCKS4 proxy refused (code " + std::to_string(static_cast<uint8_t>(reply[1])) + ")";
  }
  return std::string();
}

std::string Socks5Connect(int fd, const ProxySettings& proxy, const char* host, int port,
                          Clock::time_point deadline) {
  const bool credentials = !proxy.user.empty();
  // Each of these lengths travels in a single byte, so a longer text would be sent with a wrong
  // length and the proxy would misread what follows.
  if (proxy.user.size() > 255 || proxy.password.size() > 255)
    return "SOCKS5 credentials longer than 255 bytes";
  const std::string hostText = host;
  if (hostText.size() > 255) return "SOCKS5 host name longer than 255 bytes";
  // The second byte counts the methods offered: 0 (no authentication) and, only with a user, 2
  // (user name and password). The proxy picks one in the second byte of its reply.
  std::string greeting = credentials ? std::string{5, 2, 0, 2} : std::string{5, 1, 0};
  std::string reply;
  if (!SendWithin(fd, greeting, deadline) || !ReadWithin(fd, 2, reply, deadline) || reply[0] != 5) {
    return "the SOCKS5 proxy did not answer the greeting";
  }
  const uint8_t method = static_cast<uint8_t>(reply[1]);
  // Method 2 counts only if it was offered. A proxy that picks 0 although a user is set goes
  // straight on to the connect request.
  if (method == 2 && credentials) {
    std::string auth{1};
    auth += static_cast<char>(proxy.user.size());
    auth += proxy.user;
    auth += static_cast<char>(proxy.password.size());
    auth += proxy.password;
    if (!SendWithin(fd, auth, deadline) || !ReadWithin(fd, 2, reply, deadline)) {
      return "the SOCKS5 proxy did not answer the credentials";
    }
    if (reply[1] != 0) return "the SOCKS5 proxy refused the credentials";
  } else if (method != 0) {
    return "the SOCKS5 proxy accepts no offered method";
  }
  std::string request{5, 1, 0};
  in_addr address{};
  // A dotted IPv4 address goes as four raw bytes. Other text is sent as a name for the proxy to
  // resolve, unlike SOCKS4 above, where the name is resolved on this side.
  if (inet_pton(AF_INET, host, &address) == 1) {
    request += '\1';
    request.append(reinterpret_cast<const char*>(&address), 4);
  } else {
    request += '\3';
    request += static_cast<char>(hostText.size());
    request += hostText;
  }
  request += PortBytes(port);
  if (!SendWithin(fd, request, deadline) || !ReadWithin(fd, 4, reply, deadline)) {
    return "the SOCKS5 proxy did not answer the connect";
  }
  if (reply[1] != 0) {
    return "the SOCKS5 proxy refused the connect (code " + std::to_string(static_cast<uint8_t>(reply[1])) +
           ")";
  }
  // The bound address that follows: IPv4, a name or IPv6, then the port.
  size_t rest = 0;
  std::string length;
  switch (reply[3]) {
    case 1:
      rest = 4 + 2;
      break;
    case 4:
      rest = 16 + 2;
      break;
    case 3:
      if (!ReadWithin(fd, 1, length, deadline)) return "the SOCKS5 proxy's answer ended early";
      // The cast keeps a length above 127 from turning negative. A 9-byte name leaves 9 + 2 = 11
      // bytes to read.
      rest = static_cast<uint8_t>(length[0]) + 2u;
      break;
    default:
      return "the SOCKS5 proxy's answer has an unknown address type";
  }
  // The bound address is not used, but it must be taken off the socket, or its bytes would appear
  // as the start of the tunnel's data.
  if (!ReadWithin(fd, rest, reply, deadline)) return "the SOCKS5 proxy's answer ended early";
  return std::string();
}

}  // namespace

// Packs three bytes at a time into 24 bits and cuts them into four 6-bit digits. A short last
// group is filled with zero bits, and digits past n become '='. For "Ma", n is 2 and v is
// 0x4D6100, which gives "TWE=".
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

// On success the caller owns the returned socket. `error` may be null and is written only on
// failure.
int ConnectThroughProxy(const ProxySettings& proxy, const char* host, int port, int timeoutMs,
                        std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  if (!host || !*host || port <= 0 || port > 65535) return fail("no server address");
  // Taken before connecting, so the time spent reaching the proxy is deducted from what the
  // handshake may use. A negative time-out counts as 0.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::string why;
  const int fd = ConnectWithin(proxy.host.c_str(), proxy.port, timeoutMs, &why);
  if (fd < 0)
    return fail("cannot reach the proxy " + proxy.host + ":" + std::to_string(proxy.port) + " (" + why + ")");
  switch (proxy.kind) {
    case ProxyKind::Http:
      why = HttpConnect(fd, proxy, std::string(host) + ":" + std::to_string(port), deadline);
      break;
    case ProxyKind::Socks4:
      why = Socks4Connect(fd, proxy, host, port, deadline);
      break;
    case ProxyKind::Socks5:
      why = Socks5Connect(fd, proxy, host, port, deadline);
      break;
  }
  if (!why.empty()) {
    close(fd);
    return fail(why);
  }
  return fd;
}

}  // namespace qx::framewire
