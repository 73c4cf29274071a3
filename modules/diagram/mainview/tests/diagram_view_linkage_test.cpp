// The main quote view driven by linkage messages, the quote tool bar and
// its web buttons, and printed through the host's print frame.

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "libs/linkage/linkage_param.h"
#include "libs/platform/image.h"
#include "libs/test_support/pdf_text.h"
#include "libs/test_support/temp_folder.h"
#include "modules/diagram/mainview/tests/main_view_fixture.h"

namespace qx::test {
namespace {

using MainLinkage = MainViewFixture;

struct Entry {
  const char* key;
  const char* value;
};

// Sets the id and then the entries in the order given. Nothing is cleared first, so a param that
// is filled twice relies on the second call naming each key it wants changed.
void Fill(CLinkageParam& param, int msgId, std::initializer_list<Entry> entries) {
  param.SetMsgId(msgId);
  for (const Entry& e : entries) param.SetValue(e.key, e.value);
}

// Runs one linkage per case against a newly opened view that stands on 600101, then compares the
// layout and the current security, which must be right even where the message is to be ignored.
TEST_F(MainLinkage, LinkagesByIdSenderAndLayout) {
  struct Case {
    const char* label;
    int msgId;
    std::vector<Entry> entries;
    const char* start;
    const char* layout;    // after
    const char* current;   // current security after
    const char* event;     // a diagram event that must be seen ("" none)
    const char* hostCall;  // a host call that must be made ("" none)
  };
  // 4353 is 0x1101 and 12801 is 0x3201; IsKLineCodeType accepts only the second, hence
  // TechAnalysis for IF2401. 10004 with UP goes from 600101 to 600103, the wrap StepIndex makes in
  // a list of three: ((0 - 1) % 3 + 3) % 3 = 2. The wizard case sends 200, which
  // ClassifyKeyboardCommand calls KLine. The last case has no keys at all: the message id is then
  // 0, ResolveLinkageLayoutName returns the empty layout name, and the chart stays.
  const std::vector<Case> cases = {
      {"10001 from a pop-up",
       10001,
       {{"mark_type", "4353"}, {"stock_code", "600102"}, {"view_from", "DiagramPopView"}},
       "QuoteReport",
       "FenShiChart",
       "600102",
       "",
       "ShowPage quote_diagram 1 public_owner -1"},
      {"10001 K-line type",
       10001,
       {{"mark_type", "12801"}, {"stock_code", "IF2401"}, {"active_quote", "1"}},
       "QuoteReport",
       "TechAnalysis",
       "IF2401",
       "",
       ""},
      {"10001 from a main view",
       10001,
       {{"mark_type", "4353"}, {"stock_code", "600102"}, {"view_from", "DiagramView"}},
       "QuoteReport",
       "QuoteReport",
       "600101",
       "",
       ""},
      {"10001 unknown code",
       10001,
       {{"mark_type", "4353"}, {"stock_code", "999999"}},
       "QuoteReport",
       "QuoteReport",
       "600101",
       "",
       ""},
      {"10001 on the option list",
       10001,
       {{"mark_type", "4353"}, {"stock_code", "600103"}},
       "AnalyseOption",
       "AnalyseOption",
       "600103",
       "",
       ""},
      {"docked sender ignored",
       10004,
       {{"view_from", "DiagramDockView"}},
       "FenShiChart",
       "FenShiChart",
       "600101",
       "",
       ""},
      {"single sender ignored",
       10005,
       {{"view_from", "DiagramSingleView"}},
       "FenShiChart",
       "FenShiChart",
       "600101",
       "",
       ""},
      {"10004 down", 10004, {}, "FenShiChart", "FenShiChart", "600102", "", ""},
      {"10004 up", 10004, {{"direction", "UP"}}, "FenShiChart", "FenShiChart", "600103", "", ""},
      {"10009 forwarded",
       10009,
       {{"a", "1"}},
       "FenShiChart",
       "FenShiChart",
       "600101",
       "DiagramMsg 10009 a=1",
       ""},
      {"1005 as 1015",
       1005,
       {{"x", "y"}},
       "FenShiChart",
       "FenShiChart",
       "600101",
       "F:LayoutDiag.ParamF DiagramMsg 1015",
       ""},
      {"1009 as 1018",
       1009,
       {},
       "FenShiChart",
       "FenShiChart",
       "600101",
       "DiagramMsg 1018 diagram_msg_id=1018",
       ""},
      {"10011 as 1023",
       10011,
       {},
       "FenShiChart",
       "FenShiChart",
       "600101",
       "F:LayoutDiag.ParamF DiagramMsg 1023",
       ""},
      {"10010 wizard",
       10010,
       {{"keyboard_cmd", "200"}},
       "FenShiChart",
       "TechAnalysis",
       "600101",
       "BizCommand 4114",
       "ShowPage quote_diagram 1 public_owner -1"},
      {"1026 share index",
       1026,
       {},
       "FenShiChart",
       "StockShareIndexMonitor",
       "600101",
       "DiagramMsg 1026 stock_share_index_market_type=7168",
       ""},
      {"unknown id", 10014, {}, "FenShiChart", "FenShiChart", "600101", "", ""},
      {"missing keys", 10003, {}, "FenShiChart", "FenShiChart", "600101", "DiagramMsg 0", ""},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.start, "600101");
    CLinkageParam param;
    param.SetMsgId(c.msgId);
    for (const Entry& e : c.entries) param.SetValue(e.key, e.value);
    view->OnLinkageMsg(&param);
    EXPECT_EQ(Layout(view), c.layout) << c.label;
    EXPECT_EQ(Current(view), c.current) << c.label;
    // An empty text skips the check; it does not assert that no event was seen. Where a text is
    // given the count must be exactly 1, so a message delivered twice fails as well as a lost one.
    if (*c.event) {
      EXPECT_EQ(Count(c.event), 1) << c.label;
    }
    if (*c.hostCall) {
      EXPECT_TRUE(HostCalled(c.hostCall)) << c.label;
    }
    // Clearing the list ends the view, so each case starts from a new one and `view` must not be
    // used after this line.
    m_mainViews.clear();
  }
}

// The view forwards 1005 as 1015 and puts the new number into diagram_msg_id. That has to happen
// on a copy: the event shows 1015 while the sender's own param still holds 7.
TEST_F(MainLinkage, ForwardedLinkagesAreNotRewrittenForTheSender) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  CLinkageParam param;
  Fill(param, 1005, {{"diagram_msg_id", "7"}});
  view->OnLinkageMsg(&param);
  EXPECT_EQ(Count("F:LayoutDiag.ParamF DiagramMsg 1015 diagram_msg_id=1015"), 1);
  EXPECT_EQ(param.GetString("diagram_msg_id"), "7");
}

