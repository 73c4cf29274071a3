// The connection functions of the "Tradwire.dll" stand-in through its
// exports, against its loopback trade gateway: hellos, messages both ways,
// length queries, losses, destroying a connection under a waiting read,
// refusals and proxy settings, and trade requests answered through the
// Debian proxies (tinyproxy, microsocks, dante) with the credentials given.

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libs/common/loopback_socket.h"
#include "libs/interfaces/net_records.h"
#include "libs/interfaces/tradwire.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "standins/dlls/sdk/frame_wire.h"
#include "standins/dlls/trading/tradwire/proto_message.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/servers/httpserver/peer_process.h"

namespace {

// Tests the connection exports as a client would call them, through pointers looked up by name,
// against a gateway run in the test process. The library is loaded once and shared by the tests,
// while each test gets its own server and, through Open, a connection in handle_. TearDown
// destroys whatever handle_ still holds, so a test that destroys it early must null or replace it.
// Messages come in by a length query followed by a copy, as ReadOne does. The proxy tests reuse
// this fixture and put one whole request and answer through a proxy daemon.
struct Tw {
  HMODULE module = nullptr;
  PFN_twei_create_ei create = nullptr;
  PFN_twei_set_proxy setProxy = nullptr;
  PFN_twei_connect connect = nullptr;
  PFN_twei_write_mesg write = nullptr;
  PFN_twei_read_mesg read = nullptr;
  PFN_twei_destroy_ei destroy = nullptr;
  PFN_QX_GetConnInfo connInfo = nullptr;
  PFN_tw_get_last_error lastError = nullptr;
  void (*script)(const char*, int, int, const char*) = nullptr;
  void (*clearScripts)() = nullptr;
};

// F is deduced from the field passed in, so the cast always fits that field's pointer type. A name
// the module does not export leaves the field null.
template <class F>
void Bind(HMODULE module, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(module, name));
}

// Filled on the first call and kept for the process. The static's initialisation is thread-safe,
// and tests also call this from a reader thread.
const Tw& TheLibrary() {
  static Tw tw = [] {
    Tw t;
    t.module = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/Tradwire.dll").c_str());
    // A failed load returns with the entry points still null; SetUp's first assertion then stops
    // the test before one is called.
    if (!t.module) return t;
    Bind(t.module, "twei_create_ei", t.create);
    Bind(t.module, "twei_set_proxy", t.setProxy);
    Bind(t.module, "twei_connect", t.connect);
    Bind(t.module, "twei_write_mesg", t.write);
    Bind(t.module, "twei_read_mesg", t.read);
    Bind(t.module, "twei_destroy_ei", t.destroy);
    Bind(t.module, "QX_GetConnInfo", t.connInfo);
    Bind(t.module, "tw_get_last_error", t.lastError);
    Bind(t.module, "QxTradwireScript", t.script);
    Bind(t.module, "QxTradwireClearScripts", t.clearScripts);
    return t;
  }();
  return tw;
}

// Header 6 carries the key that the answer repeats, so a test can match the two. Equal keys give
// equal bytes, which lets a pushed message be compared whole.
std::string Message(int key) {
  qx::tradwire::ProtoMessage m;
  m.SetHeader(0, 100);
  m.SetHeader(6, key);
  m.PushBack(3, "name", "value");
  return m.Compose();
}

class TradwireConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLibrary().module, nullptr) << qx::LastLoadError();
    ASSERT_NE(TheLibrary().connInfo, nullptr);
    // Scripts live in the shared module, so one left over from an earlier test would fail a call
    // in this one.
    TheLibrary().clearScripts();
    ASSERT_TRUE(server_.Start());
  }
  // The handle goes before the server it is connected to. This also runs after a failed SetUp,
  // when handle_ is null and the library must not be called.
  void TearDown() override {
    if (handle_) TheLibrary().destroy(handle_);
    server_.Stop();
  }
  // Creates and connects a connection to the server; false on failure.
  bool Open() {
    // handle_ is kept even when the connect fails, so a test can read the error or connect again
    // on the same handle. The last text is null on purpose: the hello test expects it to arrive as
    // an empty one.
    handle_ = TheLibrary().create(7, "127.0.0.1", server_.port(), "a", "bb", "", nullptr);
    return handle_ && TheLibrary().connect(handle_, 10) >= 0;
  }
  // The next message within the time (empty when none came).
  std::string ReadOne(int timeoutMs) {
    int length = 0;
    // A null buffer asks only for the length of the next message and leaves the message in place
    // for the second read.
    const int r = TheLibrary().read(handle_, nullptr, &length, timeoutMs);
    if (r < 0 || length <= 0) return std::string();
    std::string message(static_cast<size_t>(length), '\0');
    // The message is already there, so a short wait is enough for the copy.
    return TheLibrary().read(handle_, message.data(), &length, 10) > 0 ? message : std::string();
  }

  qx::TradeServer server_;
  // Owned by the fixture; null when there is nothing to destroy.
  void* handle_ = nullptr;
};

