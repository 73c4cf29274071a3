// The session-token check: the reply parser with its bounds, the request's
// layout and settings, the token wait, the quote variant through the
// manager against the quote-server stand-in, and the middleware and trade
// variants against theirs.

#include <poll.h>

#include <cstring>
#include <deque>
#include <future>

#include "libs/interfaces/login_helper.h"
#include "libs/platform/tests/manual_clock.h"
#include "libs/platform/window.h"
#include "modules/network/q9_connector.h"
#include "modules/network/session_check.h"
#include "modules/network/tests/manager_fixture.h"
#include "modules/network/tests/proxy_peers.h"
#include "modules/network/tests/sdk_test_support.h"
#include "modules/network/trade_connector.h"
#include "standins/dlls/sdk/q9_model.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/dlls/trading/tradwire/proto_message.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/host/host.h"
#include "standins/servers/quoteserver/quote_services.h"

namespace nettest {
namespace {

// Builds "[key]{", four raw length bytes in the machine's order, "}" and the value. The length is
// given apart from the value so that a case can lie about it. Block("errno", 1, "0") has 8 + 4 + 1
// + 1 = 14 bytes and no line feed.
std::string Block(const std::string& key, int32_t length, const std::string& value) {
  std::string out = "[" + key + "]{";
  out.append(reinterpret_cast<const char*>(&length), 4);
  return out + "}" + value;
}

TEST(TokenReplyTest, AcceptsOnlyAFirstErrnoOfExactlyZero) {
  struct Case {
    const char* what;
    std::string text;
    bool passes;
  };
  // The text counts as passed only if the first value stored for the key "errno" is exactly "0".
  // Thus "errno=1\nerrno=0\n" fails on its first value, and "hello\nerrno=0\n" fails because its
  // key is the whole "hello\nerrno". The case cut inside its length gives the size 10 explicitly,
  // 8 characters and 2 length bytes, because a zero byte would otherwise end the string.
  const std::vector<Case> cases = {
      {"errno=0 with a line feed", "errno=0\n", true},
      {"among other lines", "msg=ok\nerrno=0\nx=1\n", true},
      {"errno=00", "errno=00\n", false},
      {"a blank before the value", "errno= 0\n", false},
      {"no errno", "result=0\n", false},
      {"the first value counts", "errno=1\nerrno=0\n", false},
      {"a last line without line feed is not stored", "errno=0", false},
      {"errno==0 stores =0", "errno==0\n", false},
      {"a bare first line joins the next key", "hello\nerrno=0\n", false},
      {"a block alone", Block("errno", 1, "0"), true},
      {"a block after lines", "a=b\n" + Block("errno", 1, "0"), true},
      {"a block whose value is 1", Block("errno", 1, "1"), false},
      {"a block with an empty key stores nothing", Block("", 1, "0") + "errno=1\n", false},
      {"a ] without [ before it is text", "errno]{\x01\x00\x00\x00}0=0\n", false},
      {"[ inside a value is text", "errno=0[x\n", false},
      {"a line after a block", Block("k", 3, "abc") + "errno=0\n", true},
      {"a block length past the end", Block("errno", 2, "0"), false},
      {"a huge block length", Block("errno", 0x7FFFFFFF, "0"), false},
      {"a negative block length", Block("errno", -1, "0"), false},
      {"a block cut inside its length", std::string("[errno]{\x01\x00", 10), false},
      {"a block cut before its value", Block("errno", 1, ""), false},
      {"a zero-length block", Block("errno", 0, "") + "errno=0\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy without anything after it, so that ASan sees any read past the end.
    std::vector<char> exact(c.text.begin(), c.text.end());
    // An empty text is passed as a null pointer with length 0, so the parser must look at the
    // length before it reads.
    EXPECT_EQ(ParseTokenReply(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size())),
              c.passes);
  }
  // Lengths below one are refused even though the pointer leads to a text that would pass.
  EXPECT_FALSE(ParseTokenReply("errno=0\n", -8));
  EXPECT_FALSE(ParseTokenReply("errno=0\n", 0));
  TokenReplyFields fields;
  // Repeated keys keep their values in order, and a block's value may hold a line feed because its
  // length delimits it. What follows the block, "=v\n", has an empty key and is not stored, so two
  // keys remain.
  const std::string text = "a=1\na=2\n" + Block("b", 3, "x\ny") + "=v\n";
  ASSERT_TRUE(ParseTokenFields(text.data(), static_cast<int>(text.size()), fields));
  EXPECT_EQ(fields["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(fields["b"], (std::vector<std::string>{"x\ny"}));
  EXPECT_EQ(fields.size(), 2u);
}

TEST(TokenRequestTest, LayoutIsByteExactAndTheTextIsShiftedByTheAddend) {
  const std::vector<uint8_t> request = BuildTokenRequest("12345", "tk", 0x29);
  // The explicit size is needed because of the zero bytes in the length: 14 for the account line,
  // 9 for "[cookie]{", 4 for the length, 1 for "}" and 2 for the token make 30.
  const std::string text = std::string("account=12345\n[cookie]{\x02\x00\x00\x00}tk", 30);
  ASSERT_EQ(request.size(), 30 + text.size());
  // The 54 is the length of what follows the first six bytes: 30 + 30 - 6.
  const uint8_t header[30] = {0xBB, 0x1D, 54, 0, 0, 0, 0x01, 0xFA, 0, 0, 0, 0,    0,    0, 0,
                              0,    0,    0,  0, 0, 0, 0,    0,    0, 0, 0, 0x01, 0xFA, 0, 0};
  EXPECT_EQ(memcmp(request.data(), header, 30), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    // The sum is cut to one byte, so it wraps past 255. The first letter 'a', 0x61, is sent as
    // 0x8A.
    EXPECT_EQ(request[30 + i], static_cast<uint8_t>(text[i] + 0x29)) << i;
  }
  // The stand-in reads it back with the same addend only.
  qx::TokenRequest decoded;
  // The decoder takes the packet without its first six bytes, the part that the 54 does not count.
  const qx::quotewire::Bytes packet(request.begin() + 6, request.end());
  ASSERT_TRUE(qx::DecodeTokenRequest(packet, 0x29, decoded));
  EXPECT_EQ(decoded.account, "12345");
  EXPECT_EQ(decoded.token, "tk");
  EXPECT_FALSE(qx::DecodeTokenRequest(packet, 0x2A, decoded));
}

// The host's login object: hands out its scripted tokens in order, then the last.
class FakeLogin : public ILoginHelperObj {
 public:
  std::string GetToken() override {
    std::lock_guard<std::mutex> guard(lock);
    ++asks;
    if (tokens.empty()) return std::string();
    std::string token = tokens.front();
    // The last token is never removed. With {"", "", "late-token"} the first two asks get nothing,
    // and the third and all later ones get "late-token".
    if (tokens.size() > 1) tokens.pop_front();
    return token;
  }
  void Set(std::deque<std::string> list) {
    std::lock_guard<std::mutex> guard(lock);
    tokens = std::move(list);
    // The count starts again with each script, so Asks() covers only the tokens set last.
    asks = 0;
  }
  int Asks() {
    std::lock_guard<std::mutex> guard(lock);
    return asks;
  }

 private:
  std::mutex lock;
  std::deque<std::string> tokens;
  int asks = 0;
};

FakeLogin& Login() {
  // One object for the whole run, registered with the host by pointer. Each fixture that uses it
  // scripts its tokens again in SetUp.
  static FakeLogin login;
  return login;
}

// A host configuration that asks for the check, with settings of its own.
class CheckNetConfig : public FakeNetConfig {
 public:
  BOOL IsCheckSessionAfterConnect() override { return TRUE; }
  std::string GetSessionCheckAccount() override { return account; }
  int GetSessionCheckAddend() override { return addend; }
  std::string account;
  // -1 lies outside the range of a byte and so stands for no setting: the default addend is used.
  int addend = -1;
};
class CheckQuoteConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return &texts; }
  CheckNetConfig net;
  FakeTextTable texts;
};

CheckQuoteConfig& CheckConfig() {
  // Shared between the settings test and QuoteCheckTest, so both put account and addend back to
  // their unset values when they finish.
  static CheckQuoteConfig config;
  return config;
}

TEST(SessionCheckSettingsTest, HostValuesReplaceTheDefaultsOnlyWhenValid) {
  struct Case {
    std::string account;
    int addend;
    std::string wantAccount;
    uint8_t wantAddend;
  };
  // An account counts only with exactly five digits, an addend only from 0 to 255, and each is
  // judged on its own: "5432" with 0 falls back to the default account but keeps the addend 0.
  const std::vector<Case> cases = {
      {"", -1, kDefaultSessionCheckAccount, kDefaultSessionCheckAddend},
      {"54321", 7, "54321", 7},
      {"5432", 0, kDefaultSessionCheckAccount, 0},
      {"54a21", 255, kDefaultSessionCheckAccount, 255},
      {"654321", 256, kDefaultSessionCheckAccount, kDefaultSessionCheckAddend},
  };
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&CheckConfig()));
  for (const Case& c : cases) {
    CheckConfig().net.account = c.account;
    CheckConfig().net.addend = c.addend;
    const SessionCheckSettings settings = GetSessionCheckSettings();
    EXPECT_EQ(settings.account, c.wantAccount) << c.account;
    EXPECT_EQ(settings.addend, c.wantAddend) << c.addend;
  }
  CheckConfig().net.account.clear();
  CheckConfig().net.addend = -1;
  // Later tests in the same process expect the common configuration under this name.
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&Config()));
}

