/*
 * Runs a scripted pass over the host's channel manager against in-process quote, middleware and
 * trade servers, and notes failures in one State object. Start brings the servers up, logs in,
 * loads the site table, makes the synchronous requests in turn and ends by starting an
 * asynchronous connect and a timer. The connect's callback or the timer ends the UI loop; Finish
 * then checks the outcome, has the server close the first connection and destroys the connections
 * still held. The callbacks are plain functions and reach State through g_demo. Connection events
 * arrive on another thread, so their list is kept under a lock.
 */
#include "demos/network_demo.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "libs/interfaces/channel_manager.h"
#include "libs/interfaces/connector.h"
#include "libs/interfaces/q9sdk.h"
#include "libs/interfaces/tradwire.h"
#include "libs/platform/win32.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/dlls/trading/tradwire/proto_message.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"
#include "standins/host/host_trade_core.h"
#include "standins/servers/quoteserver/quote_server.h"

namespace qx {
namespace {

// Bounds a single wait, not the whole scenario: the login, the heartbeats and the asynchronous
// result may take up to 15 seconds apiece.
constexpr UINT kDemoTimeoutMs = 15000;
// The server types of the middleware and trade requests.
constexpr int kMiddlewareType = 10000;
constexpr int kTradeType = 1000;

// The user and password the trade gateway lets in.
constexpr const char* kDemoUser = "demo-user";
constexpr const char* kDemoPassword = "demo-password";
// Milliseconds between two trade heartbeats in the scenario.
constexpr int kTradeHeartbeatMs = 200;

// The scenario that the callbacks (plain functions) report to.
NetworkDemo* g_demo = nullptr;

}  // namespace

// Everything the steps and callbacks share. The gateway's token members are declared after
// tradeServer, so they are destroyed before it; the destructor of NetworkDemo therefore stops the
// servers first, while those members still exist.
struct NetworkDemo::State {
  Host* host = nullptr;
  IChannelManager* manager = nullptr;
  QuoteServer server;
  Q9Server middlewareServer;
  TradeServer tradeServer;
  int serverType = 1;
  bool ran = false;
  bool ok = true;
  DWORD uiThread = 0;
  UINT_PTR timer = 0;
  CConnector* syncConnector = nullptr;
  CConnector* asyncConnector = nullptr;
  bool asyncReported = false;
  HANDLE eventArrived = nullptr;
  std::mutex lock;
  std::vector<ConnectNotify> events;

