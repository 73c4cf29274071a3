// HTTP requests and downloads of the network engine on loopback, each beside
// the same work done the way users would do it, in the same run:
//   (a) 1,000 small GET requests with 16 in flight through the HTTP manager,
//       against 16 threads on libcurl's easy interface (one handle each);
//   (b) a 200 MB file downloaded over HTTP and over FTP by the download
//       service, against the curl command.
// Both sides talk to the same servers (our HTTP server, pyftpdlib). At the
// end the ratios baseline time / engine time are printed from the medians
// (higher is better; targets (a) 0.7, (b) 0.9). Loopback rates swing with the
// machine's load, and (a) weighs one HTTP thread against sixteen client
// threads, so it suffers most on a busy machine:
//   http_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "libs/test_support/temp_folder.h"
#include "modules/network/http/download_connector.h"
#include "modules/network/http/win_http_manager.h"
#include "standins/servers/httpserver/http_server.h"
#include "standins/servers/httpserver/peer_process.h"

extern char** environ;

namespace {

constexpr int kRequests = 1000;
constexpr int kInFlight = 16;
constexpr uint64_t kFileSize = 200ull * 1000 * 1000;

// The HTTP server; the FTP server and its 200 MB file only when asked for.
struct Peers {
  Peers() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    http.Start();
    http.Handle("/small", [](const qx::HttpStandinRequest&) {
      return qx::HttpStandinReply::Text(200, "hello, world");
    });
    http.Handle("/big", [](const qx::HttpStandinRequest&) {
      qx::HttpStandinReply reply;
      reply.generatedSize = kFileSize;
      return reply;
    });
  }
  qx::FtpStandin& Ftp() {
    if (!ftpStarted) {
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = qx::PatternByte(i);
      {
        std::ofstream file(root / "big.bin", std::ios::binary);
        for (uint64_t written = 0; written < kFileSize; written += block.size()) file << block;
      }
      ftp.Start(root.Path(), "bench", "bench");
      ftpStarted = true;
    }
    return ftp;
  }
  qx::HttpStandinServer http;
  qx::test::TempFolder root;  // the FTP server's files
  qx::FtpStandin ftp;
  bool ftpStarted = false;
  qx::test::TempFolder downloads;
};

Peers& ThePeers() {
  static Peers* peers = new Peers;
  return *peers;
}

// (a) Through the manager: a sink frees a slot and releases its message.
class SlotSink : public IHttpMessageSink {
 public:
  void OnHttpComplete(IHttpMessage* message, int, int result) override {
    message->Release();
    std::lock_guard<std::mutex> guard(m_lock);
    if (result != 1) ++m_nFailed;
    --m_nInFlight;
    ++m_nDone;
    m_changed.notify_all();
  }
  void Acquire() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_nInFlight < kInFlight; });
    ++m_nInFlight;
  }
  void Abandon() {
    std::lock_guard<std::mutex> guard(m_lock);
    --m_nInFlight;
    ++m_nDone;
    ++m_nFailed;
  }
  int WaitAll(int count) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_nDone >= count; });
    return m_nFailed;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_nInFlight = 0;
  int m_nDone = 0;
  int m_nFailed = 0;
};

