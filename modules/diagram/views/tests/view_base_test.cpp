// The quote view base in a real child window of an owner dialog, with real
// layers from the layout documents and test diagrams: layout switches and
// their history, the security list, requests, the engine's notices,
// linkages turned into diagram messages, the mouse capture and the focus
// messages to the holder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "libs/interfaces/region_node.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/input.h"
#include "libs/platform/window.h"
#include "modules/diagram/views/tests/view_fixture.h"

namespace qx::test {

QX_BEGIN_MESSAGE_MAP(RecordingOwner, CQXBizDialog)
QX_ON_MESSAGE(WM_VIEW_FOCUS, &RecordingOwner::OnViewFocus)
QX_END_MESSAGE_MAP()

namespace {

const StockUserInfo kBank = Stock(0x1101, "600101", "Bank");
const StockUserInfo kPower = Stock(0x1101, "600202", "Power");
const StockUserInfo kTech = Stock(0x1201, "000303", "Tech");

class ViewBaseTest : public ViewFixture {
 protected:
  // The diagram events of one kind ("DiagramMsg", "CollectRequests", ...).
  static std::vector<std::string> Only(const std::string& part) { return Events(part); }
};

TEST_F(ViewBaseTest, StockRecordLayoutDefaultsAndCopy) {
  StockUserInfo a;
  EXPECT_EQ(+a.m_reserved, 0u);
  EXPECT_EQ(+a.m_nPriceUnit, 1);
  EXPECT_EQ(+a.m_nDecimal, 0);
  EXPECT_EQ(+a.m_nEngineD, 1);
  EXPECT_EQ(+a.m_nValueCount, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(+a.m_nValues[i], -1);
  // CopyFrom takes the first n words of the array only when 1 <= n <= 4.
  struct Row {
    int32_t n;
    int copied;  // words of the array taken
  } rows[] = {{0, 0}, {1, 1}, {4, 4}, {5, 0}, {-3, 0}};
  for (const Row& row : rows) {
    StockUserInfo from = kBank;
    from.m_nValueCount = row.n;
    for (int i = 0; i < 4; ++i) from.m_nValues[i] = 100 + i;
    from.m_lQuickPrice = 12345;
    from.m_cEngineBytes[31] = 7;
    StockUserInfo to;
    to.CopyFrom(&from);
    EXPECT_EQ(GetStockCode(to), "600101");
    EXPECT_EQ(GetStockText(to), "Bank");
    EXPECT_EQ(+to.m_lQuickPrice, 12345);
    EXPECT_EQ(+to.m_cEngineBytes[31], 7);
    EXPECT_EQ(+to.m_nValueCount, row.n);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(+to.m_nValues[i], i < row.copied ? 100 + i : -1) << row.n << " " << i;
    EXPECT_GE(to.ValueCount(), 0);
    EXPECT_LE(to.ValueCount(), 4);
  }
  StockUserInfo self = kBank;
  self.CopyFrom(&self);
  self.CopyFrom(nullptr);
  EXPECT_EQ(GetStockCode(self), "600101");
  // A code text of all 32 bytes is read without running past the field.
  StockUserInfo full;
  std::memset(full.m_cCode, 'X', sizeof full.m_cCode);
  EXPECT_EQ(GetStockCode(full).size(), 32u);
}

TEST_F(ViewBaseTest, CreationSwitchesToTheHomeLayoutRequestsAndRegistersTheSink) {
  TestView* view = OpenView("Home");
  ASSERT_NE(view->GetLayer(), nullptr);
  EXPECT_EQ(view->GetLayer()->GetName(), "Home");
  EXPECT_TRUE(view->IsCurrentLayout("Home"));
  EXPECT_FALSE(view->IsCurrentLayout("home"));
  EXPECT_EQ(Only("CollectRequests"), (std::vector<std::string>{"H:LayoutDiag.ParamH CollectRequests 1"}));
  EXPECT_EQ(m_recEngine.calls, (std::vector<std::string>{"AddSink NULL '' 1"}));
  EXPECT_EQ(view->GetSinkHandle(), 41);
  // The layer was laid out in the size the view got.
  EXPECT_EQ(Only("MoveTo").back(), "H:LayoutDiag.ParamH MoveTo 0,0,200,150");
  EXPECT_EQ(view->GetChartKind(), "FenShiChart");
  EXPECT_EQ(view->GetGroup(), -1);
}

// (current layout, target, security, keepHistory) -> (layout shown, result,
// diagram messages sent, history).
TEST_F(ViewBaseTest, SwitchLayoutTable) {
  struct Row {
    const char* from;
    const char* to;
    const StockUserInfo* stock;
    bool keep;
    const char* shown;  // the layer on display afterwards
    bool result;        // a layer returned
    std::vector<std::string> messages;
    std::vector<std::string> history;
    const char* chartKind;
  } rows[] = {
      // The same layout: returned, no 1007, no history, no layout pass.
      {"Other", "Other", nullptr, true, "Other", true, {}, {}, "FenShiChart"},
      // Into the intraday chart: 1007 to the old layout, 1005 tech_type 1.
      {"Other",
       "FenShiChart",
       nullptr,
       true,
       "FenShiChart",
       true,
       {"T:LayoutDiag.ParamT DiagramMsg 1007", "F:LayoutDiag.ParamF DiagramMsg 1005 tech_type=1"},
       {"Other"},
       "FenShiChart"},
      // A Shanghai stock resolves its own intraday chart.
      {"Other",
       "FenShiChart",
       &kBank,
       true,
       "FenShiChart",
       true,
       {"T:LayoutDiag.ParamT DiagramMsg 1007", "S:LayoutDiag.ParamS DiagramMsg 1005 tech_type=1"},
       {"Other"},
       "FenShiChart"},
      {"Other",
       "TechAnalysis",
       nullptr,
       false,
       "TechAnalysis",
       true,
       {"T:LayoutDiag.ParamT DiagramMsg 1007", "K:LayoutDiag.ParamK DiagramMsg 1005 tech_type=2"},
       {},
       "TechAnalysis"},
      {"Other",
       "HKClickQuote",
       nullptr,
       true,
       "HKClickQuote",
       true,
       {"T:LayoutDiag.ParamT DiagramMsg 1007", "T:LayoutDiag.ParamT DiagramMsg 1005 tech_type=1"},
       {"Other"},
       "FenShiChart"},
      // Any other name leaves the chart kind.
      {"TechAnalysis",
       "F10Info",
       nullptr,
       true,
       "F10Info",
       true,
       {"K:LayoutDiag.ParamK DiagramMsg 1007"},
       {"TechAnalysis"},
       "TechAnalysis"},
      // Unresolvable: nothing changes.
      {"Other", "Nowhere", nullptr, true, "Other", false, {}, {}, "FenShiChart"},
      // The diagram on display refuses to be left.
      {"Sticky",
       "Other",
       nullptr,
       true,
       "Sticky",
       false,
       {"V:LayoutDiag.VetoParamV DiagramMsg 1007 return=1"},
       {},
       "FenShiChart"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
    m_views.clear();
    TestView* view = OpenView(row.from);
    ASSERT_TRUE(view->IsCurrentLayout(row.from));
    ClearEvents();
    CDiagramLayer* result = view->SwitchLayout(row.to, row.stock, row.keep);
    EXPECT_EQ(result != nullptr, row.result);
    if (result != nullptr) {
      EXPECT_EQ(result, view->GetLayer());
    }
    EXPECT_EQ(view->GetLayer()->GetName(), row.shown);
    EXPECT_EQ(Only("DiagramMsg"), row.messages);
    EXPECT_EQ(view->GetHistory(), row.history);
    EXPECT_EQ(view->GetChartKind(), row.chartKind);
    if (std::string(row.from) == row.to) {
      EXPECT_TRUE(Only("MoveTo").empty());
    }
    if (row.result && std::string(row.from) != row.to) {
      // The old layout was deactivated, the new one activated and laid out.
      EXPECT_FALSE(Only("Activate 0").empty());
      EXPECT_FALSE(Only("Activate 1").empty());
      EXPECT_FALSE(Only("MoveTo").empty());
    }
  }
}

TEST_F(ViewBaseTest, ListLayoutsResolveWithoutASecurity) {
  TestView* view = OpenView("Other");
  view->SetStockList({kBank, kPower});
  // The current security is a Shanghai stock: a chart resolves the SH
  // layout, the quote list the public one whatever the security.
  ASSERT_NE(view->SwitchLayout("FenShiChart", nullptr, TRUE), nullptr);
  EXPECT_FALSE(Events("S:LayoutDiag.ParamS").empty());
  ASSERT_NE(view->SwitchLayout("QuoteReport", &kBank, TRUE), nullptr);
  EXPECT_FALSE(Events("Q:LayoutDiag.ParamQ").empty());
  for (const char* name :
       {"QuoteReport", "StockAndInfo", "Composition", "AnalyseReport", "BlockMonitor", "AnalyseOption",
        "AHRelated", "SkyMap", "DiagramSort", "HKStockConnect", "StockShareIndexMonitor"}) {
    EXPECT_TRUE(CDiagramViewBase::IsListLayout(name)) << name;
  }
  for (const char* name : {"quotereport", "FenShiChart", "", "QuoteReport "}) {
    EXPECT_FALSE(CDiagramViewBase::IsListLayout(name)) << name;
  }
}

// History rules as sequences of switches from a home layout.
TEST_F(ViewBaseTest, HistoryTable) {
  struct Row {
    std::vector<const char*> switches;
    std::vector<std::string> history;
  } rows[] = {
      {{"Other"}, {"Home"}},
      {{"Other", "F10Info"}, {"Home", "Other"}},
      // Back to home empties it.
      {{"Other", "F10Info", "Home"}, {}},
      // No duplicates: an old name moves to the end.
      {{"Other", "F10Info", "Other"}, {"Home", "F10Info"}},
      // Intraday and K-line charts share one place: going from one to the
      // other removes the first chart entry, which is the one just added.
      {{"FenShiChart", "TechAnalysis"}, {"Home"}},
      {{"FenShiChart", "TechAnalysis", "FenShiChart"}, {"Home"}},
      {{"FenShiChart", "Other", "TechAnalysis"}, {"Home", "Other"}},
      // So do the two F10 layouts.
      {{"F10Info", "F10InfoFullScreen"}, {"Home"}},
      {{"F10Info", "Other", "F10InfoFullScreen"}, {"Home", "Other"}},
  };
  for (const Row& row : rows) {
    m_views.clear();
    TestView* view = OpenView("Home");
    std::string trace;
    for (const char* name : row.switches) {
      trace += std::string(" ") + name;
      ASSERT_NE(view->SwitchLayout(name, nullptr, TRUE), nullptr) << name;
    }
    EXPECT_EQ(view->GetHistory(), row.history) << trace;
  }
  TestView* view = OpenView("Home");
  view->SwitchLayout("Other", nullptr, TRUE);
  view->SwitchLayout("F10Info", nullptr, TRUE);
  std::string out;
  ASSERT_TRUE(view->PopHistory(out));
  EXPECT_EQ(out, "Other");
  ASSERT_TRUE(view->PopHistory(out));
  EXPECT_EQ(out, "Home");
  EXPECT_FALSE(view->PopHistory(out));
}

TEST_F(ViewBaseTest, SecurityListOperations) {
  TestView* view = OpenView("Other");
  StockUserInfo current;
  view->GetCurrentStock(current);
  EXPECT_EQ(GetStockCode(current), "");  // index -1: a default record
  EXPECT_EQ(+current.m_nPriceUnit, 1);
  EXPECT_EQ(view->GoToIndex(3), nullptr);  // empty list

  view->SetStockList({kBank, kPower, kTech});
  EXPECT_EQ(view->GetCurrentIndex(), 0);
  // GoToIndex clamps and answers NULL for the index already current.
  struct Step {
    int index;
    const char* result;
    int current;
  } steps[] = {{0, "(null)", 0}, {2, "000303", 2}, {9, "(null)", 2}, {-4, "600101", 0}, {1, "600202", 1}};
  for (const Step& step : steps) {
    EXPECT_EQ(CodeOf(view->GoToIndex(step.index)), step.result) << step.index;
    EXPECT_EQ(view->GetCurrentIndex(), step.current) << step.index;
  }
  ClearEvents();
  EXPECT_FALSE(view->SelectIndex(3, TRUE));
  EXPECT_FALSE(view->SelectIndex(-1, TRUE));
  EXPECT_TRUE(Only("CollectRequests").empty());
  EXPECT_TRUE(view->SelectIndex(2, TRUE));
  EXPECT_EQ(Only("CollectRequests"), (std::vector<std::string>{"T:LayoutDiag.ParamT CollectRequests 1"}));
  EXPECT_EQ(CodeOf(view->GetCurrentStock()), "000303");

  const StockUserInfo unknown = Stock(0x1101, "600999", "Else");
  EXPECT_FALSE(view->SelectCode(nullptr, TRUE));
  EXPECT_FALSE(view->SelectCode(&unknown, TRUE));
  EXPECT_TRUE(view->SelectCode(&kPower, FALSE));
  EXPECT_EQ(view->GetCurrentIndex(), 1);

  std::vector<StockUserInfo> out;
  EXPECT_EQ(view->GetStockList(out), 3);
  EXPECT_EQ(GetStockCode(out[2]), "000303");
  // The view's own list handed back to it stays whole.
  view->SetStockList(view->GetStocks());
  EXPECT_EQ(view->GetStocks().size(), 3u);
  EXPECT_EQ(GetStockCode(view->GetStocks()[1]), "600202");
}

TEST_F(ViewBaseTest, SetCurrentStockLoadsTheMarketWithNamedRecords) {
  StockUserInfo nameless = Stock(0x1101, "600303", "");
  m_recEngine.markets[0x1101] = {kBank, nameless, kPower};
  TestView* view = OpenView("Other");
  view->SetStockList({kTech});
  m_recEngine.calls.clear();

  view->SetCurrentStock(&kPower, TRUE);
  EXPECT_EQ(m_recEngine.calls, (std::vector<std::string>{"GetStockUserInfo 4353 0 0"}));
  ASSERT_EQ(view->GetStocks().size(), 2u);  // the record without a name is left out
  EXPECT_EQ(view->GetCurrentIndex(), 1);
  EXPECT_EQ(CodeOf(view->GetCurrentStock()), "600202");

  // Without loading: found in the list, or the index stays.
  view->SetCurrentStock(&kBank, FALSE);
  EXPECT_EQ(view->GetCurrentIndex(), 0);
  view->SetCurrentStock(&kTech, FALSE);
  EXPECT_EQ(view->GetCurrentIndex(), 0);
  view->SetCurrentStock(nullptr, TRUE);
  EXPECT_EQ(view->GetStocks().size(), 2u);

  // A security its market does not list: no record of the list is taken
  // for it (the first one would be another security).
  const StockUserInfo unlisted = Stock(0x1101, "600999", "Else");
  view->SetCurrentStock(&unlisted, TRUE);
  EXPECT_EQ(view->GetStocks().size(), 2u);
  EXPECT_EQ(view->GetCurrentIndex(), -1);
  EXPECT_EQ(view->GetCurrentStock(), nullptr);
}

TEST_F(ViewBaseTest, CodeTableChangesResolveTheListAgain) {
  TestView* view = OpenView("Other");
  view->UpdateStockInfo();  // empty list: the engine is not asked
  EXPECT_EQ(m_recEngine.calls, (std::vector<std::string>{"AddSink NULL '' 1"}));

  m_recEngine.known = {kBank, kPower, kTech};
  view->SetStockList({kBank, kPower, kTech});
  view->SelectIndex(2, FALSE);
  view->UpdateStockInfo();
  EXPECT_EQ(view->GetStocks().size(), 3u);
  EXPECT_EQ(view->GetCurrentIndex(), 2);
  EXPECT_EQ(m_logger.Count(LOG_LEVEL_ERROR, "代码表发生重大变化"), 0);

  // A record whose name became empty goes; the view goes back to the first.
  m_recEngine.known[1] = Stock(0x1101, "600202", "");
  view->UpdateStockInfo();
  ASSERT_EQ(view->GetStocks().size(), 2u);
  EXPECT_EQ(GetStockCode(view->GetStocks()[1]), "000303");
  EXPECT_EQ(view->GetCurrentIndex(), 0);
  EXPECT_EQ(m_logger.Count(LOG_LEVEL_ERROR,
                           "CDiagramViewBase::UpdateStockInfo 代码表发生重大变化，相邻代码区别太大。"),
            1);
}

// (notice server type, type, repeated) -> (answer, market-open reset, requests, resolves).
TEST_F(ViewBaseTest, NoticeTable) {
  struct Row {
    int serverType;
    int type;
    int times;
    int answer;
    int marketOpens;
    int fullRequests;  // CollectRequests 1 after the notices
    int resolves;
  } rows[] = {
      // The engine's start also asks every view to resolve and request again.
      {5, FOLVANE_NOTICE_ENGINE_INIT, 1, 1, 1, 1, 1},
      {5, FOLVANE_NOTICE_ENGINE_INIT, 2, 1, 1, 1, 1},  // the reset once per view
      {6, FOLVANE_NOTICE_ENGINE_INIT, 1, 1, 0, 1, 1},  // another server type: no reset
      {5, FOLVANE_NOTICE_CODE_TABLE, 1, 1, 0, 1, 1},
      {2, FOLVANE_NOTICE_RECONNECTED, 1, 1, 0, 1, 1},  // a Level-2 reconnection
      {5, FOLVANE_NOTICE_RECONNECTED, 1, 1, 0, 0, 0},
      {5, FOLVANE_NOTICE_FILE, 1, 1, 0, 0, 0},
  };
  m_recEngine.known = {kBank};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.serverType) + "/" + std::to_string(row.type) + " x" +
                 std::to_string(row.times));
    m_views.clear();
    TestView* view = OpenView("Other");
    view->SetStockList({kBank});
    ClearEvents();
    m_recEngine.calls.clear();
    for (int i = 0; i < row.times; ++i) EXPECT_EQ(m_recEngine.Notify(row.serverType, row.type), row.answer);
    EXPECT_EQ(static_cast<int>(Only("MarketOpen").size()), row.marketOpens);
    EXPECT_EQ(static_cast<int>(Only("CollectRequests 1").size()), row.fullRequests * row.times);
    int resolves = 0;
    for (const std::string& call : m_recEngine.calls) resolves += call.rfind("ResolveCodes", 0) == 0;
    EXPECT_EQ(resolves, row.resolves * row.times);
  }
  // A NULL notice, or a view without layer, is not taken.
  EXPECT_EQ(m_views.back()->OnNotice(nullptr), 0);
  TestView bare(m_factory.get(), m_requests.get());
  FolvaneNotice notice{};
  notice.type = FOLVANE_NOTICE_CODE_TABLE;
  EXPECT_EQ(bare.OnNotice(&notice), 0);
  EXPECT_EQ(bare.OnData(nullptr, 0, 0), 0);
}

TEST_F(ViewBaseTest, NoConfigurationMeansNoMarketOpenReset) {
  Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
  CDiagramViewBase::SetNetConfigForViews(nullptr, FALSE);
  OpenView("Other");
  ClearEvents();
  EXPECT_EQ(m_recEngine.Notify(0, FOLVANE_NOTICE_ENGINE_INIT), 1);
  EXPECT_TRUE(Only("MarketOpen").empty());
}

TEST_F(ViewBaseTest, TheSinkEndsWithTheWindowHoweverItGoes) {
  TestView* view = OpenView("Other");
  view->DestroyWindow();
  EXPECT_EQ(m_recEngine.calls, (std::vector<std::string>{"AddSink NULL '' 1", "RemoveSink 41"}));
  EXPECT_EQ(view->GetSinkHandle(), 0);
  // A view whose window goes with its parent ends its sink too; the engine
  // then holds no sink that could be called after the view is deleted.
  TestView* second = OpenView("Other");
  ASSERT_EQ(m_recEngine.sinks.size(), 1u);
  m_owner.DestroyWindow();
  EXPECT_TRUE(m_recEngine.sinks.empty());
  EXPECT_EQ(second->GetSinkHandle(), 0);
  // Without an engine nothing is registered.
  TestView none(m_factory.get(), m_requests.get());
  none.SetEngine(nullptr);
  none.ConnectEngine();
  EXPECT_EQ(none.GetSinkHandle(), 0);
}

TEST_F(ViewBaseTest, RefreshLayerSwitchesAgainAndRequestsInFull) {
  TestView* view = OpenView("HKClickQuote");
  // No security: HKClickQuote becomes the quote list.
  ClearEvents();
  view->RefreshLayer();
  EXPECT_TRUE(view->IsCurrentLayout("QuoteReport"));
  EXPECT_EQ(Only("CollectRequests"), (std::vector<std::string>{"Q:LayoutDiag.ParamQ CollectRequests 1"}));
  EXPECT_EQ(m_logger.Count(LOG_LEVEL_DEBUG, "CDiagramViewBase::RefreshLayer --- 切换布局到 m_pLayout="), 1);
  // With a security: the intraday chart.
  m_views.clear();
  view = OpenView("HKClickQuote");
  view->SetStockList({kBank});
  view->RefreshLayer();
  EXPECT_TRUE(view->IsCurrentLayout("FenShiChart"));
  EXPECT_TRUE(view->GetHistory().empty());  // no history for a refresh
  // A refused switch keeps the layer and still requests.
  m_views.clear();
  view = OpenView("Sticky");
  ClearEvents();
  view->RefreshLayer();
  EXPECT_TRUE(view->IsCurrentLayout("Sticky"));
  EXPECT_EQ(Only("CollectRequests").size(), 1u);
}

// The diagram asked whether it may be left answers with a box whose loop
// closes the page: the view, its resolver and layers go inside the call.
// The switch (or the refresh around it) then ends without touching them:
// nothing after the question reaches a diagram.
TEST_F(ViewBaseTest, AViewDeletedWhileItsDiagramIsAskedToLeaveIsLeftAlone) {
  struct Row {
    const char* what;
    const char* home;
    std::function<bool(TestView*)> call;  // true: the call reported the view gone
  } rows[] = {
      {"switch", "Home", [](TestView* v) { return v->SwitchLayout("Other", &kBank, TRUE) == nullptr; }},
      {"refresh", "HKClickQuote", [](TestView* v) { return v->RefreshLayer() == FALSE; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestView* view = OpenView(row.home);
    bool gone = false;
    view->m_pGone = &gone;
    const std::shared_ptr<const bool> alive = view->AliveToken();
    ClearEvents();
    g_layoutEventHook = [&](const std::string& event) {
      if (event.find("DiagramMsg 1007") != std::string::npos) m_views.clear();
    };
    const bool reported = row.call(view);
    g_layoutEventHook = nullptr;
    EXPECT_TRUE(gone);
    EXPECT_FALSE(*alive);
    EXPECT_TRUE(reported);
    EXPECT_EQ(Only("DiagramMsg 1007").size(), 1u);
    for (const char* later : {"DiagramMsg 1005", "CollectRequests", "SetTabActive 1", "MoveTo"}) {
      EXPECT_TRUE(Only(later).empty()) << later;
    }
  }
}

TEST_F(ViewBaseTest, LinkagesBecomeDiagramMessagesWithEveryEntry) {
  TestView* view = OpenView("Other");
  ClearEvents();
  CLinkageParam param;
  param.SetValue("diagram_msg_id", "1013");
  param.SetValue("id", "stockoptionSH");
  param.SetValue("zz", "last");
  view->ForwardLinkage(&param);
  EXPECT_EQ(Only("DiagramMsg"),
            (std::vector<std::string>{
                "T:LayoutDiag.ParamT DiagramMsg 1013 diagram_msg_id=1013 id=stockoptionSH zz=last"}));
  // An empty linkage gives message 0 without an empty entry.
  ClearEvents();
  CLinkageParam empty;
  view->ForwardLinkage(&empty);
  EXPECT_EQ(Only("DiagramMsg"), (std::vector<std::string>{"T:LayoutDiag.ParamT DiagramMsg 0"}));
  view->ForwardLinkage(nullptr);
}

TEST_F(ViewBaseTest, BroadcastCurrentStockPostsThroughTheOwner) {
  TestView* view = OpenView("Other");
  view->BroadcastCurrentStock();  // no security
  EXPECT_TRUE(m_owner.linkages.empty());
  view->SetStockList({kBank, kTech});
  view->SelectIndex(1, FALSE);
  view->BroadcastCurrentStock();
  ASSERT_EQ(m_owner.linkages.size(), 1u);
  EXPECT_TRUE(m_owner.linkages[0].posted);
  EXPECT_EQ(m_owner.linkages[0].msgId, 10001);
  EXPECT_EQ(m_owner.linkages[0].values,
            (std::map<std::string, std::string>{{"mark_type", "4609"}, {"stock_code", "000303"}}));
}

class CountingCapture : public ICaptureClient {
 public:
  int released = 0;
  CDiagramViewBase* again = nullptr;  // released again from inside its call
  void OnCaptureReleased() override {
    ++released;
    if (again != nullptr) again->ReleaseCaptureHolder();
  }
};

TEST_F(ViewBaseTest, ButtonUpOutsideTheClientAreaEndsTheCaptureOnce) {
  TestView* view = OpenView("Other");
  CountingCapture capture;
  capture.again = view;
  EXPECT_EQ(view->SetCaptureClient(&capture), 1);
  EXPECT_EQ(GetCapture(), view->m_hWnd);
  ClearEvents();
  // Inside: the layer gets the release, the capture stays.
  view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(capture.released, 0);
  EXPECT_FALSE(Only("LButtonUp").empty());
  // Outside: the holder is told once and the capture ends.
  view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(500, 10));
  EXPECT_EQ(capture.released, 1);
  EXPECT_EQ(view->GetCaptureHolder(), nullptr);
  EXPECT_NE(GetCapture(), view->m_hWnd);
  view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(500, 10));
  EXPECT_EQ(capture.released, 1);
  EXPECT_EQ(view->ReleaseCaptureClient(), 0);
  EXPECT_EQ(view->SetCaptureClient(nullptr), 0);
}

TEST_F(ViewBaseTest, MouseMessagesReachTheLayerAsTheirEvents) {
  TestView* view = OpenView("Other");
  ClearEvents();
  view->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(5, 6));
  view->SendMessage(WM_LBUTTONDBLCLK, 0, MAKELPARAM(7, 8));
  view->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(9, 10));
  view->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), MAKELPARAM(11, 12));
  EXPECT_EQ(Events("T:"),
            (std::vector<std::string>{
                "T:LayoutDiag.ParamT LButtonDown 5,6", "T:LayoutDiag.ParamT LButtonDblClk 7,8",
                "T:LayoutDiag.ParamT RButtonDown 9,10 view", "T:LayoutDiag.ParamT MouseWheel -240"}));
  EXPECT_EQ(view->SendMessage(WM_ERASEBKGND, 0, 0), TRUE);
}

