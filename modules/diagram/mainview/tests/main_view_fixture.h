/*
 * Surrounds a main view with recorders before each test and takes them away afterwards. SetUp
 * registers the doubles with Host by name, OpenMain or OpenOn builds a view that can look them up,
 * and what the view does to them ends up as text lines in g_hostCalls, g_opened or the trade log.
 * Those logs outlive a single fixture, so SetUp empties them, and OpenOn clears the host and trade
 * logs again once the view is open. The doubles are fixture members, so TearDown has to destroy
 * the views and unregister the doubles before the fixture itself goes.
 */
#pragma once
// The main quote view's fixture: the quote view fixture (test diagrams,
// recording engine and owner dialog) with the main view's layouts, the
// host objects it calls as recording doubles (main window, menu tool bar,
// print frame, system configuration, owner hub, trading object) and the
// trade calls of the diagram foundation stand-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/system_config.h"
#include "libs/interfaces/tool_bar.h"
#include "libs/interfaces/trade_object.h"
#include "libs/platform/keys.h"
#include "modules/diagram/mainview/diagram_view.h"
#include "modules/diagram/mainview/shell_open.h"
#include "modules/diagram/views/tests/view_fixture.h"
#include "standins/dlls/quillon/quillon_probe.h"
#include "standins/host/print_frame.h"