TEST_F(TradwireConnectionTest, TheHelloCarriesTheKindAndTheFourTexts) {
  ASSERT_TRUE(Open());
  const auto hellos = server_.Hellos();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].kind, 7);
  EXPECT_EQ(hellos[0].params[0], "a");
  EXPECT_EQ(hellos[0].params[1], "bb");
  EXPECT_EQ(hellos[0].params[2], "");
  EXPECT_EQ(hellos[0].params[3], "");
  auto session = server_.frames().WaitSession(0, 5000);
  ASSERT_NE(session, nullptr);
  char info[128];
  // Goes in as the size of the buffer, so it must be set before the call.
  int length = sizeof info;
  ASSERT_GT(TheLibrary().connInfo(handle_, TW_CONN_INFO_LOCAL_ADDRESS, info, &length), 0);
  // The client's local port must be the port the gateway sees as its peer, which shows that the
  // address is that of this very connection.
  EXPECT_EQ(std::string(info), "127.0.0.1:" + std::to_string(session->PeerPort()));
  // Four bytes cannot hold the address, so the call must fail rather than cut it short.
  int small = 4;
  EXPECT_LT(TheLibrary().connInfo(handle_, TW_CONN_INFO_LOCAL_ADDRESS, info, &small), 0);
  EXPECT_LT(TheLibrary().connInfo(handle_, 1, info, &length), 0);
}

TEST_F(TradwireConnectionTest, MessagesAreAnsweredAndReadInTwoSteps) {
  ASSERT_TRUE(Open());
  // Starts at -1 so that the 0 expected below proves that the call wrote it.
  int length = -1;
  EXPECT_EQ(TheLibrary().read(handle_, nullptr, &length, 10), 0);  // nothing yet
  EXPECT_EQ(length, 0);
  const std::string request = Message(41);
  ASSERT_EQ(TheLibrary().write(handle_, request.data(), static_cast<int>(request.size()), 10000),
            static_cast<int>(request.size()));
  ASSERT_GE(TheLibrary().read(handle_, nullptr, &length, 10000), 0);
  ASSERT_GT(length, 0);
  // A buffer too small takes nothing.
  std::string reply(static_cast<size_t>(length), '\0');
  // One byte short. The full-sized read after it must still return the whole message, so the
  // failed read may not consume it.
  int tooSmall = length - 1;
  EXPECT_LT(TheLibrary().read(handle_, reply.data(), &tooSmall, 10), 0);
  int size = length;
  ASSERT_EQ(TheLibrary().read(handle_, reply.data(), &size, 10), length);
  qx::tradwire::ProtoMessage answer;
  ASSERT_TRUE(answer.Parse(reply.data(), reply.size(), nullptr));
  int value = 0;
  EXPECT_TRUE(answer.GetHeader(6, &value));
  EXPECT_EQ(value, 41);
  EXPECT_TRUE(answer.GetHeader(qx::TradeServer::kAnswerHeader, &value));

  // A push comes without a request. The negative key also checks that a header keeps its sign on
  // the way: -5 travels as 0xFFFFFFFB and must come back the same.
  auto session = server_.frames().WaitSession(0, 5000);
  ASSERT_TRUE(qx::TradeServer::Push(*session, Message(-5)));
  const std::string pushed = ReadOne(10000);
  EXPECT_EQ(pushed, Message(-5));
}

