// The server speed test over 50 loopback sites, 40 quote-server stand-ins
// that answer the probe after their own delay (40 ms + 1 ms per site) and 10
// listeners that never accept: the time from the start of a run to its best
// site, beside the time until the first of 50 plain concurrent connects
// (raw sockets sending the same probe to the same sites, with the same
// connect time-out) has its answer. The ratio of the medians (speed test /
// plain) is printed at the end. Target: at most 1.2. Interleaved runs:
//   speed_test_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/median_reporter.h"
#include "libs/common/loopback_socket.h"
#include "libs/interfaces/quote_config.h"
#include "modules/network/server_speed_test.h"
#include "standins/host/host.h"
#include "standins/servers/quoteserver/quote_services.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnsweringSites = 40;
constexpr int kSilentSites = 10;
constexpr int kBaseDelayMs = 40;
constexpr int kConnectTimeoutMs = 300;

class BenchNetConfig : public INetConfig {
 public:
  int GetConnectTimeout() override { return kConnectTimeoutMs; }
};
class BenchTexts : public ITextTable {
 public:
  int GetText(int, char* buffer, int size, const char*) override {
    if (size > 0) buffer[0] = 0;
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

struct Sites {
  std::vector<std::unique_ptr<qx::QuoteServices>> services;
  std::vector<std::unique_ptr<qx::QuoteServer>> servers;
  std::vector<std::unique_ptr<qx::StalledListener>> stalled;
  std::shared_ptr<SiteInfo> list;
  bool ok = true;
};

Sites& TheSites() {
  static Sites* sites = [] {
    static BenchConfig config;
    qx::Host::Instance().SetOutput([](const std::string&) {});
    qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&config));
    auto* s = new Sites;
    s->list = std::make_shared<SiteInfo>();
    s->list->nServerType = 1;
    for (int i = 0; i < kAnsweringSites + kSilentSites; ++i) {
      ConnectInfo site{};
      snprintf(site.szSiteName, sizeof site.szSiteName, "site%d", i);
      snprintf(site.szAddress, sizeof site.szAddress, "127.0.0.1");
      // The silent ones are spread among the others.
      if (i % 5 == 2) {
        auto listener = std::make_unique<qx::StalledListener>();
        s->ok = s->ok && listener->Start();
        site.wPort = listener->port();
        s->stalled.push_back(std::move(listener));
      } else {
        qx::QuoteServices::Options options;
        options.maxUsers = 1000;
        options.onlineUsers = 10 * i;
        options.probeDelayMs = kBaseDelayMs + static_cast<int>(s->servers.size());
        auto services = std::make_unique<qx::QuoteServices>(options);
        auto server = std::make_unique<qx::QuoteServer>();
        server->SetHandler(services->Handler());
        s->ok = s->ok && server->Start();
        site.wPort = server->port();
        s->services.push_back(std::move(services));
        s->servers.push_back(std::move(server));
      }
      s->list->sites.push_back(site);
    }
    return s;
  }();
  return *sites;
}

void BM_SpeedTestBestSite(benchmark::State& state) {
  Sites& sites = TheSites();
  if (!sites.ok) {
    state.SkipWithError("no loopback sites");
    return;
  }
  for (auto _ : state) {
    CServerSpeedTest::Params params;
    params.sites = sites.list;
    auto test = std::make_unique<CServerSpeedTest>(std::move(params));
    ConnectInfo best{};
    const auto start = Clock::now();
    const int ran = test->Run(best);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ran != 1 || !best.szSiteName[0]) {
      state.SkipWithError("no best site");
      break;
    }
    state.SetIterationTime(seconds);
    // Waits for the slower probes and the silent connects, outside the time.
    test.reset();
  }
}
BENCHMARK(BM_SpeedTestBestSite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One plain connect: the probe frame out, its whole answer in; false when
// the site did not answer within the bounds.
bool PlainProbe(uint16_t port, const std::atomic<bool>& done) {
  const int fd = qx::ConnectLoopback(port, kConnectTimeoutMs);
  if (fd < 0) return false;
  bool answered = false;
  uint8_t frame[8 + kQuoteProbeSize] = {'2', '0', '0', '3'};
  const int32_t length = kQuoteProbeSize;
  const uint16_t type = kQuoteProbeType;
  memcpy(frame + 4, &length, 4);
  memcpy(frame + 8, &type, 2);
  frame[12] = 1;
  if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame)) {
    size_t got = 0;
    const size_t want = 8 + qx::kProbeReplySize;
    uint8_t reply[8 + qx::kProbeReplySize];
    pollfd p{fd, POLLIN, 0};
    while (got < want && !done.load() && poll(&p, 1, 10000) == 1) {
      const ssize_t n = recv(fd, reply + got, want - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    answered = got == want;
  }
  close(fd);
  return answered;
}

void BM_PlainConnectsFirstAnswer(benchmark::State& state) {
  Sites& sites = TheSites();
  if (!sites.ok) {
    state.SkipWithError("no loopback sites");
    return;
  }
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<int64_t> firstNs{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (const ConnectInfo& site : sites.list->sites) {
      const uint16_t port = site.wPort;
      threads.emplace_back([&, port] {
        if (!PlainProbe(port, done)) return;
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        int64_t expected = 0;
        firstNs.compare_exchange_strong(expected, ns);
      });
    }
    for (auto& thread : threads) thread.join();
    if (firstNs.load() == 0) {
      state.SkipWithError("no answer");
      break;
    }
    state.SetIterationTime(static_cast<double>(firstNs.load()) / 1e9);
  }
}
BENCHMARK(BM_PlainConnectsFirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qx::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio("BM_PlainConnectsFirstAnswer", "BM_SpeedTestBestSite");
  if (ratio > 0) {
    printf("speed test to best site / plain concurrent connects to first answer: %.2fx (target <= 1.2x)\n",
           ratio);
  }
  benchmark::Shutdown();
  return 0;
}
