// Connections through proxies, each beside a baseline in the same run:
//   (a) connects per second through microsocks with SOCKS5 credentials: the
//       connector's connect phase (TCP connect to the proxy, greeting,
//       user/password, CONNECT, close) against a minimal blocking SOCKS5
//       client written here, through the same proxy to the same target;
//   (b) request/reply throughput (batches of 256 pipelined 64-byte requests
//       answered by the quote-server stand-in) of a connection through
//       tinyproxy against a direct connection.
// Each case runs several times, interleaved with its baseline, and the ratios
// engine/baseline printed at the end are those of the best runs. Run from
// the release preset; microsocks and tinyproxy must be installed
// (scripts/setup).

#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/network/ratio_reporter.h"
#include "libs/common/loopback_socket.h"
#include "libs/test_support/wait_until.h"
#include "modules/network/quote_connector.h"
#include "standins/servers/quoteserver/quote_server.h"

extern char** environ;

namespace {

using namespace qx::quotewire;

constexpr const char* kUser = "qxuser";
constexpr const char* kPassword = "qxpass";
constexpr int kBatch = 256;
// How often each case runs (interleaved with its baseline).
constexpr int kRuns = 5;

// Bound of one loopback connect.
constexpr int kConnectMs = 10000;

// A proxy program in its own process group, stopped with the program.
struct Daemon {
  pid_t pid = -1;
  bool Start(std::vector<std::string> argv, uint16_t port) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ) != 0) return false;
    posix_spawnattr_destroy(&attr);
    return qx::test::WaitUntil(
        [&] {
          const int fd = qx::ConnectLoopback(port, kConnectMs);
          if (fd < 0) return false;
          close(fd);
          return true;
        },
        10000);
  }
  void Stop() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~Daemon() { Stop(); }
};

// A target that accepts connections and closes them: what (a) connects to.
struct Sink {
  int fd = -1;
  uint16_t port = 0;
  std::thread thread;
  Sink() {
    fd = qx::ListenLoopback(0, 512, &port);
    thread = std::thread([this] {
      for (;;) {
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        close(c);
      }
    });
  }
};

struct Peers {
  Sink sink;
  qx::QuoteServer quotes;
  uint16_t microsocksPort = qx::FreeLoopbackPort();
  uint16_t tinyproxyPort = qx::FreeLoopbackPort();
  Daemon microsocks;
  Daemon tinyproxy;
  bool ok = false;
  Peers() {
    const std::string conf = "/tmp/qx-proxy-bench-" + std::to_string(getpid()) + ".conf";
    std::ofstream(conf) << "Port " << tinyproxyPort
                        << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nLogLevel Critical\n";
    ok = quotes.Start() &&
         microsocks.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(microsocksPort),
                           "-u", kUser, "-P", kPassword},
                          microsocksPort) &&
         tinyproxy.Start({"/usr/bin/tinyproxy", "-d", "-c", conf}, tinyproxyPort);
  }
};

Peers* g_pPeers = nullptr;  // left to the end of the program, but for its proxies

Peers& GetPeers() {
  if (!g_pPeers) g_pPeers = new Peers;
  return *g_pPeers;
}

// The proxies do not outlive the program (nor hold its output open).
void StopProxies() {
  if (!g_pPeers) return;
  g_pPeers->microsocks.Stop();
  g_pPeers->tinyproxy.Stop();
}

ProxyInfo Proxy(int kind, uint16_t port) {
  ProxyInfo proxy{};
  snprintf(proxy.szUserName, sizeof proxy.szUserName, "%s", kUser);
  snprintf(proxy.szPassword, sizeof proxy.szPassword, "%s", kPassword);
  snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "127.0.0.1");
  proxy.nProxyPort = port;
  proxy.nProxyKind = kind;
  proxy.bUseProxy = 1;
  return proxy;
}

ConnectInfo Site(uint16_t port) {
  ConnectInfo site{};
  snprintf(site.szSiteName, sizeof site.szSiteName, "bench");
  snprintf(site.szAddress, sizeof site.szAddress, "127.0.0.1");
  site.wPort = port;
  return site;
}

// ---- (a) connects through microsocks ----

void BM_Socks5ConnectEngine(benchmark::State& state) {
  Peers& peers = GetPeers();
  if (!peers.ok) return state.SkipWithError("proxies did not start");
  const ProxyInfo proxy = Proxy(PROXY_KIND_SOCKS5, peers.microsocksPort);
  const ConnectInfo site = Site(peers.sink.port);
  auto* connector = new CQuoteConnector(nullptr);
  // The first connect takes the proxy record; the others run the connect phase alone.
  if (!connector->Open(1, &site, &proxy, 0)) return state.SkipWithError("connect failed");
  connector->CloseConn();
  for (auto _ : state) {
    if (!connector->ConnectTo("127.0.0.1", peers.microsocksPort) ||
        !connector->ProxyHandshake("127.0.0.1", peers.sink.port)) {
      state.SkipWithError("connect failed");
      break;
    }
    connector->CloseConn();
  }
  state.SetItemsProcessed(state.iterations());
  connector->Destroy();
}

