// Pushed market data per second from the quote SDK's server to a handler on
// the UI thread: through the "k8sdk.dll" stand-in, the quote-SDK connector
// and message 1026 of the sync window; beside the same messages read from a
// plain socket by a minimal reader thread that posts each to the UI
// thread's queue, in the same run. At the end the ratio engine/baseline is
// printed (best of the runs). Loopback rates swing with the machine's load;
// stable ratios come from interleaved repetitions:
//   k8sdk_push_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/network/ratio_reporter.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/message.h"
#include "libs/platform/thread.h"
#include "libs/test_support/build_paths.h"
#include "modules/network/channels.h"
#include "modules/network/connector_manager.h"
#include "modules/network/k8sdk_connector.h"
#include "standins/dlls/k8sdk/k8_model.h"
#include "standins/dlls/k8sdk/k8_server.h"
#include "standins/dlls/k8sdk/k8_session.h"
#include "standins/dlls/sdk/frame_wire.h"
#include "standins/host/host.h"

namespace {

namespace framewire = qx::framewire;

constexpr int kBatch = 2000;
constexpr int kWaitMs = 30000;
constexpr UINT WM_BASELINE_ITEM = WM_USER + 100;

class BenchNetConfig : public INetConfig {
 public:
  int GetConnectTimeout() override { return 5000; }
  std::string GetK8AppKey() override { return "bench-key"; }
  std::string GetK8AppSecret() override { return "bench-secret"; }
};

class BenchTexts : public ITextTable {
 public:
  int GetText(int, char* buffer, int size, const char*) override {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
};

class BenchConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return &texts; }
  BenchNetConfig net;
  BenchTexts texts;
};

// Counts what reaches it on the UI thread.
class CountingSink : public IK8DataSink {
 public:
  void OnChannelClosed(IK8SDKChannel*) override {}
  void OnK8Data(CConnector*, int, IK8Message* message) override {
    if (message->Body()) ++count;
  }
  int count = 0;
};

class LoginWaiter : public IK8ConnectCallback {
 public:
  void OnConnectResult(CConnector*, int, int code) override {
    std::lock_guard<std::mutex> guard(lock);
    result = code;
    done = true;
    changed.notify_all();
  }
  void OnConnectProgress(int, int) override {}
  bool LoggedIn() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return done; });
    return done && result == 0;
  }
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  int result = -1;
};

// Handles the UI thread's messages until `done` holds or the time is up.
template <class Done>
bool PumpUntil(Done done, const std::function<void(const MSG&)>& threadMessage = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!msg.hwnd && threadMessage) {
        threadMessage(msg);
      } else {
        DispatchMessageA(&msg);
      }
    }
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

// The engine's path: logged in, one channel subscribed to one security.
struct EnginePath {
  BenchConfig config;
  qx::K8Server server;
  std::shared_ptr<CConnectorManagerImp> manager;
  std::unique_ptr<CChannelsImp> channels;
  IK8SDKChannel* channel = nullptr;
  CountingSink sink;
  LoginWaiter login;
  bool ready = false;

  EnginePath() {
    qx::Host::Instance().SetOutput([](const std::string&) {});
    qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&config));
    server.SetApp("bench-key", "bench-secret");
    server.AddAccount("bench", "pw");
    if (!server.Start()) return;
    CK8SDKManager::GetInstance().SetSdkFolder(std::string(QX_INSTALL_DIR) + "/");
    manager = CConnectorManagerImp::Create();
    LoadSiteRecord site{};
    site.nServerType = K8_SERVER_TYPE;
    snprintf(site.info.szSiteName, sizeof site.info.szSiteName, "k8");
    snprintf(site.info.szAddress, sizeof site.info.szAddress, "127.0.0.1");
    site.info.wPort = server.port();
    manager->LoadSites(&site, 1, nullptr, 0, 0);
    if (!manager->K8Connect(K8_SERVER_TYPE, "bench", "pw", &login) || !login.LoggedIn()) return;
    channels = std::make_unique<CChannelsImp>([this] { return manager; });
    channel = channels->GetK8Channel(K8_SERVER_TYPE);
    if (!channel) return;
    channel->SubscribeKey(3001, &sink);
    IK8Message* request = channel->CreateRequest(4001);
    request->Body()->Field(K8_FIELD_SUBSCRIBE_MODE)->SetInt(K8_SUBSCRIBE_ADD);
    request->Body()->AddGroup(K8_GROUP_CODES)->AddEntry()->Field(K8_FIELD_CODE)->SetString("00700");
    channel->SendRequest(request, &sink);
    request->Release();
    ready = server.WaitRequests(1, kWaitMs);
  }
};