void BM_ManagerGet1000(benchmark::State& state) {
  Peers& peers = ThePeers();
  CWinHttpManager manager;
  const std::string base = peers.http.BaseUrl();
  for (auto _ : state) {
    SlotSink sink;
    for (int i = 0; i < kRequests; ++i) {
      sink.Acquire();
      IHttpMessage* message = manager.CreateMessage(1, 0);
      message->SetUrl(base);
      message->SetPath("/small");
      message->SetSink(&sink);
      if (!manager.Execute(message, HTTP_REQUEST_GET)) {
        message->Release();
        sink.Abandon();
      }
    }
    if (sink.WaitAll(kRequests) != 0) state.SkipWithError("requests failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_ManagerGet1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

void BM_CurlEasyGet1000Baseline(benchmark::State& state) {
  Peers& peers = ThePeers();
  const std::string url = peers.http.BaseUrl() + "/small";
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kInFlight; ++t) {
      threads.emplace_back([&] {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
        while (next.fetch_add(1) < kRequests) {
          if (curl_easy_perform(easy) != CURLE_OK) ++failed;
        }
        curl_easy_cleanup(easy);
      });
    }
    for (auto& thread : threads) thread.join();
    if (failed.load() != 0) state.SkipWithError("requests failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_CurlEasyGet1000Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// (b) The download service: waits for the end of the run.
std::mutex g_endLock;
std::condition_variable g_ended;
int g_endStatus = -1;  // guarded by g_endLock; -1 while running

void OnProgress(int percent, double, int status) {
  if (status == 0 && percent != 100) return;
  std::lock_guard<std::mutex> guard(g_endLock);
  g_endStatus = status;
  g_ended.notify_all();
}

void DownloadWithService(benchmark::State& state, const std::string& url) {
  Peers& peers = ThePeers();
  const std::string target = peers.downloads / "service.bin";
  CDownloadConnectorManager manager;
  CDownloadConnector* download = manager.CreateDownload();
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> guard(g_endLock);
      g_endStatus = -1;
    }
    manager.StartDownload(download, {url}, target, &OnProgress);
    std::unique_lock<std::mutex> guard(g_endLock);
    g_ended.wait(guard, [] { return g_endStatus != -1; });
    if (g_endStatus != 0) state.SkipWithError("download failed");
  }
  std::filesystem::remove(target);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void DownloadWithCurlCommand(benchmark::State& state, const std::string& url) {
  Peers& peers = ThePeers();
  const std::string target = peers.downloads / "curl.bin";
  for (auto _ : state) {
    const char* argv[] = {"/usr/bin/curl", "-s",        "--noproxy", "*", "-o",
                          target.c_str(),  url.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  std::filesystem::remove(target);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void BM_DownloadHttp200MB(benchmark::State& state) {
  DownloadWithService(state, ThePeers().http.BaseUrl() + "/big");
}
void BM_CurlCommandHttp200MBBaseline(benchmark::State& state) {
  DownloadWithCurlCommand(state, ThePeers().http.BaseUrl() + "/big");
}
void BM_DownloadFtp200MB(benchmark::State& state) {
  DownloadWithService(state, ThePeers().Ftp().Url("big.bin"));
}
void BM_CurlCommandFtp200MBBaseline(benchmark::State& state) {
  DownloadWithCurlCommand(state, ThePeers().Ftp().Url("big.bin"));
}
BENCHMARK(BM_DownloadHttp200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlCommandHttp200MBBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadFtp200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlCommandFtp200MBBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each benchmark's seconds per iteration of every repetition, so the
// ratios come from the medians.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        m_seconds[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                        static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& engine, const std::string& baseline) {
    const double e = Median(engine);
    const double b = Median(baseline);
    if (e <= 0 || b <= 0) return;
    std::printf("%s  engine %.1f ms  baseline %.1f ms  ratio %.2f\n", what, e * 1000, b * 1000, b / e);
  }

 private:
  double Median(const std::string& name) {
    auto it = m_seconds.find(name);
    if (it == m_seconds.end() || it->second.empty()) return 0;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  std::map<std::string, std::vector<double>> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("(a) 1,000 GET, 16 in flight", "BM_ManagerGet1000", "BM_CurlEasyGet1000Baseline");
  reporter.PrintRatio("(b) 200 MB over HTTP       ", "BM_DownloadHttp200MB",
                      "BM_CurlCommandHttp200MBBaseline");
  reporter.PrintRatio("(b) 200 MB over FTP        ", "BM_DownloadFtp200MB", "BM_CurlCommandFtp200MBBaseline");
  benchmark::Shutdown();
  return 0;
}