// A manager that checks sessions, quote sites on the stand-in's services.
class QuoteCheckTest : public ManagerTest {
 protected:
  void SetUp() override {
    // Calls NetworkTest::SetUp directly instead of the one of ManagerTest, and creates the manager
    // itself once the checking configuration and the login object are registered.
    NetworkTest::SetUp();
    CheckConfig().net.connectTimeout.store(1000);
    qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&CheckConfig()));
    qx::Host::Instance().RegisterObject("Login.LoginHelperObj", static_cast<ILoginHelperObj*>(&Login()));
    Login().Set({"token-1"});
    manager_ = CConnectorManagerImp::Create();
    server_.SetHandler(services_.Handler());
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    // Tests install wait functions that refer to their own local variables, which are gone by now,
    // so the timing is reset before anything else happens.
    SetSessionCheckTiming({});
    // The manager's connections are taken down while the server still runs.
    ManagerTest::TearDown();
    server_.Stop();
    qx::Host::Instance().UnregisterObject("Login.LoginHelperObj");
    CheckConfig().net.account.clear();
    CheckConfig().net.addend = -1;
  }
  void Options(const std::function<void(qx::QuoteServices::Options&)>& change) {
    // Reads the current options, lets the caller change some and writes all back, so settings made
    // earlier in a test are kept.
    qx::QuoteServices::Options options = services_.GetOptions();
    change(options);
    services_.SetOptions(options);
  }
  // Whether the server's index-th connection was closed by the client.
  bool ClosedByClient(size_t index) {
    // The index follows the order in which connections were accepted, starting at 0. No such
    // session within five seconds counts as not closed.
    auto session = server_.WaitSession(index, 5000);
    if (!session) return false;
    // POLLRDHUP reports that the other end has closed or shut down its sending side, without
    // reading any data. POLLHUP is reported even though it is not asked for.
    pollfd p{session->fd(), POLLRDHUP, 0};
    return poll(&p, 1, 10000) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
  }

  qx::QuoteServices services_;
  // Declared after services_ and therefore destroyed before it, because its handler comes from
  // services_.
  qx::QuoteServer server_;
};

