// Page-query round trips per second through the browser host on Qt
// WebEngine (page -> channel -> router -> handler -> the parent window on
// the UI thread -> answer -> router -> channel -> page), beside a bare
// QWebChannel echo between the same page and a plain QObject whose method
// returns its argument. Each iteration is one batch of round trips run by
// the page, one after another. The repetitions of both run interleaved; at
// the end the ratio router/echo of the best times (target: at least 0.8),
// the range of each and the load average before and after are printed.
//
//   build/release/bench/browser_bench   (QT_QPA_PLATFORM=offscreen is set by the engine)

#include <benchmark/benchmark.h>
#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/browser/echo_object.h"
#include "bench/support/interleaved.h"
#include "bench/support/seconds_reporter.h"
#include "libs/interfaces/cef_manager.h"
#include "modules/browser/cef_manager.h"
#include "modules/browser/qt/qt_engine.h"
#include "standins/host/page_server.h"
// Platform headers after Qt's: they define Win32 names as macros.
#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/window.h"

namespace {

const int kBatch = 200;
const int kRepetitions = 6;

// The machine's load average over 1, 5 and 15 minutes.
std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  file >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// Keeps every repetition's seconds per iteration too, for the ranges.
class RangeReporter : public qx::SecondsReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      all[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                static_cast<double>(run.iterations));
    }
    SecondsReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> all;
};

// The same page for both paths: with the query functions it runs queries,
// without them it opens its own channel and runs echoes. Each finished
// batch sets the title to "done <n>".
const char kPage[] = R"(<html><head><title>start</title><script src="/qwebchannel.js"></script><script>
var batches = 0, echo = null;
function finish() { document.title = 'done ' + (++batches); }
function runQueries(n) {
  function next() {
    if (n-- == 0) { finish(); return; }
    QXQuery({request: 'suitNotice&ping', onSuccess: next, onFailure: next});
  }
  next();
}
function runEchoes(n) {}
if (!window.QXQuery) {
  new QWebChannel(qt.webChannelTransport, function (c) {
    echo = c.objects.echo;
    runEchoes = function (n) {
      function next() {
        if (n-- == 0) { finish(); return; }
        echo.echo(n, 'ping', next);
      }
      next();
    };
    document.title = 'ready';
  });
}
</script></head><body>bench</body></html>)";

struct Bench {
  qx::CQtEngine engine;
  CCefManager manager;
  qx::CPageServer server;
  HWND parent = nullptr;
  IPlexor* browser = nullptr;
  std::shared_ptr<qx::CQtBrowser> routed;
  // The baseline page, on the engine thread.
  QWebEngineView* echoView = nullptr;
  QWebEnginePage* echoPage = nullptr;
  std::mutex lock;
  std::string echoTitle;  // guarded by lock
  qx::UniqueHandle echoChanged{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  // Batches each page has finished (its title counts them too).
  int routedBatches = 0;
  int echoBatches = 0;
};
Bench* g_bench = nullptr;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PLEXOR_SUIT_NOTICE && g_bench && g_bench->browser) {
    const std::string text = reinterpret_cast<const char*>(lParam);
    const std::string data = text.substr(text.find('&') + 1) + "&pong";
    g_bench->browser->GetMessageHandler()->HandleMessageSuccess(data.c_str(), "suitNotice");
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Handles this thread's messages until `done` holds (bounded by 60 s).
template <typename Done>
bool Wait(HANDLE changed, Done done) {
  for (int rounds = 0; rounds < 600000; ++rounds) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) return true;
    if (MsgWaitForMultipleObjects(1, &changed, FALSE, 60000, QS_ALLINPUT) == WAIT_TIMEOUT) return done();
  }
  return false;
}

