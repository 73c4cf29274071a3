// The proxy handshakes against a scripted proxy: the proxy's bytes come from
// the input, followed by bytes of the server behind it. A handshake must
// succeed only on replies that grant the connection, and take exactly those
// replies out of the stream, never a byte more. (A reply cut short takes the
// server's first bytes as its own; no client can tell them apart.)
//
// Input: a kind byte (0 HTTP CONNECT, 1 SOCKS4, 2 SOCKS5, modulo 3), then the
// host, user and password (each a length byte and the bytes), then what the
// proxy sends.

#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/network/proxy_handshake.h"

namespace {

// Bytes the server sends right after the proxy's reply.
const std::string kServerBytes = "\x5A\xA5server";

class ScriptedProxy final : public IHandshakeIo {
 public:
  explicit ScriptedProxy(std::string stream) : m_stream(std::move(stream)) {}

  bool SendAll(const void* data, int length) override {
    QX_FUZZ_CHECK(length > 0, "an empty send");
    m_sent.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return true;
  }
  bool RecvExact(void* buffer, int length) override {
    QX_FUZZ_CHECK(length > 0, "a read of " + std::to_string(length) + " bytes");
    if (static_cast<size_t>(length) > m_stream.size() - m_nRead) {
      m_nRead = m_stream.size();  // what came is gone, the rest never comes
      return false;
    }
    m_stream.copy(static_cast<char*>(buffer), static_cast<size_t>(length), m_nRead);
    m_nRead += static_cast<size_t>(length);
    return true;
  }

  const std::string m_stream;  // the proxy's bytes, then the server's
  std::string m_sent;          // everything the handshake sent
  size_t m_nRead = 0;          // bytes the handshake took out of the stream
};

// The length of the SOCKS5 replies at the start of `stream` when they grant
// the connection (the method choice, the password status when it was asked
// for, the connect reply with its bound address), else 0.
size_t GrantingSocks5Length(const std::string& stream, bool withPassword) {
  auto at = [&](size_t i) {
    return i < stream.size() ? static_cast<unsigned>(static_cast<uint8_t>(stream[i])) : 0x100u;
  };
  if (at(0) != 5 || (at(1) != 0 && at(1) != 2)) return 0;
  size_t n = 2;
  if (at(1) == 2 && withPassword) {
    if (at(n + 1) != 0) return 0;
    n += 2;
  }
  if (at(n) != 5 || at(n + 1) != 0) return 0;
  const unsigned type = at(n + 3);
  n += 4;
  if (type == 1) return n + 4 + 2;
  if (type == 4) return n + 16 + 2;
  if (type == 3 && at(n) <= 255) return n + 1 + at(n) + 2;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const int kind = input.Byte() % 3;
  const std::string host = input.ShortText();
  const std::string user = input.ShortText();
  const std::string password = input.ShortText();
  ScriptedProxy proxy(input.Rest() + kServerBytes);
  const std::string& stream = proxy.m_stream;

  bool granted = false;
  size_t expected = 0;  // the replies' length when the handshake succeeds
  if (kind == 0) {
    std::string refusal;
    granted = RunHttpConnectHandshake(proxy, host, 443, user, password, refusal);
    const size_t end = stream.find("\r\n\r\n");
    if (granted) {
      QX_FUZZ_CHECK(end != std::string::npos, "granted without the end of the head");
      expected = end + 4;
      QX_FUZZ_CHECK(HttpConnectAccepted(stream.substr(0, expected)), "granted a refusal");
    } else {
      QX_FUZZ_CHECK(refusal.size() <= static_cast<size_t>(kMaxHttpReplyHead),
                    "a refusal longer than the head");
      QX_FUZZ_CHECK(stream.compare(0, refusal.size(), refusal) == 0, "a refusal not read from the proxy");
    }
  } else if (kind == 1) {
    granted = RunSocks4Handshake(proxy, host, 443, user);
    expected = 8;
    if (granted) QX_FUZZ_CHECK(stream[0] == 0 && stream[1] == 0x5A, "granted a refusal");
  } else {
    granted = RunSocks5Handshake(proxy, host, 443, user, password);
    expected = GrantingSocks5Length(stream, !password.empty());
    if (granted) QX_FUZZ_CHECK(expected != 0, "granted a refusal");
  }
  if (granted) {
    QX_FUZZ_CHECK(proxy.m_nRead == expected, "took " + std::to_string(proxy.m_nRead) +
                                                 " bytes of replies of " + std::to_string(expected));
  }
  return 0;
}
