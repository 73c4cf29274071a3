#pragma once
// Connections through a proxy for the SDK stand-ins: an HTTP proxy's CONNECT
// (Basic authorization when a user is given), SOCKS4 (the user as its user
// id) and SOCKS5 (the username/password method when a user is given, else
// no authentication). The handshake reads no byte past the proxy's answer,
// so the socket carries the tunnel's bytes from its first one.

#include <string>

namespace qx::framewire {

enum class ProxyKind { Http, Socks4, Socks5 };

struct ProxySettings {
  ProxyKind kind = ProxyKind::Http;
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

// A blocking TCP socket connected to host:port through the proxy, the whole
// handshake within timeoutMs; -1 with the reason in `error` (the proxy's
// refusal, an authentication failure, a time-out).
int ConnectThroughProxy(const ProxySettings& proxy, const char* host, int port, int timeoutMs,
                        std::string* error);

// Base64 of bytes (the Basic authorization of an HTTP proxy).
std::string Base64(const std::string& bytes);

}  // namespace qx::framewire