TEST_F(ViewBaseTest, SizeIsLaidOutOnlyWhenItChanged) {
  TestView* view = OpenView("Other");
  ClearEvents();
  view->SendMessage(WM_SIZE, 0, MAKELPARAM(200, 150));
  EXPECT_TRUE(Only("MoveTo").empty());
  view->MoveWindow(0, 0, 120, 90);
  EXPECT_EQ(Only("MoveTo"), (std::vector<std::string>{"T:LayoutDiag.ParamT MoveTo 0,0,120,90"}));
}

TEST_F(ViewBaseTest, FocusChangesAreSentToTheHolder) {
  TestView* view = OpenView("Other");
  HWND other = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_owner.m_hWnd, nullptr,
                               nullptr, nullptr);
  SetForegroundWindow(m_owner.m_hWnd);
  ::SetFocus(other);
  m_owner.viewMessages.clear();
  ::SetFocus(view->m_hWnd);
  ::SetFocus(other);
  EXPECT_EQ(m_owner.viewMessages, (std::vector<std::string>{"2084 1 view", "2084 0 view"}));
  // A click gives the view the focus.
  m_owner.viewMessages.clear();
  view->SendMessage(WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(m_owner.m_hWnd), 0);
  EXPECT_EQ(GetFocus(), view->m_hWnd);
  EXPECT_EQ(m_owner.viewMessages, (std::vector<std::string>{"2084 1 view"}));
  ::DestroyWindow(other);
}