TEST_F(QuoteCheckTest, TheServersAnswerDecidesAndAFailedCheckClosesTheConnection) {
  // Type 1 has two sites on the same port, so an attempt at the second one after a failed check
  // would appear as one more session on this server.
  ASSERT_EQ(Load({{1, "a", server_.port(), 0, true}, {1, "b", server_.port()}, {2, "u", server_.port()}}), 0);
  // The reply time-out is cut to 300 ms so that the case without a reply ends soon. The null wait
  // function leaves the normal wait in use.
  SetSessionCheckTiming({nullptr, kTokenPollMs, 300});
  struct Case {
    const char* what;
    std::string reply;     // empty: none
    std::string expected;  // the token the server accepts
    bool connects;
  };
  const std::vector<Case> cases = {
      {"errno=0", "errno=0\n", "", true},
      {"errno=1", "errno=1\n", "", false},
      {"an unknown token", "errno=0\n", "other", false},
      {"a block", Block("errno", 1, "0"), "", true},
      {"a lying block", Block("errno", 99, "0"), "", false},
      {"no reply", "", "", false},
  };
  size_t sessions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both options are set in every case, so an accepted token from one case does not carry over
    // to the next.
    Options([&](qx::QuoteServices::Options& o) {
      o.tokenReply = c.reply;
      o.expectedToken = c.expected;
    });
    Logger().Clear();
    CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
    // Each case makes exactly one connection, so after this line the session of the current case
    // has the index sessions - 1.
    ++sessions;
    EXPECT_EQ(connector != nullptr, c.connects);
    std::vector<ConnectionRow> rows;
    manager_->GetConnections(rows);
    if (c.connects) {
      EXPECT_TRUE(manager_->IsLiveConnector(connector));
      manager_->DestroyConnect(connector);
    } else {
      // No other site tried, nothing live, the socket closed.
      EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "动态密码校验失败!"), 1);
      EXPECT_EQ(rows.front().pConnector, nullptr);
      EXPECT_TRUE(ClosedByClient(sessions - 1));
      // A session with the index sessions would be a second connection in this case. The time-out
      // of 0 looks only at what has already arrived.
      EXPECT_EQ(server_.WaitSession(sessions, 0), nullptr);
    }
  }
  // Layout checked by the server: each request decoded with the default values.
  const std::vector<qx::TokenRequest> requests = services_.TokenRequests();
  // One request for each of the six cases: the token is sent even where the server then refuses it
  // or stays silent.
  ASSERT_EQ(requests.size(), cases.size());
  for (const qx::TokenRequest& r : requests) {
    EXPECT_EQ(r.account, kDefaultSessionCheckAccount);
    EXPECT_EQ(r.token, "token-1");
  }
  EXPECT_EQ(services_.BadTokenRequests(), 0);

  // Type 2 is never checked: the silent server does not matter.
  Options([](qx::QuoteServices::Options& o) { o.tokenReply.clear(); });
  CConnector* unchecked = manager_->CreateConnector(2, "", 0, FALSE);
  EXPECT_NE(unchecked, nullptr);
  // Had type 2 been checked, a seventh request would have been recorded.
  EXPECT_EQ(services_.TokenRequests().size(), cases.size());
}

