// Cross-thread message delivery: one producer posting to a window whose
// thread runs GetMessage/DispatchMessage, against a plain queue guarded by a
// mutex and a condition variable with a consumer thread calling a handler.
// Each iteration delivers one batch and waits until the consumer has it all.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

#include "platform/win32.h"

namespace {

constexpr int kBatch = 100000;
constexpr UINT WM_BENCH = WM_USER + 1;

std::atomic<long> g_received{0};
long g_target = 0;
std::binary_semaphore g_batchDone{0};

void Received() {
  if (g_received.fetch_add(1, std::memory_order_relaxed) + 1 == g_target) g_batchDone.release();
}

LRESULT BenchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_BENCH) {
    Received();
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void BM_PostMessageCrossThread(benchmark::State& state) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &BenchProc;
  wc.lpszClassName = "QxBenchWindow";
  RegisterClassA(&wc);
  HWND hwnd = nullptr;
  DWORD consumerId = 0;
  std::binary_semaphore ready{0};
  std::thread consumer([&] {
    hwnd = CreateWindowExA(0, "QxBenchWindow", "bench", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    consumerId = GetCurrentThreadId();
    ready.release();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    DestroyWindow(hwnd);
  });
  ready.acquire();
  g_received = 0;
  g_target = 0;
  for (auto _ : state) {
    g_target += kBatch;
    for (int i = 0; i < kBatch; ++i) PostMessageA(hwnd, WM_BENCH, static_cast<WPARAM>(i), 0);
    g_batchDone.acquire();
  }
  PostThreadMessageA(consumerId, WM_QUIT, 0, 0);
  consumer.join();
  UnregisterClassA("QxBenchWindow", nullptr);
  state.SetItemsProcessed(state.iterations() * kBatch);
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
      std::lock_guard<std::mutex> guard(lock_);
      items_.push_back(item);
    }
    cv_.notify_one();
  }
  Item Pop() {
    std::unique_lock<std::mutex> guard(lock_);
    cv_.wait(guard, [this] { return !items_.empty(); });
    Item item = items_.front();
    items_.pop_front();
    return item;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Item> items_;
};

using Handler = void (*)(const Item&);
void PlainHandler(const Item& item) {
  if (item.message == WM_BENCH) Received();
}

void BM_MutexCondvarQueueBaseline(benchmark::State& state) {
  PlainQueue queue;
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
  for (auto _ : state) {
    g_target += kBatch;
    for (int i = 0; i < kBatch; ++i)
      queue.Push(Item{&queue, WM_BENCH, static_cast<WPARAM>(i), 0, GetTickCount()});
    g_batchDone.acquire();
  }
  queue.Push(Item{nullptr, WM_QUIT, 0, 0, 0});
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_MutexCondvarQueueBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostMessageCrossThread)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