bool Start(Bench& b) {
  QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  b.manager.SetEngine(&b.engine);
  b.manager.SetCommandLine({"browser_bench"});
  if (!b.manager.Initialize(nullptr, false)) return false;
  std::string channelJs;
  b.engine.Invoke([&] {});  // Qt resources are there once the engine runs
  if (js.open(QIODevice::ReadOnly)) channelJs = js.readAll().toStdString();
  b.server.AddPage("/qwebchannel.js", channelJs, "application/javascript");
  b.server.AddPage("/bench", kPage);
  if (!b.server.Start()) return false;

  WNDCLASSA wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = "BrowserBenchParent";
  RegisterClassA(&wc);
  b.parent = CreateWindowExA(0, "BrowserBenchParent", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                             nullptr, nullptr, nullptr, nullptr);
  b.manager.CreateBrowser(&b.browser, "bench");
  if (!b.browser || !b.browser->Create(b.parent, RECT{0, 0, 400, 300}, b.server.Url("/bench").c_str()))
    return false;
  b.routed = b.engine.Browsers().back();
  if (!Wait(b.routed->ChangeEvent(),
            [&] { return b.routed->Title() == "start" && b.routed->LastLoad().finished; }))
    return false;

  const std::string url = b.server.Url("/bench");
  b.engine.Invoke([&b, url] {
    // Shown in a view like the browser's page, so Chromium treats both alike.
    auto* view = new QWebEngineView;
    auto* page = new QWebEnginePage(b.engine.Profile(), view);
    view->setPage(page);
    view->resize(400, 300);
    view->show();
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("echo"), new CEchoObject(page));
    page->setWebChannel(channel);
    QObject::connect(page, &QWebEnginePage::titleChanged, page, [&b](const QString& title) {
      {
        std::lock_guard<std::mutex> guard(b.lock);
        b.echoTitle = title.toStdString();
      }
      SetEvent(b.echoChanged.Get());
    });
    page->load(QUrl(QString::fromStdString(url)));
    b.echoView = view;
    b.echoPage = page;
  });
  return Wait(b.echoChanged.Get(), [&] {
    std::lock_guard<std::mutex> guard(b.lock);
    return b.echoTitle == "ready";
  });
}

void Stop(Bench& b) {
  b.engine.Invoke([&b] { delete b.echoView; });
  if (b.browser) b.manager.DestroyBrowser(b.browser);
  b.manager.Uninitialize();
  b.server.Stop();
  if (b.parent) DestroyWindow(b.parent);
}

void BM_PageQueryRoundTrip(benchmark::State& state) {
  Bench& b = *g_bench;
  int& batch = b.routedBatches;
  for (auto _ : state) {
    const std::string want = "done " + std::to_string(++batch);
    b.routed->ExecuteJavaScript("runQueries(" + std::to_string(kBatch) + ")", "", 0);
    if (!Wait(b.routed->ChangeEvent(), [&] { return b.routed->Title() == want; })) {
      state.SkipWithError("the page did not finish its batch");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PageQueryRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(kRepetitions);

void BM_BareChannelEcho(benchmark::State& state) {
  Bench& b = *g_bench;
  int& batch = b.echoBatches;
  for (auto _ : state) {
    const std::string want = "done " + std::to_string(++batch);
    b.engine.Invoke([&b] { b.echoPage->runJavaScript(QStringLiteral("runEchoes(%1)").arg(kBatch)); });
    if (!Wait(b.echoChanged.Get(), [&] {
          std::lock_guard<std::mutex> guard(b.lock);
          return b.echoTitle == want;
        })) {
      state.SkipWithError("the page did not finish its batch");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareChannelEcho)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  Bench bench;
  g_bench = &bench;
  if (!Start(bench)) {
    std::fprintf(stderr, "browser_bench: the engine or the pages did not start\n");
    Stop(bench);
    return 1;
  }
  const std::string loadBefore = LoadAverage();
  RangeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string loadAfter = LoadAverage();
  Stop(bench);
  g_bench = nullptr;
  const auto per = [&](const char* name, double& best, double& worst) {
    const std::vector<double>& v = reporter.all[name];
    if (v.empty()) return false;
    best = *std::min_element(v.begin(), v.end());
    worst = *std::max_element(v.begin(), v.end());
    return best > 0;
  };
  double routerBest = 0, routerWorst = 0, echoBest = 0, echoWorst = 0;
  if (per("BM_PageQueryRoundTrip", routerBest, routerWorst) &&
      per("BM_BareChannelEcho", echoBest, echoWorst)) {
    std::printf("page-query round trips %.0f-%.0f/s, returning channel echo %.0f-%.0f/s\n",
                kBatch / routerWorst, kBatch / routerBest, kBatch / echoWorst, kBatch / echoBest);
    std::printf("ratio of the best times %.2f (target >= 0.8); load average %s before, %s after\n",
                echoBest / routerBest, loadBefore.c_str(), loadAfter.c_str());
  }
  return 0;
}
