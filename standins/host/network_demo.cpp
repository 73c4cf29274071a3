/*
 * Runs a client session against a quote server living in the same process. Start takes the channel
 * manager from the loaded plugin, hands it two sites, connects synchronously, exchanges one
 * request and waits for a notice, then begins an asynchronous connect and returns to the caller's
 * UI loop. OnAsyncDone or OnTimeout ends that loop, after which Finish closes both connections.
 * The callbacks reach the shared State through g_demo, and events cross from the check thread
 * under a lock. Failures are printed and remembered for Succeeded.
 */
#include "standins/host/network_demo.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "interfaces/channel_manager.h"
#include "interfaces/connector.h"
#include "platform/win32.h"
#include "standins/host/host.h"
#include "standins/quoteserver/quote_server.h"

namespace qx {
namespace {

// Applies to each wait separately, so a whole run can take longer than this.
constexpr UINT kDemoTimeoutMs = 15000;

// The scenario that the callbacks (plain functions) report to.
NetworkDemo* g_demo = nullptr;

}  // namespace

struct NetworkDemo::State {
  Host* host = nullptr;
  IChannelManager* manager = nullptr;
  QuoteServer server;
  int serverType = 1;
  // Set once the ini file enables the demo. Succeeded treats a demo that never ran as a success.
  bool ran = false;
  bool ok = true;
  DWORD uiThread = 0;
  UINT_PTR timer = 0;
  CConnector* syncConnector = nullptr;
  CConnector* asyncConnector = nullptr;
  bool asyncReported = false;
  HANDLE eventArrived = nullptr;
  // Guards `events`, which the check thread fills while the UI thread searches it.
  std::mutex lock;
  // Entries are never removed, so WaitEvent also finds an event that came before it was called.
  std::vector<ConnectNotify> events;

  void Print(const std::string& line) { host->Print("network demo: " + line); }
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
    // Searches the list before waiting, so an earlier event is found at once. A wake-up for some
    // other code goes round again with a fresh timeout. The guard ends before the wait because
    // OnNotify needs the lock to add the event.
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock);
        for (const ConnectNotify& n : events) {
          if (n.nEventCode == code) return true;
        }
      }
      if (WaitForSingleObject(eventArrived, kDemoTimeoutMs) != WAIT_OBJECT_0) return false;
    }
  }

  // Called on the check thread. It stores a copy of the record and only then signals, so a waiter
  // that wakes up finds the event in the list.
  static int OnNotify(ConnectNotify* notify) {
    State* s = g_demo ? g_demo->state_.get() : nullptr;
    if (!s || !notify) return 0;
    static const char* const kNames[] = {"",       "quote-SDK login",   "connection lost", "session ended",
                                         "notice", "heartbeat answered"};
    const int code = notify->nEventCode;
    // The range test keeps the code inside kNames: 2 prints "connection lost", while 0 or 6 prints
    // "?".
    s->Print("event " + std::to_string(code) + " (" + (code >= 1 && code <= 5 ? kNames[code] : "?") +
             ") for server type " + std::to_string(notify->nServerType) + " on the check thread");
    {
      std::lock_guard<std::mutex> guard(s->lock);
      s->events.push_back(*notify);
    }
    SetEvent(s->eventArrived);
    return 0;
  }

  // Stores the connector for Finish to destroy and ends the UI loop in either case. A missing site
  // is told through Fail, not through the exit code, which stays 0.
  static int OnAsyncDone(int serverType, CConnector* connector) {
    State* s = g_demo ? g_demo->state_.get() : nullptr;
    if (!s) return 0;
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

  // Only ends the loop. Finish sees that asyncReported is still false and records the failure.
  static void OnTimeout(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(1); }
};

