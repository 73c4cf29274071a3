// The main quote view in an owner dialog with recording host objects:
// creation and its view option, linkage registration, keys and keyboard
// wizard commands, paging at both ends and with the wheel, quick trades,
// going back, opening a security from the host.

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "modules/diagram/mainview/tests/main_view_fixture.h"

namespace qx::test {

// Each test opens a view through the fixture, drives it by direct calls or window messages, and
// then compares the layout, the current security and the text records the recording host, layer
// and engine keep. Where a test clears the records after set-up, its counts cover only the action
// under test. Tests that look at messages sent during opening clear them before it. The
// table-driven tests open a fresh view for each row and destroy it by clearing m_mainViews, so
// that history, focus and pending input do not leak into the next row.
QX_BEGIN_MESSAGE_MAP(RecordingOwner, CQXBizDialog)
QX_ON_MESSAGE(WM_VIEW_FOCUS, &RecordingOwner::OnViewFocus)
QX_END_MESSAGE_MAP()

namespace {

using MainView = MainViewFixture;

TEST_F(MainView, AnEmptyLayoutNameOpensTheQuoteListAsHome) {
  CDiagramView* view = OpenMain("");
  EXPECT_EQ(Layout(view), "QuoteReport");
  EXPECT_EQ(view->GetHomeLayout(), "QuoteReport");
  EXPECT_TRUE(HostCalled("PressButton back 0"));
  EXPECT_TRUE(HostCalled("PressButton home 0"));
  ClearAll();
  // DiagramMsg 1007 is how the diagram on display is asked whether it may be left. A count of zero
  // shows that OnBack stopped before it tried any switch, not merely that it landed on the same
  // layout again.
  view->OnBack();  // nothing to go back to
  EXPECT_EQ(Layout(view), "QuoteReport");
  EXPECT_EQ(Count("DiagramMsg 1007"), 0);
}

TEST_F(MainView, ViewOptionChoosesWhatFollowsTheFirstLayout) {
  struct Case {
    int option;
    const char* layout;
    int optionMessages;  // 1013 {"id": "stockoptionSH"}
  };
  // Options 2 and 3 end on the same list, so only the extra 1013 message tells them apart. Option
  // 9 stands for a value outside the known ones and must behave like 0.
  const Case cases[] = {{0, "FenShiChart", 0},
                        {1, "StockAndInfo", 0},
                        {2, "QuoteReport", 0},
                        {3, "QuoteReport", 1},
                        {9, "FenShiChart", 0}};
  for (const Case& c : cases) {
    m_mainConfig.system.viewOption = c.option;
    // Cleared before the view opens, because the 1013 message counted below is sent while it
    // opens.
    ClearAll();
    CDiagramView* view = OpenMain("FenShiChart", "600101");
    EXPECT_EQ(Layout(view), c.layout) << "option " << c.option;
    EXPECT_EQ(Count("DiagramMsg 1013 id=stockoptionSH"), c.optionMessages) << "option " << c.option;
    m_mainViews.clear();
  }
  m_mainConfig.withSystem = false;  // no configuration: nothing follows
  CDiagramView* view = OpenMain("FenShiChart", "600101");
  EXPECT_EQ(Layout(view), "FenShiChart");
}

TEST_F(MainView, RegistersItsLinkageIdsAndUnregistersThemWhenItGoes) {
  OpenMain("QuoteReport");
  // An assertion rather than an expectation: the loop below indexes 19 entries and would read past
  // the end of a shorter list.
  ASSERT_EQ(m_hub.registered.size(), 19u);
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(m_hub.registered[i].first, CDiagramView::kLinkageIds[i]);
    // The ids are registered for the owner dialog, not for the view. The cast picks the IBizWindow
    // part of the owner, so that both sides are pointers to the same base type.
    EXPECT_EQ(m_hub.registered[i].second, static_cast<IBizWindow*>(&m_owner));
  }
  // The loop compares the registrations with the view's own table and would still pass if that
  // table changed. These two lines pin its first and last values.
  EXPECT_EQ(CDiagramView::kLinkageIds[0], 10003);
  EXPECT_EQ(CDiagramView::kLinkageIds[18], 1026);
  EXPECT_TRUE(m_hub.unregistered.empty());
  m_mainViews.clear();
  // Destroying the view must give back the same pairs of id and window, in the same order as they
  // were registered.
  EXPECT_EQ(m_hub.unregistered, m_hub.registered);
}

TEST_F(MainView, KeyboardWizardCommands) {
  struct Case {
    int code, command;
    const char* start;
    const char* layout;  // after the command
    const char* trade;   // trade call, "" none
  };
  // Only code 4114 makes the view act, which the second row shows by sending command 112 under
  // code 4. The quick trades of commands 101 and 102 carry an empty price, and their code field is
  // the type in decimal: 0x1101 is 4353, hence 4353:600101.
  const Case cases[] = {
      {4114, 112, "FenShiChart", "QuoteReport", ""},  // report command: the list first
      {4, 112, "FenShiChart", "FenShiChart", ""},     // not the wizard: the view does nothing
      {4114, 200, "FenShiChart", "TechAnalysis", ""},
      {4114, 300, "QuoteReport", "FenShiChart", ""},  // index 1B0016 unknown to the engine: no switch...
      {4114, 162, "QuoteReport", "FenShiChart", ""},  // ...1A0001 is known
      {4114, 160, "FenShiChart", "DealDetail", ""},
      {4114, 161, "FenShiChart", "PriceBook", ""},
      {4114, 164, "FenShiChart", "TechAnalysis", ""},
      {4114, 169, "FenShiChart", "F10Info", ""},
      {4114, 399, "FenShiChart", "HKStockConnect", ""},
      {4114, 106, "FenShiChart", "BlockMonitor", ""},
      {4114, 499, "FenShiChart", "StockShareIndexMonitor", ""},
      {4114, 101, "FenShiChart", "FenShiChart", "quick_trade buy=1 price= code=4353:600101"},
      {4114, 102, "FenShiChart", "FenShiChart", "quick_trade buy=0 price= code=4353:600101"},
      {4114, 110, "FenShiChart", "FenShiChart", "cancel_order"},
      {4114, 999, "FenShiChart", "FenShiChart", ""},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.start, "600101");
    // Command 300 needs the list on display beforehand, since the point is that the layout does
    // not move. The switch is made explicitly and its records are dropped before the command is
    // sent.
    if (c.command == 300) {
      view->SwitchLayout("QuoteReport", nullptr, TRUE);
      ClearAll();
    }
    view->OnKeyboardCommand(c.code, c.command);
    const std::string label = std::to_string(c.code) + "/" + std::to_string(c.command);
    // This command is checked against QuoteReport and not against the layout in its row: its index
    // is unknown to the engine, so the list must stay.
    if (c.command == 300) {
      EXPECT_EQ(Layout(view), "QuoteReport") << label;
    } else {
      EXPECT_EQ(Layout(view), c.layout) << label;
    }
    // The layer gets the command in every case.
    EXPECT_EQ(Count("BizCommand " + std::to_string(c.code)), 1) << label;
    // TakeTrades hands over the trades recorded so far and starts a new record, so each row sees
    // only its own.
    const std::vector<std::string> trades = TakeTrades();
    if (*c.trade) {
      EXPECT_EQ(trades, std::vector<std::string>{c.trade}) << label;
    } else {
      EXPECT_TRUE(trades.empty()) << label;
    }
    m_mainViews.clear();
  }
}