// The same call is made twice and only the active page differs, so the single host call in the
// final list can come from nothing but the second one.
TEST_F(MainLinkage, TheQuotePageIsShownOnlyWhenNotActive) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  m_mainWnd.activePage = "quote_diagram";
  view->ShowQuotePage();
  EXPECT_TRUE(g_hostCalls.empty());
  m_mainWnd.activePage.clear();
  view->ShowQuotePage();
  // The whole list is compared, so an additional host call would fail too.
  EXPECT_EQ(g_hostCalls, std::vector<std::string>{"ShowPage quote_diagram 1 public_owner -1"});
}

// The steps build on each other: the first key must change nothing, the second moves the view to
// 600102, and the buy is then expected for that security and not for the one the view was opened
// on.
TEST_F(MainLinkage, KeyDownLinkageReachesTheViewUnlessFromAMainView) {
  // QuickBuyPrice gives no price for 0 or less, so the securities get a positive one before the
  // view opens. 0x1101 is the 4353 seen in the expected trade.
  for (StockUserInfo& s : m_recEngine.markets[0x1101]) s.m_lQuickPrice = 1000;
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  CLinkageParam fromMain;
  // Carries the same key as the next message; view_from is the only difference, so it alone
  // explains why the view stays on 600101.
  Fill(fromMain, 1008, {{"keydown_value", "34"}, {"view_from", "DiagramView"}});
  view->OnLinkageMsg(&fromMain);
  Pump();
  EXPECT_EQ(Current(view), "600101");
  CLinkageParam page;
  Fill(page, 1008, {{"keydown_value", "34"}});
  view->OnLinkageMsg(&page);
  Pump();
  EXPECT_EQ(Current(view), "600102");
  // A key from another window can place a quick buy, at the engine's price only.
  CLinkageParam buy;
  Fill(buy, 1008, {{"keydown_value", "192"}});
  view->OnLinkageMsg(&buy);
  Pump();
  EXPECT_EQ(TakeTrades(), std::vector<std::string>{"quick_trade buy=1 price=1000 code=4353:600102"});
}

