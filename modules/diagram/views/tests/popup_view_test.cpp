// The pop-up and trade quote views in an owner dialog: what they open at
// creation, the linkages they follow or ignore, their registrations with
// the owner's hub, and keys handed to the layer.

#include <gtest/gtest.h>

#include "libs/platform/keys.h"
#include "libs/platform/window.h"
#include "modules/diagram/views/popup_view.h"
#include "modules/diagram/views/tests/small_views_fixture.h"

namespace qx::test {
namespace {

using PopView = Recorded<CDiagramPopView>;
using TradeView = Recorded<CDiagramTradeView>;

// Opens the two views inside an owner dialog, sends them linkages and keys, and compares what was
// recorded with the expected text. Each view records its own layout switches and requests, while
// layer events go to a log shared by the whole test and hub calls go to the fixture's hub.
// Creation itself leaves entries in these records, so a test clears them, or counts them in,
// before it judges the answer to a linkage. Most tests walk a table and open a view for each row,
// so that rows do not build on each other.
class PopupViewTest : public SmallViewFixture {};

TEST_F(PopupViewTest, CreationOpensOnlyTheFiveLayouts) {
  struct Case {
    const char* layout;
    const char* opened;  // the layer after creation
  } cases[] = {
      {"DiagramJiangeSquare", "DiagramJiangeSquare"},
      {"DiagramSort", "DiagramSort"},
      {"DiagramReactOfHistory", "DiagramReactOfHistory"},
      {"ShortWizard", "ShortWizard"},
      {"DepthAnalysis", "DepthAnalysis"},
      {"DiagramJiangeHexagon", "(none)"},
      {"TradeQuote", "(none)"},
      {"", "(none)"},
  };
  for (const Case& c : cases) {
    PopView* view = Open<CDiagramPopView>(c.layout, "600102");
    EXPECT_EQ(LayoutOf(view), c.opened) << c.layout;
    // The text is compared, not the pointer: two equal literals need not share an address.
    if (std::string(c.opened) == "(none)") {
      EXPECT_TRUE(view->switches.empty()) << c.layout;
      EXPECT_TRUE(view->requests.empty()) << c.layout;
    } else {
      // The security given is resolved for the switch; the request carries none.
      EXPECT_EQ(view->switches, (std::vector<std::string>{std::string(c.layout) + " 600102 0"}));
      // The last number sets this request apart from one caused by a linkage, which ends in 0, as
      // in "600103 1 0" further down.
      EXPECT_EQ(view->requests, (std::vector<std::string>{"(null) 1 1"}));
      EXPECT_TRUE(view->GetHistory().empty()) << c.layout;
    }
  }
}

// The same linkage has different effects depending on the layout: stock 600103 under id 10001
// becomes a layer event on the square, a request on the depth layout, and nothing on the sort
// layout.
TEST_F(PopupViewTest, LinkagesByLayoutIdAndSender) {
  struct Case {
    const char* label;
    const char* layout;  // created with
    int id;
    std::vector<LinkageEntry> entries;
    // The entries appear in key order with capitals first, so Time precedes diagram_layout_name
    // whatever order the row gives. The number after DiagramMsg is the linkage's id for 10001 and
    // 10006, the linkage's own diagram_msg_id for 10003, and 1015 for 1005.
    const char* event;  // diagram event expected once ("" none of any kind)
    // Only the square to hexagon row changes the layer. Rows opened on a name without a layer stay
    // at "(none)", since a linkage does not open one there.
    const char* layoutAfter;
    const char* request;  // "" none
  } cases[] = {
      {"stock to square",
       "DiagramJiangeSquare",
       10001,
       {{"view_from", "DiagramView"}, {"mark_type", "4353"}, {"stock_code", "600103"}},
       "Sq:LayoutDiag.ParamSq DiagramMsg 10001 diagram_msg_id=10001 mark_type=4353 stock_code=600103 "
       "view_from=DiagramView",
       "DiagramJiangeSquare",
       ""},
      {"stock from a docked view",
       "DiagramJiangeSquare",
       10001,
       {{"view_from", "DiagramDockView"}, {"mark_type", "4353"}, {"stock_code", "600103"}},
       "",
       "DiagramJiangeSquare",
       ""},
      {"stock to depth",
       "DepthAnalysis",
       10001,
       {{"mark_type", "4353"}, {"stock_code", "600103"}},
       "",
       "DepthAnalysis",
       "600103 1 0"},
      {"unknown stock to depth",
       "DepthAnalysis",
       10001,
       {{"mark_type", "4353"}, {"stock_code", "699999"}},
       "",
       "DepthAnalysis",
       ""},
      {"stock to replay",
       "DiagramReactOfHistory",
       10001,
       {{"mark_type", "4609"}, {"stock_code", "000001"}},
       "",
       "DiagramReactOfHistory",
       "000001 1 0"},
      {"stock to sort",
       "DiagramSort",
       10001,
       {{"mark_type", "4353"}, {"stock_code", "600103"}},
       "",
       "DiagramSort",
       ""},
      {"sort type to sort",
       "DiagramSort",
       10006,
       {{"sort_type", "3"}},
       "So:LayoutDiag.ParamSo DiagramMsg 10006 diagram_msg_id=10006 sort_type=3",
       "DiagramSort",
       ""},
      {"sort type elsewhere",
       "DiagramJiangeSquare",
       10006,
       {{"sort_type", "3"}},
       "",
       "DiagramJiangeSquare",
       ""},
      {"square to hexagon",
       "DiagramJiangeSquare",
       10003,
       {{"diagram_layout_name", "DiagramJiangeHexagon"}, {"diagram_msg_id", "1014"}},
       "Hx:LayoutDiag.ParamHx DiagramMsg 1014 diagram_layout_name=DiagramJiangeHexagon diagram_msg_id=1014",
       "DiagramJiangeHexagon",
       ""},
      {"hexagon on an empty view",
       "DiagramJiangeHexagon",
       10003,
       {{"diagram_layout_name", "DiagramJiangeHexagon"}, {"diagram_msg_id", "1014"}},
       "",
       "(none)",
       ""},
      {"gann on replay",
       "DiagramReactOfHistory",
       10003,
       {{"diagram_layout_name", "DiagramJiangeSquare"}, {"diagram_msg_id", "1014"}},
       "",
       "DiagramReactOfHistory",
       ""},
      {"replay moment",
       "DiagramReactOfHistory",
       10003,
       {{"diagram_layout_name", "DiagramReactOfHistory"}, {"diagram_msg_id", "1014"}, {"Time", "93005"}},
       "Re:LayoutDiag.ParamRe DiagramMsg 1014 Time=93005 diagram_layout_name=DiagramReactOfHistory "
       "diagram_msg_id=1014",
       "DiagramReactOfHistory",
       ""},
      {"replay moment elsewhere",
       "DiagramSort",
       10003,
       {{"diagram_layout_name", "DiagramReactOfHistory"}, {"diagram_msg_id", "1014"}},
       "",
       "DiagramSort",
       ""},
      {"other layout name",
       "DiagramJiangeSquare",
       10003,
       {{"diagram_layout_name", "DiagramSort"}, {"diagram_msg_id", "1014"}},
       "",
       "DiagramJiangeSquare",
       ""},
      {"chart kind",
       "ShortWizard",
       1005,
       {{"tech_type", "2"}},
       "SW:LayoutDiag.Fill3366CCParamSW DiagramMsg 1015 diagram_msg_id=1015 tech_type=2",
       "ShortWizard",
       ""},
      {"chart kind on an empty view", "TradeQuote", 1005, {{"tech_type", "2"}}, "", "(none)", ""},
      {"other id", "DiagramJiangeSquare", 10004, {{"mark_type", "4353"}}, "", "DiagramJiangeSquare", ""},
  };
  for (const Case& c : cases) {
    PopView* view = Open<CDiagramPopView>(c.layout);
    // Creation on a layout has already requested "(null) 1 1", which would otherwise be taken for
    // the answer to the linkage.
    view->requests.clear();
    ClearEvents();
    Send(view, c.id, c.entries);
    if (*c.event) {
      // An exact count also catches a linkage that is forwarded twice.
      EXPECT_EQ(static_cast<int>(Events(c.event).size()), 1) << c.label;
    } else {
      // Any DiagramMsg fails the row here, including one sent to a different layer than the row is
      // about.
      EXPECT_TRUE(Events("DiagramMsg").empty()) << c.label;
    }
    EXPECT_EQ(LayoutOf(view), c.layoutAfter) << c.label;
    // An empty request text stands for an empty list, not for a list holding one empty string.
    EXPECT_EQ(view->requests, *c.request ? std::vector<std::string>{c.request} : std::vector<std::string>{})
        << c.label;
    // Even the switch from square to hexagon leaves no history entry.
    EXPECT_TRUE(view->GetHistory().empty()) << c.label;
  }
}

// The first linkage makes 600101 current, so the identical second one has nothing to change. The
// third names a different code and must get through, which shows that the comparison is not made
// on the name.
TEST_F(PopupViewTest, AStockAlreadyShownIsNotRequestedAgain) {
  PopView* view = Open<CDiagramPopView>("DepthAnalysis");
  Send(view, 10001, {{"mark_type", "4353"}, {"stock_code", "600101"}});
  EXPECT_EQ(CurrentOf(view), "600101");
  EXPECT_EQ(view->GetStocks().size(), 4u);  // the market of the security was loaded
  view->requests.clear();
  Send(view, 10001, {{"mark_type", "4353"}, {"stock_code", "600101"}});
  EXPECT_TRUE(view->requests.empty());
  // Another security of the same name is another security: it is shown.
  Send(view, 10001, {{"mark_type", "4353"}, {"stock_code", "600104"}});
  EXPECT_EQ(view->requests, (std::vector<std::string>{"600104 1 0"}));
  EXPECT_EQ(CurrentOf(view), "600104");
}

TEST_F(PopupViewTest, ChartKindLeavesTheSendersLinkageAlone) {
  PopView* view = Open<CDiagramPopView>("DiagramSort");
  CLinkageParam param;
  FillLinkage(param, 1005, {{"tech_type", "1"}, {"diagram_msg_id", "77"}});
  // Called directly instead of through Send, because the test has to look at the parameter object
  // afterwards.
  view->OnLinkageMsg(&param);
  EXPECT_EQ(static_cast<int>(Events("So:LayoutDiag.ParamSo DiagramMsg 1015").size()), 1);
  // The layer gets the message as 1015 with a matching diagram_msg_id, yet the sender's object
  // must still read 77. Writing the new id into the object received would change it for its owner.
  EXPECT_EQ(param.GetString("diagram_msg_id"), "77");
}

TEST_F(PopupViewTest, OpenLayoutForwardsToTheLayer) {
  PopView* view = Open<CDiagramPopView>("ShortWizard");
  CLinkageParam param;
  FillLinkage(param, 1013, {{"diagram_msg_id", "1013"}, {"id", "7"}});
  // The message number comes from the parameter's diagram_msg_id, here 1013, and the other entries
  // travel along with it.
  view->OnOpenLayout(&param);
  EXPECT_EQ(
      Events("DiagramMsg"),
      (std::vector<std::string>{"SW:LayoutDiag.Fill3366CCParamSW DiagramMsg 1013 diagram_msg_id=1013 id=7"}));
  // Without a layer nothing happens.
  PopView* empty = Open<CDiagramPopView>("Unknown");
  // The first half left its own DiagramMsg in the shared log.
  ClearEvents();
  empty->OnOpenLayout(&param);
  EXPECT_TRUE(Events("DiagramMsg").empty());
}

TEST_F(PopupViewTest, KeysAndWheelGoToTheLayerOnly) {
  PopView* view = Open<CDiagramPopView>("DepthAnalysis", "600102");
  // Makes 600102 the current security, so that a view which stepped on Page Down or the wheel
  // would show up as a changed code or a new request.
  Send(view, 10001, {{"mark_type", "4353"}, {"stock_code", "600102"}});
  view->requests.clear();
  ClearEvents();
  ::SendMessageA(view->m_hWnd, WM_KEYDOWN, VK_NEXT, 1);
  ::SendMessageA(view->m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  EXPECT_EQ(Events("KeyDown"),
            (std::vector<std::string>{"DA:LayoutDiag.KeysParamDA KeyDown " + std::to_string(VK_NEXT)}));
  // The wheel message above turns by -120, one notch towards the user, and must reach the layer
  // once.
  EXPECT_EQ(Events("MouseWheel").size(), 1u);
  EXPECT_EQ(CurrentOf(view), "600102");  // no stepping through securities
  EXPECT_TRUE(view->requests.empty());
  // Without a layer keys do nothing.
  PopView* empty = Open<CDiagramPopView>("Unknown");
  ClearEvents();
  ::SendMessageA(empty->m_hWnd, WM_KEYDOWN, VK_NEXT, 1);
  // No filter is given, so an event of any kind would fail this.
  EXPECT_TRUE(Events().empty());
}

// Only a linkage whose view_from is DiagramTradeView gets through, and one without a sender is
// refused too. Unlike the pop-up view, an unknown code still causes a request, with "(null)" in
// place of the security.
TEST_F(PopupViewTest, TradeViewFollowsItsPagesTradeViewOnly) {
  struct Case {
    const char* label;
    int id;
    std::vector<LinkageEntry> entries;
    const char* request;  // "" none
  } cases[] = {
      {"chosen in the trade view",
       10001,
       {{"view_from", "DiagramTradeView"}, {"mark_type", "4353"}, {"stock_code", "600103"}},
       "600103 1 0"},
      {"unknown security",
       10001,
       {{"view_from", "DiagramTradeView"}, {"mark_type", "4353"}, {"stock_code", "699999"}},
       "(null) 1 0"},
      {"from the main view",
       10001,
       {{"view_from", "DiagramView"}, {"mark_type", "4353"}, {"stock_code", "600103"}},
       ""},
      {"no sender", 10001, {{"mark_type", "4353"}, {"stock_code", "600103"}}, ""},
      {"another id", 10003, {{"view_from", "DiagramTradeView"}, {"diagram_layout_name", "TradeQuote"}}, ""},
  };
  for (const Case& c : cases) {
    TradeView* view = Open<CDiagramTradeView>("TradeQuote", "600101");
    // Created on its layout for the security given, with no request.
    EXPECT_EQ(view->switches, (std::vector<std::string>{"TradeQuote 600101 1"}));
    EXPECT_TRUE(view->requests.empty());
    Send(view, c.id, c.entries);
    EXPECT_EQ(view->requests, *c.request ? std::vector<std::string>{c.request} : std::vector<std::string>{})
        << c.label;
    // The one switch is the creation's: a linkage changes the security, not the layout.
    EXPECT_EQ(view->switches.size(), 1u) << c.label;
    // The pop-up view loads the market of a security it shows; this view leaves its list empty.
    EXPECT_TRUE(view->GetStocks().empty()) << c.label;
  }
}

TEST_F(PopupViewTest, LinkageIdsRegisteredOnceAndUnregisteredAtTheEnd) {
  Open<CDiagramPopView>("DiagramSort");
  Open<CDiagramTradeView>("TradeQuote");
  using Reg = std::pair<int, IBizWindow*>;
  IBizWindow* owner = &m_owner;
  // The first four pairs come from the pop-up view and the last from the trade view. Both register
  // the owner, not themselves, so 10001 appears twice with the same window and has to be released
  // twice.
  const std::vector<Reg> expected{
      {10001, owner}, {10003, owner}, {10006, owner}, {1005, owner}, {10001, owner}};
  EXPECT_EQ(m_hub.registered, expected);
  EXPECT_TRUE(m_hub.unregistered.empty());
  CloseAll();
  // The vectors are compared in order, so the release has to run in the order of registration.
  EXPECT_EQ(m_hub.unregistered, expected);
}

TEST_F(PopupViewTest, NoRegistrationWithoutAHub) {
  // Has to come before Open, since the views register while they are being created.
  m_owner.Initialize(nullptr, nullptr, nullptr);
  Open<CDiagramPopView>("DiagramSort");
  CloseAll();
  // The fixture's hub still records, so an empty list shows that neither view creation nor closing
  // reached it.
  EXPECT_TRUE(m_hub.registered.empty());
  EXPECT_TRUE(m_hub.unregistered.empty());
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The square, asked whether it may be left for the hexagon, answers with a
// box whose loop closes the page: the view goes inside the switch and the
// linkage is not forwarded to it.
TEST_F(PopupViewTest, APageClosedDuringTheGannSwitchIsLeftAlone) {
  PopView* view = Open<CDiagramPopView>("DiagramJiangeSquare");
  // Taken while the view exists. The shared flag outlives the view and can be read when the view
  // pointer no longer may be.
  const std::shared_ptr<const bool> alive = view->AliveToken();
  ClearEvents();
  g_layoutEventHook = [&](const std::string& event) {
    // Closes everything from inside the layer's event, while the view's own switch is still on the
    // call stack.
    if (event.find("DiagramMsg 1007") != std::string::npos) CloseAll();
  };
  Send(view, 10003, {{"diagram_layout_name", "DiagramJiangeHexagon"}, {"diagram_msg_id", "1014"}});
  // The hook is global and its lambda refers to this test object, so it must not outlast the test.
  g_layoutEventHook = nullptr;
  EXPECT_FALSE(*alive);
  EXPECT_EQ(Events("DiagramMsg 1007").size(), 1u);
  // In the ordinary switch the hexagon receives 1014 next. Here the view is gone by then, so the
  // message must not be sent.
  EXPECT_TRUE(Events("DiagramMsg 1014").empty());
}

}  // namespace
}  // namespace qx::test
