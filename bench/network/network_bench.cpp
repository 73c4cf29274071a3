// The quote connector against the quote-server stand-in on loopback, each
// beside plain sockets carrying the same traffic in the same run:
//   (a) synchronous request/reply round trips with 64-byte packets over 1,
//       10 and 100 connections, one calling thread per connection, against
//       the same number of threads doing a ping-pong on blocking sockets;
//       besides the rate, the p50 and p99 latency of a round trip;
//   (b) pushed 1 KiB packets through the de-framer into a receive callback,
//       against a recv loop over the same byte stream with the engine's read
//       size;
//   (c) synchronous requests that time out: the CPU time a waiting caller
//       spends, as a share of the wait (a wait that sleeps stays near 0).
// Each case runs several times, interleaved with its baseline, and the
// ratios engine/baseline printed at the end are those of the best runs:
// loopback rates swing with the machine's load, which is printed before and
// after.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/network/ratio_reporter.h"
#include "libs/common/loopback_socket.h"
#include "modules/network/quote_connector.h"
#include "standins/servers/quoteserver/quote_server.h"

namespace {

using namespace qx::quotewire;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPushTrigger = 900;
constexpr uint16_t kNeverAnswered = 901;
constexpr size_t kPushPacketSize = 1024;
constexpr int kPushCount = 20000;
// How often each case runs (interleaved with its baseline).
constexpr int kRuns = 5;
constexpr int kConnectionCounts[] = {1, 10, 100};

// The pushed stream: kPushCount framed packets of 1 KiB.
const Bytes& PushStream() {
  static const Bytes stream = [] {
    const Bytes frame = Frame(MakePacket(501, 0, Bytes(kPushPacketSize - 8, 'p')));
    Bytes all;
    all.reserve(frame.size() * kPushCount);
    for (int i = 0; i < kPushCount; ++i) all.insert(all.end(), frame.begin(), frame.end());
    return all;
  }();
  return stream;
}

// The server answers requests with their own packet; a trigger request asks
// for the pushed stream, sent at once.
void BenchHandler(qx::QuoteSession& session, const qx::QuoteRequest& request) {
  if (PacketType(request.packet) == kNeverAnswered) return;
  if (PacketType(request.packet) != kPushTrigger) {
    session.SendFrame(request.packet);
    return;
  }
  session.Send(PushStream());
}

qx::QuoteServer& Server() {
  static qx::QuoteServer* server = [] {
    PushStream();                   // built before anything is measured
    auto* s = new qx::QuoteServer;  // left to the end of the program
    s->SetHandler(&BenchHandler);
    s->Start();
    return s;
  }();
  return *server;
}

int ConnectBlocking(uint16_t port) {
  const int fd = qx::ConnectLoopback(port, 10000);
  if (fd < 0) return -1;
  // What a request/reply client sets, as the engine does.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

bool RecvAll(int fd, uint8_t* p, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = recv(fd, p + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

struct DestroyConnector {
  void operator()(CQuoteConnector* connector) const { connector->Destroy(); }
};
using ConnectorPtr = std::unique_ptr<CQuoteConnector, DestroyConnector>;

ConnectorPtr OpenConnector() {
  ConnectorPtr connector(new CQuoteConnector(nullptr));
  ConnectInfo site{};
  snprintf(site.szAddress, sizeof site.szAddress, "127.0.0.1");
  site.wPort = Server().port();
  if (!connector->Open(1, &site, nullptr, 0)) return nullptr;
  return connector;
}

// ---- (a) request/reply over many connections ----

// One client per connection, each on a thread of its own that makes round
// trips when told to; kept for the whole program, so that every run of a
// case uses the same connections.
class Fleet {
 public:
  // A client: one round trip, false when it failed.
  using RoundTrip = std::function<bool()>;

  explicit Fleet(std::vector<RoundTrip> clients) : m_clients(std::move(clients)) {
    m_latencies.resize(m_clients.size());
    for (size_t i = 0; i < m_clients.size(); ++i) m_threads.emplace_back([this, i] { Serve(i); });
  }
  ~Fleet() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bQuit = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads) thread.join();
  }

  // Every client makes `rounds` round trips; false when one failed.
  bool Run(int rounds) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_nRounds = rounds;
    m_nBusy = static_cast<int>(m_clients.size());
    ++m_nGeneration;
    m_changed.notify_all();
    m_changed.wait(guard, [this] { return m_nBusy == 0; });
    return !m_bFailed;
  }

  // Latencies of every round trip since the last call, in nanoseconds,
  // sorted.
  std::vector<int64_t> TakeLatencies() {
    std::vector<int64_t> all;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& one : m_latencies) {
      all.insert(all.end(), one.begin(), one.end());
      one.clear();
    }
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  void Serve(size_t index) {
    unsigned seen = 0;
    std::vector<int64_t> mine;
    for (;;) {
      int rounds;
      {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_bQuit || m_nGeneration != seen; });
        if (m_bQuit) return;
        seen = m_nGeneration;
        rounds = m_nRounds;
      }
      bool ok = true;
      mine.clear();
      mine.reserve(static_cast<size_t>(rounds));
      for (int i = 0; i < rounds && ok; ++i) {
        const auto start = Clock::now();
        ok = m_clients[index]();
        mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
      }
      std::lock_guard<std::mutex> guard(m_lock);
      m_latencies[index].insert(m_latencies[index].end(), mine.begin(), mine.end());
      if (!ok) m_bFailed = true;
      if (--m_nBusy == 0) m_changed.notify_all();
    }
  }

  std::vector<RoundTrip> m_clients;
  std::vector<std::thread> m_threads;
  std::mutex m_lock;
  std::condition_variable m_changed;
  unsigned m_nGeneration = 0;                     // (m_lock)
  int m_nRounds = 0;                              // (m_lock)
  int m_nBusy = 0;                                // (m_lock)
  bool m_bFailed = false;                         // (m_lock)
  bool m_bQuit = false;                           // (m_lock)
  std::vector<std::vector<int64_t>> m_latencies;  // (m_lock)
};