NetworkDemo::NetworkDemo() : state_(std::make_unique<State>()) {
  // An auto-reset event, unsignalled at first. Several signals before a wait merge into one, which
  // is why WaitEvent searches the whole list after each wake-up.
  state_->eventArrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

NetworkDemo::~NetworkDemo() {
  // The engine has been unloaded by now: nothing calls back any more.
  state_->server.Stop();
  // Clears the pointer only if it is still this object's, so another instance that has registered
  // since keeps its callbacks.
  if (g_demo == this) g_demo = nullptr;
  CloseHandle(state_->eventArrived);
}

bool NetworkDemo::Succeeded() const {
  return !state_->ran || state_->ok;
}

// Returns true only when an asynchronous connect is under way and the UI loop has to run. False
// means either disabled or failed; Succeeded tells these apart.
bool NetworkDemo::Start(Host& host, const std::string& iniPath) {
  State& s = *state_;
  s.host = &host;
  if (!GetPrivateProfileIntA("NetworkDemo", "Enabled", 0, iniPath.c_str())) return false;
  s.ran = true;
  s.serverType = static_cast<int>(GetPrivateProfileIntA("NetworkDemo", "ServerType", 1, iniPath.c_str()));
  s.uiThread = GetCurrentThreadId();
  // Must be set before callbacks are registered, since they return without doing anything while it
  // is null.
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

  // The host's site table: the current site refuses, the next one answers.
  LoadSiteRecord records[2] = {};
  const uint16_t ports[2] = {ClosedLoopbackPort(), s.server.port()};
  const char* const names[2] = {"down", "quote"};
  for (int i = 0; i < 2; ++i) {
    records[i].nServerType = s.serverType;
    // Only record 0, the site that refuses, is made current, so the synchronous connect has to
    // move on to "quote".
    records[i].bMakeCurrent = i == 0 ? 1 : 0;
    snprintf(records[i].info.szSiteName, sizeof records[i].info.szSiteName, "%s", names[i]);
    snprintf(records[i].info.szAddress, sizeof records[i].info.szAddress, "127.0.0.1");
    records[i].info.wPort = ports[i];
  }
  const int loaded = s.manager->LoadSites(records, 2, nullptr, 0, 0);
  std::vector<ConnectInfo> sites;
  s.Print("site table handed over (LoadSites -> " + std::to_string(loaded) + "), server type " +
          std::to_string(s.serverType) + " has " + std::to_string(s.manager->GetSites(s.serverType, sites)) +
          " sites, current \"down\"");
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
    // The reply buffer belongs to the connection's allocator and goes back through FreeBuffer,
    // also when its contents did not match.
    if (reply) connection->FreeBuffer(reply);
  }
  auto session = s.server.WaitSession(0, kDemoTimeoutMs);
  // Each step needs the one before: a session, a notice sent over it, then event 4 from the client
  // side. A failure here is recorded, but the asynchronous part still runs.
  if (!session || !session->SendFrame(quotewire::MakePacket(quotewire::kNoticeType, 0)) || !s.WaitEvent(4)) {
    s.Fail("no notice event from the quote server");
  }

  s.manager->CreateConnectorAsync(s.serverType, "quote", &State::OnAsyncDone, 0);
  s.Print("asynchronous connect started; the UI loop runs until its result");
  // Without this timer the UI loop would have no end if the connect never reported. It has no
  // window, so the loop's message dispatch calls OnTimeout.
  s.timer = SetTimer(nullptr, 0, kDemoTimeoutMs, &State::OnTimeout);
  return true;
}

// Belongs after the UI loop and before the plugin is unloaded, because it still calls the manager.
void NetworkDemo::Finish() {
  State& s = *state_;
  if (!s.ran || !s.manager) return;
  if (s.timer) KillTimer(nullptr, s.timer);
  // A synchronous connector means that Start got far enough to begin the asynchronous connect;
  // earlier failures were already reported there.
  if (s.syncConnector && !s.asyncReported) s.Fail("no asynchronous result within the time");
  if (s.asyncConnector) {
    s.manager->DestroyConnect(s.asyncConnector);
    s.Print("asynchronous connection destroyed");
  }
  if (s.syncConnector) {
    // The server drops the first connection: the owner hears event 2 and destroys it.
    auto session = s.server.WaitSession(0, kDemoTimeoutMs);
    if (session) session->Close();
    // Waits for the event before destroying the connector, as the loss can only be reported while
    // the connection still exists.
    if (!session || !s.WaitEvent(2)) s.Fail("the lost connection was not reported");
    s.manager->DestroyConnect(s.syncConnector);
    s.Print("lost connection destroyed");
  }
  s.Print(s.ok ? "done" : "failed");
}

}  // namespace qx
