// Cross-thread message delivery: producers posting to a window whose thread
// runs GetMessage/DispatchMessage, against a plain queue guarded by a mutex
// and a condition variable with a consumer thread calling a handler, and
// (one producer) a single-producer ring whose consumer sleeps when it is
// empty. Each iteration delivers one batch split among the producers (kept
// for the whole run) and waits until the consumer has it all. Beside them,
// messages sent to a window of another thread one after another, each
// waiting for its answer, against a request and its reply handed between two
// threads through a mutex and a condition variable. Prints the ratios at the
// end, each the best of the repetitions.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/interleaved.h"
#include "bench/support/seconds_reporter.h"
#include "libs/platform/win32.h"

namespace {

constexpr int kBatch = 100000;
constexpr UINT WM_BENCH = WM_USER + 1;

std::atomic<long> g_received{0};
long g_target = 0;
std::binary_semaphore g_batchDone{0};

void Received() {
  if (g_received.fetch_add(1, std::memory_order_relaxed) + 1 == g_target) g_batchDone.release();
}

// The CPU time of the whole process (every thread), in seconds.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reports the process's CPU time per delivered message beside the rate:
// steadier than the rate on a loaded machine.
void SetCounters(benchmark::State& state, double cpuBefore, int perIteration = kBatch) {
  state.SetItemsProcessed(state.iterations() * perIteration);
  const double messages = static_cast<double>(state.iterations()) * perIteration;
  if (messages > 0) state.counters["cpu_ns_per_msg"] = (ProcessCpuSeconds() - cpuBefore) * 1e9 / messages;
}

// Producer threads kept for a whole benchmark run: each Produce makes them
// run `post(i)` for kBatch values of i split among them, and returns once
// they have begun (the consumer's count tells when everything arrived).
class Producers {
 public:
  using Post = std::function<void(int)>;
  Producers(int count, Post post) : m_start(count + 1), m_post(std::move(post)) {
    const int share = kBatch / count;
    for (int p = 0; p < count; ++p) {
      m_threads.emplace_back([this, p, share] {
        for (;;) {
          m_start.arrive_and_wait();
          if (m_quit.load()) return;
          for (int i = 0; i < share; ++i) m_post(p * share + i);
        }
      });
    }
  }
  ~Producers() {
    m_quit.store(true);
    m_start.arrive_and_wait();
    for (auto& t : m_threads) t.join();
  }
  // The producers are back at the start once they finished the last batch.
  void Produce() { m_start.arrive_and_wait(); }

 private:
  std::barrier<> m_start;
  Post m_post;
  std::atomic<bool> m_quit{false};
  std::vector<std::thread> m_threads;
};

LRESULT BenchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_BENCH) {
    Received();
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A window of class `className` (registered with `proc`) on a thread of its
// own that runs GetMessage/DispatchMessage until it is dropped.
class WindowThread {
 public:
  WindowThread(const char* className, WNDPROC proc) : m_className(className) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    std::binary_semaphore ready{0};
    m_thread = std::thread([&] {
      hwnd = CreateWindowExA(0, m_className, "bench", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      m_id = GetCurrentThreadId();
      ready.release();
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      DestroyWindow(hwnd);
    });
    ready.acquire();
  }
  ~WindowThread() {
    PostThreadMessageA(m_id, WM_QUIT, 0, 0);
    m_thread.join();
    UnregisterClassA(m_className, nullptr);
  }

  HWND hwnd = nullptr;

 private:
  const char* m_className;
  DWORD m_id = 0;
  std::thread m_thread;
};

void BM_PostMessageCrossThread(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  WindowThread consumer("QxBenchWindow", &BenchProc);
  const HWND hwnd = consumer.hwnd;
  g_received = 0;
  g_target = 0;
  const double cpuBefore = ProcessCpuSeconds();
  {
    Producers fleet(producers, [hwnd](int i) { PostMessageA(hwnd, WM_BENCH, static_cast<WPARAM>(i), 0); });
    for (auto _ : state) {
      g_target += kBatch - kBatch % producers;
      fleet.Produce();
      g_batchDone.acquire();
    }
  }
  SetCounters(state, cpuBefore);
}

struct Item {
  void* target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

class PlainQueue {
 public:
  void Push(const Item& item) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_items.push_back(item);
    }
    m_cv.notify_one();
  }
  Item Pop() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_cv.wait(guard, [this] { return !m_items.empty(); });
    Item item = m_items.front();
    m_items.pop_front();
    return item;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<Item> m_items;  // m_lock
};