// A client of the engine: synchronous requests on its own connector.
Fleet::RoundTrip EngineClient(CQuoteConnector* connector) {
  auto request = std::make_shared<Bytes>(MakePacket(100, 0, Bytes(56, 'r')));
  return [connector, request] {
    PutI32(*request, 4, connector->GetNextRequestId());
    void* reply = nullptr;
    int length = 0;
    if (connector->SendRcv(request->data(), static_cast<int>(request->size()), 5000, &reply, &length) != 0) {
      return false;
    }
    connector->FreeBuffer(reply);
    return length == 64;
  };
}

// A client on a blocking socket: writes the framed request, reads the
// framed reply.
Fleet::RoundTrip BlockingClient(int fd) {
  auto request = std::make_shared<Bytes>(MakePacket(100, 0, Bytes(56, 'r')));
  auto key = std::make_shared<int32_t>(0);
  return [fd, request, key] {
    PutI32(*request, 4, ++*key);
    uint8_t reply[72];
    return SendAll(fd, Frame(*request)) && RecvAll(fd, reply, sizeof reply);
  };
}

// The engine's connections and their fleet, by connection count.
struct EngineFleet {
  std::vector<ConnectorPtr> connectors;
  std::unique_ptr<Fleet> fleet;
};

Fleet* GetEngineFleet(int connections) {
  static std::map<int, EngineFleet>* fleets = new std::map<int, EngineFleet>;  // left to the end
  EngineFleet& entry = (*fleets)[connections];
  if (!entry.fleet) {
    std::vector<Fleet::RoundTrip> clients;
    for (int i = 0; i < connections; ++i) {
      ConnectorPtr connector = OpenConnector();
      if (!connector) return nullptr;
      clients.push_back(EngineClient(connector.get()));
      entry.connectors.push_back(std::move(connector));
    }
    entry.fleet = std::make_unique<Fleet>(std::move(clients));
  }
  return entry.fleet.get();
}

