/*
 * Builds and parses length-prefixed frames and wraps the blocking socket calls that carry them.
 * Frame lays out header and payload for SendAll to write; on the receiving side, bytes from recv
 * go into FrameReader::Append, and Next is called until it stops returning FRAME. ConnectWithin
 * opens the client end, while LocalEndpoint and PeerPort report a connection's two ends.
 */
#include "standins/dlls/sdk/frame_wire.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libs/common/loopback_socket.h"

namespace qx::framewire {

namespace {

void PutU32(char* p, uint32_t v) {
  // Lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const char* p) {
  // Read as unsigned, since a plain char of 0xFF could sign-extend and spoil the higher bytes.
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

std::string Frame(int32_t tag, const void* payload, size_t size) {
  std::string out(kHeaderSize + size, '\0');
  PutU32(out.data(), static_cast<uint32_t>(size));
  PutU32(out.data() + 4, static_cast<uint32_t>(tag));
  // An empty payload may come with a null pointer, which memcpy must not be given.
  if (size > 0) memcpy(out.data() + kHeaderSize, payload, size);
  return out;
}

void FrameReader::Append(const void* data, size_t size) {
  // What was taken already goes before the buffer grows.
  if (m_used > 0 && m_used == m_buffer.size()) {
    m_buffer.clear();
    m_used = 0;
  } else if (m_used > 65536) {
    // Erasing shifts the unread tail to the front, so it waits until more than 65536 consumed
    // bytes have piled up.
    m_buffer.erase(0, m_used);
    m_used = 0;
  }
  m_buffer.append(static_cast<const char*>(data), size);
}

// Sets tag and payload only when it returns FRAME. With 20 bytes buffered and a length of 5, the
// frame takes 13; the 7 left are less than a header, so the following call returns NEED_MORE.
FrameReader::Result FrameReader::Next(int32_t& tag, std::string& payload) {
  const size_t left = m_buffer.size() - m_used;
  if (left < kHeaderSize) return NEED_MORE;
  const char* p = m_buffer.data() + m_used;
  const uint32_t length = GetU32(p);
  // Checked before waiting for the payload, so an oversized length cannot make the buffer grow
  // towards it. Nothing is consumed, so later calls return BROKEN too.
  if (length > kMaxPayload) return BROKEN;
  if (left < kHeaderSize + length) return NEED_MORE;
  tag = static_cast<int32_t>(GetU32(p + 4));
  payload.assign(p + kHeaderSize, length);
  m_used += kHeaderSize + length;
  return FRAME;
}

bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE that could end the process.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ConnectWithin(const char* host, int port, int timeoutMs, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  if (!host || !*host || port <= 0 || port > 65535) return fail("no server address");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || !found) return fail("unknown host");
  sockaddr_storage address{};
  const socklen_t addressLength = found->ai_addrlen;
  // Copied out so that the lookup result can be freed before connecting, leaving no exit path that
  // has to release it.
  memcpy(&address, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof address));
  freeaddrinfo(found);

  const int fd = ConnectAddress(reinterpret_cast<const sockaddr*>(&address), addressLength, timeoutMs);
  if (fd < 0) {
    return fail(errno == ETIMEDOUT ? std::string("connect timed out")
                                   : std::string("connect failed: ") + strerror(errno));
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string LocalEndpoint(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
    return std::string();
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

uint16_t PeerPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace qx::framewire
