// HTTP requests and downloads of the network engine on loopback, each beside
// the same work done the way users would do it, in the same run:
//   (a) 1,000 GET requests with 1 KB answers, 16 in flight, through the HTTP
//       manager, against libcurl's multi interface on one thread and against
//       16 threads on libcurl's easy interface (one handle each): elapsed
//       time;
//   (c) 64 GET requests with 1,000,000-byte answers, 16 in flight, through
//       the manager (the sink takes the answer with GetResponse), against
//       libcurl's multi interface collecting each answer in a std::string:
//       CPU time of the process;
//   (b) a 200 MB file downloaded over HTTP and over FTP by the download
//       service, against the curl command.
// The HTTP server runs in a child process forked before anything else, so
// the process's CPU time is the client's alone. Both sides talk to the same
// servers (our HTTP server, pyftpdlib). At the end the ratios baseline /
// engine are printed from the medians (higher is better; targets (a) 0.8
// against curl multi, (c) 0.8, (b) 0.9), with the load average at the start
// and the end. The manager's runs also count the CPU a request of the HTTP
// thread and of the caller, curl multi's runs that of their whole loop.
// Loopback rates swing with the machine's load:
//   http_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// (--benchmark_filter='Get' leaves out the 200 MB downloads).

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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
constexpr size_t kSmallSize = 1024;
constexpr int kBigRequests = 64;
constexpr size_t kMegaSize = 1000 * 1000;
constexpr uint64_t kFileSize = 200ull * 1000 * 1000;

// The HTTP server's base URL; the server runs in the child process.
std::string g_baseUrl;