  void Print(const std::string& line) { host->Print("network demo: " + line); }
  // Marks the run as failed without stopping it; the caller decides whether to go on. Nothing sets
  // ok back to true, so one failure settles what Succeeded returns.
  void Fail(const std::string& line) {
    ok = false;
    Print("FAILED: " + line);
  }
  std::string SiteOf(CConnector* connector) {
    std::string name;
    return manager->GetConnectorSiteName(name, connector);
  }
  // Waits for the check thread to deliver an event of `code`.
  bool WaitEvent(int code) {
    // Looks through the list before it waits, so an event that came in earlier counts at once.
    // Entries stay in the list, and a second wait for the same code would return immediately. An
    // event of another code wakes the loop, which looks again and starts a new full timeout.
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock);
        for (const ConnectNotify& n : events) {
          if (n.nEventCode == code) return true;
        }
      }
      // The wait is outside the lock's scope, since OnNotify needs that lock to add an event. A
      // signal set between the search and this wait is not lost: the event object stays set until
      // a wait consumes it.
      if (WaitForSingleObject(eventArrived, kDemoTimeoutMs) != WAIT_OBJECT_0) return false;
    }
  }

  static int OnNotify(ConnectNotify* notify) {
    // g_demo is null until an enabled Start sets it and again after the destructor; a notification
    // at such a time is dropped.
    State* s = g_demo ? g_demo->state_.get() : nullptr;
    if (!s || !notify) return 0;
    static const char* const kNames[] = {"",       "quote-SDK login",   "connection lost", "session ended",
                                         "notice", "heartbeat answered"};
    const int code = notify->nEventCode;
    // The range test keeps a code outside 1 to 5 from indexing past kNames; code 7, for example,
    // prints as "?".
    s->Print("event " + std::to_string(code) + " (" + (code >= 1 && code <= 5 ? kNames[code] : "?") +
             ") for server type " + std::to_string(notify->nServerType) + " on the check thread");
    {
      // The entry must be in the list before the event is set. The other way round, WaitEvent
      // could wake, find nothing and wait again with the signal already used up.
      std::lock_guard<std::mutex> guard(s->lock);
      s->events.push_back(*notify);
    }
    SetEvent(s->eventArrived);
    return 0;
  }

  static int OnAsyncDone(int serverType, CConnector* connector) {
    State* s = g_demo ? g_demo->state_.get() : nullptr;
    if (!s) return 0;
    // Set even when no connector came, because it records that a result arrived, not that it was
    // good. Finish reports a missing result only while this is false.
    s->asyncReported = true;
    s->asyncConnector = connector;
    const bool onUi = GetCurrentThreadId() == s->uiThread;
    if (!connector) {
      s->Fail("asynchronous connect to server type " + std::to_string(serverType) + " found no site");
    } else {
      s->Print("asynchronous connect to server type " + std::to_string(serverType) + " reported " +
               (onUi ? "on the UI thread" : "on another thread") + ": site \"" + s->SiteOf(connector) + "\"");
    }
    if (!onUi) s->Fail("the asynchronous result did not come on the UI thread");
    PostQuitMessage(0);
    return 0;
  }

  // Ends the loop with asyncReported still false, from which Finish knows that no result came in
  // time.
  static void OnTimeout(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(1); }

  // A synchronous request of `request` over a new connection of the type;
  // the reply, or empty (reported) when there is none.
  std::string Ask(int type, intptr_t value, const std::string& request) {
    // The empty string names no particular site. For a trade connection, value carries the address
    // of a TradeConnectRecord, which the caller keeps alive during the call; the middleware
    // request passes 0.
    CConnector* connector = manager->CreateConnector(type, "", value, FALSE);
    if (!connector) {
      Fail("no connection of server type " + std::to_string(type));
      return std::string();
    }
    IConnector* connection = ConnectorInterface(connector);
    void* reply = nullptr;
    int length = 0;
    std::string answer;
    if (connection->SendRcv(request.data(), static_cast<int>(request.size()), kDemoTimeoutMs, &reply,
                            &length) == 0) {
      // The reply is copied into the string here because its buffer is given back below, before
      // the connection is destroyed.
      answer.assign(static_cast<const char*>(reply), static_cast<size_t>(length));
    } else {
      std::string error;
      Fail("request over server type " + std::to_string(type) +
           " failed: " + connection->GetLastErrorText(error));
    }
    // Checked apart from the result of SendRcv, so a buffer handed out by a failed request is
    // released too.
    if (reply) connection->FreeBuffer(reply);
    manager->DestroyConnect(connector);
    return answer;
  }

  // A middleware message built and read with the host's middleware SDK.
  void MiddlewareRequest() {
    HMODULE sdk = host->FindModule("q9sdk.dll");
    auto newMessage =
        reinterpret_cast<PFN_Q9NewESBMessage>(sdk ? GetProcAddress(sdk, "NewESBMessage") : nullptr);
    if (!newMessage) {
      Fail("the host has no middleware SDK");
      return;
    }
    // The message is reference counted: AddRef takes the reference that Release gives back once
    // the bytes have been copied into the request string for Ask.
    IQ9Message* request = newMessage(1);
    request->AddRef();
    request->PrepareRequest(0, 200);
    request->GetItem(6)->SetString("network demo");
    int length = 0;
    const auto* bytes = static_cast<const char*>(request->GetBuff(&length));
    const std::string answer = Ask(kMiddlewareType, 0, std::string(bytes, static_cast<size_t>(length)));
    request->Release();
    // Ask has already reported a missing connection or a failed request, so there is no second
    // message here.
    if (answer.empty()) return;
    IQ9Message* reply = newMessage(1);
    reply->AddRef();
    const int function = reply->SetBuff(answer.data(), static_cast<int>(answer.size())) == 0
                             ? reply->GetItem(Q9_TAG_FUNCTION_ID)->GetInt(0)
                             : -1;
    reply->Release();
    Print("middleware request of function 200 answered (function " + std::to_string(function) + ", " +
          std::to_string(answer.size()) + " bytes)");
  }

  // The trade gateway of the scenario: a login (function 9000, units
  // "account" and "password") is answered with a new token in the unit
  // "cookie"; the session-token check (function 64001) passes when its
  // "cookie" is the token issued last; anything else is answered as is.
  std::mutex tokenLock;
  std::string issuedToken;  // (tokenLock)
  int tokensIssued = 0;     // (tokenLock)
  // Handles one message at the trade server and replies on the same session. The result is carried
  // by header 0, the function number: a login or token check that passes keeps its number, while a
  // refused login returns kHostLoginFunction + 1 and a refused check returns 64002.
  void Gateway(FrameSession& session, const std::string& message) {
    tradwire::ProtoMessage parsed;
    int function = -1;
    // The order of the tests matters: header 0 is read only after the message has parsed, and
    // function is compared only after it has been read.
    if (!parsed.Parse(message.data(), message.size(), nullptr) || !parsed.GetHeader(0, &function) ||
        (function != kHostLoginFunction && function != 64001)) {
      TradeServer::Answer(session, message);
      return;
    }
    const tradwire::ProtoMessage::Unit* cookie = parsed.FindUnit("cookie");
    const tradwire::ProtoMessage::Unit* account = parsed.FindUnit("account");
    const tradwire::ProtoMessage::Unit* password = parsed.FindUnit("password");
    {
      std::lock_guard<std::mutex> guard(tokenLock);
      if (function == kHostLoginFunction) {
        if (account && password && account->value == kDemoUser && password->value == kDemoPassword) {
          // The counter makes tokens differ even within one clock tick. With a tick count of
          // 1234567, the first login gets "token-1-34567" and a second one "token-2-34567". A new
          // login replaces the previous token, which then no longer passes the check.
          issuedToken =
              "token-" + std::to_string(++tokensIssued) + "-" + std::to_string(GetTickCount64() % 100000);
          parsed.PushBack(3, "cookie", issuedToken);
        } else {
          parsed.SetHeader(0, kHostLoginFunction + 1);  // refused
        }
      } else if (!cookie || issuedToken.empty() || cookie->value != issuedToken) {
        parsed.SetHeader(0, 64002);
      }
    }
    parsed.SetHeader(TradeServer::kAnswerHeader, 1);
    TradeServer::Push(session, parsed.Compose());
  }

  // The host's own objects: trading core, login object, network settings.
  CHostTradeCore* core = nullptr;
  CHostLoginHelper* login = nullptr;
  CHostNetConfig* net = nullptr;
  bool FindHostObjects() {
    // FindObject's result is first cast to the interface it stands for, because dynamic_cast
    // cannot start from an untyped pointer. If the object is missing or of another class, the
    // dynamic_cast gives null and the method returns false.
    core = dynamic_cast<CHostTradeCore*>(static_cast<IBrandixObj*>(host->FindObject("Brandix.BrandixObj")));
    login = dynamic_cast<CHostLoginHelper*>(
        static_cast<ILoginHelperObj*>(host->FindObject("Login.LoginHelperObj")));
    auto* quoteConfig = static_cast<IQuoteConfig*>(host->FindObject("Cantrel.QuoteConfig"));
    net = quoteConfig ? dynamic_cast<CHostNetConfig*>(quoteConfig->GetNetConfig()) : nullptr;
    return core && login && net;
  }

  // The user logs in at the trade gateway through the host's login object,
  // which keeps the token the gateway issues.
  bool LogIn() {
    // Needs the trade server listening, for its port, and FindHostObjects done, for login and net.
    // It comes before the trade connections because these may have to prove the token obtained
    // here.
    std::string error;
    if (!login->Login("127.0.0.1", tradeServer.port(), kDemoUser, kDemoPassword, kDemoTimeoutMs, &error)) {
      Fail("the login at the trade gateway failed: " + error);
      return false;
    }
    Print("logged in as " + std::string(kDemoUser) +
          " at the trade gateway; the login object holds its token");
    Print(std::string("session-token check after connect: ") +
          (net->IsCheckSessionAfterConnect() ? "on (every connection proves the token)" : "off"));
    return true;
  }

  // A trade connection, which passes the session-token check when it is on,
  // and whose heartbeats the host's trade session has answered; then, with
  // the check on, a forged token gets no connection.
  void TokenCheckAndHeartbeat(TradeConnectRecord& record) {
    // Set before the connection is created, so that the short interval is already in force when
    // the connection opens.
    net->SetHeartbeatInterval(1000, kTradeHeartbeatMs);
    CConnector* trade = manager->CreateConnector(kTradeType, "", reinterpret_cast<intptr_t>(&record), FALSE);
    if (!trade) {
      Fail("no trade connection for the heartbeats");
      return;
    }
    if (net->IsCheckSessionAfterConnect()) {
      Print("session-token check passed: trade connection to \"" + SiteOf(trade) + "\" handed out");
    }
    // The count covers the session so far, so the target is relative: with 3 answered before, the
    // wait ends at 5.
    const int before = core->session().HeartbeatsAnswered();
    if (core->session().WaitAnswered(before + 2, kDemoTimeoutMs)) {
      Print("trade heartbeat answered by the gateway (" +
            std::to_string(core->session().HeartbeatsAnswered()) + " of " +
            std::to_string(core->session().HeartbeatsSent()) + " heartbeats answered)");
    } else {
      Fail("no trade heartbeat was answered");
    }
    manager->DestroyConnect(trade);
    if (net->IsCheckSessionAfterConnect()) {
      // The issued token is put aside and restored below, whether or not the forged one was
      // refused, so that the login object does not keep the forged token.
      const std::string token = login->GetToken();
      login->SetToken("forged-token");
      CConnector* forged =
          manager->CreateConnector(kTradeType, "", reinterpret_cast<intptr_t>(&record), FALSE);
      if (forged) {
        Fail("a forged token passed the session-token check");
        manager->DestroyConnect(forged);
      } else {
        Print("session-token check with a forged token: no connection handed out");
      }
      login->SetToken(token);
    }
    Print("traffic monitor: " +
          std::to_string(core->monitor().Count(TRADE_MONITOR_CHANNEL_TRADE, TRADE_MONITOR_SENT)) +
          " trade messages sent, " +
          std::to_string(core->monitor().Count(TRADE_MONITOR_CHANNEL_TRADE, TRADE_MONITOR_RECEIVED)) +
          " received; " +
          std::to_string(core->monitor().Count(TRADE_MONITOR_CHANNEL_MIDDLEWARE, TRADE_MONITOR_SENT)) +
          " middleware messages sent");
  }

  // A trade protocol message built and read with the host's trade library.
  void TradeRequest() {
    HMODULE library = host->FindModule("Tradwire.dll");
    // Gives null for each name when the library is absent, so the single test below covers both a
    // missing library and a missing export.
    auto find = [library](const char* name) { return library ? GetProcAddress(library, name) : nullptr; };
    auto create = reinterpret_cast<PFN_twpm_create_pm>(find("twpm_create_pm"));
    auto destroy = reinterpret_cast<PFN_twpm_destroy_pm>(find("twpm_destroy_pm"));
    auto setHeader = reinterpret_cast<PFN_twpm_set_header_value>(find("twpm_set_header_value"));
    auto getHeader = reinterpret_cast<PFN_twpm_get_header_value>(find("twpm_get_header_value"));
    auto pushBack = reinterpret_cast<PFN_twpm_push_back_proto_unit>(find("twpm_push_back_proto_unit"));
    auto compose = reinterpret_cast<PFN_twpm_compose>(find("twpm_compose"));
    auto parse = reinterpret_cast<PFN_twpm_parse_proto_mesg>(find("twpm_parse_proto_mesg"));
    if (!create || !destroy || !setHeader || !getHeader || !pushBack || !compose || !parse) {
      Fail("the host has no trade library");
      return;
    }
    // Lives on this stack frame and is passed by address to Ask and again to
    // TokenCheckAndHeartbeat, so it has to outlast both calls.
    TradeConnectRecord record{};
    record.nKind = 1;
    snprintf(record.szParam[0], sizeof record.szParam[0], "demo-branch");
    void* message = create();
    // Header 0 is the function number that Gateway reads. 300 is neither the login nor the token
    // check, so the message goes to the plain TradeServer::Answer path.
    setHeader(message, 0, 300);
    setHeader(message, 6, 9001);
    pushBack(message, 3, "note", "network demo", 12);
    int length = 0;
    // Composed twice: the call without a buffer only gets the length, then the string is sized to
    // it and the second call fills it.
    compose(message, nullptr, &length);
    std::string request(static_cast<size_t>(length), '\0');
    compose(message, request.data(), &length);
    destroy(message);
    const std::string answer = Ask(kTradeType, reinterpret_cast<intptr_t>(&record), request);
    if (answer.empty()) return;
    message = create();
    int answered = 0;
    // Parsing alone is not enough: the answer header must be present too, which tells a reply from
    // a message that merely has the right format.
    const bool ok = parse(message, answer.data(), static_cast<int>(answer.size())) == 0 &&
                    getHeader(message, TradeServer::kAnswerHeader, &answered) == 0;
    destroy(message);
    if (!ok) {
      Fail("the trade answer is no answer");
      return;
    }
    Print("trade request of key 9001 answered by the gateway (" + std::to_string(answer.size()) + " bytes)");
    TokenCheckAndHeartbeat(record);
  }
};