TEST_F(MainView, ShareIndexMonitorCommandSendsItsMarketAndRelatedStockDoesNothingThere) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  view->OnKeyboardCommand(4114, 499);
  EXPECT_EQ(Layout(view), "StockShareIndexMonitor");
  // The market goes out in decimal: 7168 is 0x1C00. The switch to the monitor must not change the
  // security on display, which the next check confirms.
  EXPECT_EQ(Count("DiagramMsg 1026 stock_share_index_market_type=7168"), 1);
  EXPECT_EQ(Current(view), "600101");
  view->OnKeyboardCommand(4114, 105);
  // The records are not cleared between the two commands, so this count spans both: after 499 and
  // 105 together the block message has gone out once. Its three markets are 0xA501, 0xA502 and
  // 0xA504 in decimal.
  EXPECT_EQ(Count("DiagramMsg 1021 block_market_type=42241|42242|42244"), 1);
}

TEST_F(MainView, KeysDriveTheView) {
  struct Case {
    const char* start;
    UINT key;
    UINT message;
    const char* layout;
    const char* current;
  };
  // The fixture's list is 600101, 600102, 600103 and the view starts on the first, so Page Down
  // gives 600102 and Page Up wraps to 600103. F3 and F4 change the security and keep the layout,
  // while F1, F2 and F6 do the reverse. Windows delivers F10 as WM_SYSKEYDOWN, so that form must
  // open F10Info and a plain WM_KEYDOWN with the same key must do nothing.
  const Case cases[] = {
      {"FenShiChart", VK_RETURN, WM_KEYDOWN, "TechAnalysis", "600101"},
      {"TechAnalysis", VK_F5, WM_KEYDOWN, "FenShiChart", "600101"},
      {"Other", VK_RETURN, WM_KEYDOWN, "FenShiChart", "600101"},
      {"FenShiChart", VK_NEXT, WM_KEYDOWN, "FenShiChart", "600102"},
      {"FenShiChart", VK_PRIOR, WM_KEYDOWN, "FenShiChart", "600103"},  // wraps to the last
      {"QuoteReport", VK_NEXT, WM_KEYDOWN, "QuoteReport", "600101"},   // the list pages itself
      {"FenShiChart", VK_F1, WM_KEYDOWN, "DealDetail", "600101"},
      {"FenShiChart", VK_F2, WM_KEYDOWN, "PriceBook", "600101"},
      {"FenShiChart", VK_F3, WM_KEYDOWN, "FenShiChart", "1A0001"},
      {"FenShiChart", VK_F4, WM_KEYDOWN, "FenShiChart", "2A01"},
      {"FenShiChart", VK_F6, WM_KEYDOWN, "QuoteReport", "600101"},
      {"FenShiChart", VK_F10, WM_SYSKEYDOWN, "F10Info", "600101"},
      {"FenShiChart", VK_F10, WM_KEYDOWN, "FenShiChart", "600101"},
      {"HKClickQuote", VK_NEXT, WM_KEYDOWN, "HKClickQuote", "600101"},  // keys are off there
      {"KeyPad", VK_RETURN, WM_KEYDOWN, "KeyPad", "600101"},            // the layer used the key
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.start, "600101");
    Key(view, c.key, c.message);
    EXPECT_EQ(Layout(view), c.layout) << c.start << " key " << c.key;
    EXPECT_EQ(Current(view), c.current) << c.start << " key " << c.key;
    m_mainViews.clear();
  }
}

