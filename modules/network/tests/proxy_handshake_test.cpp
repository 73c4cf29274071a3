// The proxy handshakes: their bytes exactly, replies split across reads and
// followed at once by the server's bytes, hostile and short replies, a proxy
// that never answers, and which path a connect takes. Scripted connectors
// replay replies read by read; a scripted loopback proxy carries real quote
// traffic to the quote-server stand-in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "libs/platform/module.h"
#include "libs/platform/tests/manual_clock.h"
#include "modules/network/proxy_handshake.h"
#include "modules/network/tests/proxy_peers.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using Step = ScriptedProxy::Step;

// Takes the left side by value, so the operands stay as they were and calls chain: `Bytes{1, 2} +
// Bytes{3}` gives 1, 2, 3. The tables below use it to glue a reply and the server's first bytes
// into one segment.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Looks up the effective user's entry in the password database. Without an entry it returns an
// empty string, which the test using it refuses to go on with.
std::string OsUserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

// The record starts zeroed, so the gateway fields are off and only the proxy flag is set. Port 0
// is enough for links that replay a script, as they open no socket; the loopback tests pass the
// port of a listening peer.
ProxyInfo Proxy(int kind, const char* user, const char* password, uint16_t port = 0) {
  ProxyInfo proxy{};
  snprintf(proxy.szUserName, sizeof proxy.szUserName, "%s", user);
  snprintf(proxy.szPassword, sizeof proxy.szPassword, "%s", password);
  snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "127.0.0.1");
  proxy.nProxyPort = port;
  proxy.nProxyKind = kind;
  proxy.bUseProxy = 1;
  return proxy;
}

TEST(DottedAddress, OnlyFourNumbersUpTo255AreAnAddress) {
  const struct {
    const char* text;
    int result;
    // Compared only where `result` is 0; rows with result 1 leave it empty.
    uint8_t bytes[4];
  } cases[] = {
      {"10.1.2.3", 0, {10, 1, 2, 3}},
      {"255.255.255.255", 0, {255, 255, 255, 255}},
      {"0.0.0.0", 0, {0, 0, 0, 0}},
      {"1.2.3", 1, {}},
      {"1.2.3.4.5", 1, {}},
      {"999.1.1.1", 1, {}},  // a typo is not cut into another address
      {"256.1.1.1", 1, {}},
      {"99999999999.1.1.1", 1, {}},
      {"1..2.3", 1, {}},
      {"...", 1, {}},
      {"", 1, {}},
      {"1.2.3.4 ", 1, {}},
      {"a.b.c.d", 1, {}},
      {"quotes.example.com", 1, {}},
  };
  // A refused text must leave the caller's four bytes alone. The output is filled with the same
  // 0xAA before each call, so a parser that stored "1.2.3" number by number before failing would
  // be caught.
  static const uint8_t kUntouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  for (const auto& c : cases) {
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(ParseDottedIPv4(c.text, out), c.result) << c.text;
    const uint8_t* expected = c.result == 0 ? c.bytes : kUntouched;
    EXPECT_EQ(Bytes(out, out + 4), Bytes(expected, expected + 4)) << c.text;
  }
}

TEST(Base64, EncodesPaddedWithTheStandardAlphabet) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"u:p", "dTpw"},
               {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    // One byte longer than the encoded text and filled with 0x7f, so the comparison also proves
    // that the terminating null is written: for "f" the buffer has 5 bytes and must end as "Zg=="
    // and a null. Empty input must still write the null.
    std::string out(c.out.size() + 1, '\x7f');
    Base64Encode(out.data(), c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(out, c.out + '\0') << c.in;
  }
}