NetworkDemo::NetworkDemo() : state_(std::make_unique<State>()) {
  // Auto-reset and initially unset: each successful wait consumes the signal, so WaitEvent does
  // not spin on an old one.
  state_->eventArrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

NetworkDemo::~NetworkDemo() {
  // The engine has been unloaded by now: nothing calls back any more.
  state_->server.Stop();
  state_->middlewareServer.Stop();
  state_->tradeServer.Stop();
  if (g_demo == this) g_demo = nullptr;
  CloseHandle(state_->eventArrived);
}

bool NetworkDemo::Succeeded() const {
  // A scenario that is switched off counts as a success.
  return !state_->ran || state_->ok;
}

bool NetworkDemo::Start(Host& host, const std::string& iniPath) {
  State& s = *state_;
  s.host = &host;
  if (!GetPrivateProfileIntA("NetworkDemo", "Enabled", 0, iniPath.c_str())) return false;
  // Set before the first step that can fail, so that Succeeded reports even an early failure. When
  // Start returns false, the UI loop has no result to wait for.
  s.ran = true;
  s.serverType = static_cast<int>(GetPrivateProfileIntA("NetworkDemo", "ServerType", 1, iniPath.c_str()));
  s.uiThread = GetCurrentThreadId();
  g_demo = this;

  HostPlugin* corvel = host.FindPlugin("Corvel");
  void* object = corvel && corvel->getServiceObject ? corvel->getServiceObject("ChannelManager", 0) : nullptr;
  if (!object) {
    s.Fail("Corvel.dll does not offer \"ChannelManager\"");
    return false;
  }
  s.manager = static_cast<IChannelManager*>(object);
  if (!s.server.Start()) {
    s.Fail("the quote-server stand-in cannot listen");
    return false;
  }
  s.Print("quote-server stand-in listening on 127.0.0.1:" + std::to_string(s.server.port()));

  // The handler is installed before the server starts, so the first message already reaches
  // Gateway. Capturing s by reference works because State is on the heap and outlives the servers'
  // Stop.
  s.tradeServer.SetHandler(
      [&s](FrameSession& session, const std::string& message) { s.Gateway(session, message); });
  s.middlewareServer.SetHandler(Q9Server::Services(0));
  if (!s.middlewareServer.Start() || !s.tradeServer.Start()) {
    s.Fail("the middleware or trade server stand-in cannot listen");
    return false;
  }
  if (!s.FindHostObjects()) {
    s.Fail("the host offers no trading core, login object or network configuration");
    return false;
  }
  if (!s.LogIn()) return false;

  // The host's site table: the current quote site refuses, the next one
  // answers; a middleware site and a trade site.
  LoadSiteRecord records[4] = {};
  const int types[4] = {s.serverType, s.serverType, kMiddlewareType, kTradeType};
  const uint16_t ports[4] = {ClosedLoopbackPort(), s.server.port(), s.middlewareServer.port(),
                             s.tradeServer.port()};
  const char* const names[4] = {"down", "quote", "middleware", "trade"};
  for (int i = 0; i < 4; ++i) {
    records[i].nServerType = types[i];
    // Only "quote", at index 1, is not made current. The first attempt for its server type
    // therefore goes to "down", whose port is closed, and the connect has to move on to "quote".
    records[i].bMakeCurrent = i == 1 ? 0 : 1;
    snprintf(records[i].info.szSiteName, sizeof records[i].info.szSiteName, "%s", names[i]);
    snprintf(records[i].info.szAddress, sizeof records[i].info.szAddress, "127.0.0.1");
    records[i].info.wPort = ports[i];
  }
  const int loaded = s.manager->LoadSites(records, 4, nullptr, 0, 0);
  std::vector<ConnectInfo> sites;
  s.Print("site table handed over (LoadSites -> " + std::to_string(loaded) + "), server type " +
          std::to_string(s.serverType) + " has " + std::to_string(s.manager->GetSites(s.serverType, sites)) +
          " sites, current \"down\"");
  // Registered before the first connector is created, so that no event of that connection is
  // missed.
  s.manager->AddNotifyCallback(&State::OnNotify);

  s.syncConnector = s.manager->CreateConnector(s.serverType, "", 0, FALSE);
  if (!s.syncConnector) {
    s.Fail("synchronous connect failed");
    return false;
  }
  s.Print("synchronous connect: site \"" + s.SiteOf(s.syncConnector) + "\" after \"down\" refused");
  {
    // A synchronous request on the new connection; the stand-in echoes it.
    IConnector* connection = ConnectorInterface(s.syncConnector);
    // The request id comes from the connection itself, and the 56 filler bytes give the echo
    // something to compare. The lengths are checked before memcmp, which would otherwise read past
    // a shorter reply.
    const quotewire::Bytes request =
        quotewire::MakePacket(100, connection->GetNextRequestId(), quotewire::Bytes(56, 0x5A));
    void* reply = nullptr;
    int replyLength = 0;
    int r = connection->SendRcv(request.data(), static_cast<int>(request.size()), 5000, &reply, &replyLength);
    if (r == 0 && reply && replyLength == static_cast<int>(request.size()) &&
        memcmp(reply, request.data(), request.size()) == 0) {
      s.Print("synchronous request of " + std::to_string(request.size()) + " bytes answered with " +
              std::to_string(replyLength) + " bytes");
    } else {
      std::string error;
      s.Fail("synchronous request failed: " + connection->GetLastErrorText(error));
    }
    if (reply) connection->FreeBuffer(reply);
  }
  // Session 0 is the server's first connection, the one just made. A notice sent over it must come
  // back as event 4; a failure here is recorded, but the later steps still run.
  auto session = s.server.WaitSession(0, kDemoTimeoutMs);
  if (!session || !session->SendFrame(quotewire::MakePacket(quotewire::kNoticeType, 0)) || !s.WaitEvent(4)) {
    s.Fail("no notice event from the quote server");
  }

  s.MiddlewareRequest();
  s.TradeRequest();

  s.manager->CreateConnectorAsync(s.serverType, "quote", &State::OnAsyncDone, 0);
  s.Print("asynchronous connect started; the UI loop runs until its result");
  // Without a window the system chooses the timer's id, so the returned value is kept for
  // KillTimer.
  s.timer = SetTimer(nullptr, 0, kDemoTimeoutMs, &State::OnTimeout);
  return true;
}

void NetworkDemo::Finish() {
  State& s = *state_;
  // Without a manager Start stopped before making any connection, so nothing needs cleaning up.
  if (!s.ran || !s.manager) return;
  if (s.timer) KillTimer(nullptr, s.timer);
  // A synchronous connector shows that Start got as far as the asynchronous connect, because it
  // does not return early after that point. Without one, a missing result is no further failure.
  if (s.syncConnector && !s.asyncReported) s.Fail("no asynchronous result within the time");
  if (s.asyncConnector) {
    s.manager->DestroyConnect(s.asyncConnector);
    s.Print("asynchronous connection destroyed");
  }
  if (s.syncConnector) {
    // The server drops the first connection: the owner hears event 2 and destroys it.
    auto session = s.server.WaitSession(0, kDemoTimeoutMs);
    // The connector must still exist while the server closes its end, as event 2 reports that
    // loss; it is destroyed after the wait, even if the event never came.
    if (session) session->Close();
    if (!session || !s.WaitEvent(2)) s.Fail("the lost connection was not reported");
    s.manager->DestroyConnect(s.syncConnector);
    s.Print("lost connection destroyed");
  }
  s.Print(s.ok ? "done" : "failed");
}

}  // namespace qx