TEST_F(MainView, EscapeGoesBackThroughTheLayoutsSeen) {
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  view->SwitchLayout("F10Info", nullptr, TRUE);
  view->SwitchLayout("DealDetail", nullptr, TRUE);
  ClearAll();
  // The two switches left FenShiChart and then F10Info in the history. Escape takes the newest
  // first, so they come back in reverse order.
  Key(view, VK_ESCAPE);
  EXPECT_EQ(Layout(view), "F10Info");
  Key(view, VK_ESCAPE);
  EXPECT_EQ(Layout(view), "FenShiChart");
  // This test does not set notifyMode, and the frame is not told of the steps back. The next test
  // covers the mode in which it is.
  EXPECT_FALSE(HostCalled("NotifyViewBack"));
}

TEST_F(MainView, GoingBackTellsTheFrameInNotifyModeWhenTheHistoryEmpties) {
  // Set before the view opens, so that the mode is already in the configuration when the view is
  // created.
  m_mainConfig.system.notifyMode = 1;
  CDiagramView* view = OpenOn("QuoteReport", "600101");
  view->SwitchLayout("Other", nullptr, TRUE);
  ClearAll();
  // The switch to Other left one entry, QuoteReport. Taking it empties the history, and that is
  // what triggers NotifyViewBack in this mode.
  view->OnBack();
  EXPECT_EQ(Layout(view), "QuoteReport");
  EXPECT_TRUE(HostCalled("NotifyViewBack"));
}