TEST_F(ViewBaseTest, PaintingDrawsTheLayerThroughAMemoryContext) {
  TestView* view = OpenView("Other");
  ClearEvents();
  view->RequestData(nullptr, 1, 0);  // a redraw at once
  EXPECT_EQ(Only("Draw"),
            (std::vector<std::string>{"T:LayoutDiag.ParamT Draw", "T:LayoutDiag.ParamT DrawAfter"}));
  EXPECT_EQ(Only("CollectRequests"), (std::vector<std::string>{"T:LayoutDiag.ParamT CollectRequests 1"}));
  // No layer: no request, nothing drawn.
  TestView bare(m_factory.get(), m_requests.get());
  ClearEvents();
  bare.RequestData(&kBank, 1, 1);
  EXPECT_TRUE(Events().empty());
}

void PaintWhole(HWND hwnd) {
  ::InvalidateRect(hwnd, nullptr, TRUE);
  ::UpdateWindow(hwnd);
}

// The view's pixels, read through a window context.
std::vector<COLORREF> Pixels(HWND hwnd) {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  HDC dc = ::GetDC(hwnd);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  ::ReleaseDC(hwnd, dc);
  return pixels;
}

// A paint of part of the view draws the regions it meets, and the view
// then shows what a paint of all of it shows.
TEST_F(ViewBaseTest, APaintOfPartOfTheViewDrawsTheRegionsItMeets) {
  TestView* view = OpenView("Painted");
  PaintWhole(view->m_hWnd);
  const std::vector<COLORREF> whole = Pixels(view->m_hWnd);
  ASSERT_EQ(whole.size(), 200u * 150u);
  EXPECT_EQ(whole[10 * 200 + 100], RGB(0xC0, 0, 0));
  EXPECT_EQ(whole[140 * 200 + 100], RGB(0, 0, 0xC0));
  const struct {
    RECT area;
    std::vector<std::string> drawn;
  } cases[] = {
      {{0, 0, 200, 40}, {"U:LayoutDiag.FillC00000U Draw", "U:LayoutDiag.FillC00000U DrawAfter"}},
      {{150, 120, 160, 130}, {"D:LayoutDiag.Fill0000C0D Draw", "D:LayoutDiag.Fill0000C0D DrawAfter"}},
      {{0, 0, 200, 150},
       {"U:LayoutDiag.FillC00000U Draw", "D:LayoutDiag.Fill0000C0D Draw",
        "U:LayoutDiag.FillC00000U DrawAfter", "D:LayoutDiag.Fill0000C0D DrawAfter"}},
  };
  for (const auto& c : cases) {
    ClearEvents();
    ::InvalidateRect(view->m_hWnd, &c.area, TRUE);
    ::UpdateWindow(view->m_hWnd);
    EXPECT_EQ(Only("Draw"), c.drawn) << c.area.top;
    EXPECT_EQ(Pixels(view->m_hWnd), whole) << c.area.top;
  }
  // A larger view is painted whole, its new part too.
  view->MoveWindow(0, 0, 300, 200);
  PaintWhole(view->m_hWnd);
  const std::vector<COLORREF> larger = Pixels(view->m_hWnd);
  ASSERT_EQ(larger.size(), 300u * 200u);
  EXPECT_EQ(larger[190 * 300 + 250], RGB(0, 0, 0xC0));
  EXPECT_EQ(larger[10 * 300 + 250], RGB(0xC0, 0, 0));
}

}  // namespace
}  // namespace qx::test