// The server sends whole frames before its reply to the check (a notice,
// pushes): they are routed as other packets and the reply is found after
// them, directly and through each kind of proxy, whichever thread reads.
TEST_F(QuoteCheckTest, FramesBeforeTheReplyDoNotFailTheCheck) {
  const uint16_t port = server_.port();
  // SOCKS5 carries the port with the high byte first: 8080, 0x1F90, would become 0x1F, 0x90.
  const Bytes portBytes = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
  using Step = ScriptedProxy::Step;
  // The number in a step matches the size of the client's message at that point. A SOCKS4 request
  // has 8 fixed bytes, the user name and a zero byte, which is 10 with the one-letter name set
  // below. SOCKS5 has a 3-byte greeting and then a 10-byte request for an IPv4 address.
  const struct {
    const char* name;
    int kind;  // -1: direct
    std::vector<Step> script;
  } routes[] = {
      {"direct", -1, {}},
      {"http", PROXY_KIND_HTTP, {{ScriptedProxy::kReadHead, {ToBytes("HTTP/1.1 200 OK\r\n\r\n")}}}},
      {"socks4", PROXY_KIND_SOCKS4, {{10, {Bytes{0, 0x5A, 0, 0, 0, 0, 0, 0}}}}},
      {"socks5",
       PROXY_KIND_SOCKS5,
       {{3, {Bytes{5, 0}}}, {10, {Bytes{5, 0, 0, 1, 127, 0, 0, 1, portBytes[0], portBytes[1]}}}}},
  };
  // The bodies range from a single byte to large packets, and the last list sends a notice and two
  // other frames before the reply.
  const std::vector<std::vector<Bytes>> early = {
      {Bytes(1, 0x41)},
      {Bytes(6, 0x42)},
      {Request(500, 7, 23)},
      {Request(500, 8, 4000)},
      {qx::quotewire::MakePacket(QUOTE_PACKET_NOTICE, 0, Bytes(8, 7)), Bytes(1, 0x43), Request(500, 9, 23)},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    ScriptedProxy proxyServer;
    // Left all zero for the direct route, so bUseProxy is 0 and the proxy server is never started.
    ProxyInfo proxy{};
    if (route.kind >= 0) {
      ASSERT_TRUE(proxyServer.Start(route.script, port));
      snprintf(proxy.szUserName, sizeof proxy.szUserName, "u");
      snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "127.0.0.1");
      proxy.nProxyPort = proxyServer.port();
      proxy.nProxyKind = route.kind;
      proxy.bUseProxy = 1;
    }
    auto records = SiteRecords({{1, "a", port, 0, true}});
    // Loading the sites again for each route brings in its proxy, while the manager stays the
    // same.
    ASSERT_EQ(manager_->LoadSites(records.data(), 1, &proxy, 0, 0), 0);
    for (int clock = 0; clock < 2; ++clock) {
      // With a replaced tick source the receive thread reads the reply;
      // otherwise the checking thread reads it itself.
      std::optional<qxtest::ManualClock> manual;
      // The replaced clock lasts to the end of this pass of the loop, so the first pass runs on
      // the real tick source and the second on the manual one.
      if (clock) manual.emplace();
      for (const std::vector<Bytes>& frames : early) {
        SCOPED_TRACE(testing::Message() << "clock " << clock << ", first frame " << frames[0].size());
        Options([&](qx::QuoteServices::Options& o) { o.framesBeforeTokenReply = frames; });
        // Thirty connects each: the reply may come in one read with the
        // frames or after them, and every one of them must pass the check.
        constexpr int kAttempts = 30;
        int connected = 0;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
          // A failed attempt does not end the loop, so the final count shows how many of the
          // thirty were lost. Four routes, two clocks and five frame lists make 1200 connects in
          // all.
          if (!connector) continue;
          ++connected;
          manager_->DestroyConnect(connector);
        }
        EXPECT_EQ(connected, kAttempts);
      }
    }
  }
}