// Sends 10003 with different mixes of layout name, message id and security, and checks which of
// the two, layout or security, moves. A refused request must leave both as they were.
TEST_F(MainLinkage, OpenLayoutLinkages) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    const char* start;
    const char* layout;
    const char* current;
    int requests;  // F/K/... diagram requests for a security after the switch
  };
  // In the first case tech_type 1 names FenShiChart, which is on display with the same code type
  // 4353, so ResolveLinkageLayoutName returns an empty name: the chart stays and only the security
  // changes. tech_type 2 names TechAnalysis and both change. Message 1025 names HKClickQuote,
  // which is not on display here, and nothing moves. DiagramJiangeSquare is refused as an
  // IsPopupOnlyLayout name, and an unknown code stops even a known layout from opening. Without a
  // security, QuoteReport, SkyMap and F10Info open and 600101 remains current.
  const std::vector<Case> cases = {
      {"same type keeps the chart",
       {{"diagram_msg_id", "1005"}, {"tech_type", "1"}, {"mark_type", "4353"}, {"stock_code", "600102"}},
       "FenShiChart",
       "FenShiChart",
       "600102",
       1},
      {"K-line wanted",
       {{"diagram_msg_id", "1005"}, {"tech_type", "2"}, {"mark_type", "4353"}, {"stock_code", "600102"}},
       "FenShiChart",
       "TechAnalysis",
       "600102",
       1},
      {"HKClickQuote not on display",
       {{"diagram_msg_id", "1025"}, {"mark_type", "4353"}, {"stock_code", "600102"}},
       "FenShiChart",
       "FenShiChart",
       "600101",
       0},
      {"pop-up layout ignored",
       {{"diagram_layout_name", "DiagramJiangeSquare"}, {"mark_type", "4353"}, {"stock_code", "600102"}},
       "FenShiChart",
       "FenShiChart",
       "600101",
       0},
      {"unknown security",
       {{"diagram_layout_name", "F10Info"}, {"mark_type", "4353"}, {"stock_code", "999999"}},
       "FenShiChart",
       "FenShiChart",
       "600101",
       0},
      {"QuoteReport without security",
       {{"diagram_layout_name", "QuoteReport"}},
       "FenShiChart",
       "QuoteReport",
       "600101",
       0},
      {"SkyMap without security", {{"diagram_layout_name", "SkyMap"}}, "FenShiChart", "SkyMap", "600101", 0},
      {"other layout with the current security",
       {{"diagram_layout_name", "F10Info"}},
       "FenShiChart",
       "F10Info",
       "600101",
       1},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.start, "600101");
    CLinkageParam param;
    param.SetMsgId(10003);
    for (const Entry& e : c.entries) param.SetValue(e.key, e.value);
    view->OnLinkageMsg(&param);
    EXPECT_EQ(Layout(view), c.layout) << c.label;
    EXPECT_EQ(Current(view), c.current) << c.label;
    m_mainViews.clear();
  }
}

// The counterpart of the 1025 case above. With HKClickQuote on display the security travels to the
// diagram as message 1025, and the view's own current security is left alone.
TEST_F(MainLinkage, HKClickQuoteOnDisplayGetsTheSecurityAsADiagramMessage) {
  CDiagramView* view = OpenOn("HKClickQuote", "600101");
  CLinkageParam param;
  Fill(param, 10003, {{"diagram_msg_id", "1025"}, {"mark_type", "4353"}, {"stock_code", "600102"}});
  view->OnLinkageMsg(&param);
  EXPECT_EQ(Count("DiagramMsg 1025 mark_type=4353 stock_code=600102"), 1);
  EXPECT_EQ(Current(view), "600101");
}

// The linkage names a security of another market, 4609 (0x1201), than the one the view opened
// with, and still must not replace the list. The layout does change, which shows that the message
// was carried out and not just ignored.
TEST_F(MainLinkage, NoStockListKeepsTheList) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  CLinkageParam param;
  Fill(param, 10003,
       {{"diagram_layout_name", "F10Info"},
        {"mark_type", "4609"},
        {"stock_code", "000001"},
        {"diagram_no_req_stocklist", "1"}});
  // Taken before the message is sent; afterwards there is no old list left to compare with. Only
  // the number of securities is compared, not which ones they are.
  const int before = static_cast<int>(view->GetStocks().size());
  view->OnLinkageMsg(&param);
  EXPECT_EQ(Layout(view), "F10Info");
  EXPECT_EQ(static_cast<int>(view->GetStocks().size()), before);
}