// The baseline's path: a plain socket to a session of a frame server, read
// by one thread that posts every message it cuts out to the UI thread.
struct BaselinePath {
  qx::FrameServer server;
  std::shared_ptr<qx::FrameSession> session;
  std::thread reader;
  int fd = -1;
  int count = 0;  // handled on the UI thread
  bool ready = false;

  explicit BaselinePath(DWORD uiThread) {
    if (!server.Start()) return;
    std::string error;
    fd = framewire::ConnectWithin("127.0.0.1", server.port(), 5000, &error);
    session = server.WaitSession(0, kWaitMs);
    if (fd < 0 || !session) return;
    reader = std::thread([this, uiThread] {
      framewire::FrameReader frames;
      char buffer[65536];
      for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        frames.Append(buffer, static_cast<size_t>(got));
        int32_t tag = 0;
        std::string payload;
        while (frames.Next(tag, payload) == framewire::FrameReader::FRAME) {
          PostThreadMessageA(uiThread, WM_BASELINE_ITEM, 0,
                             reinterpret_cast<LPARAM>(new std::string(payload)));
        }
      }
    });
    ready = true;
  }
  ~BaselinePath() {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
    server.Stop();
  }
};

EnginePath& Engine() {
  static EnginePath* path = new EnginePath;
  return *path;
}

BaselinePath& Baseline() {
  static BaselinePath* path = new BaselinePath(GetCurrentThreadId());
  return *path;
}

void BM_K8PushToUiThread(benchmark::State& state) {
  EnginePath& path = Engine();
  if (!path.ready) {
    state.SkipWithError("the quote SDK's path did not start");
    return;
  }
  for (auto _ : state) {
    const int target = path.sink.count + kBatch;
    if (path.server.PushQuote(3001, "00700", kBatch) != kBatch ||
        !PumpUntil([&] { return path.sink.count >= target; })) {
      state.SkipWithError("pushed data did not arrive");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_K8PushToUiThread)->UseRealTime();

void BM_PlainSocketToUiThreadBaseline(benchmark::State& state) {
  BaselinePath& path = Baseline();
  if (!path.ready) {
    state.SkipWithError("the baseline's path did not start");
    return;
  }
  auto handle = [&](const MSG& msg) {
    if (msg.message != WM_BASELINE_ITEM) return;
    std::unique_ptr<std::string> item(reinterpret_cast<std::string*>(msg.lParam));
    if (!item->empty()) ++path.count;
  };
  for (auto _ : state) {
    const int target = path.count + kBatch;
    // Each message is made and sent as the quote SDK's server makes its pushes.
    for (int i = 0; i < kBatch; ++i) {
      auto* push = new qx::k8::Message(3001);
      push->Body()->Field(10)->SetInt(i);
      push->Body()->AddGroup(K8_GROUP_CODES)->AddEntry()->Field(K8_FIELD_CODE)->SetString("00700");
      path.session->Send(qx::k8::kK8MessageTag, push->Serialize());
      push->Release();
    }
    if (!PumpUntil([&] { return path.count >= target; }, handle)) {
      state.SkipWithError("the baseline's data did not arrive");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainSocketToUiThreadBaseline)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qx::BestRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto* engine = reporter.Find("BM_K8PushToUiThread/real_time");
  const auto* baseline = reporter.Find("BM_PlainSocketToUiThreadBaseline/real_time");
  if (engine && baseline && baseline->rate > 0) {
    printf(
        "pushed items to the UI thread  engine %.0f/s  baseline %.0f/s  ratio %.2f (target at least 0.5)\n",
        engine->rate, baseline->rate, engine->rate / baseline->rate);
  }
  // The SDK's threads stop before the program ends.
  CK8SDKManager::GetInstance().Uninitialize();
  if (Engine().manager) Engine().manager->Shutdown();
  benchmark::Shutdown();
  return 0;
}