// One producer, one consumer: a power-of-two ring of slots. Each side keeps
// the other's index as last read and reads it again only when the ring looks
// full (or empty). The consumer polls briefly and then sleeps on a futex word
// when the ring is empty; the first item after that wakes it. The producer
// yields when the ring is full.
class SpscRing {
 public:
  void Push(const Item& item) {
    const uint64_t write = m_write.load(std::memory_order_relaxed);
    while (write - m_readSeen == kSlots) {
      m_readSeen = m_read.load(std::memory_order_acquire);
      if (write - m_readSeen == kSlots) std::this_thread::yield();
    }
    m_slots[write % kSlots] = item;
    m_write.store(write + 1);
    if (m_sleeping.load() && m_sleeping.exchange(false)) {
      m_wake.fetch_add(1);
      m_wake.notify_one();
    }
  }
  Item Pop() {
    const uint64_t read = m_read.load(std::memory_order_relaxed);
    for (int spin = 0; m_writeSeen == read; ++spin) {
      m_writeSeen = m_write.load(std::memory_order_acquire);
      if (m_writeSeen != read) break;
      if (spin < 2000) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        continue;
      }
      const uint32_t wake = m_wake.load();
      m_sleeping.store(true);
      m_writeSeen = m_write.load();
      if (m_writeSeen == read) m_wake.wait(wake);
      m_sleeping.store(false, std::memory_order_relaxed);
    }
    const Item item = m_slots[read % kSlots];
    m_read.store(read + 1, std::memory_order_release);
    return item;
  }

 private:
  static constexpr uint64_t kSlots = 4096;
  std::unique_ptr<Item[]> m_slots = std::make_unique<Item[]>(kSlots);
  alignas(64) std::atomic<uint64_t> m_write{0};
  uint64_t m_readSeen = 0;  // the producer's
  alignas(64) std::atomic<uint64_t> m_read{0};
  uint64_t m_writeSeen = 0;  // the consumer's
  alignas(64) std::atomic<bool> m_sleeping{false};
  std::atomic<uint32_t> m_wake{0};
};

using Handler = void (*)(const Item&);
void PlainHandler(const Item& item) {
  if (item.message == WM_BENCH) Received();
}

template <class Queue>
void RunBaseline(benchmark::State& state, int producers) {
  Queue queue;
  Handler handler = &PlainHandler;
  benchmark::DoNotOptimize(handler);
  std::thread consumer([&] {
    for (;;) {
      Item item = queue.Pop();
      if (item.message == WM_QUIT) break;
      handler(item);
    }
  });
  g_received = 0;
  g_target = 0;
  const double cpuBefore = ProcessCpuSeconds();
  {
    Producers fleet(producers, [&queue](int i) {
      queue.Push(Item{&queue, WM_BENCH, static_cast<WPARAM>(i), 0, GetTickCount()});
    });
    for (auto _ : state) {
      g_target += kBatch - kBatch % producers;
      fleet.Produce();
      g_batchDone.acquire();
    }
  }
  SetCounters(state, cpuBefore);
  queue.Push(Item{nullptr, WM_QUIT, 0, 0, 0});
  consumer.join();
}

void BM_MutexCondvarQueueBaseline(benchmark::State& state) {
  RunBaseline<PlainQueue>(state, static_cast<int>(state.range(0)));
}

void BM_SpscRingBaseline(benchmark::State& state) {
  RunBaseline<SpscRing>(state, 1);
}

// Round trips of one iteration of the send benchmarks.
constexpr int kSends = 2000;