Fleet* GetBlockingFleet(int connections) {
  static std::map<int, std::unique_ptr<Fleet>>* fleets = new std::map<int, std::unique_ptr<Fleet>>;
  std::unique_ptr<Fleet>& fleet = (*fleets)[connections];
  if (!fleet) {
    std::vector<Fleet::RoundTrip> clients;
    for (int i = 0; i < connections; ++i) {
      const int fd = ConnectBlocking(Server().port());
      if (fd < 0) return nullptr;
      clients.push_back(BlockingClient(fd));
    }
    fleet = std::make_unique<Fleet>(std::move(clients));
  }
  return fleet.get();
}

// Round trips per client in one iteration: a few thousand in all.
int RoundsPerClient(int connections) {
  return std::max(20, 2000 / connections);
}

void RunFleet(benchmark::State& state, Fleet* fleet, int connections) {
  if (!fleet) return state.SkipWithError("connect failed");
  const int rounds = RoundsPerClient(connections);
  fleet->Run(rounds);  // warm-up, not measured
  fleet->TakeLatencies();
  for (auto _ : state) {
    if (!fleet->Run(rounds)) return state.SkipWithError("a round trip failed");
  }
  const std::vector<int64_t> latencies = fleet->TakeLatencies();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rounds * connections);
  if (latencies.empty()) return;
  auto percentile = [&](double p) {
    return static_cast<double>(
               latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))]) /
           1000.0;
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
}

void BM_RequestReplyEngine(benchmark::State& state, int connections) {
  RunFleet(state, GetEngineFleet(connections), connections);
}

void BM_RequestReplyBlocking(benchmark::State& state, int connections) {
  RunFleet(state, GetBlockingFleet(connections), connections);
}

// ---- (b) pushed packets ----

std::mutex g_pushLock;
std::condition_variable g_pushDone;
std::atomic<int> g_pushed{0};

int CountPushed(const char* notice, int) {
  const auto* n = reinterpret_cast<const RecvNotice*>(notice);
  benchmark::DoNotOptimize(n->pData[n->nLength - 1]);
  if (g_pushed.fetch_add(1) + 1 == kPushCount) {
    std::lock_guard<std::mutex> guard(g_pushLock);
    g_pushDone.notify_all();
  }
  return 0;
}

void BM_PushEngine(benchmark::State& state) {
  ConnectorPtr connector = OpenConnector();
  if (!connector) return state.SkipWithError("connect failed");
  connector->AddRecvCallback(&CountPushed);
  const Bytes trigger = MakePacket(kPushTrigger, 0);
  for (auto _ : state) {
    g_pushed.store(0);
    connector->AsyncSend(trigger.data(), static_cast<int>(trigger.size()), -1);
    std::unique_lock<std::mutex> guard(g_pushLock);
    if (!g_pushDone.wait_for(guard, std::chrono::seconds(30), [] { return g_pushed.load() >= kPushCount; })) {
      return state.SkipWithError("pushes missing");
    }
  }
  state.SetItemsProcessed(state.iterations() * kPushCount);
  state.SetBytesProcessed(state.iterations() * kPushCount * static_cast<int64_t>(kPushPacketSize + 8));
}