// Presses one tool bar button per case, through linkage 1004, and checks the layout reached
// together with the diagram events, host calls and trades the button may cause.
TEST_F(MainLinkage, ToolbarCommands) {
  struct Case {
    const char* id;
    const char* wparam;
    const char* start;
    const char* layout;
    const char* event;     // "" none
    const char* hostCall;  // "" none
    const char* trade;     // "" none
  };
  // Some rows come in pairs that differ in one point. drawlinebtn switches to TechAnalysis before
  // its message while drawline stays where it is, and f10 opens F10Info except when
  // F10InfoFullScreen is already up. bond and stockoptionSH are IsMarketToolbarId names, so both
  // open QuoteReport and pass their wparam on, even an empty one. An empty or unknown id must
  // leave the layout alone and place no trade.
  const Case cases[] = {
      {"comprehensive", "", "FenShiChart", "StockAndInfo", "", "", ""},
      {"fenshi", "", "TechAnalysis", "FenShiChart", "", "", ""},
      {"tech", "", "FenShiChart", "TechAnalysis", "", "", ""},
      {"drawlinebtn", "", "FenShiChart", "TechAnalysis", "DiagramMsg 1013 id=drawlinebtn", "", ""},
      {"drawline", "", "FenShiChart", "FenShiChart", "DiagramMsg 1013 id=drawline", "", ""},
      {"dealdetail", "", "FenShiChart", "DealDetail", "", "", ""},
      {"pricebook", "", "FenShiChart", "PriceBook", "", "", ""},
      {"multistock", "", "FenShiChart", "Composition", "DiagramMsg 1004 int=256", "", ""},
      {"multiperiod", "", "FenShiChart", "Composition", "DiagramMsg 1004 int=512", "", ""},
      {"f10", "", "FenShiChart", "F10Info", "", "", ""},
      {"f10", "", "F10InfoFullScreen", "F10InfoFullScreen", "", "", ""},
      {"comprehensiveOption", "", "FenShiChart", "AnalyseOption", "", "", ""},
      {"investmentscenarios", "", "FenShiChart", "LookAtTheMarket", "DiagramMsg 1011", "", ""},
      {"bond", "7", "FenShiChart", "QuoteReport", "DiagramMsg 1013 id=bond wparam=7", "", ""},
      {"stockoptionSH", "", "FenShiChart", "QuoteReport", "DiagramMsg 1013 id=stockoptionSH wparam=", "", ""},
      {"statistic", "", "F10Info", "FenShiChart", "DiagramMsg 1013 id=statistic", "", ""},
      {"HKClickQuote", "", "FenShiChart", "HKClickQuote", "", "", ""},
      {"history", "", "FenShiChart", "FenShiChart", "", "ShowPage react_of_history 1 public_owner -1", ""},
      {"seavoAssistant", "", "FenShiChart", "FenShiChart", "", "ShowPage quote_seavo_tool 1 public_owner -1",
       ""},
      {"option_monitor", "", "FenShiChart", "FenShiChart", "", "ShowPage option_monitor 1 public_owner -1",
       ""},
      {"rank", "上证A股综合", "FenShiChart", "FenShiChart", "", "ShowPage general_sort 1 public_owner -1",
       ""},
      {"refresh", "", "FenShiChart", "FenShiChart", "F:LayoutDiag.ParamF CollectRequests 1", "", ""},
      {"productinfo", "", "FenShiChart", "FenShiChart", "",
       "ExecuteCommand Talvis.Web https://info.example/p?code=600101", ""},
      {"headlines", "", "FenShiChart", "FenShiChart", "", "ExecuteCommand Talvis.Web https://news.example/",
       ""},
      {"buy", "", "FenShiChart", "FenShiChart", "", "", "quick_trade buy=1 price= code=4353:600101"},
      {"sell", "", "FenShiChart", "FenShiChart", "", "", "quick_trade buy=0 price= code=4353:600101"},
      {"cancel", "", "FenShiChart", "FenShiChart", "", "", "cancel_order"},
      {"", "", "FenShiChart", "FenShiChart", "", "", ""},
      {"nonsense", "", "FenShiChart", "FenShiChart", "", "", ""},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.start, "600101");
    CLinkageParam param;
    // toolbar_wparam is set in every case, also when it is empty, which is why stockoptionSH
    // expects a bare "wparam=" at the end of its event.
    Fill(param, 1004, {{"toolbar_id", c.id}, {"toolbar_wparam", c.wparam}});
    view->OnLinkageMsg(&param);
    EXPECT_EQ(Layout(view), c.layout) << c.id;
    if (*c.event) {
      EXPECT_EQ(Count(c.event), 1) << c.id;
    }
    if (*c.hostCall) {
      EXPECT_TRUE(HostCalled(c.hostCall)) << c.id;
    }
    const std::vector<std::string> trades = TakeTrades();
    // Unlike the event and host call columns, an empty trade is a real assertion: the button must
    // not place or cancel an order.
    if (*c.trade) {
      EXPECT_EQ(trades, std::vector<std::string>{c.trade}) << c.id;
    } else {
      EXPECT_TRUE(trades.empty()) << c.id;
    }
    m_mainViews.clear();
  }
}