LRESULT AnswerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_BENCH) return static_cast<LRESULT>(wParam) + 1;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void BM_SendMessageCrossThread(benchmark::State& state) {
  WindowThread owner("QxBenchAnswer", &AnswerProc);
  const HWND hwnd = owner.hwnd;
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    for (int i = 0; i < kSends; ++i) {
      if (SendMessageA(hwnd, WM_BENCH, static_cast<WPARAM>(i), 0) != i + 1) {
        state.SkipWithError("wrong answer");
        break;
      }
    }
  }
  SetCounters(state, cpuBefore, kSends);
}

// What one would write instead: the request and its reply handed over under
// a mutex, each side sleeping on a condition variable until its turn.
void BM_RequestReplyBaseline(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable turn;
  bool asked = false, answered = false, quit = false;
  long value = 0;
  std::thread server([&] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      turn.wait(guard, [&] { return asked || quit; });
      if (quit) return;
      value += 1;
      asked = false;
      answered = true;
      guard.unlock();
      turn.notify_all();
      guard.lock();
    }
  });
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    for (int i = 0; i < kSends; ++i) {
      std::unique_lock<std::mutex> guard(lock);
      value = i;
      asked = true;
      guard.unlock();
      turn.notify_all();
      guard.lock();
      turn.wait(guard, [&] { return answered; });
      answered = false;
      if (value != i + 1) {
        state.SkipWithError("wrong answer");
        break;
      }
    }
  }
  SetCounters(state, cpuBefore, kSends);
  {
    std::lock_guard<std::mutex> guard(lock);
    quit = true;
  }
  turn.notify_all();
  server.join();
}

}  // namespace

BENCHMARK(BM_MutexCondvarQueueBaseline)
    ->ArgName("producers")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostMessageCrossThread)
    ->ArgName("producers")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpscRingBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestReplyBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendMessageCrossThread)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps, beside the best times, each benchmark's lowest CPU time per message.
class CpuCostReporter : public qx::SecondsReporter {
 public:
  CpuCostReporter() : SecondsReporter(Time::Real) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("cpu_ns_per_msg");
      if (run.run_type != Run::RT_Iteration || it == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      auto [best, added] = m_cpu.emplace(name, it->second.value);
      if (!added) best->second = std::min(best->second, it->second.value);
    }
    SecondsReporter::ReportRuns(runs);
  }
  void PrintCpuRatio(const std::string& ours, const std::string& baseline) const {
    auto a = m_cpu.find(ours);
    auto b = m_cpu.find(baseline);
    if (a == m_cpu.end() || b == m_cpu.end() || a->second <= 0) return;
    std::printf("%-28s %.0f ns CPU per message, %.2f of %s's cost (%.0f ns)\n", ours.c_str(), a->second,
                a->second / b->second, baseline.c_str(), b->second);
  }

 private:
  std::map<std::string, double> m_cpu;
};

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CpuCostReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nbest of the repetitions (elapsed time), messages per second against the baselines:\n");
  for (const char* producers : {"1", "4"}) {
    const std::string ours = std::string("BM_PostMessageCrossThread/producers:") + producers;
    reporter.PrintRatio(ours, std::string("BM_MutexCondvarQueueBaseline/producers:") + producers);
  }
  reporter.PrintRatio("BM_PostMessageCrossThread/producers:1", "BM_SpscRingBaseline");
  reporter.PrintRatio("BM_SendMessageCrossThread", "BM_RequestReplyBaseline");
  std::printf("lowest CPU time of the whole process per message (every thread counted):\n");
  for (const char* producers : {"1", "4"}) {
    const std::string ours = std::string("BM_PostMessageCrossThread/producers:") + producers;
    reporter.PrintCpuRatio(ours, std::string("BM_MutexCondvarQueueBaseline/producers:") + producers);
  }
  reporter.PrintCpuRatio("BM_PostMessageCrossThread/producers:1", "BM_SpscRingBaseline");
  reporter.PrintCpuRatio("BM_SendMessageCrossThread", "BM_RequestReplyBaseline");
  benchmark::Shutdown();
  return 0;
}