TEST_F(MainView, GoingBackWithoutASecuritySkipsAndDropsChartEntries) {
  CDiagramView* view = OpenMain("Other");
  view->SwitchLayout("QuoteReport", nullptr, TRUE);
  view->SwitchLayout("F10Info", nullptr, TRUE);
  // The history holds the layouts that were left, oldest first, and not the one on display.
  // F10Info is therefore absent although it is showing.
  ASSERT_EQ(view->GetHistory(), (std::vector<std::string>{"Other", "QuoteReport"}));
  view->OnBack();  // "QuoteReport" is a list layout: taken
  EXPECT_EQ(Layout(view), "QuoteReport");
  view->SwitchLayout("TechAnalysis", nullptr, TRUE);
  view->SwitchLayout("F10Info", nullptr, TRUE);
  // Going back took QuoteReport out and did not store F10Info, leaving only Other. The two
  // switches since then added QuoteReport and TechAnalysis.
  ASSERT_EQ(view->GetHistory(), (std::vector<std::string>{"Other", "QuoteReport", "TechAnalysis"}));
  view->OnBack();  // "TechAnalysis" needs a security: skipped and dropped, then "QuoteReport"
  EXPECT_EQ(Layout(view), "QuoteReport");
  EXPECT_EQ(view->GetHistory(), std::vector<std::string>{"Other"});
}

TEST_F(MainView, PagingAtBothEndsOfTheList) {
  struct Case {
    int start;
    bool forward;
    int n;
    const char* expected;
    int requests;  // requests for a new security
  };
  // With three securities the target is the start plus or minus n, wrapped modulo 3. From index 1,
  // back 3 gives -2, which wraps to 1 again, the same security. From index 1, forward 4 gives 5,
  // which wraps to 2, or 600103. A step that lands where it began must not ask for data.
  const Case cases[] = {
      {2, true, 1, "600101", 1},   // last -> first
      {0, false, 1, "600103", 1},  // first -> last
      {1, true, 1, "600103", 1},  {1, false, 1, "600101", 1},
      {1, false, 3, "600102", 0},  // a whole multiple of the length: same security, nothing asked
      {1, true, 0, "600102", 0},  {1, true, 4, "600103", 1},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn("FenShiChart", "600101");
    view->SelectIndex(c.start, FALSE);
    // Opening the view and selecting the start may themselves ask for data, which must not be
    // counted as the step's requests.
    ClearAll();
    if (c.forward) {
      view->OnNext(c.n);
    } else {
      view->OnPrevious(c.n);
    }
    EXPECT_EQ(Current(view), c.expected) << c.start << (c.forward ? " +" : " -") << c.n;
    EXPECT_EQ(Count("F:LayoutDiag.ParamF SetStock"), c.requests) << c.start << " by " << c.n;
    // The page's other windows hear of the new security.
    EXPECT_EQ(static_cast<int>(m_owner.linkages.size()), c.requests);
    m_mainViews.clear();
  }
}

TEST_F(MainView, PagingAnEmptyOrSingleList) {
  CDiagramView* view = OpenMain("FenShiChart");
  // An empty list has no index to wrap to, so a step in either direction must end without a
  // request.
  view->SetStockList({});
  ClearAll();
  view->OnNext(1);
  view->OnPrevious(1);
  EXPECT_EQ(Count("CollectRequests"), 0);
  view->SetStockList({Stock(0x1101, "600101", "甲")});
  ClearAll();
  view->OnNext(1);
  // With one security every step, even one longer than the list, comes back to it, so nothing is
  // collected.
  view->OnPrevious(5);
  EXPECT_EQ(Current(view), "600101");
  EXPECT_EQ(Count("CollectRequests"), 0);
}

TEST_F(MainView, PagingToAnotherKindOfSecuritySwitchesItsLayout) {
  CDiagramView* view = OpenMain("FenShiChart");
  view->SetStockList({Stock(0x1101, "600101", "甲"), Stock(0x3201, "IF2401", "期")});
  // Fixes the starting layout after the list is set, so that the change to TechAnalysis checked
  // below can come only from the step.
  view->SwitchLayout("FenShiChart", nullptr, TRUE);
  view->OnNext(1);
  EXPECT_EQ(Current(view), "IF2401");
  EXPECT_EQ(Layout(view), "TechAnalysis");
}