TEST_F(QuoteCheckTest, TheHostsAccountAndAddendReachTheServer) {
  CheckConfig().net.account = "77001";
  CheckConfig().net.addend = 3;
  // Both ends need the same addend: the client adds 3 to each byte of the text, and the server
  // must take 3 off again.
  Options([](qx::QuoteServices::Options& o) { o.addend = 3; });
  ASSERT_EQ(Load({{1, "a", server_.port(), 0, true}}), 0);
  CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
  ASSERT_NE(connector, nullptr);
  ASSERT_EQ(services_.TokenRequests().size(), 1u);
  EXPECT_EQ(services_.TokenRequests()[0].account, "77001");

  // A server that undoes another addend does not read the request.
  Options([](qx::QuoteServices::Options& o) { o.addend = 0x29; });
  // The client still adds 3 while the server now takes off 0x29, so the request is counted as bad
  // and the check fails.
  EXPECT_EQ(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  EXPECT_EQ(services_.BadTokenRequests(), 1);
}

TEST_F(QuoteCheckTest, AnEmptyTokenIsAskedForAgainAfterEachPoll) {
  ASSERT_EQ(Load({{1, "a", server_.port(), 0, true}}), 0);
  Login().Set({"", "", "late-token"});
  std::vector<DWORD> waits;
  // The replaced wait only notes the time asked for and reports a time-out at once, so no real
  // time passes.
  SetSessionCheckTiming({[&](const HANDLE*, DWORD ms) {
                           waits.push_back(ms);
                           return static_cast<DWORD>(WAIT_TIMEOUT);
                         },
                         kTokenPollMs, kSessionReplyTimeoutMs});
  CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
  ASSERT_NE(connector, nullptr);
  // Two empty tokens mean two waits of 10000 ms each, the value of kTokenPollMs, and the third ask
  // succeeds without another wait.
  EXPECT_EQ(waits, (std::vector<DWORD>{10000, 10000}));
  EXPECT_EQ(Login().Asks(), 3);
  ASSERT_EQ(services_.TokenRequests().size(), 1u);
  EXPECT_EQ(services_.TokenRequests()[0].token, "late-token");
}

TEST_F(QuoteCheckTest, StoppingWhileTheTokenIsEmptySendsNothing) {
  ASSERT_EQ(Load({{1, "a", server_.port(), 0, true}}), 0);
  Login().Set({""});
  HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The real wait on the manager's events, announced to the test.
  SetSessionCheckTiming({[&](const HANDLE* handles, DWORD ms) {
                           // Signals that the connect has found the token empty and is about to
                           // wait, so that the stop below comes during the token wait and not
                           // before it.
                           SetEvent(waiting);
                           // Handles of the caller are waited on for real, so the stop event ends
                           // the wait before its ten seconds are over.
                           return WaitForMultipleObjects(2, handles, FALSE, ms);
                         },
                         kTokenPollMs, kSessionReplyTimeoutMs});
  // The connect runs on a thread of its own because it blocks until this test stops it.
  auto connect =
      std::async(std::launch::async, [this] { return manager_->CreateConnector(1, "", 0, FALSE); });
  ASSERT_EQ(WaitForSingleObject(waiting, 10000), WAIT_OBJECT_0);
  manager_->SetStopEvent();
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(connect.get(), nullptr);
  // The connection was opened before the token was asked for, so there is one to close, yet no
  // request went out on it.
  EXPECT_TRUE(ClosedByClient(0));
  EXPECT_TRUE(server_.Requests().empty());
  CloseHandle(waiting);
}

// A window of the UI thread whose message gives the host its token.
constexpr UINT kGiveTokenMessage = WM_USER + 40;
LRESULT CALLBACK TokenWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kGiveTokenMessage) {
    // The token exists only after this message has been handled, so a connect that blocked without
    // handling messages would never get it.
    Login().Set({"ui-token"});
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST_F(QuoteCheckTest, OnTheUiThreadTheTokenWaitHandlesMessagesAndEndsOnQuit) {
  ASSERT_EQ(Load({{1, "a", server_.port(), 0, true}}), 0);
  WNDCLASSA wc{};
  wc.lpfnWndProc = TokenWindowProc;
  wc.lpszClassName = "QxTokenWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "QxTokenWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Makes this thread count as the UI thread, so the token wait handles its messages. The setting
  // is global and is taken back at the end of the test.
  SetSessionCheckUiThread(GetCurrentThreadId());
  // Polls every 50 ms instead of every ten seconds, so the new token is noticed soon after the
  // message.
  SetSessionCheckTiming({nullptr, 50, kSessionReplyTimeoutMs});
  // A wait that would never handle the message ends on the stop instead.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    // After 20 seconds without success the stop event ends the connect, so a failure shows as a
    // null connector rather than a hang.
    if (!WaitUntil([&] { return done.load(); }, 20000)) manager_->SetStopEvent();
  });

  // The token comes from a message of this thread while the connect waits.
  Login().Set({""});
  // Posted before the connect starts: it stays in the thread's queue until the token wait takes it
  // out.
  PostMessageA(window, kGiveTokenMessage, 0, 0);
  CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
  EXPECT_NE(connector, nullptr);
  ASSERT_EQ(services_.TokenRequests().size(), 1u);
  EXPECT_EQ(services_.TokenRequests()[0].token, "ui-token");

  // A quit ends the wait; it stays queued for the thread's own loop.
  Login().Set({""});
  PostQuitMessage(5);
  // The token is empty again, so the connect has to wait and meets the quit there.
  EXPECT_EQ(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  MSG msg;
  // The quit is still in the queue with its exit code 5, so the wait has not swallowed it.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(services_.TokenRequests().size(), 1u);

  // Set before the join; otherwise the watchdog would run its full 20 seconds and then stop the
  // manager.
  done.store(true);
  watchdog.join();
  SetSessionCheckUiThread(0);
  DestroyWindow(window);
}

