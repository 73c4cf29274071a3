// Main quote view frames: the main view of a three-region layout (a K-line
// chart beside a quote table above a region with its own tab bar, the
// stand-in diagram modules Chartwell.dll and Tablion.dll fed by the
// market-data engine stand-in) in a 1920 x 1080 holder window. A frame is a
// data notice (the engine's quotes move one step and its updates are
// delivered) and the paint of what it changed; a whole frame paints the
// whole view after the notice. Beside each, in the same run and interleaved,
// the same picture (the same texts, fonts, fills, lines and images over the
// same area) drawn with cairo and Pango alone. Prints the frames per second
// of the view as a share of the direct drawing's (the medians when run with
// repetitions; target 0.8) and the load average before and after:
//   bench_diagram_mainview --benchmark_repetitions=9

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench/support/draw_direct.h"
#include "bench/support/interleaved.h"
#include "bench/support/median_reporter.h"
#include "demos/diagram_demo.h"
#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/interfaces/language.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/resource.h"
#include "libs/platform/window.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/layout_documents.h"
#include "modules/diagram/layout/separator_images.h"
#include "modules/diagram/mainview/diagram_view.h"
#include "standins/host/host.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr COLORREF kBackground = RGB(0, 0, 0);  // the view's background

// The demo's layouts, served as the language module serves the default.
void LoadBenchDocuments(CLayoutDocuments& documents) {
  struct Served : IMirelle {
    char* LoadXml(UINT) override {
      const char* text = qx::DiagramDemoLayout();
      char* copy = new char[std::strlen(text) + 1];
      std::memcpy(copy, text, std::strlen(text) + 1);
      return copy;
    }
    void FreeBuffer(void* buffer, bool) override { delete[] static_cast<char*>(buffer); }
    void Release() override {}
    HICON LoadIconFrom(HINSTANCE, UINT) override { return nullptr; }
    HICON LoadIcon(UINT) override { return nullptr; }
    char* LoadXmlFromEx(HINSTANCE, UINT, int*) override { return nullptr; }
    char* LoadXmlEx(UINT, int*) override { return nullptr; }
    char* LoadXmlFrom(HINSTANCE, UINT) override { return nullptr; }
    std::string LoadStringFrom(HINSTANCE, UINT) override { return {}; }
    std::string GetString(UINT) override { return {}; }
    HANDLE LoadImageFrom(HINSTANCE, UINT, UINT, int, int, UINT) override { return nullptr; }
    HANDLE LoadImage(UINT, UINT, int, int, UINT) override { return nullptr; }
    HBITMAP LoadPng(UINT, bool) override { return nullptr; }
    HMENU LoadMenuFrom(HINSTANCE, UINT) override { return nullptr; }
    HMENU LoadMenu(UINT) override { return nullptr; }
  } served;
  documents.Load(&served, "/nonexistent/");
}

// The holder window: a top-level business dialog made from a template in code.
class BenchOwner : public CQXBizDialog {
 public:
  BenchOwner() : CQXBizDialog(0, nullptr, FALSE) {
    m_template.style = WS_POPUP | WS_VISIBLE;
    m_template.rect = RECT{0, 0, kWidth, kHeight};
    SetTemplate(&m_template);
  }
  bool Open() { return Create(0, static_cast<HWND>(nullptr)) != FALSE; }

 private:
  qx::DialogTemplate m_template;
};