// After one switch away, home has to return to the layout the view was opened with, empty the
// history, release the back button and show the quote page.
TEST_F(MainLinkage, HomeGoesBackToTheFirstLayout) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  view->SwitchLayout("TechAnalysis", nullptr, TRUE);
  // Drops what opening and switching recorded, so the host calls checked below belong to the home
  // button.
  ClearAll();
  CLinkageParam param;
  Fill(param, 1004, {{"toolbar_id", "home"}});
  view->OnLinkageMsg(&param);
  EXPECT_EQ(Layout(view), "FenShiChart");
  EXPECT_TRUE(view->GetHistory().empty());
  EXPECT_TRUE(HostCalled("PressButton back 0"));
  EXPECT_TRUE(HostCalled("ShowPage quote_diagram 1 public_owner -1"));
}

// Both buttons answer with a linkage of their own and not with a change in this view, so the test
// reads what the owner received.
TEST_F(MainLinkage, RankAndExpressPostTheirLinkages) {
  struct Case {
    const char* id;
    const char* wparam;
    int msgId;
    const char* key;
    const char* value;
  };
  // The rank texts go through GeneralSortTypeFromText: the first is in its table as 144, the
  // second is not, and its -1 is still posted. For express, two texts have a layout of their own
  // and any other text falls back to DiagramJiangeHexagon.
  const Case cases[] = {
      {"rank", "上证A股综合", 10006, "type", "144"},
      {"rank", "不存在", 10006, "type", "-1"},
      {"express", "星空图", 10003, "diagram_layout_name", "SkyMap"},
      {"express", "江恩正方", 10003, "diagram_layout_name", "DiagramJiangeSquare"},
      {"express", "other", 10003, "diagram_layout_name", "DiagramJiangeHexagon"},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn("FenShiChart", "600101");
    CLinkageParam param;
    Fill(param, 1004, {{"toolbar_id", c.id}, {"toolbar_wparam", c.wparam}});
    view->OnLinkageMsg(&param);
    // Stops the test here on failure, because the next lines read element 0. A size of exactly 1
    // also rules out a second linkage for the same button.
    ASSERT_EQ(m_owner.linkages.size(), 1u) << c.id << " " << c.wparam;
    EXPECT_TRUE(m_owner.linkages[0].posted);
    EXPECT_EQ(m_owner.linkages[0].msgId, c.msgId);
    EXPECT_EQ(m_owner.linkages[0].values[c.key], c.value) << c.wparam;
    // The text is wrapped in std::string to compare characters; comparing two const char pointers
    // would compare addresses. This row alone also checks that the current security and message id
    // 10001 travel along.
    if (std::string(c.wparam) == "江恩正方") {
      EXPECT_EQ(m_owner.linkages[0].values["stock_code"], "600101");
      EXPECT_EQ(m_owner.linkages[0].values["mark_type"], "4353");
      EXPECT_EQ(m_owner.linkages[0].values["diagram_msg_id"], "10001");
    }
    m_mainViews.clear();
  }
}

// The block name decides one key: "SH BlkN 1" contains "BlkN" and adds BlkN=TRUE to message 1002,
// while "SH 1" does not. Both open QuoteReport.
TEST_F(MainLinkage, SysBlockExpressOpensTheListWithItsBlock) {
  for (const char* block : {"SH BlkN 1", "SH 1"}) {
    CDiagramView* view = OpenOn("FenShiChart", "600101");
    CLinkageParam param;
    Fill(param, 1004, {{"toolbar_id", "ld2shexpress"}, {"toolbar_type", block}});
    view->OnLinkageMsg(&param);
    EXPECT_EQ(Layout(view), "QuoteReport");
    const bool blkN = std::string(block).find("BlkN") != std::string::npos;
    // The keys are expected in byte order, with capitals before small letters, so BlkN has to
    // stand ahead of action_name.
    const std::string expected = std::string("DiagramMsg 1002 ") + (blkN ? "BlkN=TRUE " : "") +
                                 "action_name=Grivan.SysBlock block_name=" + block +
                                 " diagram_layout_name=QuoteReport diagram_msg_id=1002";
    EXPECT_EQ(Count(expected), 1) << block;
    m_mainViews.clear();
  }
}