// The diagram on display, asked whether it may be left for the other kind's
// layout, answers with a box whose loop closes the page: the view goes
// inside the switch, and the step, either way along the list, ends there
// without asking for the new security's data.
TEST_F(MainView, PagingToAnotherKindWhoseSwitchClosedThePageEndsThere) {
  // The list has two entries and the view is on the first, so one step forward reaches index 1 and
  // one step back wraps to index 1 too. Both directions therefore meet the change of kind.
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "next" : "previous");
    CDiagramView* view = OpenMain("FenShiChart");
    view->SetStockList({Stock(0x1101, "600101", "甲"), Stock(0x3201, "IF2401", "期")});
    view->SwitchLayout("FenShiChart", nullptr, TRUE);
    // Taken while the view exists. The flag is shared and outlives the view, so it can be read
    // after the view pointer has become invalid.
    const std::shared_ptr<const bool> alive = view->AliveToken();
    ClearAll();
    // Destroys the view from inside its own switch, at the moment the diagram is asked. After the
    // step below returns, view must not be used again.
    g_layoutEventHook = [&](const std::string& event) {
      if (event.find("DiagramMsg 1007") != std::string::npos) m_mainViews.clear();
    };
    if (forward) {
      view->OnNext(1);
    } else {
      view->OnPrevious(1);
    }
    // The hook is global and captures this test's locals by reference. It has to be removed before
    // the pass ends, or later events would run it with dangling references.
    g_layoutEventHook = nullptr;
    EXPECT_FALSE(*alive);
    // One question and no request: the step noticed that its view was gone and neither repeated
    // the switch nor went on to load IF2401.
    EXPECT_EQ(Count("DiagramMsg 1007"), 1);
    EXPECT_EQ(Count("CollectRequests"), 0);
  }
}

TEST_F(MainView, AnyWheelTurnPagesUnlessTheLayerUsesIt) {
  struct Case {
    short delta;
    const char* expected;
  };
  // A negative delta pages forward. The rows fit a step count of the delta divided by 120 and
  // rounded up: -1 is one step, -240 is two and reaches 600103. SHRT_MAX gives 274 steps, which is
  // 1 modulo 3, so going back ends on 600103. SHRT_MIN also gives 274 and ends on 600102; its
  // magnitude, 32768, does not fit in a short.
  const Case cases[] = {{-120, "600102"}, {120, "600103"},      {-1, "600102"},      {1, "600103"},
                        {-240, "600103"}, {SHRT_MAX, "600103"}, {SHRT_MIN, "600102"}};
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn("FenShiChart", "600101");
    ::SendMessageA(view->m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(c.delta)),
                   MAKELPARAM(10, 10));
    EXPECT_EQ(Current(view), c.expected) << c.delta;
    m_mainViews.clear();
  }
  // The layer of this layout uses the wheel turn itself, so the view must not page as well.
  CDiagramView* view = OpenOn("KeyPad", "600101");
  ::SendMessageA(view->m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(10, 10));
  EXPECT_EQ(Current(view), "600101");
}

TEST_F(MainView, QuickBuyActsOnlyOnAFilledPrice) {
  struct Case {
    int32_t price;
    int16_t unit, decimals;
    const char* trade;
  };
  // The raw price is divided by the unit and written with the given decimals: 1234 / 100 with 2
  // decimals is 12.34. A unit of 0 must not be divided by, and the raw number goes out as it is. A
  // price of 0 counts as not filled, so no order is sent.
  const Case cases[] = {{1234, 100, 2, "quick_trade buy=1 price=12.34 code=4353:600101"},
                        {1234, 0, 0, "quick_trade buy=1 price=1234 code=4353:600101"},
                        {0, 100, 2, nullptr}};
  for (const Case& c : cases) {
    // The engine's records are changed before the view opens, so that it picks up this row's
    // price.
    for (StockUserInfo& s : m_recEngine.markets[0x1101]) {
      s.m_lQuickPrice = c.price;
      s.m_nPriceUnit = c.unit;
      s.m_nDecimal = c.decimals;
    }
    CDiagramView* view = OpenOn("FenShiChart", "600101");
    Key(view, VK_OEM_3);
    const std::vector<std::string> trades = TakeTrades();
    if (c.trade) {
      EXPECT_EQ(trades, std::vector<std::string>{c.trade});
    } else {
      EXPECT_TRUE(trades.empty()) << c.price;
    }
    m_mainViews.clear();
  }
}