TEST_F(QuoteCheckTest, WithoutALoginObjectNoConnectionIsHandedOut) {
  qx::Host::Instance().UnregisterObject("Login.LoginHelperObj");
  ASSERT_EQ(Load({{1, "a", server_.port(), 0, true}}), 0);
  EXPECT_EQ(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  // The connection is given up before any request is sent on it.
  EXPECT_TRUE(server_.Requests().empty());
}

// The middleware and trade variants on connectors opened to their stand-ins.
class MessageCheckTest : public SdkConnectorTest {
 protected:
  void SetUp() override {
    SdkConnectorTest::SetUp();
    qx::Host::Instance().RegisterObject("Login.LoginHelperObj", static_cast<ILoginHelperObj*>(&Login()));
    Login().Set({"token-2"});
    // Both events are manual-reset and start unset, so the token wait ends early only if a test
    // sets one of them.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    abort_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Two seconds bound the cases in which no usable reply comes.
    SetSessionCheckTiming({nullptr, kTokenPollMs, 2000});
  }
  void TearDown() override {
    SetSessionCheckTiming({});
    CloseHandle(stop_);
    CloseHandle(abort_);
    qx::Host::Instance().UnregisterObject("Login.LoginHelperObj");
    SdkConnectorTest::TearDown();
  }
  int Check(CConnector& connector) {
    // Calls the connector's check directly, without a manager, and passes the two events in the
    // order stop, abort. The result is 1 for a passed check and 0 for a failed one.
    const HANDLE waits[2] = {stop_, abort_};
    return connector.CheckSessionToken(waits);
  }

  HANDLE stop_ = nullptr;
  HANDLE abort_ = nullptr;
};

TEST_F(MessageCheckTest, MiddlewareRequestFieldsAndResultCodes) {
  qx::Q9Server server;
  ASSERT_TRUE(server.Start());
  std::mutex lock;
  std::vector<std::string> requests;
  int code = 0;
  // The handler runs on the server's side while the test changes the code, so code and requests
  // are shared under the lock. The answer is copied out so that sending happens without it.
  server.SetHandler([&](qx::FrameSession& session, int32_t packetId, const std::string& message) {
    int answer;
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(message);
      answer = code;
    }
    if (answer == 99) {
      session.Send(packetId, "not a message");
      return;
    }
    qx::Q9Server::Services(answer)(session, packetId, message);
  });
  // 99: a reply that is no message.
  const std::vector<std::pair<int, int>> cases = {{0, 1}, {-1, 0}, {5, 0}, {99, 0}};
  for (const auto& [answer, result] : cases) {
    SCOPED_TRACE(answer);
    {
      std::lock_guard<std::mutex> guard(lock);
      code = answer;
    }
    // A new connector for each case, so a failed check cannot influence the next one.
    std::unique_ptr<CQ9Connector, DestroyConnector> connector(new CQ9Connector(&OnNotice));
    ConnectInfo site = Site("mw", "127.0.0.1", server.port());
    ASSERT_TRUE(connector->Open(10000, &site, nullptr, 0));
    EXPECT_EQ(Check(*connector), result);
  }
  // Once the server has stopped, no handler adds to requests, so they can be read without the
  // lock.
  server.Stop();
  ASSERT_EQ(requests.size(), cases.size());
  auto* message = new qx::q9::Message;
  message->AddRef();
  ASSERT_TRUE(message->Parse(requests[0].data(), requests[0].size()));
  EXPECT_EQ(message->GetItem(5)->GetInt(0), 64001);
  EXPECT_GT(message->GetItem(11)->GetInt(0), 0);
  EXPECT_EQ(message->GetItem(4)->GetInt(0), 103);
  int length = 0;
  // The packed data is obtained from the message, so the message is released only after the
  // unpacker is done.
  const void* packed = message->GetItem(8)->GetRawData(&length, 0);
  auto* unpacker = new qx::q9::UnPacker;
  unpacker->AddRef();
  ASSERT_TRUE(unpacker->Parse(packed, static_cast<size_t>(length)));
  // The order matters as well: the token comes first and the account second, in the columns and in
  // the values.
  EXPECT_EQ(unpacker->Columns(), (std::vector<std::string>{"cookie", "account"}));
  EXPECT_EQ(unpacker->Values(), (std::vector<std::string>{"token-2", kDefaultSessionCheckAccount}));
  unpacker->Release();
  message->Release();
}

