#pragma once
// The quote view tests' fixture: the layout fixture (test diagrams of
// LayoutDiag.dll, the process-wide request sink on the market-data engine
// stand-in), layout documents served from a text, a recording market-data
// engine and quote configuration registered with the stand-in host, and an
// owner dialog that records the linkages and view messages it gets.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/platform/message.h"
#include "libs/test_support/temp_folder.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/layout_resolver.h"
#include "modules/diagram/layout/tests/fake_mirelle.h"
#include "modules/diagram/layout/tests/layout_fixture.h"
#include "modules/diagram/views/diagram_view_base.h"
#include "standins/host/host.h"

namespace qx::test {

// Layouts: "Home", the list layout "QuoteReport", the chart layouts
// (Shanghai stocks get their own intraday chart), "F10Info",
// "F10InfoFullScreen", "Other", "Split" (two regions, one over the other)
// and "Sticky", whose diagram refuses to be left.
inline const std::string kViewLayouts =
    "<root><Template><One><DiagramLayout><Node><Diagram caption=\"T\" location=\"LayoutDiag.ParamT\"/>"
    "</Node></DiagramLayout></One></Template>"
    "<default><Public>"
    "<Home><DiagramLayout><Node><Diagram caption=\"H\" location=\"LayoutDiag.ParamH\"/></Node>"
    "</DiagramLayout></Home>"
    "<QuoteReport><DiagramLayout><Node><Diagram caption=\"Q\" location=\"LayoutDiag.ParamQ\"/></Node>"
    "</DiagramLayout></QuoteReport>"
    "<FenShiChart><DiagramLayout><Node><Diagram caption=\"F\" location=\"LayoutDiag.ParamF\"/></Node>"
    "</DiagramLayout></FenShiChart>"
    "<TechAnalysis><DiagramLayout><Node><Diagram caption=\"K\" location=\"LayoutDiag.ParamK\"/></Node>"
    "</DiagramLayout></TechAnalysis>"
    "<HKClickQuote template=\"One\"/>"
    "<F10Info template=\"One\"/><F10InfoFullScreen template=\"One\"/><Other template=\"One\"/>"
    "<Split><DiagramLayout><Node location=\"T\" size=\"0.5\"><Diagram caption=\"U\" "
    "location=\"LayoutDiag.ParamU\"/></Node><Node location=\"B\"><Diagram caption=\"D\" "
    "location=\"LayoutDiag.ParamD\"/></Node></DiagramLayout></Split>"
    "<Painted><DiagramLayout><Node location=\"T\" size=\"0.5\"><Diagram caption=\"U\" "
    "location=\"LayoutDiag.FillC00000U\"/></Node><Node location=\"B\"><Diagram caption=\"D\" "
    "location=\"LayoutDiag.Fill0000C0D\"/></Node></DiagramLayout></Painted>"
    "<Sticky><DiagramLayout><Node><Diagram caption=\"V\" location=\"LayoutDiag.VetoParamV\"/></Node>"
    "</DiagramLayout></Sticky>"
    "</Public>"
    "<SH><FenShiChart><DiagramLayout><Node><Diagram caption=\"S\" location=\"LayoutDiag.ParamS\"/></Node>"
    "</DiagramLayout></FenShiChart></SH>"
    "</default></root>";

inline TempFolder* g_viewExeDir = nullptr;

inline void LoadViewDocuments(CLayoutDocuments& documents) {
  FakeMirelle mirelle(kViewLayouts);
  documents.Load(&mirelle, g_viewExeDir->Path());
}

// A record as the engine fills it.
inline StockUserInfo Stock(WORD type, const char* code, const char* name) {
  StockUserInfo s;
  TextToCodeInfo(type, code, s.m_ciStockCode);
  SetStockField(s.m_cCode, code);
  SetStockField(s.m_cStockName, name);
  return s;
}

inline std::string CodeOf(const StockUserInfo* s) {
  return s != nullptr ? GetStockCode(*s) : std::string("(null)");
}

// The engine as the views see it: markets by code type, codes it resolves,
// and every call recorded.
class RecordingEngine : public IQXFVEngine {
 public:
  std::map<int, std::vector<StockUserInfo>> markets;
  std::vector<StockUserInfo> known;  // what ResolveCodes and GetStockInfo find
  std::vector<std::string> calls;
  std::map<intptr_t, IFolvaneSink*> sinks;
  intptr_t nextHandle = 41;