TEST_F(TradwireConnectionTest, LossesAndBrokenFramingFailTheRead) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    ASSERT_TRUE(Open());
    // The server lives through all three passes and each pass opens one more connection, so the
    // pass number is also the session's index.
    auto session = server_.frames().WaitSession(static_cast<size_t>(variant), 5000);
    ASSERT_NE(session, nullptr);
    if (variant == 0) session->Close();
    if (variant == 1) session->SendHalfAndClose(0, Message(1));
    // The explicit length is needed because the bytes contain zeros; without it the string would
    // end after the first four.
    if (variant == 2) session->SendBytes(std::string("\xff\xff\xff\x7f\x00\x00\x00\x00", 8));
    int length = 0;
    int r = 0;
    // A read may report that nothing has come before the loss is noticed, so it is repeated until
    // it fails. The bound keeps a loss that is never reported from looping forever.
    for (int i = 0; i < 1000 && r >= 0; ++i) r = TheLibrary().read(handle_, nullptr, &length, 10000);
    EXPECT_LT(r, 0);
    EXPECT_STRNE(TheLibrary().lastError(), "");
    // Open overwrites handle_ on the next pass, so this connection has to be destroyed here.
    TheLibrary().destroy(handle_);
    handle_ = nullptr;
  }
}

TEST_F(TradwireConnectionTest, DestroyEndsAReadThatWaits) {
  ASSERT_TRUE(Open());
  // The reader gets its own copy, since handle_ is set to null while that thread may still be
  // running.
  void* handle = handle_;
  auto reader = std::async(std::launch::async, [handle] {
    int length = 0;
    int r = 0;
    // Each read waits up to a minute; only the destroy ends it.
    while (r >= 0) r = TheLibrary().read(handle, nullptr, &length, 60000);
    return r;
  });
  // The reader may be inside its read or not yet have begun it; both orders must end in a negative
  // result.
  TheLibrary().destroy(handle_);
  handle_ = nullptr;
  // Ten seconds is well below the minute a read may wait, so being ready in time shows that the
  // destroy ended it and not the timeout.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(reader.get(), 0);
  int length = 0;
  EXPECT_LT(TheLibrary().read(handle, nullptr, &length, 10), 0);  // a destroyed handle fails
  EXPECT_LT(TheLibrary().write(handle, "x", 1, 10), 0);
}

TEST_F(TradwireConnectionTest, RefusalsProxiesAndBadArgumentsFail) {
  EXPECT_EQ(TheLibrary().create(1, "", 80, "", "", "", ""), nullptr);
  EXPECT_EQ(TheLibrary().create(1, "127.0.0.1", 0, "", "", "", ""), nullptr);

  // The gateway's own wording must reach the client's last error.
  server_.SetRefusal("closed for the day");
  ASSERT_FALSE(Open());
  EXPECT_NE(std::string(TheLibrary().lastError()).find("closed for the day"), std::string::npos);
  TheLibrary().destroy(handle_);
  // Cleared so that the failure expected further down can come only from the proxy.
  server_.SetRefusal("");

  handle_ = TheLibrary().create(1, "127.0.0.1", server_.port(), "", "", "", "");
  ASSERT_NE(handle_, nullptr);
  EXPECT_LT(TheLibrary().setProxy(handle_, 9, "127.0.0.1", 1080, "u", "p", 0), 0);
  EXPECT_LT(TheLibrary().setProxy(handle_, 2, "", 1080, "u", "p", 0), 0);
  // Well-formed settings are accepted here, and an unusable proxy shows only at the connect. The
  // test relies on no proxy answering at that port.
  EXPECT_EQ(TheLibrary().setProxy(handle_, 2, "127.0.0.1", 1080, "u", "p", 0), 0);
  EXPECT_LT(TheLibrary().connect(handle_, 10), 0);
  EXPECT_NE(std::string(TheLibrary().lastError()).find("proxy"), std::string::npos);
  EXPECT_LT(TheLibrary().setProxy(nullptr, 2, "127.0.0.1", 1080, "u", "p", 0), 0);
}

