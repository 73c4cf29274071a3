// Injected key presses: a producer thread presses keys with SendInput; the
// UI thread's loop reads them (a thread keyboard hook sees each one), walks
// PreTranslateMessage up the window's objects and dispatches them to the
// window procedure. Beside it, the same number of messages go straight
// through a queue guarded by a mutex and a condition variable to a consumer
// thread that calls a plain function. Each iteration is one batch of
// presses (a key-down and a key-up each); ten iterations make a million
// presses. The ratio of the two rates is printed at the end (from the
// medians when run with repetitions). Rates swing with the machine's load;
// stable ratios come from interleaved repetitions:
//   input_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>
#include <vector>

#include "libs/platform/hook.h"
#include "libs/platform/win32.h"
#include "libs/platform/wnd.h"

namespace {

constexpr int kPresses = 100000;  // per iteration
constexpr int kIterations = 10;
constexpr int kChunk = 250;  // presses per SendInput call

std::atomic<long> g_received{0};
long g_target = 0;
std::binary_semaphore g_batchDone{0};

void Received() {
  if (g_received.fetch_add(1, std::memory_order_relaxed) + 1 == g_target) g_batchDone.release();
}

// Key messages the hook saw (on the UI thread only).
long g_hooked = 0;

LRESULT CALLBACK PassOn(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) ++g_hooked;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The UI thread's window: its object sees each key in PreTranslateMessage.
class CKeyWnd : public qx::CWnd {
 public:
  long preTranslated = 0;
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ++preTranslated;
    return FALSE;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_KEYDOWN || message == WM_KEYUP) {
      Received();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

void BM_InjectedKeysThroughHookAndPreTranslate(benchmark::State& state) {
  HWND frame = nullptr;
  DWORD uiThread = 0;
  long preTranslated = 0;
  std::binary_semaphore ready{0};
  std::thread ui([&] {
    CKeyWnd wnd;
    wnd.CreateEx(0, nullptr, "keys", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr);
    frame = wnd.GetSafeHwnd();
    SetFocus(frame);
    HHOOK hook = SetWindowsHookExA(WH_KEYBOARD, &PassOn, nullptr, GetCurrentThreadId());
    uiThread = GetCurrentThreadId();
    ready.release();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (qx::CWnd::WalkPreTranslateTree(nullptr, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    UnhookWindowsHookEx(hook);
    preTranslated = wnd.preTranslated;
    wnd.DestroyWindow();
  });
  ready.acquire();
  // F5: a key without a character, so TranslateMessage adds no WM_CHAR.
  std::vector<INPUT> presses(2 * kChunk);
  for (int i = 0; i < kChunk; ++i) {
    presses[2 * i].type = presses[2 * i + 1].type = INPUT_KEYBOARD;
    presses[2 * i].ki.wVk = presses[2 * i + 1].ki.wVk = VK_F5;
    presses[2 * i + 1].ki.dwFlags = KEYEVENTF_KEYUP;
  }
  g_received = 0;
  g_target = 0;
  g_hooked = 0;
  for (auto _ : state) {
    g_target += 2L * kPresses;
    for (int sent = 0; sent < kPresses; sent += kChunk) {
      SendInput(static_cast<UINT>(presses.size()), presses.data(), sizeof(INPUT));
    }
    g_batchDone.acquire();
  }
  PostThreadMessageA(uiThread, WM_QUIT, 0, 0);
  ui.join();
  // Every key message took the whole path, or the rate means nothing.
  if (g_hooked != g_target || preTranslated != g_target) {
    state.SkipWithError("a key message missed the hook or PreTranslateMessage");
  }
  state.SetItemsProcessed(state.iterations() * kPresses);
}

struct Item {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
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

using Handler = void (*)(const Item&);
void PlainHandler(const Item& item) {
  if (item.message == WM_KEYDOWN || item.message == WM_KEYUP) Received();
}

void BM_MutexCondvarQueueBaseline(benchmark::State& state) {
  PlainQueue queue;
  Handler handler = &PlainHandler;
  benchmark::DoNotOptimize(handler);
  std::thread consumer([&] {
    for (;;) {
      const Item item = queue.Pop();
      if (item.message == WM_QUIT) break;
      handler(item);
    }
  });
  g_received = 0;
  g_target = 0;
  for (auto _ : state) {
    g_target += 2L * kPresses;
    for (int i = 0; i < kPresses; ++i) {
      queue.Push(Item{WM_KEYDOWN, VK_F5, 0x003F0001});
      queue.Push(Item{WM_KEYUP, VK_F5, static_cast<LPARAM>(0xC03F0001u)});
    }
    g_batchDone.acquire();
  }
  queue.Push(Item{WM_QUIT, 0, 0});
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kPresses);
}

}  // namespace

BENCHMARK(BM_MutexCondvarQueueBaseline)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InjectedKeysThroughHookAndPreTranslate)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

namespace {

// Keeps each benchmark's presses per second: the median with repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        m_medians.insert(name);
        m_rates[name] = it->second.value;
      } else if (!m_medians.count(name)) {
        m_rates[name] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() {
    const std::string engine = "BM_InjectedKeysThroughHookAndPreTranslate";
    const std::string baseline = "BM_MutexCondvarQueueBaseline";
    if (!m_rates.count(engine) || !m_rates.count(baseline) || m_rates[baseline] <= 0) return;
    std::printf("injected key presses %.0f/s, queue baseline %.0f/s: ratio %.2f\n", m_rates[engine],
                m_rates[baseline], m_rates[engine] / m_rates[baseline]);
  }

 private:
  std::map<std::string, double> m_rates;
  std::set<std::string> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