  intptr_t AddSink(IFolvaneSink* sink, const char* filter, const char* name, int reserved) override {
    calls.push_back(std::string("AddSink ") + (filter ? filter : "NULL") + " '" + name + "' " +
                    std::to_string(reserved));
    sinks[nextHandle] = sink;
    return nextHandle++;
  }
  int RemoveSink(intptr_t handle) override {
    calls.push_back("RemoveSink " + std::to_string(handle));
    return sinks.erase(handle) != 0;
  }
  int SendRequest(intptr_t, const void*, int, int, int) override { return 0; }
  int GetSecurityFlags(const CodeInfo*) override { return 0; }
  int GetSecurityKind(const CodeInfo*) override { return 0; }
  void RunHotKeyAction() override {}
  int GetStockUserInfo(int codeType, std::vector<StockUserInfo>& out, int a, int b) override {
    calls.push_back("GetStockUserInfo " + std::to_string(codeType) + " " + std::to_string(a) + " " +
                    std::to_string(b));
    out = markets[codeType];
    return static_cast<int>(out.size());
  }
  int ResolveCodes(const std::vector<CodeInfo>& codes, std::vector<StockUserInfo>& out, int) override {
    calls.push_back("ResolveCodes " + std::to_string(codes.size()));
    out.clear();
    for (const CodeInfo& code : codes) {
      for (const StockUserInfo& s : known) {
        if (IsSameCode(&code, s.m_ciStockCode)) {
          out.push_back(s);
          break;
        }
      }
    }
    return static_cast<int>(out.size());
  }
  BOOL GetStockInfo(const CodeInfo* code, StockUserInfo* out) override {
    for (const StockUserInfo& s : known) {
      if (code != nullptr && out != nullptr && IsSameCode(code, s.m_ciStockCode)) {
        *out = s;
        return TRUE;
      }
    }
    return FALSE;
  }
  int GetBlockMembers(const CodeInfo*, std::vector<CodeInfo>& out) override {
    out.clear();
    return 0;
  }
  // Delivers a notice to every registered sink; the sum of their answers.
  int Notify(int serverType, int type) {
    FolvaneNotice notice{};
    notice.serverType = serverType;
    notice.type = type;
    int answered = 0;
    for (auto& [handle, sink] : sinks) answered += sink->OnNotice(&notice);
    return answered;
  }
};

class FakeNetConfig : public INetConfig {
 public:
  int serverType = 5;
  int GetConnectTimeout() override { return 0; }
  int GetQuoteServerType() override { return serverType; }
};

class FakeQuoteConfig : public IQuoteConfig {
 public:
  FakeNetConfig net;
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return nullptr; }
};

// A linkage as the owner dialog was asked to send or post it.
struct OwnerLinkage {
  bool posted = false;
  int msgId = 0;
  std::map<std::string, std::string> values;
};

inline std::map<std::string, std::string> Entries(ILinkageParam* param) {
  std::map<std::string, std::string> values;
  int position = -1;
  while (position != 0) {
    std::string key;
    std::string value;
    param->GetNextItem(&position, &key, &value);
    if (!key.empty()) values[key] = value;
  }
  return values;
}

// A top-level owner dialog that records linkages and the views' messages.
class RecordingOwner : public CQXBizDialog {
 public:
  RecordingOwner() : CQXBizDialog(0, nullptr, FALSE) {
    m_template.style = WS_POPUP | WS_VISIBLE;
    m_template.rect = RECT{0, 0, 200, 150};
    SetTemplate(&m_template);
  }
  ~RecordingOwner() override {
    if (m_hWnd) DestroyWindow();
  }
  bool Open() { return Create(0, static_cast<HWND>(nullptr)) != FALSE; }