TEST_F(TradwireConnectionTest, AWriteWithoutWaitingTakesAWholeMessageOrNothing) {
  // A gateway that accepts and then reads only when told.
  uint16_t port = 0;
  // Port 0 lets the system choose a free one, which is returned in port.
  const int listenFd = qx::ListenLoopback(0, 4, &port);
  ASSERT_GE(listenFd, 0);
  // Holds the gateway back until the writer has seen the socket fill up.
  std::promise<void> startReading;
  auto gateway = std::async(std::launch::async, [&, go = startReading.get_future()]() mutable {
    const int fd = accept(listenFd, nullptr, nullptr);
    qx::framewire::FrameReader reader;
    int32_t tag = 0;
    std::string payload;
    char chunk[65536];
    // Gets one frame into tag and payload, receiving more bytes as needed. False means broken
    // framing, a closed connection or a receive error.
    auto next = [&]() {
      for (;;) {
        const auto r = reader.Next(tag, payload);
        if (r != qx::framewire::FrameReader::NEED_MORE) return r == qx::framewire::FrameReader::FRAME;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        reader.Append(chunk, static_cast<size_t>(n));
      }
    };
    std::vector<std::string> messages;
    // The hello is answered before the wait, because the client must be connected before it can
    // fill the socket.
    if (next() && tag == qx::tradwire::kTwHelloTag) {
      const std::string accept = qx::framewire::Frame(qx::tradwire::kTwAcceptTag, std::string());
      qx::framewire::SendAll(fd, accept.data(), accept.size());
      go.wait();
      while (next()) messages.push_back(payload);
    }
    close(fd);
    return messages;
  });
  handle_ = TheLibrary().create(1, "127.0.0.1", port, "", "", "", "");
  ASSERT_GE(TheLibrary().connect(handle_, 10), 0);
  // Messages the socket cannot take at once: the first that it takes in part
  // is taken whole, the next is not taken at all.
  std::vector<std::string> taken;
  int result = 1;
  // Each message is 1 MiB of one letter, and neighbours differ, so bytes lost or mixed between
  // messages would show in the comparison. The loop ends at the first write that takes nothing.
  for (int i = 0; i < 1000 && result > 0; ++i) {
    const std::string message(1 << 20, static_cast<char>('a' + i % 26));
    result = TheLibrary().write(handle_, message.data(), static_cast<int>(message.size()), 0);
    if (result > 0) taken.push_back(message);
  }
  ASSERT_EQ(result, 0);
  ASSERT_FALSE(taken.empty());
  // Must come before the waiting write, which could not finish while the gateway reads nothing.
  startReading.set_value();
  // A write that may wait first writes the rest of the message taken in part.
  const std::string last = "last";
  ASSERT_GT(TheLibrary().write(handle_, last.data(), static_cast<int>(last.size()), 10000), 0);
  taken.push_back(last);
  // Closing the connection ends the gateway's read loop; without it the get below would wait
  // forever.
  TheLibrary().destroy(handle_);
  handle_ = nullptr;
  EXPECT_EQ(gateway.get(), taken);
  close(listenFd);
}

TEST_F(TradwireConnectionTest, ScriptedCallsFailOnce) {
  TheLibrary().script("twei_connect", 0, -3, "scripted");
  EXPECT_FALSE(Open());
  EXPECT_STREQ(TheLibrary().lastError(), "scripted");
  // The same handle connects now, so the script was used up by one call and did not spoil the
  // connection.
  EXPECT_GE(TheLibrary().connect(handle_, 10), 0);
  // Here the read itself returns 0 and only the length is negative, which is why ReadOne checks
  // both.
  TheLibrary().script("twei_read_mesg.length", 0, -9, "");
  int length = 0;
  EXPECT_EQ(TheLibrary().read(handle_, nullptr, &length, 10), 0);
  EXPECT_EQ(length, -9);
}

// ---- through proxies ----