bool ReadExact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void BM_Socks5ConnectBaseline(benchmark::State& state) {
  Peers& peers = GetPeers();
  if (!peers.ok) return state.SkipWithError("proxies did not start");
  std::vector<uint8_t> auth = {1, static_cast<uint8_t>(strlen(kUser))};
  auth.insert(auth.end(), kUser, kUser + strlen(kUser));
  auth.push_back(static_cast<uint8_t>(strlen(kPassword)));
  auth.insert(auth.end(), kPassword, kPassword + strlen(kPassword));
  const uint8_t greeting[] = {5, 2, 2, 0};
  const uint8_t request[] = {5,
                             1,
                             0,
                             1,
                             127,
                             0,
                             0,
                             1,
                             static_cast<uint8_t>(peers.sink.port >> 8),
                             static_cast<uint8_t>(peers.sink.port & 0xFF)};
  for (auto _ : state) {
    const int fd = qx::ConnectLoopback(peers.microsocksPort, kConnectMs);
    uint8_t reply[10];
    const bool ok = fd >= 0 && send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) == sizeof greeting &&
                    ReadExact(fd, reply, 2) && reply[1] == 2 &&
                    send(fd, auth.data(), auth.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(auth.size()) &&
                    ReadExact(fd, reply, 2) && reply[1] == 0 &&
                    send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
                    ReadExact(fd, reply, 10) && reply[1] == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
      state.SkipWithError("connect failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- (b) pipelined request/reply ----

std::mutex g_lock;
std::condition_variable g_changed;
int g_replies = 0;

int CountReply(const char*, int) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (++g_replies % kBatch == 0) g_changed.notify_all();
  return 0;
}

void RunBatches(benchmark::State& state, const ProxyInfo* proxy) {
  Peers& peers = GetPeers();
  if (!peers.ok) return state.SkipWithError("proxies did not start");
  const ConnectInfo site = Site(peers.quotes.port());
  auto* connector = new CQuoteConnector(nullptr);
  if (!connector->Open(1, &site, proxy, 0)) return state.SkipWithError("connect failed");
  connector->AddRecvCallback(&CountReply);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_replies = 0;
  }
  // Replies carry no waiting key: they all reach the receive callback.
  Bytes request = MakePacket(100, 0, Bytes(56, 'r'));
  int expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      PutI32(request, 4, 1000 + i);
      connector->AsyncSend(request.data(), static_cast<int>(request.size()), -1);
    }
    expected += kBatch;
    std::unique_lock<std::mutex> guard(g_lock);
    if (!g_changed.wait_for(guard, std::chrono::seconds(10), [&] { return g_replies >= expected; })) {
      state.SkipWithError("replies missing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  connector->Destroy();
}

void BM_PipelinedViaTinyproxy(benchmark::State& state) {
  const ProxyInfo proxy = Proxy(PROXY_KIND_HTTP, GetPeers().tinyproxyPort);
  RunBatches(state, &proxy);
}

void BM_PipelinedDirect(benchmark::State& state) {
  RunBatches(state, nullptr);
}

// Every case by name, in the order of a run.
struct Case {
  const char* name;
  void (*function)(benchmark::State&);
};
constexpr Case kCases[] = {
    {"Socks5Connect/engine", BM_Socks5ConnectEngine},
    {"Socks5Connect/minimal", BM_Socks5ConnectBaseline},
    {"Pipelined/tinyproxy", BM_PipelinedViaTinyproxy},
    {"Pipelined/direct", BM_PipelinedDirect},
};

void RegisterAll() {
  for (int run = 0; run < kRuns; ++run) {
    for (const Case& c : kCases)
      benchmark::RegisterBenchmark(c.name, c.function)->UseRealTime()->MinTime(0.3);
  }
}

void PrintRatio(const qx::BestRateReporter& reporter, const char* what, const std::string& engine,
                const std::string& baseline) {
  const std::string suffix = "/min_time:0.300/real_time";
  const auto* e = reporter.Find(engine + suffix);
  const auto* b = reporter.Find(baseline + suffix);
  if (!e || !b || b->rate <= 0) {
    printf("%s: no figure (a case failed)\n", what);
    return;
  }
  printf("%s: %.0f/s against %.0f/s, ratio %.2f\n", what, e->rate, b->rate, e->rate / b->rate);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  qx::BestRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  StopProxies();
  printf("\nBest of %d runs each:\n", kRuns);
  PrintRatio(reporter, "(a) SOCKS5 connects with credentials through microsocks, engine / minimal client",
             "Socks5Connect/engine", "Socks5Connect/minimal");
  PrintRatio(reporter, "(b) pipelined 64-byte request/reply, through tinyproxy / direct",
             "Pipelined/tinyproxy", "Pipelined/direct");
  benchmark::Shutdown();
  return 0;
}
