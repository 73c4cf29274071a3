/*
 * Takes the quote SDK through a round trip inside one process: a local K8Server listens, the
 * channel manager logs in to it, a channel subscribes to one security, and pushed quotes come back
 * through QuoteSink. LoginWaiter turns the asynchronous login result into a blocking wait, while
 * the quotes are awaited in the host's UI loop, which the sink or a timer ends. The server has to
 * be listening before its port goes into the site record, and the key, secret and site are set
 * before K8Connect.
 */
#include "demos/k8_demo.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "libs/interfaces/channel_manager.h"
#include "libs/interfaces/k8sdk.h"
#include "libs/platform/ini.h"
#include "libs/platform/thread.h"
#include "libs/platform/timer.h"
#include "libs/platform/window.h"
#include "standins/dlls/k8sdk/k8_server.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"

namespace qx {

namespace {

constexpr int kServerType = 18;
constexpr int kPushFunction = 3001;
constexpr int kSubscribeFunction = 4001;
constexpr int kQuotes = 5;
constexpr int kLoginWaitMs = 10000;
constexpr UINT kGiveUpMs = 10000;

// Hands the login result from the callback to the waiting thread; m_lock guards both the code and
// the done flag.
class LoginWaiter : public IK8ConnectCallback {
 public:
  void OnConnectResult(CConnector*, int, int code) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nCode = code;
    m_bDone = true;
    m_changed.notify_all();
  }
  void OnConnectProgress(int, int) override {}
  // The result, or 1 when none came in time.
  int Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate covers a result that arrived before the wait began as well as spurious
    // wake-ups. m_nCode starts at 0, which means success, so m_bDone has to decide whether it
    // counts.
    m_changed.wait_for(lock, std::chrono::milliseconds(kLoginWaitMs), [this] { return m_bDone; });
    return m_bDone ? m_nCode : 1;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bDone = false;
  int m_nCode = 0;
};

// Counts quotes twice, in all and on the UI thread, so that a quote delivered on another thread
// still counts towards the end of the run but not towards success.
class QuoteSink : public IK8DataSink {
 public:
  QuoteSink(Host& host, DWORD uiThread) : m_host(host), m_dwUiThread(uiThread) {}
  void OnChannelClosed(IK8SDKChannel*) override {}
  void OnK8Data(CConnector*, int serverType, IK8Message* message) override {
    IK8Record* body = message->Body();
    IK8Group* codes = body ? body->Group(20030) : nullptr;
    // A message without a body, group or entry is still printed and counted, with an empty code
    // and the number -1.
    const std::string code = codes && codes->Count() > 0 ? codes->Entry(0)->Field(48)->GetString() : "";
    const bool onUi = GetCurrentThreadId() == m_dwUiThread;
    m_host.Print("k8 demo: quote #" + std::to_string(body ? body->Field(10)->GetInt() : -1) + " of " + code +
                 " (function " + std::to_string(message->FunctionId()) + ", server type " +
                 std::to_string(serverType) + ") arrived on the " + (onUi ? "UI thread" : "wrong thread"));
    if (onUi) ++m_nOnUi;
    // PostQuitMessage acts on the calling thread, so the fifth quote ends the UI loop when it
    // arrives there; otherwise GiveUp's timer does.
    if (++m_nAll == kQuotes) PostQuitMessage(0);
  }
  int OnUi() const { return m_nOnUi; }

 private:
  Host& m_host;
  DWORD m_dwUiThread;
  int m_nOnUi = 0;
  int m_nAll = 0;
};

// Ends the loop when quotes fail to arrive. The exit code is not read: RunK8Demo judges by the
// sink's count.
void GiveUp(HWND, UINT, UINT_PTR, DWORD) {
  PostQuitMessage(1);
}

}  // namespace

bool RunK8Demo(Host& host, CHostNetConfig& netConfig, const std::string& iniPath) {
  if (!GetPrivateProfileIntA("K8Demo", "Enabled", 0, iniPath.c_str())) return true;
  auto print = [&](const std::string& line) { host.Print("k8 demo: " + line); };
  auto* manager = static_cast<IChannelManager*>(host.FindObject("Corvel.ChannelManager"));
  auto* channels = static_cast<IChannels*>(host.FindObject("Corvel.Channels"));
  if (!manager || !channels) {
    print("Corvel.dll's ChannelManager or Channels is missing");
    return false;
  }
  K8Server server;
  const std::string key = "demo-key", secret = "demo-secret", account = "demo", password = "demo-password";
  server.SetApp(key, secret);
  server.AddAccount(account, password);
  if (!server.Start()) {
    print("the SDK's server did not start");
    return false;
  }
  netConfig.SetK8App(key, secret);
  LoadSiteRecord site{};
  site.nServerType = kServerType;
  snprintf(site.info.szSiteName, sizeof site.info.szSiteName, "k8 stand-in");
  snprintf(site.info.szAddress, sizeof site.info.szAddress, "127.0.0.1");
  site.info.wPort = server.port();
  manager->LoadSites(&site, 1, nullptr, kServerType, 0);

  LoginWaiter login;
  CConnector* connector = manager->K8Connect(kServerType, account, password, &login);
  // Without a connector there is no result to wait for, so the code is 1 at once, the same value
  // Wait gives on a timeout.
  const int code = connector ? login.Wait() : 1;
  print(std::string("login through K8Connect: ") +
        (code == 0 ? "logged in" : "failed " + std::to_string(code)));
  if (code != 0) return false;

  IK8SDKChannel* channel = channels->GetK8Channel(kServerType);
  if (!channel) {
    print("no channel to server type 18");
    return false;
  }
  QuoteSink sink(host, GetCurrentThreadId());
  channel->SubscribeKey(kPushFunction, &sink);
  IK8Message* request = channel->CreateRequest(kSubscribeFunction);
  IK8Record* body = request ? request->Body() : nullptr;
  if (body) {
    body->Field(13)->SetInt(1);
    body->AddGroup(20030)->AddEntry()->Field(48)->SetString("00700");
    channel->SendRequest(request, &sink);
  }
  // Gives up the caller's reference on both paths, whether the request was sent or came without a
  // body.
  if (request) request->Release();
  // Without a body nothing was sent, so the wait of up to 10 seconds is skipped.
  const bool subscribed = body && server.WaitRequests(1, kLoginWaitMs);
  print(std::string("subscribed to 00700: ") + (subscribed ? "yes" : "no"));
  if (subscribed) {
    print("the server pushes " + std::to_string(server.PushQuote(kPushFunction, "00700", kQuotes)) +
          " quotes");
    const UINT_PTR timer = SetTimer(nullptr, 0, kGiveUpMs, &GiveUp);
    host.RunUiLoop();
    KillTimer(nullptr, timer);
  }
  // The channel was given the sink's address, so the sink is withdrawn while both still exist and
  // the channel is released after that.
  channel->UnsubscribeSink(&sink);
  channel->Release();
  print(std::to_string(sink.OnUi()) + " of " + std::to_string(kQuotes) + " quotes arrived on the UI thread");
  return sink.OnUi() == kQuotes;
}

}  // namespace qx