TEST_F(MainView, TheTypedMiddleDotBuysOnlyWithASecurity) {
  for (StockUserInfo& s : m_recEngine.markets[0x1101]) s.m_lQuickPrice = 5;
  CDiagramView* view = OpenOn("FenShiChart", "600101");
  // Feeds one byte of a double-byte character, the way an ANSI window receives typed text: one
  // WM_CHAR for each byte. The view has to remember the lead byte between two calls.
  const auto type = [&](unsigned byte) {
    MSG msg{view->m_hWnd, WM_CHAR, byte, 0, 0, {}};
    view->PreTranslateMessage(&msg);
  };
  // 0xA1 0xA4 is the middle dot in the GBK code page. Only the pair together makes the purchase.
  type(0xA1);
  type(0xA4);
  EXPECT_EQ(TakeTrades(), std::vector<std::string>{"quick_trade buy=1 price=5 code=4353:600101"});
  // If this byte were kept, it would pair with the 0xA1 that follows and leave 0xA4 alone, and the
  // second purchase would be missed.
  type(0xB0);                                        // a stray lead byte...
  ::SendMessageA(view->m_hWnd, WM_KILLFOCUS, 0, 0);  // ...dropped with the focus
  type(0xA1);
  type(0xA4);
  EXPECT_EQ(TakeTrades().size(), 1u);
  m_mainViews.clear();

  CDiagramView* empty = OpenMain("QuoteReport");  // no security on display
  MSG a{empty->m_hWnd, WM_CHAR, 0xA1, 0, 0, {}};
  MSG b{empty->m_hWnd, WM_CHAR, 0xA4, 0, 0, {}};
  empty->PreTranslateMessage(&a);
  empty->PreTranslateMessage(&b);
  // The key for quick buy is tried as well, so both ways of buying are shown to do nothing without
  // a security.
  Key(empty, VK_OEM_3);
  EXPECT_TRUE(TakeTrades().empty());
}

TEST_F(MainView, ToggleOnDetailLayoutsFollowsTheChartwellValue) {
  struct Case {
    const char* start;
    const char* chartwell;
    UINT key;
    const char* layout;
    const char* message;  // 1005 sent, "" none
  };
  // F1 and F2 leave a detail layout for the chart that the value points to: 2 gives TechAnalysis,
  // 1 and 17 give FenShiChart, and 3 changes nothing. F5 keeps the layout and asks for the other
  // chart instead, so 2 sends tech_type 1 and 1 sends 2, while 0 sends an empty type. Enter does
  // not follow the value: with 2 it still goes to FenShiChart.
  const Case cases[] = {
      {"DealDetail", "2", VK_F1, "TechAnalysis", ""},
      {"DealDetail", "17", VK_F1, "FenShiChart", ""},
      {"DealDetail", "3", VK_F1, "DealDetail", ""},
      {"PriceBook", "1", VK_F2, "FenShiChart", ""},
      {"DealDetail", "2", VK_F5, "DealDetail", "DiagramMsg 1005 tech_type=1"},
      {"DealDetail", "1", VK_F5, "DealDetail", "DiagramMsg 1005 tech_type=2"},
      {"PriceBook", "0", VK_F5, "PriceBook", "DiagramMsg 1005 tech_type="},
      {"DealDetail", "2", VK_RETURN, "FenShiChart", ""},  // Enter: the chart kind
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.start, "600101");
    // The value belongs to the layer of the layout on display, so it can be set only once the view
    // has opened that layout.
    view->GetLayer()->SetValue("Chartwell", c.chartwell);
    ClearAll();
    Key(view, c.key);
    EXPECT_EQ(Layout(view), c.layout) << c.start << " " << c.chartwell << " key " << c.key;
    if (*c.message) {
      EXPECT_EQ(Count(c.message), 1) << c.start << " " << c.chartwell;
    }
    m_mainViews.clear();
  }
}

