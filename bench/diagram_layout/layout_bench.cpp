// Layout frames: the largest layout of the default layout document resolved
// (the cached layer taken again), laid out and drawn into a 1920 x 1080
// window with its diagrams (the stand-in K-line chart and quote table in
// every diagram's place), beside drawing the same fills, frames, lines and
// texts straight with the drawing layer (blits as fills of their
// rectangles), in the same run. Prints the frames per second of the layout
// as a share of the direct drawing's (the medians when run with
// repetitions; target 0.5):
//   bench_diagram_layout --benchmark_repetitions=9

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bench/support/draw_straight.h"
#include "bench/support/interleaved.h"
#include "bench/support/median_reporter.h"
#include "libs/interfaces/language.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/wnd.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/layout/diagram_view.h"
#include "modules/diagram/layout/layout_documents.h"
#include "modules/diagram/layout/layout_resolver.h"
#include "modules/diagram/layout/separator_images.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// The default layout with the stand-in diagram classes in every place.
std::string g_layoutText;

// Installed by Scene through SetLayoutDocumentLoader. It reads g_layoutText at the time of the
// call, so that text must be filled in first. The served object lives on this stack frame and must
// not be used after Load returns.
void LoadBenchDocuments(CLayoutDocuments& documents) {
  documents.Clear();
  // Load through the same parser the process uses; the default document is
  // given as if the language module had served it.
  struct Served : IMirelle {
    std::string text;
    // Ignores the id, so whichever document is asked for, the answer is the bench text. The copy
    // is one byte longer than the text to hold the closing null, and it belongs to the caller
    // until it comes back through FreeBuffer.
    char* LoadXml(UINT) override {
      char* copy = new char[text.size() + 1];
      std::memcpy(copy, text.c_str(), text.size() + 1);
      return copy;
    }
    // The delete[] on char must stay matched to the new char[] in LoadXml.
    void FreeBuffer(void* buffer, bool) override { delete[] static_cast<char*>(buffer); }
    // Nothing to free: the object is a local variable of the loader.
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
  served.text = g_layoutText;
  documents.Load(&served, "/nonexistent/");
}

// The name of the default/Public layout with the most diagrams.
std::string LargestPublicLayout(const CLayoutDocuments& documents) {
  pugi::xml_node publicFolder = documents.FindLayoutElement("default/Public");
  std::string best;
  size_t most = 0;
  // If the folder is not found, the node is null, the loop does not run and the returned name is
  // empty.
  for (pugi::xml_node layout = publicFolder.first_child(); layout; layout = layout.next_sibling()) {
    pugi::xml_document doc;
    if (!documents.BuildLayoutDocument(std::string("default/Public/") + layout.name(), doc)) continue;
    // Counts in the built document, at any depth, and not in the folder's own element.
    const size_t diagrams = doc.select_nodes("//Diagram").size();
    // Strictly greater, so the first of equals wins and a layout without diagrams is not chosen:
    // counts of 0, 5, 3, 5 give the second layout.
    if (diagrams > most) {
      most = diagrams;
      best = layout.name();
    }
  }
  return best;
}

// Only the window handle and its device context are real here; the other calls answer null, zero
// or FALSE. m_hwnd must be set before the view is put to use.
class BenchView : public IDiagramView {
 public:
  HWND m_hwnd = nullptr;
  HWND GetViewHwnd() override { return m_hwnd; }
  IDiagramHolder* GetHolder() override { return nullptr; }
  StockUserInfo* GetCurrentStock() override { return nullptr; }
  void SetStockList(const std::vector<StockUserInfo>*) override {}
  int GetStockList(std::vector<StockUserInfo>*) override { return 0; }
  BOOL SelectStockAt(int, BOOL) override { return FALSE; }
  BOOL SelectStock(const StockUserInfo*, BOOL) override { return FALSE; }
  int SetCaptureClient(ICaptureClient*) override { return 0; }
  int ReleaseCaptureClient() override { return 0; }
  void Repaint(BOOL) override {}
  HDC GetViewDC() override { return GetDC(m_hwnd); }
  void ReleaseViewDC(HDC hdc) override { ReleaseDC(m_hwnd, hdc); }
};

// The constructor does the whole setup in a fixed order, and each early return leaves ready false,
// which makes both benchmarks skip with an error instead of timing a half-made scene.
struct Scene {
  Scene() {
    std::string text;
    if (!qx::ReadWholeFile((std::string(QX_SOURCE_DIR) + "/modules/language/res/xml/3154.xml").c_str(),
                           &text))
      return;
    // Keeps the module and swaps the class: location="Chartwell.Abc" becomes
    // location="Chartwell.KLine". A name holding other characters than letters, digits and
    // underscores is left as it is.
    text = std::regex_replace(text, std::regex("location=\"Chartwell\\.[A-Za-z0-9_]+\""),
                              "location=\"Chartwell.KLine\"");
    g_layoutText = std::regex_replace(text, std::regex("location=\"Tablion\\.[A-Za-z0-9_]+\""),
                                      "location=\"Tablion.QuoteTable\"");
    // Must come before the first layer is made, since the factory's callback only looks files up
    // in this map and loads nothing itself.
    for (const char* file : {"Chartwell.dll", "Tablion.dll"}) {
      modules[file] = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/" + file).c_str());
    }
    SetSeparatorImageFolder(std::string(QX_SOURCE_DIR) + "/modules/diagram/layout/res/Separator/");
    // Belongs after g_layoutText is filled and before GetLayoutDocuments is called below.
    SetLayoutDocumentLoader(&LoadBenchDocuments);
    // A popup without caption or border, so the client area has the full frame size.
    wnd.CreateEx(0, nullptr, "layout bench", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr);
    view.m_hwnd = wnd.m_hWnd;
    resolver = new CLayoutResolver(&view, &factory, &requests);
    name = LargestPublicLayout(GetLayoutDocuments());
    TextToCodeInfo(0x8101, "BENCH", code);  // a class whose layouts are the public ones
    CDiagramLayer* layer = resolver->GetLayer(name, &code);
    if (layer == nullptr) return;
    layer->Layout(0, 0, kWidth, kHeight);
    layer->GetRequestData(nullptr, TRUE, FALSE);
    // Each Pump hands over what the Tick before it queued, so the frame recorded below is drawn
    // after the diagrams have received pushes.
    for (int i = 0; i < 3; ++i) {
      engine.Tick();
      Pump();
    }
    hdc = GetDC(wnd.m_hWnd);
    // The recording spans exactly one Draw, so one replay of the list equals one layout frame. It
    // must be stopped before the benchmarks draw into the same device context.
    qx::StartRecording(hdc, &list);
    layer->Draw(hdc);
    qx::StopRecording(hdc);
    // An empty list would leave the baseline nothing to draw and the ratio no meaning.
    ready = !list.items.empty();
  }

  std::map<std::string, HMODULE> modules;
  qx::CMarketDataEngine engine{11};
  CDiagramFactory factory{[this](const std::string& file) -> HMODULE {
    auto found = modules.find(file);
    return found == modules.end() ? nullptr : found->second;
  }};
  // Takes the addresses of engine and factory, so it is declared after them.
  CDiagramDataRequest requests{&engine, &factory};
  qx::CWnd wnd;
  BenchView view;
  CLayoutResolver* resolver = nullptr;  // lives to the end of the program
  std::string name;
  CodeInfo code;
  HDC hdc = nullptr;
  qx::DisplayList list;
  bool ready = false;
};

// Built on the first call, ahead of the timed loops, and shared by both benchmarks, so they use
// the same window and the same recording.
Scene& TheScene() {
  static Scene& scene = *new Scene;
  return scene;
}

// A frame is the layer lookup, the layout and the drawing. No Tick runs between frames, so no new
// market data is queued while they are timed.
void BM_LayoutFrames(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ready) {
    state.SkipWithError("the default layout, Chartwell.dll or Tablion.dll is missing");
    return;
  }
  for (auto _ : state) {
    CDiagramLayer* layer = scene.resolver->GetLayer(scene.name, &scene.code);
    layer->Layout(0, 0, kWidth, kHeight);
    layer->Draw(scene.hdc);
    benchmark::DoNotOptimize(layer);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(scene.name + ", " + std::to_string(scene.list.items.size()) + " drawing calls");
}
BENCHMARK(BM_LayoutFrames)->Unit(benchmark::kMillisecond);

void BM_SameDrawingStraight(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ready) {
    state.SkipWithError("the default layout, Chartwell.dll or Tablion.dll is missing");
    return;
  }
  for (auto _ : state) qx::DrawStraight(scene.hdc, scene.list);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SameDrawingStraight)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  qx::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered benchmark functions. With medians of 4 ms for a layout
  // frame and 3 ms for the direct drawing, the share is 3 / 4 = 0.75.
  const double ratio = reporter.Ratio("BM_LayoutFrames", "BM_SameDrawingStraight");
  if (ratio > 0)
    std::printf("layout frames: %.2f of the direct drawing's frames per second (target 0.5)\n", ratio);
  benchmark::Shutdown();
  return 0;
}
