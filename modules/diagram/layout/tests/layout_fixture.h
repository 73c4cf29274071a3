#pragma once
// The layout tests' fixture: the test diagram module LayoutDiag.dll bound by
// a real diagram factory, the market-data engine stand-in with the
// process-wide request sink, a view and holder that record what layers ask
// of them, a recording logger, and layers loaded from layout text.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/common/module_logger.h"
#include "libs/interfaces/linkage.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/recording_logger.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/layout/diagram_view.h"
#include "modules/diagram/layout/layout_documents.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace qx::test {

inline std::vector<std::string> g_layoutEvents;
// Runs after each event is recorded, inside the diagram's call (a test
// closes a page from there, as a diagram's menu or box may).
inline std::function<void(const std::string&)> g_layoutEventHook;

inline void RecordLayoutEvent(const char* event, void*) {
  g_layoutEvents.push_back(event);
  if (g_layoutEventHook) g_layoutEventHook(event);
}

// A linkage message as the holder received it.
struct HolderLinkage {
  bool posted = false;
  int msgId = 0;
  std::map<std::string, std::string> values;
};

// View and holder in one: records repaints and linkages; no window unless
// the test gives one.
class RecordingView : public IDiagramView, public IDiagramHolder {
 public:
  HWND m_hwnd = nullptr;
  HWND m_holderHwnd = nullptr;
  bool m_hasHolder = true;
  StockUserInfo* m_pStock = nullptr;
  int m_repaints = 0;
  std::vector<HolderLinkage> m_linkages;
  std::vector<HDC> m_viewDcs;  // contexts handed out, for recording

  HWND GetViewHwnd() override { return m_hwnd; }
  IDiagramHolder* GetHolder() override { return m_hasHolder ? this : nullptr; }
  StockUserInfo* GetCurrentStock() override { return m_pStock; }
  void SetStockList(const std::vector<StockUserInfo>*) override {}
  int GetStockList(std::vector<StockUserInfo>*) override { return 0; }
  BOOL SelectStockAt(int, BOOL) override { return FALSE; }
  BOOL SelectStock(const StockUserInfo*, BOOL) override { return FALSE; }
  int SetCaptureClient(ICaptureClient*) override { return 0; }
  int ReleaseCaptureClient() override { return 0; }
  void Repaint(BOOL) override { ++m_repaints; }
  HDC GetViewDC() override {
    HDC hdc = GetDC(m_hwnd);
    m_viewDcs.push_back(hdc);
    if (m_pRecord != nullptr) StartRecording(hdc, m_pRecord);
    return hdc;
  }
  void ReleaseViewDC(HDC hdc) override { ReleaseDC(m_hwnd, hdc); }
  void RecordViewDrawing(DisplayList* list) { m_pRecord = list; }

  HWND GetHolderHwnd() override { return m_holderHwnd; }
  BOOL IsPageShown() override { return TRUE; }
  int SendLinkageMsg(int msgId, ILinkageParam* param) override { return Keep(false, msgId, param); }
  int PostLinkageMsg(int msgId, ILinkageParam* param) override { return Keep(true, msgId, param); }
  IMainWnd* GetMainWnd() override { return nullptr; }
  IBizOwner* GetOwner() override { return nullptr; }

 private:
  int Keep(bool posted, int msgId, ILinkageParam* param) {
    HolderLinkage linkage{posted, msgId, {}};
    int position = 1;
    while (position != 0) {
      std::string key;
      std::string value;
      param->GetNextItem(&position, &key, &value);
      if (!key.empty()) linkage.values[key] = value;
    }
    m_linkages.push_back(linkage);
    return 0;
  }
  DisplayList* m_pRecord = nullptr;
};

class LayoutFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_layoutEvents.clear();
    m_module = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/LayoutDiag.dll").c_str());
    ASSERT_NE(m_module, nullptr) << LastLoadError();
    using SetRecorder = void (*)(void (*)(const char*, void*));
    auto set = reinterpret_cast<SetRecorder>(GetProcAddress(m_module, "SetLayoutTestRecorder"));
    ASSERT_NE(set, nullptr);
    set(&RecordLayoutEvent);
    m_factory = std::make_unique<CDiagramFactory>(
        [this](const std::string& file) -> HMODULE { return file == "LayoutDiag.dll" ? m_module : nullptr; });
    m_engine = std::make_unique<CMarketDataEngine>(7);
    m_requests = std::make_unique<CDiagramDataRequest>(m_engine.get(), m_factory.get());
    GetModuleLoggerHolder()->m_pLogger.store(&m_logger);
  }
  void TearDown() override {
    g_layoutEventHook = nullptr;
    m_layers.clear();
    m_requests.reset();
    m_factory.reset();
    m_engine.reset();
    GetModuleLoggerHolder()->m_pLogger.store(nullptr);
    if (m_module != nullptr) {
      using SetRecorder = void (*)(void (*)(const char*, void*));
      reinterpret_cast<SetRecorder>(GetProcAddress(m_module, "SetLayoutTestRecorder"))(nullptr);
      FreeLibrary(m_module);
    }
  }

  // A layer parsed from the content of a layout element; NULL (with the
  // layer deleted) when Load fails.
  CDiagramLayer* Layer(const std::string& name, const std::string& content, IDiagramView* view = nullptr) {
    pugi::xml_document doc;
    std::string error;
    const std::string text = "<root>" + content + "</root>";
    EXPECT_TRUE(ParseLayoutText(text.data(), text.size(), doc, &error)) << error;
    auto layer = std::make_unique<CDiagramLayer>(name, m_factory.get(), m_requests.get());
    if (!layer->Load(doc, view != nullptr ? view : &m_view)) return nullptr;
    m_layers.push_back(std::move(layer));
    return m_layers.back().get();
  }

  // Events of the diagrams whose names start with `prefix` (their caption),
  // in order; with `part`, only those that contain it.
  static std::vector<std::string> Events(const std::string& part = "") {
    std::vector<std::string> out;
    for (const std::string& e : g_layoutEvents) {
      if (part.empty() || e.find(part) != std::string::npos) out.push_back(e);
    }
    return out;
  }
  static void ClearEvents() { g_layoutEvents.clear(); }

  HMODULE m_module = nullptr;
  std::unique_ptr<CDiagramFactory> m_factory;
  std::unique_ptr<CMarketDataEngine> m_engine;
  std::unique_ptr<CDiagramDataRequest> m_requests;
  RecordingView m_view;
  RecordingLogger m_logger;
  std::vector<std::unique_ptr<CDiagramLayer>> m_layers;
};

}  // namespace qx::test