// Follows ResolveWebButton through to its effect: "pop" in any case opens the address, "cef" runs
// Talvis.Web and any other type runs Talvis.Plexor.
TEST_F(MainLinkage, WebButtons) {
  struct Case {
    const char *url, *type, *option, *panel;
    const char* opened;    // shell, "" none
    const char* hostCall;  // "" none
  };
  // The 3 behind the opened address is the option, which was turned into the show value. In the
  // "tab" row the recorded call has '|' between address and page name, where ResolveWebButton puts
  // character 1. The file address and the empty one give None, so neither an opener nor a host
  // call may follow.
  const Case cases[] = {
      {"https://w.example/a", "POP", "3", "", "https://w.example/a 3", ""},
      {"file:///etc/passwd", "pop", "1", "", "", ""},  // refused: not a web address
      {"https://w.example/a", "cef", "", "", "", "ExecuteCommand Talvis.Web https://w.example/a"},
      {"https://w.example/a", "tab", "", "资讯", "", "ExecuteCommand Talvis.Plexor https://w.example/a|资讯"},
      {"", "pop", "3", "", "", ""},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn("FenShiChart", "600101");
    // g_opened is not part of the view and outlives each case, so it is emptied here to keep an
    // address from the previous row out of the check.
    g_opened.clear();
    CLinkageParam param;
    Fill(param, 1004,
         {{"toolbar_id", "extendedlayout"},
          {"toolbar_url", c.url},
          {"toolbar_type", c.type},
          {"toolbar_option", c.option},
          {"toolbar_panel", c.panel}});
    view->OnLinkageMsg(&param);
    if (*c.opened) {
      EXPECT_EQ(g_opened, std::vector<std::string>{c.opened}) << c.url;
    } else {
      EXPECT_TRUE(g_opened.empty()) << c.url;
    }
    if (*c.hostCall) {
      // Compared as a whole list: the button must cause this one call and no other, such as
      // showing the quote page.
      EXPECT_EQ(g_hostCalls, std::vector<std::string>{c.hostCall}) << c.type;
    } else {
      EXPECT_TRUE(g_hostCalls.empty()) << c.type;
    }
    m_mainViews.clear();
  }
}

// Three attempts with the same message: a good address opens, a file address is refused, and a
// good address with another kind of login object opens nothing.
TEST_F(MainLinkage, HelpOnlineEncodesTheUserTextsAndNeedsTheTradeObject) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  CLinkageParam param;
  Fill(param, 1004, {{"toolbar_id", "helponline"}});
  view->OnLinkageMsg(&param);
  // The space and '&' of the user name arrive as %20 and %26 and the '#' as %23, so none of them
  // can end or split the query. The final " 1" is the recorded show value, as in the web button
  // test, and not part of the address.
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://help.example/h?u=user%201%26x&s=%23s 1"});
  g_opened.clear();
  m_mainConfig.system.helpUrl = "file:///tmp/x?u={a}";
  view->OnLinkageMsg(&param);
  EXPECT_TRUE(g_opened.empty());
  // A web address is put back first, so that the refusal below can only come from the login object
  // registered next and not from the address.
  m_mainConfig.system.helpUrl = "https://help.example/h?u={a}&s={b}";
  OtherLoginObject other;
  Host::Instance().RegisterObject("Trader.Object", static_cast<IDoLogin*>(&other));
  view->OnLinkageMsg(&param);
  EXPECT_TRUE(g_opened.empty());
}

// Covers the two states in which a command finds nothing to work on: a view whose layout could not
// be loaded, and a view object that is still there after its window is gone. After DestroyWindow
// nothing is compared; the test passes if the calls return.
TEST_F(MainLinkage, ToolbarCommandsForAViewWithoutLayerOrAfterItClosed) {
  CDiagramView* view = OpenMain("NoSuchLayout");
  // Without this the test could pass for the wrong reason: it holds only if the unknown layout
  // really left the view without a layer.
  ASSERT_EQ(view->GetLayer(), nullptr);
  CLinkageParam param;
  Fill(param, 1004, {{"toolbar_id", "buy"}});
  view->OnLinkageMsg(&param);
  EXPECT_TRUE(TakeTrades().empty());
  CDiagramView* other = OpenOn("FenShiChart", "600101");
  other->DestroyWindow();
  Fill(param, 1004, {{"toolbar_id", "refresh"}});
  other->OnLinkageMsg(&param);  // no window: nothing is drawn, nothing breaks
  // A new param, so the key message does not carry the tool bar keys of the one before.
  CLinkageParam key;
  Fill(key, 1008, {{"keydown_value", "34"}});
  other->OnLinkageMsg(&key);
  Pump();
}

