#pragma once
// The handshakes that run on a connected socket before any traffic of the
// connector: HTTP CONNECT (also toward the gateway program), SOCKS4 and
// SOCKS4a, SOCKS5 with the user/password method.
//
// Every reply is read exactly: a handshake never takes a byte past the end
// of the proxy's reply out of the socket, so what the server sends right
// after it stays there for the connector's de-framer, and a reply split
// across reads is read whole. What the handshake sends is built first, so
// that a request the protocol cannot carry is refused before anything goes
// out.

#include <cstdint>
#include <string>
#include <string_view>

// Standard base64 (RFC 4648 alphabet, padded with '=' to a multiple of four),
// NUL-terminated; out holds 4 * ((length + 2) / 3) + 1 bytes.
void Base64Encode(char* out, const void* data, int length);

// 0 when text is four decimal numbers of 0 to 255 joined by three dots (the
// numbers go to out[0..3]); 1 otherwise, out unchanged. Anything else goes
// to a proxy as a name, so a mistyped address is never cut into another one.
int ParseDottedIPv4(const char* text, uint8_t out[4]);

// How a handshake moves its bytes: both calls are bounded in time.
class IHandshakeIo {
 public:
  // False when not every byte went out.
  virtual bool SendAll(const void* data, int length) = 0;
  // Reads exactly `length` bytes; false when they did not all come.
  virtual bool RecvExact(void* buffer, int length) = 0;

 protected:
  ~IHandshakeIo() = default;
};

// Requests as they go out. Each is false (and out unchanged) when the
// protocol cannot carry it.
// "CONNECT host:port HTTP/1.0" with its Host line, Basic credentials when
// password is not empty, and Proxy-Connection; false for a host with
// control characters. An IPv6 address goes in brackets.
bool BuildHttpConnectRequest(std::string_view host, int port, std::string_view user,
                             std::string_view password, std::string& out);
// SOCKS4 CONNECT with the user id; a host that is not a dotted address goes
// after it as a SOCKS4a name.
bool BuildSocks4Request(std::string_view host, int port, std::string_view user, std::string& out);
// The RFC 1929 user/password request; false when either is longer than 255 bytes.
bool BuildSocks5AuthRequest(std::string_view user, std::string_view password, std::string& out);
// SOCKS5 CONNECT by address (type 1) or by name (type 3); false for a name
// longer than 255 bytes.
bool BuildSocks5ConnectRequest(std::string_view host, int port, std::string& out);
// True when the reply's status line says "HTTP/1.0 200" or "HTTP/1.1 200".
bool HttpConnectAccepted(std::string_view reply);

// The longest HTTP reply head a handshake reads.
constexpr int kMaxHttpReplyHead = 8192;

// The handshakes toward host:port. The HTTP one puts the proxy's reply
// (its head, at most kMaxHttpReplyHead bytes) into replyText when the proxy
// refused.
bool RunHttpConnectHandshake(IHandshakeIo& io, std::string_view host, int port, std::string_view user,
                             std::string_view password, std::string& replyText);
bool RunSocks4Handshake(IHandshakeIo& io, std::string_view host, int port, std::string_view user);
bool RunSocks5Handshake(IHandshakeIo& io, std::string_view host, int port, std::string_view user,
                        std::string_view password);
