/*
 * Opens a tunnel through a proxy by one of three protocols. Each Run function builds its requests
 * as byte strings, sends them and reads the answer through the caller's IHandshakeIo, and returns
 * true only when the proxy granted the connection. The builders assemble a local string and move
 * it into out as their last step, which leaves out untouched on a refusal. Nothing is shared
 * between calls, so only the order of steps inside one handshake counts.
 */
#include "modules/network/proxy_handshake.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks4Granted = 0x5A;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kSocksConnect = 1;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kUserPasswordVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;

// High byte first, as SOCKS wants it: port 1080 is 0x0438 and goes out as 04 38. Bits above the
// low 16 are dropped.
void PutPort(std::string& out, int port) {
  out += static_cast<char>((port >> 8) & 0xFF);
  out += static_cast<char>(port & 0xFF);
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, from counting as
    // control characters, so UTF-8 text passes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

void Base64Encode(char* out, const void* data, int length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const uint8_t*>(data);
  int o = 0;
  for (int i = 0; i < length; i += 3) {
    const int left = length - i;
    // Bytes past the end count as zero bits: the single byte 0x4D gives the triple 0x4D0000, the
    // indexes 19 and 16, and so "TQ==".
    const uint32_t triple = (uint32_t{in[i]} << 16) | (left > 1 ? uint32_t{in[i + 1]} << 8 : 0) |
                            (left > 2 ? uint32_t{in[i + 2]} : 0);
    out[o++] = kAlphabet[(triple >> 18) & 0x3F];
    out[o++] = kAlphabet[(triple >> 12) & 0x3F];
    out[o++] = left > 1 ? kAlphabet[(triple >> 6) & 0x3F] : '=';
    out[o++] = left > 2 ? kAlphabet[triple & 0x3F] : '=';
  }
  out[o] = 0;
}

int ParseDottedIPv4(const char* text, uint8_t out[4]) {
  if (!text) return 1;
  // Gathered aside, so that a text that fails at its last number leaves out unchanged.
  uint8_t bytes[4];
  int part = 0;
  const char* p = text;
  for (;;) {
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      // Checked at each digit, so value cannot overflow however long the run is. Leading zeros
      // count toward the three digits: "010" is decimal 10, "0010" is refused.
      if (++digits > 3 || value > 255) return 1;
      ++p;
    }
    if (digits == 0) return 1;
    bytes[part++] = static_cast<uint8_t>(value);
    if (part == 4) break;
    if (*p != '.') return 1;
    ++p;
  }
  if (*p != 0) return 1;
  memcpy(out, bytes, sizeof bytes);
  return 0;
}

bool BuildHttpConnectRequest(std::string_view host, int port, std::string_view user,
                             std::string_view password, std::string& out) {
  // The host goes into the request line and a header: a line break in it
  // would add lines of its own.
  if (host.empty() || HasControlCharacter(host) || HasControlCharacter(user) ||
      HasControlCharacter(password)) {
    return false;
  }
  // An IPv6 address in brackets, then the port.
  const bool bracketed = host.find(':') != std::string_view::npos;
  // For "::1" and port 443 this becomes "[::1]:443". The host must come without brackets, or it
  // gets a second pair.
  std::string target;
  if (bracketed) target += '[';
  target += host;
  if (bracketed) target += ']';
  target += ':';
  target += std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
  if (!password.empty()) {
    const std::string credentials = std::string(user) + ":" + std::string(password);
    // One byte more than the text, for the terminator that Base64Encode writes: 10 bytes of
    // credentials need 4 * 4 + 1 = 17, and the resize leaves 16.
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    Base64Encode(encoded.data(), credentials.data(), static_cast<int>(credentials.size()));
    encoded.resize(encoded.size() - 1);
    request += "Proxy-Authorization: Basic " + encoded + "\r\n";
  }
  request += "Proxy-Connection: Keep-Alive\r\n\r\n";
  out = std::move(request);
  return true;
}

bool BuildSocks4Request(std::string_view host, int port, std::string_view user, std::string& out) {
  // ParseDottedIPv4 needs a terminated text, which a view does not promise.
  const std::string hostText(host);
  uint8_t address[4];
  const bool byName = ParseDottedIPv4(hostText.c_str(), address) != 0;
  // A NUL inside would end the field early and shift what follows.
  if (user.find('\0') != std::string_view::npos || host.find('\0') != std::string_view::npos ||
      (byName && host.empty())) {
    return false;
  }
  std::string request;
  request += static_cast<char>(kSocks4Version);
  request += static_cast<char>(kSocksConnect);
  PutPort(request, port);
  if (byName) {
    request.append({0, 0, 0, 1});
  } else {
    request.append(reinterpret_cast<const char*>(address), 4);
  }
  request += user;
  request += '\0';
  if (byName) {
    request += host;
    request += '\0';
  }
  out = std::move(request);
  return true;
}

bool BuildSocks5AuthRequest(std::string_view user, std::string_view password, std::string& out) {
  // Each length travels in a single byte, so 255 is the most it can state.
  if (user.size() > 255 || password.size() > 255) return false;
  std::string request;
  request += static_cast<char>(kUserPasswordVersion);
  request += static_cast<char>(user.size());
  request += user;
  request += static_cast<char>(password.size());
  request += password;
  out = std::move(request);
  return true;
}