void BM_PushRecv(benchmark::State& state) {
  const int fd = ConnectBlocking(Server().port());
  if (fd < 0) return state.SkipWithError("connect failed");
  const Bytes trigger = Frame(MakePacket(kPushTrigger, 0));
  const size_t total = static_cast<size_t>(kPushCount) * (kPushPacketSize + 8);
  std::vector<char> buffer(kRecvChunkSize);  // the engine's read size
  for (auto _ : state) {
    if (!SendAll(fd, trigger)) break;
    size_t got = 0;
    while (got < total) {
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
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

// ---- (c) timed-out waits ----

double g_timedOutCpuShare = -1;

void BM_TimedOutWait20ms(benchmark::State& state) {
  ConnectorPtr connector = OpenConnector();
  if (!connector) return state.SkipWithError("connect failed");
  Bytes request = MakePacket(kNeverAnswered, 0, Bytes(56, 'w'));
  const clock_t cpuBefore = clock();
  const auto realBefore = Clock::now();
  for (auto _ : state) {
    PutI32(request, 4, connector->GetNextRequestId());
    void* reply = nullptr;
    int length = 0;
    if (connector->SendRcv(request.data(), static_cast<int>(request.size()), 20, &reply, &length) == 0) {
      return state.SkipWithError("a reply came");
    }
  }
  // The whole process's CPU time: the connector's threads count too.
  const double cpu = static_cast<double>(clock() - cpuBefore) / CLOCKS_PER_SEC;
  const double real = std::chrono::duration<double>(Clock::now() - realBefore).count();
  if (real > 0) g_timedOutCpuShare = cpu / real;
}

void RegisterAll() {
  for (int run = 0; run < kRuns; ++run) {
    for (int connections : kConnectionCounts) {
      const std::string suffix = "/connections:" + std::to_string(connections);
      benchmark::RegisterBenchmark(("RequestReply/engine" + suffix).c_str(), BM_RequestReplyEngine,
                                   connections)
          ->UseRealTime()
          ->MinTime(0.3);
      benchmark::RegisterBenchmark(("RequestReply/blocking" + suffix).c_str(), BM_RequestReplyBlocking,
                                   connections)
          ->UseRealTime()
          ->MinTime(0.3);
    }
    benchmark::RegisterBenchmark("Push1K/engine", BM_PushEngine)->UseRealTime()->MinTime(0.3);
    benchmark::RegisterBenchmark("Push1K/recv", BM_PushRecv)->UseRealTime()->MinTime(0.3);
  }
  benchmark::RegisterBenchmark("TimedOutWait20ms", BM_TimedOutWait20ms)->UseRealTime()->Iterations(50);
}

void PrintRatios(const qx::BestRateReporter& reporter) {
  printf("\nBest of %d runs each (engine / baseline):\n", kRuns);
  for (int connections : kConnectionCounts) {
    const std::string suffix = "/connections:" + std::to_string(connections) + "/min_time:0.300/real_time";
    const auto* engine = reporter.Find("RequestReply/engine" + suffix);
    const auto* blocking = reporter.Find("RequestReply/blocking" + suffix);
    if (!engine || !blocking || blocking->rate <= 0) continue;
    auto counter = [](const qx::BestRateReporter::Best* best, const char* name) {
      auto it = best->counters.find(name);
      return it == best->counters.end() ? 0.0 : it->second;
    };
    printf(
        "(a) request/reply 64 B, %3d connections: engine %8.0f/s p50 %6.1f us p99 %7.1f us | blocking "
        "%8.0f/s "
        "p50 %6.1f us p99 %7.1f us | ratio %.2f\n",
        connections, engine->rate, counter(engine, "p50_us"), counter(engine, "p99_us"), blocking->rate,
        counter(blocking, "p50_us"), counter(blocking, "p99_us"), engine->rate / blocking->rate);
  }
  const auto* pushEngine = reporter.Find("Push1K/engine/min_time:0.300/real_time");
  const auto* pushRecv = reporter.Find("Push1K/recv/min_time:0.300/real_time");
  if (pushEngine && pushRecv && pushRecv->rate > 0) {
    printf("(b) pushed 1 KiB packets, reads of %d B: engine %.0f/s | recv %.0f/s | ratio %.2f\n",
           kRecvChunkSize, pushEngine->rate, pushRecv->rate, pushEngine->rate / pushRecv->rate);
  }
  if (g_timedOutCpuShare >= 0) {
    printf("(c) timed-out waits: the process's CPU %.1f%% of the wait\n", g_timedOutCpuShare * 100);
  }
}

void PrintLoadAverage(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) {
    printf("Load average %s: %.2f %.2f %.2f (%u processors)\n", when, load[0], load[1], load[2],
           std::thread::hardware_concurrency());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  PrintLoadAverage("before");
  qx::BestRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  PrintLoadAverage("after");
  benchmark::Shutdown();
  return 0;
}
