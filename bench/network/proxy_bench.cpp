// Connections through proxies, each beside a baseline in the same run:
//   (a) connects per second through microsocks with SOCKS5 credentials: the
//       connector's connect phase (TCP connect to the proxy, greeting,
//       user/password, CONNECT, close) against a minimal blocking SOCKS5
//       client written here, through the same proxy to the same target;
//   (b) request/reply throughput (batches of 256 pipelined 64-byte requests
//       answered by the quote-server stand-in) of a connection through
//       tinyproxy against a direct connection.
// The ratios engine/baseline are printed at the end. Run from the release
// preset; microsocks and tinyproxy must be installed (scripts/setup).

#include <arpa/inet.h>
#include <netinet/in.h>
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

#include "bench/support/seconds_reporter.h"
#include "plugins/network/quote_connector.h"
#include "standins/quoteserver/quote_server.h"

extern char** environ;

namespace {

using namespace qx::quotewire;

constexpr const char* kUser = "qxuser";
constexpr const char* kPassword = "qxpass";
constexpr int kBatch = 256;

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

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
    for (int i = 0; i < 2000; ++i) {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      usleep(5000);
    }
    return false;
  }
  ~Daemon() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A target that accepts connections and closes them: what (a) connects to.
struct Sink {
  int fd = -1;
  uint16_t port = 0;
  std::thread thread;
  Sink() {
    port = FreePort();
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 512);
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
  uint16_t microsocksPort = FreePort();
  uint16_t tinyproxyPort = FreePort();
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

Peers& GetPeers() {
  static Peers* peers = new Peers;  // left to the end of the program
  return *peers;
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
BENCHMARK(BM_Socks5ConnectEngine)->UseRealTime();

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
    const int fd = ConnectLoopback(peers.microsocksPort);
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
BENCHMARK(BM_Socks5ConnectBaseline)->UseRealTime();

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
BENCHMARK(BM_PipelinedViaTinyproxy)->UseRealTime();

void BM_PipelinedDirect(benchmark::State& state) {
  RunBatches(state, nullptr);
}
BENCHMARK(BM_PipelinedDirect)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  qx::SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* engine, const char* baseline) {
    if (!reporter.seconds.count(engine) || !reporter.seconds.count(baseline)) return;
    printf("%s  ratio %.2f\n", what, reporter.seconds[baseline] / reporter.seconds[engine]);
  };
  ratio("(a) SOCKS5 connects through microsocks, engine/minimal client", "BM_Socks5ConnectEngine",
        "BM_Socks5ConnectBaseline");
  ratio("(b) pipelined request/reply, through tinyproxy/direct     ", "BM_PipelinedViaTinyproxy",
        "BM_PipelinedDirect");
  benchmark::Shutdown();
  return 0;
}