// Prints the same view once directly and once as a preview, and reads both files back. The frame
// is given its output paths before the first message; the next test shows what happens without
// them.
TEST_F(MainLinkage, PrintingWritesTheLayoutToPdf) {
  TempFolder folder;
  PrintSettings settings;
  settings.output = folder / "now.pdf";
  settings.previewFile = folder / "preview.pdf";
  m_printFrame.Configure(settings);
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  for (const char* type : {"now", "preview"}) {
    CLinkageParam param;
    Fill(param, 1003, {{"print_type", type}});
    view->OnLinkageMsg(&param);
  }
  // One DrawPrint for each of the two messages.
  EXPECT_EQ(Count("F:LayoutDiag.ParamF DrawPrint"), 2);
  for (const std::string& path : {settings.output, settings.previewFile}) {
    std::string bytes;
    // Ends the test if a file is missing, since the page count and the text below need its bytes.
    ASSERT_TRUE(ReadWholeFile(path.c_str(), &bytes)) << path;
    EXPECT_EQ(PdfPageCount(bytes), 1);
    // The tab bar's captions are printed.
    EXPECT_NE(PdfText(bytes).find(u"分时走势"), std::u16string::npos) << path;
  }
  // The layout is laid out for the window again afterwards.
  const RECT& rect = view->GetLayer()->GetLayerRect();
  EXPECT_EQ(rect.right - rect.left, 200);
  EXPECT_EQ(rect.bottom - rect.top, 150);
}

