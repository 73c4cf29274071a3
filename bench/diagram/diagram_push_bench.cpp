// Market-data pushes to diagrams: 100,000 quote updates from the engine
// stand-in through the holder's subscriptions to the handlers of a K-line
// chart (Chartwell.dll) and a quote table (Tablion.dll) on this, the UI,
// thread, beside the same number of 60-byte pushes posted through the
// platform's queue straight to a handler function, in the same run. Prints
// the pushes per second of the subscriptions as a share of the direct
// delivery's (the medians when run with repetitions; target 0.5):
//   bench_diagram --benchmark_repetitions=9

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/support/interleaved.h"
#include "bench/support/median_reporter.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/wnd.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace {

constexpr int kPushes = 100000;
constexpr UINT WM_BENCH_PUSH = WM_APP + 7;

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// The holder's side: the two diagrams made from their modules and subscribed.
struct Holder {
  Holder() {
    for (const char* file : {"Chartwell.dll", "Tablion.dll"}) {
      modules[file] = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/" + file).c_str());
    }
    int created = 0;
    chart = factory.CreateDiagram("Chartwell.KLine", FALSE, &created);
    table = factory.CreateDiagram("Tablion.QuoteTable", TRUE, &created);
    if (!chart || !table) return;
    requests.RegisterSubscription(chart);
    requests.RegisterSubscription(table);
    requests.Submit(chart, nullptr, TRUE, TRUE);
    requests.Submit(table, nullptr, TRUE, TRUE);
    Pump();
    ready = true;
  }
  ~Holder() {
    factory.ReleaseDiagram(chart);
    factory.ReleaseDiagram(table);
  }

  std::map<std::string, HMODULE> modules;
  qx::CMarketDataEngine engine{5};
  CDiagramFactory factory{[this](const std::string& file) -> HMODULE {
    auto found = modules.find(file);
    return found == modules.end() ? nullptr : found->second;
  }};
  CDiagramDataRequest requests{&engine, &factory};
  IDiagram* chart = nullptr;
  IDiagram* table = nullptr;
  bool ready = false;
};

void BM_PushesThroughSubscriptions(benchmark::State& state) {
  static Holder& holder = *new Holder;  // lives to the end of the program
  if (!holder.ready) {
    state.SkipWithError("Chartwell.dll or Tablion.dll missing");
    return;
  }
  for (auto _ : state) {
    int queued = 0;
    while (queued < kPushes) queued += holder.engine.Tick();
    Pump();
    benchmark::DoNotOptimize(holder.engine.Pending());
  }
  state.SetItemsProcessed(state.iterations() * kPushes);
}
BENCHMARK(BM_PushesThroughSubscriptions)->Unit(benchmark::kMillisecond);

// The baseline: a queue of pushes of the same size and a window whose
// procedure hands each to a handler function.
struct Row {
  uint8_t bytes[60];
};
std::deque<Row> g_queue;
Row g_latest;
long g_handled = 0;

void HandlePush(const void* data, int length) {
  std::memcpy(&g_latest, data, static_cast<size_t>(length));
  ++g_handled;
}

class DirectWnd : public qx::CWnd {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_BENCH_PUSH) {
      if (g_queue.empty()) return 0;
      Row row = g_queue.front();
      g_queue.pop_front();
      HandlePush(row.bytes, sizeof row.bytes);
      return 0;
    }
    return qx::CWnd::WindowProc(message, wParam, lParam);
  }
};

void BM_PushesStraightToHandler(benchmark::State& state) {
  static DirectWnd& wnd = *new DirectWnd;
  if (!wnd.GetSafeHwnd()) wnd.CreateEx(0, nullptr, "bench", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
  Row row{};
  for (auto _ : state) {
    for (int i = 0; i < kPushes; ++i) {
      row.bytes[0] = static_cast<uint8_t>(i);
      g_queue.push_back(row);
      PostMessageA(wnd.GetSafeHwnd(), WM_BENCH_PUSH, 0, 0);
    }
    Pump();
    benchmark::DoNotOptimize(g_handled);
  }
  state.SetItemsProcessed(state.iterations() * kPushes);
}
BENCHMARK(BM_PushesStraightToHandler)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  qx::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio("BM_PushesThroughSubscriptions", "BM_PushesStraightToHandler");
  if (ratio > 0)
    std::printf("market-data pushes: %.2f of the direct delivery's pushes per second (target 0.5)\n", ratio);
  benchmark::Shutdown();
  return 0;
}