class TradwireProxyTest : public TradwireConnectionTest {
 protected:
  // Connects through the proxy and has one request answered: empty when it
  // was, else what failed.
  std::string ExchangeThrough(int kind, uint16_t port, const std::string& user, const std::string& password) {
    // Lets one test call this several times, each on a new connection.
    if (handle_) TheLibrary().destroy(handle_);
    handle_ = TheLibrary().create(1, "127.0.0.1", server_.port(), "branch", "", "", "");
    if (!handle_) return "no handle";
    if (TheLibrary().setProxy(handle_, kind, "127.0.0.1", port, user.c_str(), password.c_str(), 0) < 0 ||
        TheLibrary().connect(handle_, 10) < 0) {
      return TheLibrary().lastError();
    }
    const std::string request = Message(77);
    if (TheLibrary().write(handle_, request.data(), static_cast<int>(request.size()), 10000) <= 0) {
      return "write failed";
    }
    qx::tradwire::ProtoMessage answer;
    int key = 0;
    int answered = 0;
    const std::string reply = ReadOne(10000);
    // An empty reply, as ReadOne gives on a timeout, fails to parse and so ends as "no answer".
    if (!answer.Parse(reply.data(), reply.size(), nullptr) || !answer.GetHeader(6, &key) || key != 77 ||
        !answer.GetHeader(qx::TradeServer::kAnswerHeader, &answered)) {
      return "no answer";
    }
    return std::string();
  }
  // A fixture member, so the folder outlives the proxy daemons that the test bodies declare as
  // locals.
  qx::test::TempFolder folder_;
};

TEST_F(TradwireProxyTest, HttpConnectThroughTinyproxyWithBasicAuthorization) {
  qx::ProxyDaemon proxy;
  ASSERT_TRUE(proxy.StartTinyproxy(folder_.Path(), "qxuser", "qxpass"));
  EXPECT_EQ(ExchangeThrough(PROXY_KIND_HTTP, proxy.Port(), "qxuser", "qxpass"), "");
  // The proxy's record: the tunnel it was asked for.
  EXPECT_TRUE(proxy.WaitForRecord("CONNECT 127.0.0.1:" + std::to_string(server_.port()), 10000))
      << proxy.Output();
  const std::string refused = ExchangeThrough(PROXY_KIND_HTTP, proxy.Port(), "qxuser", "wrong");
  EXPECT_NE(refused.find("401 Unauthorized"), std::string::npos) << refused;
  EXPECT_NE(ExchangeThrough(PROXY_KIND_HTTP, proxy.Port(), "", ""), "");
  EXPECT_EQ(server_.Hellos().size(), 1u);  // the refused connects never reached the gateway
}

TEST_F(TradwireProxyTest, Socks5ThroughMicrosocksWithCredentials) {
  qx::ProxyDaemon proxy;
  ASSERT_TRUE(proxy.StartMicrosocks("qxuser", "qxpass"));
  EXPECT_EQ(ExchangeThrough(PROXY_KIND_SOCKS5, proxy.Port(), "qxuser", "qxpass"), "");
  EXPECT_NE(ExchangeThrough(PROXY_KIND_SOCKS5, proxy.Port(), "qxuser", "wrong"), "");
  // Without credentials it offers no method.
  EXPECT_NE(ExchangeThrough(PROXY_KIND_SOCKS5, proxy.Port(), "", ""), "");
  EXPECT_EQ(server_.Hellos().size(), 1u);
}

TEST_F(TradwireProxyTest, Socks5WithTheUsernameMethodAndSocks4ThroughDante) {
  if (geteuid() != 0) GTEST_SKIP() << "dante's username method needs a system user made as root";
  {
    qx::ProxyDaemon proxy;
    ASSERT_TRUE(proxy.StartDante(folder_.Path(), "qxproxy", "qx-secret"));
    EXPECT_EQ(ExchangeThrough(PROXY_KIND_SOCKS5, proxy.Port(), "qxproxy", "qx-secret"), "");
    EXPECT_NE(ExchangeThrough(PROXY_KIND_SOCKS5, proxy.Port(), "qxproxy", "wrong"), "");
    // Ends the session before the proxy is stopped and its output searched.
    TheLibrary().destroy(handle_);
    handle_ = nullptr;
    // The proxy's record names the user of the session it passed.
    proxy.Stop();
    EXPECT_NE(proxy.Output().find("username%qxproxy@"), std::string::npos) << proxy.Output();
  }
  qx::ProxyDaemon open;
  ASSERT_TRUE(open.StartDante(folder_.Path(), "", ""));
  // SOCKS4 has a field for a user but none for a password, hence the empty one.
  EXPECT_EQ(ExchangeThrough(PROXY_KIND_SOCKS4, open.Port(), "qxuser", ""), "");
  // One hello from each of the two exchanges that succeeded; the wrong password got no further
  // than the proxy.
  EXPECT_EQ(server_.Hellos().size(), 2u);
}

}  // namespace