TEST_F(MessageCheckTest, TradeRequestHeadersUnitsAndAnswers) {
  qx::TradeServer server;
  ASSERT_TRUE(server.Start());
  std::mutex lock;
  std::vector<std::string> requests;
  enum Answer { kAccept, kRefuse, kNoHeader4, kSilent };
  Answer answer = kAccept;
  server.SetHandler([&](qx::FrameSession& session, const std::string& message) {
    Answer a;
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(message);
      a = answer;
    }
    // This reply carries the right function and key, so it belongs to the request, but it lacks
    // the header that tells the result. A missing result must count as a refusal.
    if (a == kNoHeader4) {
      // The function and the key only.
      qx::tradwire::ProtoMessage request, reply;
      int function = 0, key = 0;
      request.Parse(message.data(), message.size(), nullptr);
      request.GetHeader(0, &function);
      request.GetHeader(6, &key);
      reply.SetHeader(0, function);
      reply.SetHeader(6, key);
      qx::TradeServer::Push(session, reply.Compose());
    } else if (a != kSilent) {
      qx::TradeServer::Services(a == kAccept, "", "")(session, message);
    }
  });
  // Passed to Open by address; being static, it outlives each connector made in the loop.
  static const TradeConnectRecord record{1, {"branch", "account"}};
  const std::vector<std::pair<Answer, int>> cases = {
      {kAccept, 1}, {kRefuse, 0}, {kNoHeader4, 0}, {kSilent, 0}};
  for (const auto& [a, result] : cases) {
    SCOPED_TRACE(static_cast<int>(a));
    {
      std::lock_guard<std::mutex> guard(lock);
      answer = a;
    }
    std::unique_ptr<CTradeConnector, DestroyConnector> connector(new CTradeConnector(&OnNotice));
    ConnectInfo site = Site("gw", "127.0.0.1", server.port());
    ASSERT_TRUE(connector->Open(1000, &site, nullptr, reinterpret_cast<intptr_t>(&record)));
    EXPECT_EQ(Check(*connector), result);
  }
  server.Stop();
  // One message for each case: the hello that a trade connection sends on opening is not handed to
  // this handler.
  ASSERT_EQ(requests.size(), cases.size());
  qx::tradwire::ProtoMessage message;
  ASSERT_TRUE(message.Parse(requests[0].data(), requests[0].size(), nullptr));
  std::map<int, int> headers = message.Headers();
  EXPECT_EQ(headers[0], 64001);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(headers[i], 0) << i;
  // The key is issued by the connector, so only its being positive is fixed, not its value.
  EXPECT_GT(headers[6], 0);
  ASSERT_EQ(message.Units().size(), 2u);
  EXPECT_EQ(message.Units()[0].section, 3);
  EXPECT_EQ(message.Units()[0].name, "cookie");
  EXPECT_EQ(message.Units()[0].value, "token-2");
  EXPECT_EQ(message.Units()[1].name, "account");
  EXPECT_EQ(message.Units()[1].value, kDefaultSessionCheckAccount);
}

TEST_F(MessageCheckTest, ASetHandleWhileTheTokenIsEmptyFailsAtOnce) {
  Login().Set({""});
  qx::TradeServer server;
  ASSERT_TRUE(server.Start());
  static const TradeConnectRecord record{1, {"branch", "account"}};
  std::unique_ptr<CTradeConnector, DestroyConnector> connector(new CTradeConnector(&OnNotice));
  ConnectInfo site = Site("gw", "127.0.0.1", server.port());
  ASSERT_TRUE(connector->Open(1000, &site, nullptr, reinterpret_cast<intptr_t>(&record)));
  // Set before the check begins, so the first wait after the empty token returns at once instead
  // of lasting ten seconds.
  SetEvent(abort_);
  EXPECT_EQ(Check(*connector), 0);
  // The token is asked for before the handles are looked at, hence one ask, and the set handle
  // prevents a second.
  EXPECT_EQ(Login().Asks(), 1);
  server.Stop();
}

}  // namespace
}  // namespace nettest