struct Scene {
  Scene() {
    for (const char* file : {"Chartwell.dll", "Tablion.dll"})
      modules[file] = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/" + file).c_str());
    SetSeparatorImageFolder(std::string(QX_SOURCE_DIR) + "/modules/diagram/layout/res/Separator/");
    SetLayoutDocumentLoader(&LoadBenchDocuments);
    qx::Host::Instance().RegisterObject("Folvane.QXFVEngine", static_cast<IQXFVEngine*>(&engine));
    if (!owner.Open()) return;
    view = new CDiagramView(&factory, &requests);
    CodeInfo code;
    TextToCodeInfo(engine.Securities()[0].market, engine.Securities()[0].code.c_str(), code);
    if (!view->CreateView(&owner, 1000, "DemoQuote", &code)) return;
    view->MoveWindow(0, 0, kWidth, kHeight);
    view->ConnectEngine();
    for (int i = 0; i < 3; ++i) WholeFrame();
    // The whole picture as the view paints it: its background, then the layer.
    hdc = GetDC(view->m_hWnd);
    qx::StartRecording(hdc, &list);
    HBRUSH back = CreateSolidBrush(kBackground);
    const RECT client{0, 0, kWidth, kHeight};
    FillRect(hdc, &client, back);
    DeleteObject(back);
    view->GetLayer()->Draw(hdc);
    view->GetLayer()->DrawAfter(hdc);
    qx::StopRecording(hdc);
    // The area a data notice leaves to paint.
    engine.Tick();
    engine.DeliverPending();
    if (!::GetUpdateRect(view->m_hWnd, &noticeArea, FALSE)) SetRectEmpty(&noticeArea);
    ::UpdateWindow(view->m_hWnd);
    whole = new qx::DirectPicture(list, kWidth, kHeight, client);
    notice = new qx::DirectPicture(list, kWidth, kHeight, noticeArea);
    ready = view->GetLayer() != nullptr && !list.items.empty() && !IsRectEmpty(&noticeArea);
  }
  // A data notice and the paint of what it changed.
  void Frame() {
    engine.Tick();
    engine.DeliverPending();
    ::UpdateWindow(view->m_hWnd);
  }
  // A data notice and the whole view painted.
  void WholeFrame() {
    engine.Tick();
    engine.DeliverPending();
    ::InvalidateRect(view->m_hWnd, nullptr, TRUE);
    ::UpdateWindow(view->m_hWnd);
  }

  std::map<std::string, HMODULE> modules;
  qx::CMarketDataEngine engine{11};
  CDiagramFactory factory{[this](const std::string& file) -> HMODULE {
    auto found = modules.find(file);
    return found == modules.end() ? nullptr : found->second;
  }};
  CDiagramDataRequest requests{&engine, &factory};
  BenchOwner owner;
  CDiagramView* view = nullptr;  // lives to the end of the program
  HDC hdc = nullptr;
  qx::DisplayList list;
  RECT noticeArea{};
  qx::DirectPicture* whole = nullptr;   // lives to the end of the program
  qx::DirectPicture* notice = nullptr;  // lives to the end of the program
  bool ready = false;
};

Scene& TheScene() {
  static Scene& scene = *new Scene;
  return scene;
}

bool Ready(benchmark::State& state, Scene& scene) {
  if (scene.ready) return true;
  state.SkipWithError("the demo layout, Chartwell.dll or Tablion.dll is missing, or a notice paints nothing");
  return false;
}

void BM_MainViewFrames(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!Ready(state, scene)) return;
  for (auto _ : state) scene.Frame();
  state.SetItemsProcessed(state.iterations());
  const RECT& a = scene.noticeArea;
  state.SetLabel(std::to_string(a.right - a.left) + " x " + std::to_string(a.bottom - a.top) + " painted");
}
BENCHMARK(BM_MainViewFrames)->Unit(benchmark::kMillisecond);

void BM_SameFramesDirect(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!Ready(state, scene)) return;
  for (auto _ : state) scene.notice->Draw(kBackground);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(scene.notice->Items()) + " drawing calls");
}
BENCHMARK(BM_SameFramesDirect)->Unit(benchmark::kMillisecond);

void BM_MainViewWholeFrames(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!Ready(state, scene)) return;
  for (auto _ : state) scene.WholeFrame();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MainViewWholeFrames)->Unit(benchmark::kMillisecond);

void BM_WholePictureDirect(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!Ready(state, scene)) return;
  for (auto _ : state) scene.whole->Draw(kBackground);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(scene.whole->Items()) + " drawing calls");
}
BENCHMARK(BM_WholePictureDirect)->Unit(benchmark::kMillisecond);

void PrintLoad(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  qx::MedianReporter reporter;
  PrintLoad("before");
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintLoad("after");
  const double frames = reporter.Ratio("BM_MainViewFrames", "BM_SameFramesDirect");
  if (frames > 0)
    std::printf("main view frames: %.2f of the direct drawing's frames per second (target 0.8)\n", frames);
  const double whole = reporter.Ratio("BM_MainViewWholeFrames", "BM_WholePictureDirect");
  if (whole > 0) std::printf("whole view frames: %.2f of the direct drawing's frames per second\n", whole);
  benchmark::Shutdown();
  return 0;
}