TEST_F(MainView, KeyboardModeNeedsTheFocus) {
  struct Case {
    const char* layout;
    BOOL answer;
    int mode, kind;
  };
  const Case cases[] = {{"QuoteReport", TRUE, 11, 0},
                        {"FenShiChart", TRUE, 15, 2},
                        {"TechAnalysis", TRUE, 15, 1},
                        {"F10Info", TRUE, 11, 3},
                        {"HKClickQuote", FALSE, 0, 3}};
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.layout, "600101");
    ::SetFocus(view->m_hWnd);
    KeyboardContext ctx;
    EXPECT_EQ(view->GetKeyboardMode(&ctx), c.answer) << c.layout;
    // Only the low byte of the mode is compared; the higher bits are left out of this test. The
    // refused row is checked too: its mode stays 0 in that byte and its kind is 3.
    EXPECT_EQ(ctx.mode & 0xFF, c.mode) << c.layout;
    EXPECT_EQ(static_cast<int>(ctx.kind), c.kind) << c.layout;
    ::SetFocus(m_owner.m_hWnd);
    // With the focus on the owner the answer is FALSE for every layout in the table, including
    // those accepted just before.
    EXPECT_FALSE(view->GetKeyboardMode(&ctx));
    m_mainViews.clear();
  }
}

TEST_F(MainView, OpeningASecurityFromTheHost) {
  struct Case {
    const char* start;
    WORD type;
    const char* code;
    const char* layout;
  };
  // The resulting layout depends on both the start and the type of the new security. Type 0x3201
  // leads to TechAnalysis from the list and from Other alike, while 0x1101 opened from the list
  // leads to FenShiChart.
  const Case cases[] = {
      {"AnalyseOption", 0x1101, "600102", "AnalyseOption"},  // stays on the option list
      {"QuoteReport", 0x1101, "600102", "FenShiChart"},      // a list: the chart kind
      {"QuoteReport", 0x3201, "IF2401", "TechAnalysis"},     // a K-line code type
      {"F10Info", 0x1201, "000001", "F10Info"},              // another type: the same layout again
      {"Other", 0x3201, "IF2401", "TechAnalysis"},
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.start, "600101");
    StockUserInfo rec = Stock(c.type, c.code, "x");
    EXPECT_TRUE(view->OpenCode(&rec));
    EXPECT_EQ(Layout(view), c.layout) << c.start << " " << c.code;
    EXPECT_EQ(Current(view), c.code) << c.start;
    m_mainViews.clear();
  }
  CDiagramView* view = OpenOn("Other", "600101");
  // A null record must be refused with FALSE, not dereferenced.
  EXPECT_FALSE(view->OpenCode(nullptr));
}

// The engine with a block: 600103, 000001 and 600101 listed with another
// kind nibble (0x1102).
class BlockEngine : public RecordingEngine {
 public:
  // Gives the same block whatever security is asked about. The order of the members matters, since
  // the test below steps through them, and the return value is the member count.
  int GetBlockMembers(const CodeInfo*, std::vector<CodeInfo>& out) override {
    out.clear();
    for (const char* code : {"600103", "000001", "600101"}) {
      CodeInfo info;
      const std::string text(code);
      TextToCodeInfo(text == "000001" ? 0x1201 : (text == "600101" ? 0x1102 : 0x1101), code, info);
      out.push_back(info);
    }
    return static_cast<int>(out.size());
  }
};