// No printer is configured here. "now" and "preview" reach the print frame and are refused there,
// while "later" and the empty type are dropped earlier and leave no line in the log.
TEST_F(MainLinkage, PrintingWithoutPrinterOrWithAnotherTypeDoesNothing) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  for (const char* type : {"now", "preview", "later", ""}) {
    CLinkageParam param;
    Fill(param, 1003, {{"print_type", type}});
    view->OnLinkageMsg(&param);
  }
  EXPECT_EQ(Count("DrawPrint"), 0);
  // The additional parentheses are needed because the macro would otherwise split its arguments at
  // the comma inside the braces.
  EXPECT_EQ(m_printLog.Take(),
            (std::vector<std::string>{"PrintNow refused: no printer", "PrintPreview refused: no printer"}));
  // With the tools object gone the request does not even get as far as a refusal, so the log has
  // to stay empty. This also relies on the Take() above having emptied it.
  Host::Instance().UnregisterObject("SeavoTools.MainInterface");
  CLinkageParam param;
  Fill(param, 1003, {{"print_type", "now"}});
  view->OnLinkageMsg(&param);  // no tools object
  EXPECT_TRUE(m_printLog.Take().empty());
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The diagram on display, asked whether it may be left, answers with a box
// whose loop closes the page: the view goes inside the switch. Whatever
// asked for the switch (a linkage, a tool bar button, the security list)
// then ends without touching the view again.
TEST_F(MainLinkage, APageClosedWhileTheDiagramIsAskedToLeaveEndsTheRequest) {
  struct Case {
    const char* label;
    int msgId;
    std::vector<Entry> entries;
    const char* start;
  };
  // Each row is a different way into a layout switch, by linkage, keyboard command or tool bar
  // button, so that every one of these callers is seen coping with a view that ends underneath it.
  const std::vector<Case> cases = {
      {"open a security", 10001, {{"mark_type", "4353"}, {"stock_code", "600102"}}, "QuoteReport"},
      {"open a layout", 10003, {{"diagram_layout_name", "F10Info"}}, "FenShiChart"},
      {"open a layout for a security",
       10003,
       {{"diagram_msg_id", "1005"}, {"tech_type", "2"}, {"mark_type", "4353"}, {"stock_code", "600102"}},
       "FenShiChart"},
      {"back", 10005, {}, "FenShiChart"},
      {"keyboard: an index", 10010, {{"keyboard_cmd", "162"}}, "QuoteReport"},
      {"keyboard: the share index monitor", 10010, {{"keyboard_cmd", "499"}}, "FenShiChart"},
      {"keyboard: the chart", 10010, {{"keyboard_cmd", "164"}}, "FenShiChart"},
      {"Hong Kong Level-2 refresh", 10013, {}, "HKClickQuote"},
      {"comprehensive", 1004, {{"toolbar_id", "comprehensive"}}, "FenShiChart"},
      {"self", 1004, {{"toolbar_id", "self"}}, "FenShiChart"},
      {"fenshi", 1004, {{"toolbar_id", "fenshi"}}, "TechAnalysis"},
      {"drawlinebtn", 1004, {{"toolbar_id", "drawlinebtn"}}, "FenShiChart"},
      {"multistock", 1004, {{"toolbar_id", "multistock"}}, "FenShiChart"},
      {"f10", 1004, {{"toolbar_id", "f10"}}, "FenShiChart"},
      {"investmentscenarios", 1004, {{"toolbar_id", "investmentscenarios"}}, "FenShiChart"},
      {"bond", 1004, {{"toolbar_id", "bond"}, {"toolbar_wparam", "7"}}, "FenShiChart"},
      {"statistic", 1004, {{"toolbar_id", "statistic"}}, "F10Info"},
      {"HKClickQuote", 1004, {{"toolbar_id", "HKClickQuote"}}, "FenShiChart"},
      {"home", 1004, {{"toolbar_id", "home"}}, "FenShiChart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CDiagramView* view = OpenOn(c.start, "600101");
    const std::string label = c.label;
    // Back and home need an earlier layout to return to, so these two rows first move on to
    // F10Info.
    if (label == "back" || label == "home") view->SwitchLayout("F10Info", nullptr, TRUE);
    view->SetStockList({Stock(0x1101, "600101", "a"), Stock(0x1201, "000001", "b")});
    // The token is shared and outlives the view, so it can still be read once `view` points at
    // nothing.
    const std::shared_ptr<const bool> alive = view->AliveToken();
    // The switch above may itself have recorded message 1007; clearing here lets the count of 1
    // below stand for the tested request alone.
    ClearAll();
    // Runs while OnLinkageMsg is still on the stack, and destroys the view at the moment the
    // diagram is asked to leave. Any use of a member after the switch would then touch a dead
    // object.
    g_layoutEventHook = [&](const std::string& event) {
      if (event.find("DiagramMsg 1007") != std::string::npos) m_mainViews.clear();
    };
    CLinkageParam param;
    // Only sets the id: Fill takes an initializer list, and the entries of a case are held in a
    // vector, so they are added by the loop.
    Fill(param, c.msgId, {});
    for (const Entry& e : c.entries) param.SetValue(e.key, e.value);
    view->OnLinkageMsg(&param);
    // Taken out before the next view opens, so that a message 1007 outside the tested call cannot
    // clear the views.
    g_layoutEventHook = nullptr;
    // Proves that the hook really fired and the view went; without it the two counts below would
    // say little.
    EXPECT_FALSE(*alive);
    EXPECT_EQ(Count("DiagramMsg 1007"), 1);
    // No data request may follow, since the rest of the switch must be given up once the view is
    // gone.
    EXPECT_EQ(Count("CollectRequests"), 0);
    m_mainViews.clear();
  }
  // The holder's commands the same way: "open this security" on the list,
  // a keyboard wizard command; both answer "handled".
  const StockUserInfo other = Stock(0x1101, "600102", "b");
  // `other` is captured by reference and is declared outside the loop, so it lasts through both
  // commands.
  const std::function<BOOL(CDiagramView*)> commands[] = {
      [&](CDiagramView* v) { return v->OpenCode(&other); },
      [](CDiagramView* v) { return v->OnKeyboardCommand(KEYBOARD_WIZARD_CODE, 162); },
  };
  for (const auto& command : commands) {
    CDiagramView* view = OpenOn("QuoteReport", "600101");
    const std::shared_ptr<const bool> alive = view->AliveToken();
    g_layoutEventHook = [&](const std::string& event) {
      if (event.find("DiagramMsg 1007") != std::string::npos) m_mainViews.clear();
    };
    // The answer has to be TRUE although the view was destroyed during the call, so it cannot be
    // read from a member afterwards.
    EXPECT_TRUE(command(view));
    g_layoutEventHook = nullptr;
    EXPECT_FALSE(*alive);
    EXPECT_EQ(Count("CollectRequests"), 0);
  }
}

}  // namespace
}  // namespace qx::test
