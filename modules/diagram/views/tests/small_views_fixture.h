#pragma once
// The small quote views' fixture: the quote view fixture with layouts for
// the pop-up, trade, docked, single-diagram and K-line views, an owner hub
// that records registrations, and views that record the requests and
// layout switches they make.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/interfaces/biz_window.h"
#include "libs/linkage/linkage_param.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/views/tests/view_fixture.h"

namespace qx::test {

// One diagram per layout, captioned `caption`, of class <kind><caption>
// (its events read "<caption>:LayoutDiag.<kind><caption> ..."; a kind
// "Fill<RRGGBB>..." paints its area in that colour).
inline std::string OneDiagramLayout(const std::string& name, const std::string& caption,
                                    const std::string& kind = "Param") {
  return "<" + name + "><DiagramLayout><Node><Diagram caption=\"" + caption + "\" location=\"LayoutDiag." +
         kind + caption + "\"/></Node></DiagramLayout></" + name + ">";
}

inline const std::string kSmallViewLayouts =
    "<root><default><Public>" + OneDiagramLayout("DiagramJiangeSquare", "Sq") +
    OneDiagramLayout("DiagramJiangeHexagon", "Hx") + OneDiagramLayout("DiagramSort", "So") +
    OneDiagramLayout("DiagramReactOfHistory", "Re") +
    OneDiagramLayout("ShortWizard", "SW", "Fill3366CCParam") +
    OneDiagramLayout("DepthAnalysis", "DA", "KeysParam") + OneDiagramLayout("TradeQuote", "TQ") +
    OneDiagramLayout("DockChart", "DC", "Fill33AA55Param") + OneDiagramLayout("DockDiagramReport", "DR") +
    OneDiagramLayout("OMQLayout", "OM", "FillCC3333KeysParam") +
    OneDiagramLayout("Sticky", "V", "VetoParam") +
    "</Public>"
    // Securities of code type 0x1201 show their own docked chart.
    "<SZ>" +
    OneDiagramLayout("DockChart", "DZ") +
    "</SZ></default>"
    "<SingleDiagram>" +
    OneDiagramLayout("SingleOwn", "SO") + OneDiagramLayout("SingleKeys", "SK", "FillAA8800KeysParam") +
    "</SingleDiagram></root>";

inline void LoadSmallViewDocuments(CLayoutDocuments& documents) {
  FakeMirelle mirelle(kSmallViewLayouts);
  documents.Load(&mirelle, g_viewExeDir->Path());
}

// The engine with security flags and kinds by code ("" -> 0).
class KindEngine : public RecordingEngine {
 public:
  std::map<std::string, int> flags, kinds;
  int GetSecurityFlags(const CodeInfo* code) override { return Lookup(flags, code); }
  int GetSecurityKind(const CodeInfo* code) override { return Lookup(kinds, code); }