TEST(HandshakeRequests, RefuseWhatTheProtocolCannotCarry) {
  // Each refused request must leave `out` unchanged. The one check after the six refusals covers
  // them all, since any write on the way would replace "kept".
  std::string out = "kept";
  // SOCKS5 gives user name, password and host name a length of one byte, so 255 is the longest
  // that fits; 256 would wrap to 0.
  EXPECT_FALSE(BuildSocks5AuthRequest(std::string(256, 'u'), "p", out));
  EXPECT_FALSE(BuildSocks5AuthRequest("u", std::string(256, 'p'), out));
  EXPECT_FALSE(BuildSocks5ConnectRequest(std::string(256, 'h'), 80, out));
  EXPECT_FALSE(BuildSocks5ConnectRequest("", 80, out));
  // A line break in the host would end the request line and start a header of its own, so the host
  // is refused as a whole.
  EXPECT_FALSE(BuildHttpConnectRequest("evil\r\nX-Injected: 1", 80, "", "", out));
  // The explicit length 3 keeps the null inside the string. SOCKS4 ends its text fields with a
  // null, so a proxy would read this host as "a".
  EXPECT_FALSE(BuildSocks4Request(std::string("a\0b", 3), 80, "u", out));
  EXPECT_EQ(out, "kept");
  ASSERT_TRUE(BuildSocks5AuthRequest(std::string(255, 'u'), "", out));
  // Version, name length, 255 name bytes and the length of the empty password: 258 bytes. An empty
  // password is allowed here, unlike an empty host.
  EXPECT_EQ(out.size(), 1u + 1 + 255 + 1);
  ASSERT_TRUE(BuildSocks5ConnectRequest(std::string(255, 'h'), 80, out));
  // The host's length follows version, command, reserved byte and address type, hence index 4. The
  // cast matters because a plain char may be signed and would then read as -1.
  EXPECT_EQ(static_cast<uint8_t>(out[4]), 255);
  ASSERT_TRUE(BuildHttpConnectRequest("::1", 443, "", "", out));
  // `rfind` with position 0 matches only at the start, so this is a prefix test. An IPv6 address
  // is put in brackets, which keeps its colons apart from the one before the port.
  EXPECT_EQ(out.rfind("CONNECT [::1]:443 HTTP/1.0\r\nHost: [::1]:443\r\n", 0), 0u);
}