  int SendLinkageMsg(int msgId, ILinkageParam* param) override { return Keep(false, msgId, param); }
  int PostLinkageMsg(int msgId, ILinkageParam* param) override { return Keep(true, msgId, param); }

  std::vector<OwnerLinkage> linkages;
  std::vector<std::string> viewMessages;  // "2084 <wParam> <the sender>"

 protected:
  LRESULT OnViewFocus(WPARAM wParam, LPARAM lParam) {
    viewMessages.push_back("2084 " + std::to_string(wParam) + " " +
                           (reinterpret_cast<HWND>(lParam) == m_viewHwnd ? "view" : "other"));
    return 0;
  }
  QX_DECLARE_MESSAGE_MAP()

 public:
  HWND m_viewHwnd = nullptr;

 private:
  int Keep(bool posted, int msgId, ILinkageParam* param) {
    linkages.push_back({posted, msgId, Entries(param)});
    return 0;
  }
  qx::DialogTemplate m_template;
};

// A view whose CreateView makes its window, switches to its home layout
// and makes its first request, as every quote view does.
class TestView : public CDiagramViewBase {
 public:
  TestView(CDiagramFactory* factory, CDiagramDataRequest* requests) : CDiagramViewBase(factory, requests) {}
  BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName,
                  const CodeInfo* code) override {
    if (!CreateViewWindow(owner, id, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN)) return FALSE;
    m_strHomeLayout = layoutName;
    StockUserInfo rec;
    if (code != nullptr && m_pEngine != nullptr) m_pEngine->GetStockInfo(code, &rec);
    SwitchLayout(layoutName, &rec, TRUE);
    RequestData(&rec, 1, 1);
    return TRUE;
  }
  // Whether the window has gone.
  bool* m_pGone = nullptr;
  ~TestView() override {
    if (m_pGone) *m_pGone = true;
  }
};

class ViewFixture : public LayoutFixture {
 protected:
  void SetUp() override {
    LayoutFixture::SetUp();
    g_viewExeDir = &m_exeDir;
    SetLayoutDocumentLoader(&LoadViewDocuments);
    Host::Instance().RegisterObject("Folvane.QXFVEngine", static_cast<IQXFVEngine*>(&m_recEngine));
    Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
    CDiagramViewBase::SetNetConfigForViews(nullptr, FALSE);
    ASSERT_TRUE(m_owner.Open());
  }
  void TearDown() override {
    m_views.clear();
    if (m_owner.m_hWnd) m_owner.DestroyWindow();
    Host::Instance().UnregisterObject("Folvane.QXFVEngine");
    Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
    CDiagramViewBase::SetNetConfigForViews(nullptr, FALSE);
    SetLayoutDocumentLoader(nullptr);
    g_viewExeDir = nullptr;
    LayoutFixture::TearDown();
  }
  // A view of `layout` in the owner dialog, 200 x 150, connected.
  TestView* OpenView(const std::string& layout, const StockUserInfo* first = nullptr) {
    auto view = std::make_unique<TestView>(m_factory.get(), m_requests.get());
    TestView* raw = view.get();
    EXPECT_TRUE(raw->CreateView(&m_owner, 1000, layout, first ? &first->m_ciStockCode : nullptr));
    raw->MoveWindow(0, 0, 200, 150);
    raw->ConnectEngine();
    m_owner.m_viewHwnd = raw->m_hWnd;
    m_views.push_back(std::move(view));
    return raw;
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }

  TempFolder m_exeDir;
  RecordingEngine m_recEngine;
  FakeQuoteConfig m_config;
  RecordingOwner m_owner;
  std::vector<std::unique_ptr<TestView>> m_views;
};

}  // namespace qx::test