bool BuildSocks5ConnectRequest(std::string_view host, int port, std::string& out) {
  const std::string hostText(host);
  uint8_t address[4];
  const bool byName = ParseDottedIPv4(hostText.c_str(), address) != 0;
  if (byName && (host.empty() || host.size() > 255)) return false;
  std::string request;
  request += static_cast<char>(kSocks5Version);
  request += static_cast<char>(kSocksConnect);
  // The reserved byte, which SOCKS5 keeps at zero.
  request += '\0';
  if (byName) {
    request += static_cast<char>(kAddressName);
    // A name is preceded by its length here, not ended by a NUL as in SOCKS4a.
    request += static_cast<char>(host.size());
    request += host;
  } else {
    request += static_cast<char>(kAddressIPv4);
    request.append(reinterpret_cast<const char*>(address), 4);
  }
  PutPort(request, port);
  out = std::move(request);
  return true;
}

bool HttpConnectAccepted(std::string_view reply) {
  // Only the status line counts: a "200" further on (in a refusal's body,
  // say) does not.
  if (reply.size() < 13) return false;
  const std::string_view head = reply.substr(0, 12);
  if (head != "HTTP/1.0 200" && head != "HTTP/1.1 200") return false;
  // The character after the code must end it: "HTTP/1.1 2000" has a '0' here and is refused.
  return reply[12] == ' ' || reply[12] == '\r' || reply[12] == '\n';
}

// replyText changes only when some reply came and the handshake failed; after a success, a failed
// send or a close without a word it keeps the caller's text.
bool RunHttpConnectHandshake(IHandshakeIo& io, std::string_view host, int port, std::string_view user,
                             std::string_view password, std::string& replyText) {
  std::string request;
  if (!BuildHttpConnectRequest(host, port, user, password, request)) return false;
  if (!io.SendAll(request.data(), static_cast<int>(request.size()))) return false;
  // The head ends with an empty line; it is read a byte at a time so that
  // nothing after it leaves the socket.
  std::string reply;
  for (;;) {
    char c;
    if (!io.RecvExact(&c, 1)) {
      // A proxy that closes after its refusal still says why.
      if (!reply.empty()) replyText = reply;
      return false;
    }
    reply += c;
    const size_t n = reply.size();
    if (n >= 4 && reply.compare(n - 4, 4, "\r\n\r\n") == 0) break;
    // Tested after the check for the empty line, so a head that ends at exactly 8192 bytes still
    // counts.
    if (n >= static_cast<size_t>(kMaxHttpReplyHead)) {
      replyText = reply;
      return false;
    }
  }
  if (HttpConnectAccepted(reply)) return true;
  replyText = reply;
  return false;
}

bool RunSocks4Handshake(IHandshakeIo& io, std::string_view host, int port, std::string_view user) {
  std::string request;
  if (!BuildSocks4Request(host, port, user, request)) return false;
  if (!io.SendAll(request.data(), static_cast<int>(request.size()))) return false;
  // The reply is eight bytes long and starts with 0, not with the request's version 4. The port
  // and address in its last six bytes are read only to take them out of the socket.
  uint8_t reply[8];
  if (!io.RecvExact(reply, sizeof reply)) return false;
  return reply[0] == 0 && reply[1] == kSocks4Granted;
}

bool RunSocks5Handshake(IHandshakeIo& io, std::string_view host, int port, std::string_view user,
                        std::string_view password) {
  // Both requests that follow the greeting are built before it goes out.
  const bool withPassword = !password.empty();
  std::string auth;
  std::string connect;
  if ((withPassword && !BuildSocks5AuthRequest(user, password, auth)) ||
      !BuildSocks5ConnectRequest(host, port, connect)) {
    return false;
  }
  // The second byte counts the methods that follow. Even with a password at hand the proxy may
  // choose to ask for none.
  const uint8_t greetingWithPassword[] = {kSocks5Version, 2, kMethodUserPassword, kMethodNone};
  const uint8_t greeting[] = {kSocks5Version, 1, kMethodNone};
  const bool greeted = withPassword ? io.SendAll(greetingWithPassword, sizeof greetingWithPassword)
                                    : io.SendAll(greeting, sizeof greeting);
  if (!greeted) return false;
  uint8_t choice[2];
  if (!io.RecvExact(choice, sizeof choice) || choice[0] != kSocks5Version) return false;
  // Other answers end the handshake, among them 0xFF, by which a proxy says that no offered method
  // suits it.
  if (choice[1] != kMethodNone && choice[1] != kMethodUserPassword) return false;
  if (choice[1] == kMethodUserPassword && withPassword) {
    if (!io.SendAll(auth.data(), static_cast<int>(auth.size()))) return false;
    uint8_t status[2];
    if (!io.RecvExact(status, sizeof status) || status[1] != 0) return false;
  }
  if (!io.SendAll(connect.data(), static_cast<int>(connect.size()))) return false;
  // Version, reply code, reserved, address type; then the bound address and
  // port, whose length the type gives: all of it is read, and no more.
  uint8_t head[4];
  if (!io.RecvExact(head, sizeof head) || head[0] != kSocks5Version || head[1] != 0) return false;
  int rest;
  switch (head[3]) {
    case kAddressIPv4:
      rest = 4 + 2;
      break;
    case kAddressIPv6:
      rest = 16 + 2;
      break;
    case kAddressName: {
      uint8_t length;
      if (!io.RecvExact(&length, 1)) return false;
      // A name states its own length first: a length byte of 9 leaves 9 + 2 = 11 bytes to read.
      rest = length + 2;
      break;
    }
    default:
      return false;
  }
  // Room for the longest case, a name of 255 bytes and its port. The content is not used, but the
  // tunnel counts as open only once it has been read.
  uint8_t bound[255 + 2];
  return io.RecvExact(bound, rest);
}