TEST(HandshakeRequests, HttpAcceptsOnlyAStatusLineOf200) {
  EXPECT_TRUE(HttpConnectAccepted("HTTP/1.0 200 Connection established\r\n\r\n"));
  EXPECT_TRUE(HttpConnectAccepted("HTTP/1.1 200\r\n\r\n"));
  // The status must end after three digits: "2000" starts with "200" and is still no success.
  EXPECT_FALSE(HttpConnectAccepted("HTTP/1.1 2000 odd\r\n\r\n"));
  // Only the first line counts; the 200 after the blank line belongs to the body.
  EXPECT_FALSE(HttpConnectAccepted("HTTP/1.1 407 Proxy Authentication Required\r\n\r\nHTTP/1.1 200"));
  EXPECT_FALSE(HttpConnectAccepted("XHTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_FALSE(HttpConnectAccepted("HTTP/2 200\r\n\r\n"));
}

// A connector whose socket is a script: each read returns at most what is
// left of the current reply segment; after the last one the peer is gone.
class ScriptedLink : public CConnector {
 public:
  explicit ScriptedLink(std::vector<Bytes> segments) : CConnector(nullptr), segments_(std::move(segments)) {}
  // Reports success without a socket, so `Open` can hand over site and proxy records and the test
  // can then run `ProxyHandshake` itself.
  int Connect(intptr_t) override { return 1; }
  bool IsConnected() override { return true; }
  // Takes every send whole and appends it, so `sent` shows the order of the bytes but not how they
  // were divided into sends.
  int SendRaw(const char* data, int length, int) override {
    sent.insert(sent.end(), data, data + length);
    return length;
  }
  int RecvRaw(char* buffer, int size, int) override {
    // Steps over used up and empty segments before reading, so a read with room for a byte never
    // returns 0. It returns -1 only when the whole script is spent.
    while (segment_ < segments_.size() && offset_ == segments_[segment_].size()) {
      ++segment_;
      offset_ = 0;
    }
    if (segment_ == segments_.size()) return -1;
    // A read stops at the end of its segment even when more was asked for. With segments {5} and
    // {0}, a request for two bytes gets one, and the caller has to read again.
    const size_t n = std::min(static_cast<size_t>(size), segments_[segment_].size() - offset_);
    memcpy(buffer, segments_[segment_].data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  // The bytes of the script that no read took.
  Bytes Unread() const {
    Bytes rest;
    for (size_t i = segment_; i < segments_.size(); ++i) {
      // Only the segment being read starts at `offset_`; the later ones are untouched and are
      // added from their beginning.
      rest.insert(rest.end(), segments_[i].begin() + static_cast<long>(i == segment_ ? offset_ : 0),
                  segments_[i].end());
    }
    return rest;
  }
  Bytes sent;

 private:
  std::vector<Bytes> segments_;
  size_t segment_ = 0;
  // Position within `segments_[segment_]`. It may equal that segment's size until the next read
  // moves on, in which case `Unread` adds nothing from that segment.
  size_t offset_ = 0;
};

class HandshakeTest : public NetworkTest {};

TEST_F(HandshakeTest, EachKindSendsItsBytesAndReadsItsReplyExactly) {
  const Bytes server = ToBytes("SRV");  // what the server says first, right after the reply
  const Bytes ok5 = {5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x40};
  const struct {
    const char* name;
    int kind;
    const char* user;
    const char* password;
    const char* host;
    int port;
    // Each element is one segment of `ScriptedLink`, so the places where they are split decide
    // where the reads come up short.
    std::vector<Bytes> replies;
    Bytes sent;
    bool ok;
    // What must be left in the script after a success. A handshake that reads in large blocks
    // would swallow part of "SRV", and the quote protocol would then miss its first bytes.
    Bytes unread;
  } cases[] = {
      {"http without password sends no credentials",
       PROXY_KIND_HTTP,
       "u",
       "",
       "quotes.example",
       443,
       {ToBytes("HTTP/1.1 2"), ToBytes("00 Connection established\r\n"), ToBytes("\r\n") + server},
       ToBytes("CONNECT quotes.example:443 HTTP/1.0\r\nHost: quotes.example:443\r\n"
               "Proxy-Connection: Keep-Alive\r\n\r\n"),
       true,
       server},
      {"http with password",
       PROXY_KIND_HTTP,
       "u",
       "p",
       "10.1.2.3",
       80,
       {ToBytes("HTTP/1.0 200 OK\r\nVia: x\r\n\r\n") + server},
       ToBytes("CONNECT 10.1.2.3:80 HTTP/1.0\r\nHost: 10.1.2.3:80\r\nProxy-Authorization: Basic dTpw\r\n"
               "Proxy-Connection: Keep-Alive\r\n\r\n"),
       true,
       server},
      {"http 407 whose body holds a 200",
       PROXY_KIND_HTTP,
       "u",
       "",
       "h",
       1,
       {ToBytes("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 12\r\n\r\nHTTP/1.1 200")},
       ToBytes("CONNECT h:1 HTTP/1.0\r\nHost: h:1\r\nProxy-Connection: Keep-Alive\r\n\r\n"),
       false,
       {}},
      {"http garbage",
       PROXY_KIND_HTTP,
       "u",
       "",
       "h",
       1,
       {Bytes{0, 0xFF, 'x', '\r', '\n', '\r', '\n'}},
       ToBytes("CONNECT h:1 HTTP/1.0\r\nHost: h:1\r\nProxy-Connection: Keep-Alive\r\n\r\n"),
       false,
       {}},
      {"http reply cut short",
       PROXY_KIND_HTTP,
       "u",
       "",
       "h",
       1,
       {ToBytes("HTTP/1.1 200 OK\r\n")},
       ToBytes("CONNECT h:1 HTTP/1.0\r\nHost: h:1\r\nProxy-Connection: Keep-Alive\r\n\r\n"),
       false,
       {}},
      {"socks4 by address",
       PROXY_KIND_SOCKS4,
       "u",
       "",
       "10.1.2.3",
       8000,
       {Bytes{0, 0x5A, 0}, Bytes{0, 0, 0, 0, 0} + server},
       Bytes{4, 1, 0x1F, 0x40, 10, 1, 2, 3, 'u', 0},
       true,
       server},
      {"socks4a by name, refused",
       PROXY_KIND_SOCKS4,
       "u",
       "",
       "qs",
       8000,
       {Bytes{0, 0x5B, 0, 0, 0, 0, 0, 0}},
       Bytes{4, 1, 0x1F, 0x40, 0, 0, 0, 1, 'u', 0, 'q', 's', 0},
       false,
       {}},
      {"socks4 reply cut short",
       PROXY_KIND_SOCKS4,
       "u",
       "",
       "10.1.2.3",
       8000,
       {Bytes{0, 0x5A, 0}},
       Bytes{4, 1, 0x1F, 0x40, 10, 1, 2, 3, 'u', 0},
       false,
       {}},
      {"socks5 without password",
       PROXY_KIND_SOCKS5,
       "u",
       "",
       "10.1.2.3",
       8000,
       {Bytes{5}, Bytes{0}, Bytes{5, 0, 0}, Bytes{1, 127, 0, 0, 1, 0x1F} + Bytes{0x40} + server},
       Bytes{5, 1, 0} + Bytes{5, 1, 0, 1, 10, 1, 2, 3, 0x1F, 0x40},
       true,
       server},
      {"socks5 with password and a bound name",
       PROXY_KIND_SOCKS5,
       "u",
       "p",
       "qs",
       8000,
       {Bytes{5, 2}, Bytes{1, 0}, Bytes{5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0x1F, 0x40} + server},
       Bytes{5, 2, 2, 0} + Bytes{1, 1, 'u', 1, 'p'} + Bytes{5, 1, 0, 3, 2, 'q', 's', 0x1F, 0x40},
       true,
       server},
      {"socks5 bound to IPv6",
       PROXY_KIND_SOCKS5,
       "u",
       "",
       "10.1.2.3",
       8000,
       {Bytes{5, 0}, Bytes{5, 0, 0, 4} + Bytes(16, 1) + Bytes{0, 1} + server},
       Bytes{5, 1, 0} + Bytes{5, 1, 0, 1, 10, 1, 2, 3, 0x1F, 0x40},
       true,
       server},
      {"socks5 picks the password method unasked",
       PROXY_KIND_SOCKS5,
       "u",
       "",
       "10.1.2.3",
       8000,
       {Bytes{5, 2}, ok5},
       Bytes{5, 1, 0} + Bytes{5, 1, 0, 1, 10, 1, 2, 3, 0x1F, 0x40},
       true,
       {}},
      {"socks5 no acceptable method",
       PROXY_KIND_SOCKS5,
       "u",
       "p",
       "h",
       1,
       {Bytes{5, 0xFF}},
       Bytes{5, 2, 2, 0},
       false,
       {}},
      {"socks5 wrong password",
       PROXY_KIND_SOCKS5,
       "u",
       "p",
       "h",
       1,
       {Bytes{5, 2}, Bytes{1, 1}},
       Bytes{5, 2, 2, 0} + Bytes{1, 1, 'u', 1, 'p'},
       false,
       {}},
      {"socks5 connect refused",
       PROXY_KIND_SOCKS5,
       "u",
       "",
       "h",
       1,
       {Bytes{5, 0}, Bytes{5, 5, 0, 1}},
       Bytes{5, 1, 0} + Bytes{5, 1, 0, 3, 1, 'h', 0, 1},
       false,
       {}},
      {"socks5 unknown address type",
       PROXY_KIND_SOCKS5,
       "u",
       "",
       "h",
       1,
       {Bytes{5, 0}, Bytes{5, 0, 0, 9, 1, 2, 3, 4, 5, 6}},
       Bytes{5, 1, 0} + Bytes{5, 1, 0, 3, 1, 'h', 0, 1},
       false,
       {}},
      {"socks5 reply cut short",
       PROXY_KIND_SOCKS5,
       "u",
       "",
       "h",
       1,
       {Bytes{5, 0}, Bytes{5, 0, 0, 1, 127, 0}},
       Bytes{5, 1, 0} + Bytes{5, 1, 0, 3, 1, 'h', 0, 1},
       false,
       {}},
      {"socks5 answering another version",
       PROXY_KIND_SOCKS5,
       "u",
       "",
       "h",
       1,
       {Bytes{4, 0}},
       Bytes{5, 1, 0},
       false,
       {}},
      {"unknown kind", 7, "u", "", "h", 1, {}, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new link for each case, since the read position and the sent bytes last as long as the
    // link.
    std::unique_ptr<ScriptedLink, DestroyConnector> link(new ScriptedLink(c.replies));
    const ConnectInfo site = Site("s", c.host, static_cast<uint16_t>(c.port));
    const ProxyInfo proxy = Proxy(c.kind, c.user, c.password);
    // `ProxyHandshake` is given only host and port; the kind, user name and password reach the
    // link through the record passed here.
    ASSERT_EQ(link->Open(1, &site, &proxy, 0), 1);
    EXPECT_EQ(link->ProxyHandshake(c.host, c.port), c.ok);
    // Checked for failures too, which shows that a handshake stops where it was refused: after the
    // method reply {5, 0xFF} just the greeting {5, 2, 2, 0} may have gone out, with neither
    // password nor connect request.
    EXPECT_EQ(link->sent, c.sent);
    // Where reading stops after a failure is left open, because the connection is of no further
    // use.
    if (c.ok) {
      EXPECT_EQ(link->Unread(), c.unread);
    }
  }
}

TEST_F(HandshakeTest, HttpRefusalBecomesTheLastErrorText) {
  const std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\nServer: p\r\n\r\n";
  std::unique_ptr<ScriptedLink, DestroyConnector> link(
      new ScriptedLink({ToBytes(refusal + "<html>200</html>")}));
  const ConnectInfo site = Site("s", "h", 1);
  const ProxyInfo proxy = Proxy(PROXY_KIND_HTTP, "u", "p");
  ASSERT_EQ(link->Open(1, &site, &proxy, 0), 1);
  EXPECT_FALSE(link->ProxyHandshake("h", 1));
  std::string text;
  // The text is the reply's head up to and including the blank line. The body sent in the same
  // segment must not be in it.
  EXPECT_EQ(link->GetLastErrorText(text), refusal);
}

TEST_F(HandshakeTest, AnEmptyUserNameBecomesTheSystemUserName) {
  const std::string user = OsUserName();
  // Without a name to expect, an empty user field would pass the comparisons below.
  ASSERT_FALSE(user.empty());
  const ConnectInfo site = Site("s", "10.1.2.3", 80);
  {
    std::unique_ptr<ScriptedLink, DestroyConnector> link(
        new ScriptedLink({Bytes{0, 0x5A, 0, 0, 0, 0, 0, 0}}));
    const ProxyInfo proxy = Proxy(PROXY_KIND_SOCKS4, "", "");
    ASSERT_EQ(link->Open(1, &site, &proxy, 0), 1);
    EXPECT_TRUE(link->ProxyHandshake("10.1.2.3", 80));
    // Port 80 goes out high byte first as 0, 80, then come the address and the system user's name
    // with its closing null.
    EXPECT_EQ(link->sent, Bytes({4, 1, 0, 80, 10, 1, 2, 3}) + ToBytes(user) + Bytes{0});
  }
  {
    std::unique_ptr<ScriptedLink, DestroyConnector> link(
        new ScriptedLink({ToBytes("HTTP/1.0 200 OK\r\n\r\n")}));
    // The password is needed here: with an empty one HTTP sends no credentials, and the user name
    // would not show in the request.
    const ProxyInfo proxy = Proxy(PROXY_KIND_HTTP, "", "pw");
    ASSERT_EQ(link->Open(1, &site, &proxy, 0), 1);
    EXPECT_TRUE(link->ProxyHandshake("10.1.2.3", 80));
    const std::string credentials = user + ":pw";
    // Base64 turns each started group of three bytes into four characters, plus one for the null:
    // credentials of 7 bytes need 4 * ((7 + 2) / 3) + 1 = 13.
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    Base64Encode(encoded.data(), credentials.data(), static_cast<int>(credentials.size()));
    const std::string sent(link->sent.begin(), link->sent.end());
    // Going through `c_str()` drops the trailing null from the buffer; kept, it would stand before
    // the line break and the search would find nothing.
    EXPECT_NE(sent.find("Proxy-Authorization: Basic " + std::string(encoded.c_str()) + "\r\n"),
              std::string::npos);
  }
}

// ---- over real sockets, through a scripted proxy, to the quote server ----

class ScriptedProxyTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    // A fatal failure in `SetUp` keeps the test body from running, so the tests can rely on the
    // server's port.
    ASSERT_TRUE(server_.Start());
  }
  qx::QuoteServer server_;
};

// The proxy's reply comes split, its last piece together with a notice
// packet the server sends first; the notice is not lost, and requests then
// go through the proxy to the quote server.
TEST_F(ScriptedProxyTest, EveryKindCarriesQuoteTrafficAndKeepsTheServersFirstBytes) {
  // A framed notice packet with a body of eight bytes of value 7. The server's side sends it
  // unasked, glued to the last piece of the proxy's reply.
  const Bytes notice = qx::quotewire::Frame(qx::quotewire::MakePacket(QUOTE_PACKET_NOTICE, 0, Bytes(8, 7)));
  const uint16_t port = server_.port();
  // High byte first, as both SOCKS versions carry ports: 8000 would be 0x1F, 0x40.
  const Bytes portBytes = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
  const std::string target = "127.0.0.1:" + std::to_string(port);
  const struct {
    const char* name;
    int kind;
    const char* user;
    const char* password;
    const char* host;
    // The number opening each SOCKS step is the length of the request expected there. For socks4
    // it is 2 + 2 + 4 + 2 = 10; socks4a adds "localhost" and its null, making 20; socks5 with a
    // password takes 4, 5 and 10.
    std::vector<Step> script;
    Bytes sent;
  } cases[] = {
      {"http",
       PROXY_KIND_HTTP,
       "u",
       "p",
       "127.0.0.1",
       {{ScriptedProxy::kReadHead,
         {ToBytes("HTTP/1.1 200 Conn"), ToBytes("ection established\r\n\r\n") + notice}}},
       ToBytes("CONNECT " + target + " HTTP/1.0\r\nHost: " + target +
               "\r\nProxy-Authorization: Basic dTpw\r\nProxy-Connection: Keep-Alive\r\n\r\n")},
      {"socks4",
       PROXY_KIND_SOCKS4,
       "u",
       "",
       "127.0.0.1",
       {{10, {Bytes{0, 0x5A, 0, 0}, Bytes{0, 0, 0, 0} + notice}}},
       Bytes{4, 1} + portBytes + Bytes{127, 0, 0, 1, 'u', 0}},
      {"socks4a",
       PROXY_KIND_SOCKS4,
       "u",
       "",
       "localhost",
       {{20, {Bytes{0, 0x5A, 0, 0, 0, 0, 0, 0} + notice}}},
       Bytes{4, 1} + portBytes + Bytes{0, 0, 0, 1, 'u', 0} + ToBytes("localhost") + Bytes{0}},
      {"socks5 with password",
       PROXY_KIND_SOCKS5,
       "u",
       "p",
       "127.0.0.1",
       {{4, {Bytes{5, 2}}},
        {5, {Bytes{1, 0}}},
        {10, {Bytes{5, 0, 0, 1, 127}, Bytes{0, 0, 1, 0, 1} + notice}}},
       Bytes{5, 2, 2, 0} + Bytes{1, 1, 'u', 1, 'p'} + Bytes{5, 1, 0, 1, 127, 0, 0, 1} + portBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The notice record outlives a case. Left uncleared, the wait below would be met at once by
    // the notice of the case before.
    Notices().Clear();
    ScriptedProxy proxyServer;
    // The second argument is the quote server's port, where the proxy passes traffic on once its
    // script is done.
    ASSERT_TRUE(proxyServer.Start(c.script, port));
    const ConnectInfo site = Site("s", c.host, port);
    const ProxyInfo proxy = Proxy(c.kind, c.user, c.password, proxyServer.port());
    QuotePtr connector(new CQuoteConnector(&OnNotice));
    ASSERT_EQ(connector->Open(1, &site, &proxy, 0), 1);
    // The notice came in the same piece as the end of the proxy's reply, so its arrival proves
    // that the handshake left those bytes for the quote protocol.
    ASSERT_TRUE(Notices().WaitCount(1, 5000));
    EXPECT_EQ(Notices().Notices()[0].nEventCode, CONNECT_EVENT_NOTICE);
    const Bytes request = Request(1001, 77, 40);
    // The answer must equal the request. A missing answer is an empty optional and fails the
    // comparison as well.
    EXPECT_EQ(Call(*connector, request, 5000), std::optional<Bytes>(request));
    ASSERT_EQ(proxyServer.Received().size(), 1u);
    // Only handshake bytes are expected here: the quote request made above went through the same
    // connection but is not part of `c.sent`.
    EXPECT_EQ(proxyServer.Received()[0], c.sent);
  }
}

// A proxy that takes the request and never answers: the connect ends when
// one exchange's 10 s have passed on the tick source, not at the connect
// time-out.
TEST_F(ScriptedProxyTest, AProxyThatNeverAnswersIsBoundedByTheExchangeTime) {
  for (int kind : {PROXY_KIND_HTTP, PROXY_KIND_SOCKS4, PROXY_KIND_SOCKS5}) {
    SCOPED_TRACE(kind);
    qxtest::ManualClock clock;
    ScriptedProxy silent;
    // One step that waits for a single byte and has nothing to send, so the connection stays open
    // and silent.
    ASSERT_TRUE(silent.Start({{1, {}}}));
    const ConnectInfo site = Site("s", "127.0.0.1", server_.port());
    const ProxyInfo proxy = Proxy(kind, "u", "", silent.port());
    QuotePtr connector(new CQuoteConnector(&OnNotice));
    // `Open` blocks, so it runs on its own thread while this one moves the clock. The future is
    // declared after all that the lambda refers to; its destructor waits for the thread, so even a
    // failed assertion cannot leave `Open` with dead objects.
    auto connect = std::async(std::launch::async, [&] { return connector->Open(1, &site, &proxy, 0); });
    // The clock may move only after the request has arrived. Moved earlier, the time would pass
    // before the exchange began and the limit would not be reached below.
    ASSERT_TRUE(silent.WaitReceived(1, 1, 5000));
    // One millisecond short of the limit. The 300 ms waited next are real time and give a connect
    // that ends too early the chance to show it.
    clock.Advance(kSocketIoWaitMs - 1);
    EXPECT_NE(connect.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
    clock.Advance(1);
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(connect.get(), 0);
    EXPECT_FALSE(connector->IsConnected());
  }
}

// A slow SOCKS5 proxy: each of its three exchanges takes most of its own
// 10 s, far more than the connect time-out all together, and the handshake
// still succeeds; closing the connector ends a waiting handshake at once.
TEST_F(ScriptedProxyTest, EachExchangeHasItsOwnTimeAndACloseEndsTheWait) {
  // A plain listener rather than `ScriptedProxy`, because the test has to move the clock between
  // reading a request and answering it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in `address` is still 0, so the system picks a free one, and `getsockname` then tells
  // which.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const uint16_t proxyPort = ntohs(address.sin_port);
  // Loops because `recv` may return fewer bytes than asked for. The bytes are dropped, as only
  // their number matters here; false means that the peer closed or the read failed.
  auto readExactly = [](int fd, size_t n) {
    Bytes got(n);
    for (size_t done = 0; done < n;) {
      const ssize_t r = recv(fd, got.data() + done, n - done, 0);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  };
  const ConnectInfo site = Site("s", "127.0.0.1", server_.port());
  {
    qxtest::ManualClock clock;
    const ProxyInfo proxy = Proxy(PROXY_KIND_SOCKS5, "u", "p", proxyPort);
    QuotePtr connector(new CQuoteConnector(&OnNotice));
    auto connect = std::async(std::launch::async, [&] { return connector->Open(1, &site, &proxy, 0); });
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const struct {
      size_t read;
      Bytes reply;
    } exchanges[] = {{4, {5, 2}}, {5, {1, 0}}, {10, {5, 0, 0, 1, 127, 0, 0, 1, 0, 1}}};
    // Each round uses 9 of the 10 s, 27 s in all. One limit shared by the whole handshake would
    // run out in the second round, at 18 s.
    for (const auto& e : exchanges) {
      // Reading the whole request first makes sure that the connector has come to this exchange
      // before the clock moves.
      ASSERT_TRUE(readExactly(peer, e.read));
      clock.Advance(kSocketIoWaitMs - 1000);
      // Still waiting: the time of an exchange is its own.
      EXPECT_NE(connect.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);
      ASSERT_EQ(send(peer, e.reply.data(), e.reply.size(), 0), static_cast<ssize_t>(e.reply.size()));
    }
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(connect.get(), 1);
    connector->CloseConn();
    close(peer);
  }
  {
    // No clock moves: only the close ends the wait for the proxy's choice.
    qxtest::ManualClock clock;
    const ProxyInfo proxy = Proxy(PROXY_KIND_SOCKS5, "u", "", proxyPort);
    QuotePtr connector(new CQuoteConnector(&OnNotice));
    auto connect = std::async(std::launch::async, [&] { return connector->Open(1, &site, &proxy, 0); });
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // Without a password the greeting offers one method and is three bytes long: 5, 1, 0. With one
    // it is four, as in the first part.
    ASSERT_TRUE(readExactly(peer, 3));
    EXPECT_NE(connect.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);
    // Called from this thread while `Open` still waits on the other one, which must then return 0.
    connector->CloseConn();
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(connect.get(), 0);
    close(peer);
  }
  close(listener);
}

// The gateway flag wins over the proxy flag; without either the site is
// connected directly.
TEST_F(ScriptedProxyTest, AConnectTakesTheGatewayThenTheProxyThenTheDirectPath) {
  TempFolder install("corvel-route");  // no gateway program in it
  // The setting is shared by the whole process, so it is put back to empty at the end of the test.
  qx::SetExecutablePath((install.path() / "qxhost").string());
  ScriptedProxy proxyServer;
  ASSERT_TRUE(proxyServer.Start({{10, {Bytes{0, 0x5A, 0, 0, 0, 0, 0, 0}}}}, server_.port()));
  const ConnectInfo site = Site("s", "127.0.0.1", server_.port());
  ProxyInfo proxy = Proxy(PROXY_KIND_SOCKS4, "u", "", proxyServer.port());
  snprintf(proxy.szGatewayHost, sizeof proxy.szGatewayHost, "127.0.0.1");
  // Nothing listens on this port and the folder holds no gateway program, so the gateway path is
  // bound to fail. That makes the choice of path visible in the result.
  proxy.nGatewayPort = qx::ClosedLoopbackPort();
  const struct {
    int useProxy, useGateway, connected;
    // Counted over all cases so far, as they share one proxy. The last row therefore still expects
    // 1: the direct connect must not add another.
    size_t proxyConnections;
  } cases[] = {{1, 1, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 1}, {0, 0, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.useProxy << c.useGateway);
    proxy.bUseProxy = c.useProxy;
    proxy.bUseGateway = c.useGateway;
    QuotePtr connector(new CQuoteConnector(&OnNotice));
    // Site and proxy can both be reached, so 0 in the first two rows also shows that a failed
    // gateway does not fall back to either of them.
    EXPECT_EQ(connector->Open(1, &site, &proxy, 0), c.connected);
    EXPECT_EQ(proxyServer.Received().size(), c.proxyConnections);
  }
  qx::SetExecutablePath("");
}

TEST_F(ScriptedProxyTest, TestProxyNeedsARecordThatUsesTheProxy) {
  QuotePtr tester(new CQuoteConnector(nullptr));
  // A missing record gives 0, just like a record whose proxy flag is off below.
  EXPECT_EQ(tester->TestProxy(nullptr), 0);
  // The port belongs to a running server, so with the flag off the result does not come from a
  // refused connection.
  ProxyInfo proxy = Proxy(PROXY_KIND_SOCKS5, "u", "", server_.port());
  proxy.bUseProxy = 0;
  EXPECT_EQ(tester->TestProxy(&proxy), 0);
  // A peer that is no proxy: its silence fails the handshake once the
  // exchange's time is up on the tick source.
  qxtest::ManualClock clock;
  ScriptedProxy silent;
  ASSERT_TRUE(silent.Start({{1, {}}}));
  proxy.nProxyPort = silent.port();
  proxy.bUseProxy = 1;
  // Runs on its own thread because the test blocks until its exchange ends, and only this thread
  // moves the clock.
  auto test = std::async(std::launch::async, [&] { return tester->TestProxy(&proxy); });
  ASSERT_TRUE(silent.WaitReceived(1, 1, 5000));
  // Moves the whole time of one exchange at once, after the proxy has received the first bytes.
  // The 10 s below are real time and only keep a hang from blocking the test.
  clock.Advance(kSocketIoWaitMs);
  ASSERT_EQ(test.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(test.get(), 0);
}

}  // namespace
}  // namespace nettest
