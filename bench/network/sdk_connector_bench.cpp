// Synchronous request/reply round trips with 64-byte messages through the
// middleware connector (over the "q9sdk.dll" stand-in) and the trade
// connector (over the "Tradwire.dll" stand-in), each beside the same
// messages over a blocking socket ping-pong with the stand-in's own server
// in the same run. At the end the ratios engine/baseline are printed.
// Loopback rates swing with the machine's load; stable ratios come from
// interleaved repetitions:
//   sdk_connector_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "modules/network/q9_connector.h"
#include "modules/network/q9sdk_binding.h"
#include "modules/network/trade_connector.h"
#include "standins/dlls/sdk/frame_wire.h"
#include "standins/dlls/sdk/q9_connection.h"
#include "standins/dlls/sdk/q9_model.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/dlls/trading/tradwire/proto_message.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/dlls/trading/tradwire/trade_wire.h"
#include "standins/host/host.h"

namespace {

namespace framewire = qx::framewire;

// Every message built here is padded to this size. It has to exceed the bare size of either kind
// of message, because the padding is an unsigned difference that would wrap to a huge length.
constexpr size_t kMessageSize = 64;

// The stand-in libraries through the host, as the engine finds them.
bool LoadLibraries() {
  // The static local runs the loading once per process. Repetitions and both engine cases share
  // its result, a failure included.
  static const bool loaded = [] {
    qx::Host::Instance().SetOutput([](const std::string&) {});
    const bool ok = qx::Host::Instance().Preload(std::string(QX_INSTALL_DIR) + "/q9sdk.dll") &&
                    qx::Host::Instance().Preload(std::string(QX_INSTALL_DIR) + "/Tradwire.dll");
    // The binding is tried only after both preloads succeed, so one library that fails to load
    // makes both engine cases skip.
    return ok && BindQ9Sdk();
  }();
  return loaded;
}

qx::Q9Server& MiddlewareServer() {
  // Created on first use and never deleted, so the port stays valid for every repetition. The
  // engine case and its baseline talk to this same server.
  static qx::Q9Server* server = [] {
    auto* s = new qx::Q9Server;
    s->Start();
    return s;
  }();
  return *server;
}

qx::TradeServer& Gateway() {
  static qx::TradeServer* server = [] {
    auto* s = new qx::TradeServer;
    s->Start();
    return s;
  }();
  return *server;
}

// A middleware message of kMessageSize bytes.
std::string MiddlewareMessage() {
  auto* message = new qx::q9::Message;
  // The reference taken here is given back by Release below, after Serialize has copied the bytes
  // into a string of their own.
  message->AddRef();
  message->PrepareRequest(0, 100);
  std::string text = "m";
  message->GetItem(6)->SetString(text.c_str());
  // The first pass measures the message with a one-byte text, the second fills up the rest. If
  // that first form takes 30 bytes, 29 are fixed, the text grows to 1 + 64 - 30 = 35, and 29 + 35
  // gives 64. This counts on each added character adding exactly one byte.
  text.resize(text.size() + kMessageSize - message->Serialize().size(), 'm');
  message->GetItem(6)->SetString(text.c_str());
  std::string bytes = message->Serialize();
  message->Release();
  return bytes;
}

// A trade message of kMessageSize bytes under a key.
std::string TradeMessage(int key) {
  // Measures everything but the value. The key is part of the measurement, so a longer key leaves
  // less padding: an overhead of 20 bytes leaves 44 for the value. PushBack adds a field, so the
  // padded message is built afresh instead of changing this one.
  qx::tradwire::ProtoMessage message;
  message.SetHeader(0, 100);
  message.SetHeader(6, key);
  message.PushBack(3, "t", "");
  const size_t overhead = message.Compose().size();
  qx::tradwire::ProtoMessage sized;
  sized.SetHeader(0, 100);
  sized.SetHeader(6, key);
  sized.PushBack(3, "t", std::string(kMessageSize - overhead, 't'));
  return sized.Compose();
}

// One whole frame from a blocking socket; false when the peer is gone.
bool ReadFrame(int fd, framewire::FrameReader& reader, int32_t& tag, std::string& payload) {
  char chunk[4096];
  for (;;) {
    // Buffered bytes are tried before the socket, since one recv may bring more than one frame,
    // and waiting for new data would then block on a frame already here. The same reader must
    // therefore serve a connection for its whole life.
    const framewire::FrameReader::Result r = reader.Next(tag, payload);
    if (r == framewire::FrameReader::FRAME) return true;
    if (r == framewire::FrameReader::BROKEN) return false;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    reader.Append(chunk, static_cast<size_t>(n));
  }
}

// ---- middleware ----

void BM_MiddlewareSendRcv64(benchmark::State& state) {
  if (!LoadLibraries()) {
    state.SkipWithError("no q9sdk.dll");
    return;
  }
  auto* connector = new CQ9Connector(nullptr);
  ConnectInfo site{};
  snprintf(site.szAddress, sizeof site.szAddress, "127.0.0.1");
  site.wPort = MiddlewareServer().port();
  // Connecting happens before the timed loop, so only round trips count towards the rate.
  if (!connector->Open(10000, &site, nullptr, 0)) {
    connector->Destroy();
    state.SkipWithError("connect failed");
    return;
  }
  const std::string request = MiddlewareMessage();
  for (auto _ : state) {
    void* reply = nullptr;
    int length = 0;
    // Zero means success. The length check makes sure that a full-size reply came back, not merely
    // some answer.
    if (connector->SendRcv(request.data(), static_cast<int>(request.size()), 5000, &reply, &length) != 0 ||
        length != static_cast<int>(kMessageSize)) {
      state.SkipWithError("no reply");
      break;
    }
    // The reply buffer goes back to the connector that supplied it, inside the loop, so its
    // release is part of the measured cost.
    connector->FreeBuffer(reply);
  }
  state.SetItemsProcessed(state.iterations());
  connector->Destroy();
}
// Rates use wall-clock time, because this thread spends much of a round trip waiting, which its
// CPU time would not show.
BENCHMARK(BM_MiddlewareSendRcv64)->UseRealTime();

void BM_MiddlewarePingPong64Baseline(benchmark::State& state) {
  std::string error;
  const int fd = framewire::ConnectWithin("127.0.0.1", MiddlewareServer().port(), 5000, &error);
  framewire::FrameReader reader;
  int32_t tag = 0;
  std::string payload;
  // The server speaks first. Its hello must be read before any request goes out, or the loop would
  // take it for the first reply.
  if (fd < 0 || !ReadFrame(fd, reader, tag, payload) || tag != qx::q9::kQ9HelloTag) {
    state.SkipWithError("connect failed");
    if (fd >= 0) close(fd);
    return;
  }
  const std::string request = MiddlewareMessage();
  int32_t id = 0;
  for (auto _ : state) {
    // Each request carries a new tag, starting at 1, so the frame is rebuilt in every iteration
    // and that copy counts in the baseline.
    const std::string frame = framewire::Frame(++id, request);
    if (!framewire::SendAll(fd, frame.data(), frame.size()) || !ReadFrame(fd, reader, tag, payload) ||
        payload.size() != kMessageSize) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}
BENCHMARK(BM_MiddlewarePingPong64Baseline)->UseRealTime();

// ---- trade ----

void BM_TradeSendRcv64(benchmark::State& state) {
  if (!LoadLibraries()) {
    state.SkipWithError("no Tradwire.dll");
    return;
  }
  auto* connector = new CTradeConnector(nullptr);
  ConnectInfo site{};
  snprintf(site.szAddress, sizeof site.szAddress, "127.0.0.1");
  site.wPort = Gateway().port();
  // The record's address is passed to Open as an integer. The record stays in scope until after
  // Destroy.
  TradeConnectRecord record{};
  if (!connector->Open(1000, &site, nullptr, reinterpret_cast<intptr_t>(&record))) {
    connector->Destroy();
    state.SkipWithError("connect failed");
    return;
  }
  // One request after the other: each may use the same key.
  const std::string request = TradeMessage(1);
  for (auto _ : state) {
    void* reply = nullptr;
    int length = 0;
    if (connector->SendRcv(request.data(), static_cast<int>(request.size()), 5000, &reply, &length) != 0) {
      state.SkipWithError("no reply");
      break;
    }
    connector->FreeBuffer(reply);
  }
  state.SetItemsProcessed(state.iterations());
  connector->Destroy();
}
BENCHMARK(BM_TradeSendRcv64)->UseRealTime();

void BM_TradePingPong64Baseline(benchmark::State& state) {
  std::string error;
  const int fd = framewire::ConnectWithin("127.0.0.1", Gateway().port(), 5000, &error);
  framewire::FrameReader reader;
  int32_t tag = 0;
  std::string payload;
  // Here the client speaks first: it sends a hello and must get the accept frame before the first
  // message.
  const std::string hello = framewire::Frame(qx::tradwire::kTwHelloTag, qx::tradwire::EncodeHello({}));
  if (fd < 0 || !framewire::SendAll(fd, hello.data(), hello.size()) || !ReadFrame(fd, reader, tag, payload) ||
      tag != qx::tradwire::kTwAcceptTag) {
    state.SkipWithError("connect failed");
    if (fd >= 0) close(fd);
    return;
  }
  // Tag and key never change, so one frame built outside the loop serves all iterations.
  const std::string frame = framewire::Frame(qx::tradwire::kTwMessageTag, TradeMessage(1));
  for (auto _ : state) {
    if (!framewire::SendAll(fd, frame.data(), frame.size()) || !ReadFrame(fd, reader, tag, payload)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}
BENCHMARK(BM_TradePingPong64Baseline)->UseRealTime();

// Keeps each benchmark's rate (the median's when run with repetitions) and
// prints the ratios engine/baseline at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      // The bare function name leaves out suffixes such as the real-time marker, so it matches the
      // names main passes to PrintRatio.
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        // Other aggregates, such as the mean or the deviation, must not replace the rate. With
        // runs of 90, 100 and 140 the entry holds 140 after the last run, then the median sets it
        // to 100.
        if (run.aggregate_name != "median") continue;
        medians_.insert(name);
        // Once a median is stored, single runs of that name no longer overwrite it.
        rates_[name] = it->second.value;
      } else if (!medians_.count(name)) {
        rates_[name] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& engine, const std::string& baseline) {
    // The lookups by count come first because operator[] would insert a zero rate. A case that was
    // filtered out or failed prints no ratio.
    if (!rates_.count(engine) || !rates_.count(baseline) || rates_[baseline] <= 0) return;
    printf("%s  engine %.0f/s  baseline %.0f/s  ratio %.2f (target at least 0.5)\n", what, rates_[engine],
           rates_[baseline], rates_[engine] / rates_[baseline]);
  }

 private:
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must equal the benchmark functions' names exactly, otherwise the line is silently
  // left out. Rates of 30000 and 50000 would print a ratio of 0.60.
  reporter.PrintRatio("middleware request/reply 64 B", "BM_MiddlewareSendRcv64",
                      "BM_MiddlewarePingPong64Baseline");
  reporter.PrintRatio("trade request/reply 64 B     ", "BM_TradeSendRcv64", "BM_TradePingPong64Baseline");
  benchmark::Shutdown();
  return 0;
}
