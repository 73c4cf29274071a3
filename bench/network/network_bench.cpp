// The quote connector against the quote-server stand-in on loopback, each
// beside a plain blocking socket carrying the same traffic in the same run:
//   (a) synchronous request/reply round trips with 64-byte packets, against a
//       ping-pong on a blocking socket;
//   (b) pushed 1 KiB packets through the de-framer into a receive callback,
//       against a raw recv loop over the same byte stream (same read size);
//   (c) synchronous requests that time out: the CPU time a waiting caller
//       spends, as a share of the wait (a wait that sleeps stays near 0).
// At the end the ratios engine/baseline are printed (from the medians when
// run with repetitions). Loopback rates swing with the machine's load; stable
// ratios come from interleaved repetitions:
//   network_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include <benchmark/benchmark.h>

#include "plugins/network/quote_connector.h"
#include "standins/quoteserver/quote_server.h"

namespace {

using namespace qx::quotewire;

constexpr uint16_t kPushTrigger = 900;
constexpr uint16_t kNeverAnswered = 901;
constexpr size_t kPushPacketSize = 1024;
constexpr int kPushCount = 20000;

// The server answers requests with their own packet; a trigger request asks
// for `key` pushed packets of 1 KiB, sent as one stream.
void BenchHandler(qx::QuoteSession& session, const qx::QuoteRequest& request) {
  if (PacketType(request.packet) == kNeverAnswered) return;
  if (PacketType(request.packet) != kPushTrigger) {
    session.SendFrame(request.packet);
    return;
  }
  static const Bytes stream = [] {
    Bytes all;
    const Bytes frame = Frame(MakePacket(501, 0, Bytes(kPushPacketSize - 8, 'p')));
    for (int i = 0; i < kPushCount; ++i) all.insert(all.end(), frame.begin(), frame.end());
    return all;
  }();
  session.Send(stream);
}

qx::QuoteServer& Server() {
  static qx::QuoteServer* server = [] {
    auto* s = new qx::QuoteServer;
    s->SetHandler(&BenchHandler);
    s->Start();
    return s;
  }();
  return *server;
}

int ConnectBlocking(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

CQuoteConnector* OpenConnector() {
  auto* connector = new CQuoteConnector(nullptr);
  ConnectInfo site{};
  snprintf(site.szAddress, sizeof site.szAddress, "127.0.0.1");
  site.wPort = Server().port();
  if (!connector->Open(1, &site, nullptr, 0)) {
    connector->Destroy();
    return nullptr;
  }
  return connector;
}

// ---- (a) request/reply ----

void BM_SendRcv64(benchmark::State& state) {
  CQuoteConnector* connector = OpenConnector();
  if (!connector) {
    state.SkipWithError("connect failed");
    return;
  }
  Bytes request = MakePacket(100, 0, Bytes(56, 'r'));
  for (auto _ : state) {
    PutI32(request, 4, connector->GetNextRequestId());
    void* reply = nullptr;
    int length = 0;
    if (connector->SendRcv(request.data(), static_cast<int>(request.size()), 5000, &reply, &length) != 0 ||
        length != 64) {
      state.SkipWithError("no reply");
      break;
    }
    connector->FreeBuffer(reply);
  }
  state.SetItemsProcessed(state.iterations());
  connector->Destroy();
}
BENCHMARK(BM_SendRcv64)->UseRealTime();

void BM_PingPong64Baseline(benchmark::State& state) {
  int fd = ConnectBlocking(Server().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  Bytes request = MakePacket(100, 0, Bytes(56, 'r'));
  Bytes reply(72);
  int32_t key = 0;
  for (auto _ : state) {
    PutI32(request, 4, ++key);
    if (!SendAll(fd, Frame(request))) break;
    size_t got = 0;
    while (got < reply.size()) {
      ssize_t n = recv(fd, reply.data() + got, reply.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != reply.size()) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}
BENCHMARK(BM_PingPong64Baseline)->UseRealTime();

// ---- (b) pushed packets ----

std::mutex g_pushLock;
std::condition_variable g_pushDone;
std::atomic<int> g_pushed{0};
int g_pushTarget = 0;

int CountPushed(const char* notice, int size) {
  const auto* n = reinterpret_cast<const RecvNotice*>(notice);
  benchmark::DoNotOptimize(n->pData[n->nLength - 1]);
  if (g_pushed.fetch_add(1) + 1 == g_pushTarget) {
    std::lock_guard<std::mutex> guard(g_pushLock);
    g_pushDone.notify_all();
  }
  return 0;
}

void BM_Push1KCallback(benchmark::State& state) {
  CQuoteConnector* connector = OpenConnector();
  if (!connector) {
    state.SkipWithError("connect failed");
    return;
  }
  connector->AddRecvCallback(&CountPushed);
  const Bytes trigger = MakePacket(kPushTrigger, 0);
  for (auto _ : state) {
    g_pushed.store(0);
    g_pushTarget = kPushCount;
    connector->AsyncSend(trigger.data(), static_cast<int>(trigger.size()), -1);
    std::unique_lock<std::mutex> guard(g_pushLock);
    if (!g_pushDone.wait_for(guard, std::chrono::seconds(30), [] { return g_pushed.load() >= kPushCount; })) {
      state.SkipWithError("pushes missing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPushCount);
  state.SetBytesProcessed(state.iterations() * kPushCount * static_cast<int64_t>(kPushPacketSize + 8));
  connector->Destroy();
}
BENCHMARK(BM_Push1KCallback)->UseRealTime();

void BM_Push1KRecvBaseline(benchmark::State& state) {
  int fd = ConnectBlocking(Server().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const Bytes trigger = Frame(MakePacket(kPushTrigger, 0));
  const size_t total = static_cast<size_t>(kPushCount) * (kPushPacketSize + 8);
  char buffer[kSocketChunkSize];
  for (auto _ : state) {
    if (!SendAll(fd, trigger)) break;
    size_t got = 0;
    while (got < total) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != total) {
      state.SkipWithError("stream cut short");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPushCount);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
  close(fd);
}
BENCHMARK(BM_Push1KRecvBaseline)->UseRealTime();

// ---- (c) timed-out waits ----

void BM_TimedOutWait20ms(benchmark::State& state) {
  CQuoteConnector* connector = OpenConnector();
  if (!connector) {
    state.SkipWithError("connect failed");
    return;
  }
  Bytes request = MakePacket(kNeverAnswered, 0, Bytes(56, 'w'));
  for (auto _ : state) {
    PutI32(request, 4, connector->GetNextRequestId());
    void* reply = nullptr;
    int length = 0;
    if (connector->SendRcv(request.data(), static_cast<int>(request.size()), 20, &reply, &length) == 0) {
      state.SkipWithError("a reply came");
      break;
    }
  }
  connector->Destroy();
}
BENCHMARK(BM_TimedOutWait20ms)->UseRealTime()->Iterations(50);

// Prints items per second of each engine benchmark against its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the median counts; otherwise the one run.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      if (name.rfind("BM_TimedOutWait", 0) == 0 && run.GetAdjustedRealTime() > 0) {
        cpuShare_ = run.GetAdjustedCPUTime() / run.GetAdjustedRealTime();
      }
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      if (run.run_type == Run::RT_Aggregate || !rates_.count(name)) rates_[name] = it->second.value;
      if (run.run_type == Run::RT_Aggregate) medians_.insert(name);
      if (run.run_type == Run::RT_Iteration && !medians_.count(name)) rates_[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() {
    Ratio("(a) request/reply 64 B", "BM_SendRcv64/real_time", "BM_PingPong64Baseline/real_time");
    Ratio("(b) pushed 1 KiB     ", "BM_Push1KCallback/real_time", "BM_Push1KRecvBaseline/real_time");
    if (cpuShare_ >= 0) printf("(c) timed-out wait     CPU %.1f%% of the wait\n", cpuShare_ * 100);
  }

 private:
  void Ratio(const char* what, const std::string& engine, const std::string& baseline) {
    if (!rates_.count(engine) || !rates_.count(baseline) || rates_[baseline] <= 0) return;
    printf("%s  engine %.0f/s  baseline %.0f/s  ratio %.2f\n", what, rates_[engine], rates_[baseline],
           rates_[engine] / rates_[baseline]);
  }
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
  double cpuShare_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