 private:
  static int Lookup(const std::map<std::string, int>& table, const CodeInfo* code) {
    if (code == nullptr) return 0;
    auto it = table.find(std::string(code->m_cCode, strnlen(code->m_cCode, sizeof code->m_cCode)));
    return it != table.end() ? it->second : 0;
  }
};

// The owner page: records the linkage ids registered by the owner dialog.
class RegisteringHub : public IBizOwner, public IBizOwnerHub {
 public:
  int ownerId = 7;
  int GetOwnerId() override { return ownerId; }
  IBizOwnerHub* GetHub() override { return this; }
  std::string GetOwnerName(IBizWindow*) override { return "owner"; }
  int DispatchLinkage(int, ILinkageParam*, int, int) override { return 0; }
  void RegisterNotify(int msgId, IBizWindow* window) override { registered.push_back({msgId, window}); }
  void UnregisterNotify(int msgId, IBizWindow* window) override { unregistered.push_back({msgId, window}); }
  std::vector<std::pair<int, IBizWindow*>> registered, unregistered;
};

// A view that records its requests ("<code> <flag1> <flag2>", "(null)"
// for none) and layout switches ("<name> <code> <keepHistory>").
template <class View>
class Recorded : public View {
 public:
  using View::View;
  void RequestData(const StockUserInfo* stock, int flag1, int flag2) override {
    requests.push_back(CodeOf(stock) + " " + std::to_string(flag1) + " " + std::to_string(flag2));
    View::RequestData(stock, flag1, flag2);
  }
  CDiagramLayer* SwitchLayout(const std::string& name, const StockUserInfo* stock,
                              BOOL keepHistory) override {
    switches.push_back(name + " " + CodeOf(stock) + " " + std::to_string(keepHistory));
    return View::SwitchLayout(name, stock, keepHistory);
  }
  std::vector<std::string> requests;
  std::vector<std::string> switches;
};

inline std::string LayoutOf(const CDiagramViewBase* view) {
  return view->GetLayer() != nullptr ? view->GetLayer()->GetName() : std::string("(none)");
}

inline std::string CurrentOf(const CDiagramViewBase* view) {
  StockUserInfo rec;
  view->GetCurrentStock(rec);
  return GetStockCode(rec);
}

struct LinkageEntry {
  const char* key;
  const char* value;
};

inline void FillLinkage(CLinkageParam& param, int msgId, const std::vector<LinkageEntry>& entries) {
  param.SetMsgId(msgId);
  for (const LinkageEntry& e : entries) param.SetValue(e.key, e.value);
}

class SmallViewFixture : public ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    SetLayoutDocumentLoader(&LoadSmallViewDocuments);
    // The chart and table modules of the single-diagram table are the test
    // diagram module too.
    m_requests.reset();
    m_factory = std::make_unique<CDiagramFactory>([this](const std::string& file) -> HMODULE {
      return file == "LayoutDiag.dll" || file == "Chartwell.dll" || file == "Tablion.dll" ? m_module
                                                                                          : nullptr;
    });
    m_requests = std::make_unique<CDiagramDataRequest>(m_engine.get(), m_factory.get());
    m_owner.Initialize(nullptr, &m_hub, nullptr);
    Host::Instance().RegisterObject("Folvane.QXFVEngine", static_cast<IQXFVEngine*>(&m_kinds));
    m_kinds.known = {Stock(0x1101, "600101", "Bank"), Stock(0x1101, "600102", "Power"),
                     Stock(0x1101, "600103", "Mine"), Stock(0x1201, "000001", "Tech"),
                     Stock(0x1101, "600104", "Bank")};
    m_kinds.markets[0x1101] = {m_kinds.known[0], m_kinds.known[1], m_kinds.known[2], m_kinds.known[4]};
    m_kinds.markets[0x1201] = {m_kinds.known[3]};
  }
  void TearDown() override {
    m_smallViews.clear();
    ViewFixture::TearDown();
  }

  // A view of class View created on `layout` (with the
  // first security `code` of `type` when given) in the owner dialog,
  // 200 x 150, connected.
  template <class View>
  Recorded<View>* Open(const std::string& layout, const char* code = nullptr, WORD type = 0x1101,
                       CQXBizDialog* owner = nullptr) {
    auto view = std::make_unique<Recorded<View>>(m_factory.get(), m_requests.get());
    Recorded<View>* raw = view.get();
    CodeInfo first;
    if (code) TextToCodeInfo(type, code, first);
    EXPECT_TRUE(raw->CreateView(owner != nullptr ? owner : &m_owner, 1000, layout, code ? &first : nullptr));
    raw->MoveWindow(0, 0, 200, 150);
    raw->ConnectEngine();
    m_smallViews.emplace_back(view.release(), [](CDiagramViewBase* v) { delete v; });
    return raw;
  }
  // Hands a linkage to a view as its holder dialog would.
  static void Send(CDiagramViewBase* view, int msgId, const std::vector<LinkageEntry>& entries) {
    CLinkageParam param;
    FillLinkage(param, msgId, entries);
    view->OnLinkageMsg(&param);
  }
  void CloseAll() { m_smallViews.clear(); }

  KindEngine m_kinds;  // the engine the views find
  RegisteringHub m_hub;
  std::vector<std::unique_ptr<CDiagramViewBase, void (*)(CDiagramViewBase*)>> m_smallViews;
};

}  // namespace qx::test