namespace qx::test {

// Every layout has one "Param" diagram named after it (its events read
// "<caption>:LayoutDiag.Param<caption> ..."); the chart layouts carry a tab
// bar whose captions are printed.
inline std::string MainLayout(const std::string& name, const std::string& caption,
                              const std::string& extra = std::string()) {
  // `extra` lands directly behind "<Node", so it has to begin with a space, as in `
  // tab_bar_pos="top"`.
  return "<" + name + "><DiagramLayout><Node" + extra + "><Diagram caption=\"" + caption +
         "\" location=\"LayoutDiag.Param" + caption + "\"/></Node></DiagramLayout></" + name + ">";
}

// Two trees hold some of the same layout names. TechAnalysis, Other and F10Info have the same
// content in both, while FenShiChart has two tabbed diagrams under Public and a single one without
// a tab bar under CAE/Dynamic, so the number of "F" diagrams shows which tree was used.
inline const std::string kMainLayouts =
    "<root><default><Public>" + MainLayout("QuoteReport", "Q") + MainLayout("StockAndInfo", "SI") +
    "<FenShiChart><DiagramLayout><Node tab_bar_pos=\"top\"><Diagram caption=\"F\" "
    "location=\"LayoutDiag.ParamF\"/>"
    "<Diagram caption=\"分时走势\" location=\"LayoutDiag.ParamF2\"/></Node></DiagramLayout></FenShiChart>" +
    MainLayout("TechAnalysis", "K") + MainLayout("DealDetail", "DD") + MainLayout("PriceBook", "PB") +
    MainLayout("F10Info", "F10") + MainLayout("F10InfoFullScreen", "F10F") +
    MainLayout("HKClickQuote", "HK") + MainLayout("Composition", "C") + MainLayout("AnalyseOption", "AO") +
    MainLayout("BlockMonitor", "BM") + MainLayout("StockShareIndexMonitor", "SS") +
    MainLayout("HKStockConnect", "HC") + MainLayout("SkyMap", "SM") + MainLayout("LookAtTheMarket", "LM") +
    MainLayout("Other", "O") +
    "<KeyPad><DiagramLayout><Node><Diagram caption=\"KP\" location=\"LayoutDiag.KeysParamKP\"/></Node>"
    "</DiagramLayout></KeyPad>"
    "<Sticky><DiagramLayout><Node><Diagram caption=\"V\" location=\"LayoutDiag.VetoParamV\"/></Node>"
    "</DiagramLayout></Sticky>"
    "</Public>"
    // Code types 0x320n resolve here only; they open in the K-line chart.
    "<CAE><Dynamic>" +
    MainLayout("TechAnalysis", "K") + MainLayout("FenShiChart", "F") + MainLayout("Other", "O") +
    MainLayout("F10Info", "F10") + "</Dynamic></CAE></default></root>";

inline void LoadMainDocuments(CLayoutDocuments& documents) {
  // The source is a local that dies on return, so `documents` has to take what it needs during
  // Load.
  FakeMirelle mirelle(kMainLayouts);
  documents.Load(&mirelle, g_viewExeDir->Path());
}

// Host calls, one line each, in order.
inline std::vector<std::string> g_hostCalls;

class MainWndDouble : public IMainWnd {
 public:
  int ExecuteCommand(const char* module, const char* function, const char* text) override {
    std::string shown(text);
    // The text may carry \x01 between its fields; logging it as '|' keeps the expected lines
    // readable, so "a\x01b" is logged as "a|b".
    std::replace(shown.begin(), shown.end(), '\x01', '|');
    g_hostCalls.push_back(std::string("ExecuteCommand ") + module + "." + function + " " + shown);
    return 1;
  }
  BOOL IsPageActive(const char* page, const char* owner) override {
    // Both must match: the page a test put in activePage and the owner "public_owner". The query
    // itself is not logged.
    return activePage == page && std::string(owner) == "public_owner" ? TRUE : FALSE;
  }
  int ShowPage(const char* page, int mode, const char* owner, int reserved) override {
    g_hostCalls.push_back(std::string("ShowPage ") + page + " " + std::to_string(mode) + " " + owner + " " +
                          std::to_string(reserved));
    return 0;
  }
  void NotifyViewBack() override { g_hostCalls.push_back("NotifyViewBack"); }
  std::string activePage;
};

class ToolBarDouble : public IToolBar {
 public:
  void PressButton(const char* id, BOOL enabled) override {
    g_hostCalls.push_back(std::string("PressButton ") + id + " " + std::to_string(enabled));
  }
};

class SystemConfigDouble : public ISystemConfig {
 public:
  BOOL IsHighDpi() override { return FALSE; }
  BOOL IsRemoteDebugging() override { return FALSE; }
  int GetViewOption() override { return viewOption; }
  int GetLayoutNotifyMode() override { return notifyMode; }
  // The texts are filled in even when withUrls is FALSE, so only the return value tells a caller
  // that there is no address. The two getters below work the same way.
  BOOL GetProductInfo(std::string& url, std::string& key) override {
    url = "https://info.example/p?code={code}";
    key = "{code}";
    return withUrls;
  }
  BOOL GetHelpOnlineUrl(std::string& url, std::string& key1, std::string& key2) override {
    url = helpUrl;
    key1 = "{a}";
    key2 = "{b}";
    return withUrls;
  }
  BOOL GetHeadlinesUrl(std::string& url) override {
    url = "https://news.example/";
    return withUrls;
  }
  std::string GetTradeObjectName() override { return "Trader.Object"; }
  int viewOption = 0;
  int notifyMode = 0;
  BOOL withUrls = TRUE;
  std::string helpUrl = "https://help.example/h?u={a}&s={b}";
};

class MainQuoteConfig : public FakeQuoteConfig {
 public:
  ISystemConfig* GetSystemConfig() override { return withSystem ? &system : nullptr; }
  SystemConfigDouble system;
  bool withSystem = true;
};

// Owner and hub in one object: GetHub returns the double itself. Unregistering does not erase from
// `registered`; both lists only grow, so a test compares them to see what is still active.
class HubDouble : public IBizOwner, public IBizOwnerHub {
 public:
  IBizOwnerHub* GetHub() override { return this; }
  std::string GetOwnerName(IBizWindow*) override { return "owner"; }
  int DispatchLinkage(int, ILinkageParam*, int, int) override { return 0; }
  void RegisterNotify(int msgId, IBizWindow* window) override { registered.push_back({msgId, window}); }
  void UnregisterNotify(int msgId, IBizWindow* window) override { unregistered.push_back({msgId, window}); }
  std::vector<std::pair<int, IBizWindow*>> registered, unregistered;
};

class TradeObjectDouble : public IDoLogin, public ITransferMsgHQJY20 {
 public:
  void GetUserTexts(std::string& first, std::string& second) override {
    // Space, '&' and '#' would break an address if inserted raw. Percent-encoded, the two texts
    // are "user%201%26x" and "%23s".
    first = "user 1&x";
    second = "#s";
  }
};

// Implements the login interface but not ITransferMsgHQJY20, for the case where the trade object
// cannot supply user texts.
class OtherLoginObject : public IDoLogin {};

inline std::vector<std::string> g_opened;
inline BOOL RecordOpen(const std::string& url, int show) {
  g_opened.push_back(url + " " + std::to_string(show));
  return TRUE;
}

inline std::vector<std::string> TakeTrades() {
  // The first call only asks for the length, and the extra character leaves room for the
  // terminator. The second call fetches the text, which is why callers also use this function just
  // to empty the log.
  std::string text(static_cast<size_t>(QuillonStandin_TakeCalls(nullptr, 0)) + 1, '\0');
  QuillonStandin_TakeCalls(text.data(), static_cast<int>(text.size()));
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text closed by a newline becomes a line: "A\nB\n" gives "A" and "B", and the terminator
  // left at the end is dropped.
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class MainViewFixture : public ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    // Set after the base SetUp so that these layouts are the ones in force when a test creates its
    // view.
    SetLayoutDocumentLoader(&LoadMainDocuments);
    g_hostCalls.clear();
    g_opened.clear();
    TakeTrades();
    SetShellOpener(&RecordOpen);
    Host& host = Host::Instance();
    host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_mainConfig));
    host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_mainWnd));
    host.RegisterObject("SeavoMenuBar.ToolBar", static_cast<IToolBar*>(&m_toolBar));
    host.RegisterObject("SeavoTools.MainInterface", static_cast<IMainInterface*>(&m_printFrame));
    // The name has to equal what SystemConfigDouble::GetTradeObjectName returns. The cast matters
    // because the double has two bases, and it is the IDoLogin part that gets registered.
    host.RegisterObject("Trader.Object", static_cast<IDoLogin*>(&m_trader));
    m_owner.Initialize(&m_mainWnd, &m_hub, &m_params);
    // The market lists below pick from this list by position, so add new securities at the end or
    // adjust the indexes.
    m_recEngine.known = {Stock(0x1101, "600101", "甲"), Stock(0x1101, "600102", "乙"),
                         Stock(0x1101, "600103", "丙"), Stock(0x1201, "000001", "丁"),
                         Stock(0x3201, "IF2401", "期"), Stock(0x1100, "1A0001", "指"),
                         Stock(0x1200, "2A01", "深指")};
    // The only market with more than one security, so paging can be seen here: one step forward
    // from 600103 wraps to 600101. In the others a step stays on the same security.
    m_recEngine.markets[0x1101] = {m_recEngine.known[0], m_recEngine.known[1], m_recEngine.known[2]};
    m_recEngine.markets[0x1201] = {m_recEngine.known[3]};
    m_recEngine.markets[0x3201] = {m_recEngine.known[4]};
    m_recEngine.markets[0x1100] = {m_recEngine.known[5]};
    m_recEngine.markets[0x1200] = {m_recEngine.known[6]};
  }
  void TearDown() override {
    // Views go first, while the doubles, the owner and the base fixture they were built on still
    // exist.
    m_mainViews.clear();
    SetShellOpener(nullptr);
    // Host would otherwise keep pointers to members of a fixture that is about to be destroyed.
    for (const char* name : {"IMainWnd", "SeavoMenuBar.ToolBar", "SeavoTools.MainInterface", "Trader.Object"})
      Host::Instance().UnregisterObject(name);
    ViewFixture::TearDown();
  }

  // A main view of `layout` (empty: its default) in the owner dialog,
  // 200 x 150, connected, with the focus.
  CDiagramView* OpenMain(const std::string& layout, const char* code = nullptr, WORD type = 0x1101) {
    auto view = std::make_unique<CDiagramView>(m_factory.get(), m_requests.get());
    CDiagramView* raw = view.get();
    CodeInfo first;
    if (code) TextToCodeInfo(type, code, first);
    // Without a code the view gets a null pointer and `type` has no effect. A failure here is
    // reported, but the remaining steps still run.
    EXPECT_TRUE(raw->CreateView(&m_owner, 1000, layout, code ? &first : nullptr));
    raw->MoveWindow(0, 0, 200, 150);
    raw->ConnectEngine();
    m_owner.m_viewHwnd = raw->m_hWnd;
    // The vector owns the view until TearDown. The returned pointer stays valid when more views
    // are opened, because only the unique_ptr moves.
    m_mainViews.push_back(std::move(view));
    return raw;
  }
  // The view on `layout` with the market of `code` loaded and `code` current.
  CDiagramView* OpenOn(const std::string& layout, const char* code, WORD type = 0x1101) {
    CDiagramView* view = OpenMain(layout, code, type);
    StockUserInfo rec = Stock(type, code, "x");
    view->SetCurrentStock(&rec, TRUE);
    // Drops what opening the view produced, so the test's expectations start from zero.
    ClearAll();
    return view;
  }
  // g_opened is left alone here; opened addresses add up until the next SetUp.
  void ClearAll() {
    ClearEvents();
    g_hostCalls.clear();
    m_owner.linkages.clear();
    TakeTrades();
  }
  static std::string Layout(CDiagramView* view) {
    return view->GetLayer() != nullptr ? view->GetLayer()->GetName() : std::string("(none)");
  }
  static std::string Current(CDiagramView* view) {
    StockUserInfo rec;
    view->GetCurrentStock(rec);
    return GetStockCode(rec);
  }
  // Diagram events containing `part`.
  static int Count(const std::string& part) { return static_cast<int>(Events(part).size()); }
  // Compares whole lines, so the arguments have to be spelled out as logged, for example
  // "PressButton <id> 1".
  static bool HostCalled(const std::string& line) {
    return std::find(g_hostCalls.begin(), g_hostCalls.end(), line) != g_hostCalls.end();
  }
  // SendMessage returns only after the window procedure has handled the key, so results can be
  // checked right away. The last argument is a repeat count of 1.
  static void Key(CDiagramView* view, UINT key, UINT message = WM_KEYDOWN) {
    ::SendMessageA(view->m_hWnd, message, key, 1);
  }

  MainQuoteConfig m_mainConfig;
  MainWndDouble m_mainWnd;
  ToolBarDouble m_toolBar;
  HubDouble m_hub;
  CHostParam m_params;
  // Has to stay above m_printFrame, which takes its address on construction.
  CHostCallLog m_printLog;
  CHostPrintFrame m_printFrame{&m_printLog};
  TradeObjectDouble m_trader;
  // Declared last and so destroyed first, ahead of the doubles above, even if TearDown did not
  // empty it.
  std::vector<std::unique_ptr<CDiagramView>> m_mainViews;
};

}  // namespace qx::test