TEST_F(MainView, NextRelatedStockWrapsThroughTheBlock) {
  // The views hold a pointer to this local engine, so each must be destroyed before the test
  // returns. Clearing m_mainViews at the end of every pass sees to that.
  BlockEngine engine;
  engine.known = m_recEngine.known;
  engine.markets = m_recEngine.markets;
  // The block lists 600101 under 0x1102, a type the copied data is extended with here, so that the
  // engine knows this member too.
  engine.known.push_back(Stock(0x1102, "600101", "甲"));
  engine.markets[0x1102] = {engine.known.back()};
  struct Case {
    const char* layout;
    const char* start;
    const char* next;
  };
  // In block order 600101 is at index 2, so its successor is (2 + 1) modulo 3 = 0, which is
  // 600103. From 600103 at index 0 the next is 000001, a member of another type.
  const Case cases[] = {
      {"FenShiChart", "600101", "600103"},  // found as 0x1102 (nibble ignored); the last wraps to the first
      {"DealDetail", "600103", "000001"},
      {"QuoteReport", "600103", "600103"},  // not a chart layout: nothing
  };
  for (const Case& c : cases) {
    CDiagramView* view = OpenOn(c.layout, c.start);
    view->SetEngine(&engine);
    view->NextRelatedStock();
    EXPECT_EQ(Current(view), c.next) << c.layout << " " << c.start;
    m_mainViews.clear();
  }
}

// The pixels of a window's client area, row by row.
std::vector<COLORREF> WindowPixels(HWND hwnd, int width, int height) {
  std::vector<COLORREF> out;
  HDC dc = GetDC(hwnd);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(GetPixel(dc, x, y));
  ReleaseDC(hwnd, dc);
  return out;
}

// The main view paints straight onto its window and leaves the same pixels
// as the view base's paint through its back buffer: a whole paint, then a
// paint of a part whose edges cut through the tab bar's texts over a window
// that shows another colour, which must stay outside the part.
TEST_F(MainView, PaintsThePixelsOfTheBufferedViewBase) {
  CDiagramView* main = OpenMain("FenShiChart", "600101");
  ASSERT_EQ(Layout(main), "FenShiChart");
  TestView* buffered = OpenView("FenShiChart");
  ASSERT_NE(buffered->GetLayer(), nullptr);
  const HWND windows[] = {main->m_hWnd, buffered->m_hWnd};
  // The last part is a strip one pixel wide, covering x = 1 and y from 9 to 139, since the right
  // and bottom edges are exclusive.
  const RECT parts[] = {{0, 0, 200, 150}, {3, 2, 117, 31}, {1, 9, 2, 140}};
  for (const RECT& part : parts) {
    for (HWND hwnd : windows) {
      HDC dc = GetDC(hwnd);
      // The green serves as a marker for pixels the paint did not touch, so the drawing itself
      // must not use this exact colour inside a part.
      HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
      const RECT all{0, 0, 200, 150};
      FillRect(dc, &all, green);
      DeleteObject(green);
      ReleaseDC(hwnd, dc);
      // FALSE keeps the background from being erased, so the green survives outside the part.
      // UpdateWindow then sends WM_PAINT at once, before the pixels are read.
      InvalidateRect(hwnd, &part, FALSE);
      UpdateWindow(hwnd);
    }
    const std::vector<COLORREF> direct = WindowPixels(main->m_hWnd, 200, 150);
    EXPECT_EQ(direct, WindowPixels(buffered->m_hWnd, 200, 150))
        << "part " << part.left << " " << part.top << " " << part.right << " " << part.bottom;
    // Painted all over the part and nowhere else.
    int wrong = 0;
    for (int y = 0; y < 150; ++y) {
      for (int x = 0; x < 200; ++x) {
        const POINT at{x, y};
        // A pixel is wrong when it lies inside the part and is still green, or lies outside and is
        // no longer green. In both cases the two sides of the comparison are equal.
        if (PtInRect(&part, at) == (direct[y * 200 + x] == RGB(0, 200, 0))) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "part " << part.left << " " << part.top;
  }
  const std::vector<COLORREF> whole = WindowPixels(main->m_hWnd, 200, 150);
  // Read after the last part, when the window is green except for the strip. More than two colours
  // means the strip holds at least two besides green, so the comparison was not made on a flat
  // fill.
  EXPECT_GT(std::set<COLORREF>(whole.begin(), whole.end()).size(), 2u);
}

}  // namespace
}  // namespace qx::test