// CPU seconds of the process or of the calling thread.
double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Forks the HTTP server's process: it serves until the parent's end closes
// the pipe it waits on (or the parent dies). False when it did not start.
bool StartServerProcess() {
  int urlPipe[2];
  int lifePipe[2];
  if (pipe(urlPipe) != 0 || pipe(lifePipe) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(urlPipe[0]);
    close(lifePipe[1]);
    qx::HttpStandinServer server;
    if (!server.Start()) _exit(1);
    auto generated = [](uint64_t size) {
      return [size](const qx::HttpStandinRequest&) {
        qx::HttpStandinReply reply;
        reply.generatedSize = size;
        return reply;
      };
    };
    server.Handle("/small", generated(kSmallSize));
    server.Handle("/mega", generated(kMegaSize));
    server.Handle("/big", generated(kFileSize));
    const std::string url = server.BaseUrl() + "\n";
    if (write(urlPipe[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) _exit(1);
    close(urlPipe[1]);
    char byte;
    while (read(lifePipe[0], &byte, 1) != 0) {
    }
    _exit(0);
  }
  close(urlPipe[1]);
  close(lifePipe[0]);  // lifePipe[1] stays open for the parent's lifetime
  char buffer[256];
  ssize_t n;
  while ((n = read(urlPipe[0], buffer, sizeof buffer)) > 0) g_baseUrl.append(buffer, static_cast<size_t>(n));
  close(urlPipe[0]);
  if (g_baseUrl.empty() || g_baseUrl.back() != '\n') return false;
  g_baseUrl.pop_back();
  return true;
}

// The FTP server and its 200 MB file, only when asked for.
struct Peers {
  Peers() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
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
  qx::test::TempFolder root;  // the FTP server's files
  qx::FtpStandin ftp;
  bool ftpStarted = false;
  qx::test::TempFolder downloads;
};

Peers& ThePeers() {
  static Peers* peers = new Peers;
  return *peers;
}

// (a), (c) through the manager: a sink takes the answer (when asked to),
// frees a slot and releases its message.
class SlotSink : public IHttpMessageSink {
 public:
  explicit SlotSink(size_t expectedSize) : m_nExpectedSize(expectedSize) {}
  void OnHttpComplete(IHttpMessage* message, int, int result) override {
    std::string answer;
    message->GetResponse(answer);
    message->Release();
    std::lock_guard<std::mutex> guard(m_lock);
    if (result != 1 || answer.size() != m_nExpectedSize) ++m_nFailed;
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
  const size_t m_nExpectedSize;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_nInFlight = 0;
  int m_nDone = 0;
  int m_nFailed = 0;
};

void ManagerGets(benchmark::State& state, const char* path, int count, size_t size) {
  ThePeers();
  CWinHttpManager manager;
  const long faults = MinorFaults();
  // The caller is this thread; the rest of the process's CPU is the HTTP
  // thread's (the server runs in its own process).
  const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double callerStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    SlotSink sink(size);
    for (int i = 0; i < count; ++i) {
      sink.Acquire();
      IHttpMessage* message = manager.CreateMessage(1, 0);
      message->SetUrl(g_baseUrl);
      message->SetPath(path);
      message->SetSink(&sink);
      if (!manager.Execute(message, HTTP_REQUEST_GET)) {
        message->Release();
        sink.Abandon();
      }
    }
    if (sink.WaitAll(count) != 0) state.SkipWithError("requests failed");
  }
  const double requests = static_cast<double>(state.iterations() * count);
  const double caller = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - callerStart;
  state.counters["caller_us/req"] = caller * 1e6 / requests;
  state.counters["http_us/req"] =
      (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - caller) * 1e6 / requests;
  state.counters["faults/req"] = static_cast<double>(MinorFaults() - faults) / requests;
  state.SetItemsProcessed(state.iterations() * count);
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

size_t Collect(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// libcurl's multi interface on this thread, `count` requests with up to 16
// in flight, a new easy handle for each; each answer is collected in a string.
void CurlMultiGets(benchmark::State& state, const char* path, int count, size_t size) {
  ThePeers();
  const std::string url = g_baseUrl + path;
  CURLM* multi = curl_multi_init();
  const long faults = MinorFaults();
  const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    int started = 0;
    int running = 0;
    int failed = 0;
    auto start = [&] {
      CURL* easy = curl_easy_init();
      auto* answer = new std::string;
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, answer);
      curl_easy_setopt(easy, CURLOPT_PRIVATE, answer);
      curl_multi_add_handle(multi, easy);
      ++started;
      ++running;
    };
    while (started < count && running < kInFlight) start();
    while (running > 0) {
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        void* answer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &answer);
        if (msg->data.result != CURLE_OK || static_cast<std::string*>(answer)->size() != size) ++failed;
        delete static_cast<std::string*>(answer);
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        --running;
        if (started < count) start();
      }
      if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (failed != 0) state.SkipWithError("requests failed");
  }
  const double requests = static_cast<double>(state.iterations() * count);
  state.counters["cpu_us/req"] = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) * 1e6 / requests;
  state.counters["faults/req"] = static_cast<double>(MinorFaults() - faults) / requests;
  curl_multi_cleanup(multi);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_ManagerGet1K(benchmark::State& state) {
  ManagerGets(state, "/small", kRequests, kSmallSize);
}
void BM_CurlMultiGet1KBaseline(benchmark::State& state) {
  CurlMultiGets(state, "/small", kRequests, kSmallSize);
}

void BM_CurlEasyGet1KBaseline(benchmark::State& state) {
  ThePeers();
  const std::string url = g_baseUrl + "/small";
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
BENCHMARK(BM_ManagerGet1K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlMultiGet1KBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlEasyGet1KBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ManagerGet1MB(benchmark::State& state) {
  ManagerGets(state, "/mega", kBigRequests, kMegaSize);
}
void BM_CurlMultiGet1MBBaseline(benchmark::State& state) {
  CurlMultiGets(state, "/mega", kBigRequests, kMegaSize);
}
BENCHMARK(BM_ManagerGet1MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_CurlMultiGet1MBBaseline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);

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
  DownloadWithService(state, g_baseUrl + "/big");
}
void BM_CurlCommandHttp200MBBaseline(benchmark::State& state) {
  DownloadWithCurlCommand(state, g_baseUrl + "/big");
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

// Keeps each benchmark's elapsed and CPU seconds per iteration of every
// repetition, so the ratios come from the medians.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        const double iterations = static_cast<double>(run.iterations);
        Times& times = m_times[run.run_name.function_name];
        times.real.push_back(run.real_accumulated_time / iterations);
        times.cpu.push_back(run.cpu_accumulated_time / iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The medians (with the range over the repetitions) of elapsed or CPU time.
  void PrintRatio(const char* what, const std::string& engine, const std::string& baseline, bool cpu) {
    std::vector<double> e = Sorted(engine, cpu);
    std::vector<double> b = Sorted(baseline, cpu);
    if (e.empty() || b.empty() || e[e.size() / 2] <= 0 || b[b.size() / 2] <= 0) return;
    std::printf("%s  %s  engine %.2f ms (%.2f-%.2f)  baseline %.2f ms (%.2f-%.2f)  ratio %.2f\n", what,
                cpu ? "CPU    " : "elapsed", e[e.size() / 2] * 1000, e.front() * 1000, e.back() * 1000,
                b[b.size() / 2] * 1000, b.front() * 1000, b.back() * 1000, b[b.size() / 2] / e[e.size() / 2]);
  }

 private:
  struct Times {
    std::vector<double> real;
    std::vector<double> cpu;
  };
  std::vector<double> Sorted(const std::string& name, bool cpu) {
    auto it = m_times.find(name);
    if (it == m_times.end()) return {};
    std::vector<double> values = cpu ? it->second.cpu : it->second.real;
    std::sort(values.begin(), values.end());
    return values;
  }
  std::map<std::string, Times> m_times;
};

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so the child is a plain copy.
  if (!StartServerProcess()) {
    std::fprintf(stderr, "the HTTP server did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  PrintLoad("at the start");
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintLoad("at the end  ");
  reporter.PrintRatio("(a) 1 KB GET x1000, 16 in flight, curl multi", "BM_ManagerGet1K",
                      "BM_CurlMultiGet1KBaseline", false);
  reporter.PrintRatio("(a) 1 KB GET x1000, 16 in flight, curl easy ", "BM_ManagerGet1K",
                      "BM_CurlEasyGet1KBaseline", false);
  reporter.PrintRatio("(c) 1 MB GET x64, 16 in flight, curl multi  ", "BM_ManagerGet1MB",
                      "BM_CurlMultiGet1MBBaseline", true);
  reporter.PrintRatio("(b) 200 MB over HTTP, curl command          ", "BM_DownloadHttp200MB",
                      "BM_CurlCommandHttp200MBBaseline", false);
  reporter.PrintRatio("(b) 200 MB over FTP, curl command           ", "BM_DownloadFtp200MB",
                      "BM_CurlCommandFtp200MBBaseline", false);
  benchmark::Shutdown();
  return 0;
}
