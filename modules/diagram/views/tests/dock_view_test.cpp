// The docked quote view: its tool bar and group selectors on the
// platform's tool bar and combo boxes, the groups chosen by keys in those
// combo boxes and stored with the host, docked views of one group following
// one another through their linkages, and the wheel stepping through the
// list.

#include <gtest/gtest.h>

#include "libs/platform/input.h"

#include <map>

#include "libs/interfaces/quote_config.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/controls/combo_box.h"
#include "libs/platform/controls/toolbar.h"
#include "libs/platform/keys.h"
#include "libs/platform/window.h"
#include "modules/diagram/views/dock_view.h"
#include "modules/diagram/views/tests/small_views_fixture.h"

namespace qx::test {
namespace {

using DockView = Recorded<CDiagramDockView>;

class LinkGroups : public ILinkGroupConfig {
 public:
  std::map<int, int> groups;
  std::vector<std::string> calls;
  int GetGroup(int* ownerId, const std::string& extra) override {
    calls.push_back("Get " + std::to_string(*ownerId) + " '" + extra + "'");
    auto it = groups.find(*ownerId);
    return it != groups.end() ? it->second : 0;
  }
  void SetGroup(int* ownerId, int* group, const std::string& extra) override {
    calls.push_back("Set " + std::to_string(*ownerId) + " " + std::to_string(*group) + " '" + extra + "'");
    groups[*ownerId] = *group;
  }
};

class GroupQuoteConfig : public FakeQuoteConfig {
 public:
  ILinkGroupConfig* GetLinkGroupConfig() override { return groups; }
  ILinkGroupConfig* groups = nullptr;
};

class DockViewTest : public SmallViewFixture {
 protected:
  void SetUp() override {
    SmallViewFixture::SetUp();
    m_groups.groups[7] = 2;
    CDiagramDockView::SetLinkGroupConfig(&m_groups, TRUE);
  }
  void TearDown() override {
    CloseAll();
    CDiagramDockView::SetLinkGroupConfig(nullptr, FALSE);
    SmallViewFixture::TearDown();
  }
  DockView* OpenDock(const std::string& layout, const char* code = "600101", WORD type = 0x1101) {
    DockView* view = Open<CDiagramDockView>(layout, code, type);
    m_docks.push_back(view);
    return view;
  }
  // The user picks the entry `steps` below the current one by keys.
  static void PickDown(HWND combo, int steps) {
    for (int i = 0; i < steps; ++i) ::SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 1);
  }
  // Delivers what `from` posted to the other docked views, stamped as its
  // holder dialog stamps it.
  void Deliver(CDiagramDockView* from) {
    std::vector<OwnerLinkage> posted;
    posted.swap(m_owner.linkages);
    for (const OwnerLinkage& linkage : posted) {
      CLinkageParam param;
      param.SetMsgId(linkage.msgId);
      for (const auto& [key, value] : linkage.values) param.SetValue(key, value);
      param.SetValue("view_from", "DiagramDockView");
      param.SetValue("view_group", std::to_string(from->GetGroup()));
      for (CDiagramDockView* view : m_docks) {
        if (view != from) view->OnLinkageMsg(&param);
      }
    }
  }
  void ClearRecords() {
    for (DockView* view : m_docks) {
      view->requests.clear();
      view->switches.clear();
    }
    m_owner.linkages.clear();
  }
  static void Wheel(CDiagramDockView* view, short delta) {
    ::SendMessageA(view->m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
  }
  std::vector<std::string> Posted() const {
    std::vector<std::string> out;
    for (const OwnerLinkage& l : m_owner.linkages) {
      out.push_back(std::to_string(l.msgId) + " " + l.values.at("mark_type") + " " +
                    l.values.at("stock_code"));
    }
    return out;
  }

  LinkGroups m_groups;
  std::vector<DockView*> m_docks;
};

TEST_F(DockViewTest, CreationToolBarAndSelectors) {
  DockView* view = OpenDock("DockChart", "600102");
  EXPECT_EQ(view->switches, (std::vector<std::string>{"DockChart 600102 0"}));
  EXPECT_EQ(view->requests, (std::vector<std::string>{"600102 1 1"}));
  EXPECT_EQ(view->GetStocks().size(), 4u);
  EXPECT_EQ(CurrentOf(view), "600102");
  EXPECT_EQ(Posted(), (std::vector<std::string>{"10001 4353 600102"}));
  IBizWindow* owner = &m_owner;
  EXPECT_EQ(m_hub.registered, (std::vector<std::pair<int, IBizWindow*>>{{10001, owner}}));
  EXPECT_EQ(view->GetOwnerId(), 7);
  EXPECT_EQ(view->GetGroup(), -1);  // whatever the box shows

  CQuoteWorkspaceToolBar& bar = view->GetToolBar();
  ASSERT_NE(bar.m_hWnd, nullptr);
  EXPECT_EQ(::GetParent(bar.m_hWnd), view->m_hWnd);
  EXPECT_EQ(::GetDlgCtrlID(bar.m_hWnd), 1000);
  const DWORD pane = bar.GetPaneStyle();
  EXPECT_EQ(pane & (CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_ALIGN_TOP | CBRS_HIDE_INPLACE),
            CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_ALIGN_TOP | CBRS_HIDE_INPLACE);
  EXPECT_EQ(pane & (CBRS_GRIPPER | CBRS_BORDER_ANY | CBRS_SIZE_DYNAMIC), 0u);
  EXPECT_EQ(bar.GetOwner(), view);

  // The button on the bar and the box on the view, the same four entries.
  HWND button = view->GetGroupButton().GetComboHwnd();
  HWND box = view->GetGroupBox();
  ASSERT_NE(button, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(::GetParent(button), bar.m_hWnd);
  EXPECT_EQ(::GetDlgCtrlID(button), 1000);
  EXPECT_EQ(::GetParent(box), view->m_hWnd);
  EXPECT_EQ(::GetDlgCtrlID(box), 100);
  for (HWND combo : {button, box}) {
    ASSERT_EQ(::SendMessageA(combo, CB_GETCOUNT, 0, 0), 4);
    for (int i = 0; i < 4; ++i) {
      char text[32] = {};
      ::SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      EXPECT_STREQ(text, CDiagramDockView::kGroupNames[i]);
    }
  }
  EXPECT_STREQ(CDiagramDockView::kGroupNames[0], "未激活");
  EXPECT_STREQ(CDiagramDockView::kGroupNames[3], "激活组3");
  EXPECT_EQ(::SendMessageA(button, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(::SendMessageA(box, CB_GETCURSEL, 0, 0), 2);  // the stored group
  EXPECT_EQ(m_groups.calls, (std::vector<std::string>{"Get 7 ''"}));
  // The box stands on the tool bar's row, after the group button.
  RECT place{};
  RECT onBar{};
  ::GetWindowRect(box, &place);
  ::GetWindowRect(button, &onBar);
  EXPECT_GE(place.left, onBar.right);
  EXPECT_EQ(place.right - place.left, 100);

  CloseAll();
  EXPECT_EQ(m_hub.unregistered, (std::vector<std::pair<int, IBizWindow*>>{{10001, owner}}));
}

TEST_F(DockViewTest, ToolBarOnTopLayerBelow) {
  DockView* view = OpenDock("DockChart");
  for (SIZE size : {SIZE{200, 150}, SIZE{320, 90}}) {
    view->MoveWindow(0, 0, size.cx, size.cy);
    RECT bar{};
    ::GetWindowRect(view->GetToolBar().m_hWnd, &bar);
    ::ScreenToClient(view->m_hWnd, reinterpret_cast<POINT*>(&bar.left));
    ::ScreenToClient(view->m_hWnd, reinterpret_cast<POINT*>(&bar.right));
    const int t = bar.bottom - bar.top;
    EXPECT_GT(t, 10);
    RECT combo{};
    ::GetWindowRect(view->GetGroupButton().GetComboHwnd(), &combo);
    EXPECT_GE(t, 20);  // the combo box field fits
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.top, 0);
    EXPECT_EQ(bar.right, size.cx);
    const RECT layer = view->GetLayer()->GetLayerRect();
    EXPECT_EQ(layer.left, 0);
    EXPECT_EQ(layer.top, t);
    EXPECT_EQ(layer.right, size.cx);
    EXPECT_EQ(layer.bottom, size.cy);
    // Neither selector covers the layout.
    for (HWND selector : {view->GetGroupButton().GetComboHwnd(), view->GetGroupBox()}) {
      RECT field{};
      ::GetWindowRect(selector, &field);
      ::ScreenToClient(view->m_hWnd, reinterpret_cast<POINT*>(&field.left));
      ::ScreenToClient(view->m_hWnd, reinterpret_cast<POINT*>(&field.right));
      RECT overlap{};
      EXPECT_FALSE(IntersectRect(&overlap, &field, &layer))
          << field.left << "," << field.top << " " << field.right << "," << field.bottom;
      EXPECT_GE(field.top, 0);
    }
    // The box is seen: it is not under the bar that spans its row.
    RECT box{};
    ::GetWindowRect(view->GetGroupBox(), &box);
    EXPECT_EQ(::WindowFromPoint(POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}),
              view->GetGroupBox());
  }
}

TEST_F(DockViewTest, GroupsChosenByKeysInEitherSelector) {
  DockView* view = OpenDock("DockChart");
  // The button starts on "未激活": two entries down is group 2.
  PickDown(view->GetGroupButton().GetComboHwnd(), 2);
  EXPECT_EQ(view->GetGroup(), 2);
  // The box starts on the stored group 2: one down is group 3.
  PickDown(view->GetGroupBox(), 1);
  EXPECT_EQ(view->GetGroup(), 3);
  EXPECT_EQ(m_groups.calls, (std::vector<std::string>{"Get 7 ''", "Set 7 1 ''", "Set 7 2 ''", "Set 7 3 ''"}));
  EXPECT_EQ(m_groups.groups[7], 3);
  // The two selectors are not kept in step.
  EXPECT_EQ(view->GetGroupButton().GetCurSel(), 2);
  // Choosing "未激活" is group 0.
  ::SendMessageA(view->GetGroupBox(), WM_KEYDOWN, VK_HOME, 1);
  EXPECT_EQ(view->GetGroup(), 0);
  // The tool bar's own commands carry the view's id, 1000 here: they choose nothing.
  ::SendMessageA(view->m_hWnd, WM_COMMAND, MAKEWPARAM(1000, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(view->GetToolBar().m_hWnd));
  ::SendMessageA(view->m_hWnd, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED),
                 reinterpret_cast<LPARAM>(view->GetGroupButton().GetComboHwnd()));
  EXPECT_EQ(view->GetGroup(), 0);
}

TEST_F(DockViewTest, StoredGroupOutsideTheEntriesSelectsNothing) {
  for (int stored : {4, -3, 1000}) {
    m_groups.groups[7] = stored;
    DockView* view = OpenDock("DockChart");
    EXPECT_EQ(::SendMessageA(view->GetGroupBox(), CB_GETCURSEL, 0, 0), CB_ERR) << stored;
    EXPECT_EQ(view->GetGroup(), -1);
    // The first key picks the first entry.
    PickDown(view->GetGroupBox(), 1);
    EXPECT_EQ(view->GetGroup(), 0) << stored;
  }
}

TEST_F(DockViewTest, WithoutLinkGroupConfigTheGroupIsNotStored) {
  CDiagramDockView::SetLinkGroupConfig(nullptr, TRUE);
  DockView* view = OpenDock("DockChart");
  EXPECT_EQ(::SendMessageA(view->GetGroupBox(), CB_GETCURSEL, 0, 0), 0);
  PickDown(view->GetGroupBox(), 1);
  EXPECT_EQ(view->GetGroup(), 1);
  EXPECT_TRUE(m_groups.calls.empty());
}

TEST_F(DockViewTest, LinkGroupConfigLookedUpOnceFromTheQuoteConfig) {
  GroupQuoteConfig config;
  config.groups = &m_groups;
  Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&config));
  CDiagramDockView::SetLinkGroupConfig(nullptr, FALSE);
  DockView* view = OpenDock("DockChart");
  // Kept even when the host's configuration goes away.
  Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
  DockView* second = OpenDock("DockChart");
  EXPECT_EQ(::SendMessageA(view->GetGroupBox(), CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(::SendMessageA(second->GetGroupBox(), CB_GETCURSEL, 0, 0), 2);
}

TEST_F(DockViewTest, FollowingRule) {
  struct Case {
    const char* label;
    int group;  // the receiver's; -1 none chosen
    int id;
    const char* from;
    const char* viewGroup;
    const char* layout;
    bool follows;
  } cases[] = {
      {"same group", 2, 10001, "DiagramDockView", "2", "DockChart", true},
      {"group 0 is a group", 0, 10001, "DiagramDockView", "0", "DockChart", true},
      {"no group chosen", -1, 10001, "DiagramDockView", "-1", "DockChart", false},
      {"other group", 2, 10001, "DiagramDockView", "3", "DockChart", false},
      {"a group that does not exist", 2, 10001, "DiagramDockView", "7", "DockChart", false},
      {"no group stamped", 2, 10001, "DiagramDockView", "", "DockChart", false},
      {"from the main view", 2, 10001, "DiagramView", "2", "DockChart", false},
      {"other id", 2, 10003, "DiagramDockView", "2", "DockChart", false},
      {"report does not follow", 2, 10001, "DiagramDockView", "2", "DockDiagramReport", false},
  };
  for (const Case& c : cases) {
    DockView* view = OpenDock(c.layout, "600101");
    if (c.group == 0) ::SendMessageA(view->GetGroupBox(), WM_KEYDOWN, VK_HOME, 1);  // the box shows 2
    if (c.group > 0) PickDown(view->GetGroupButton().GetComboHwnd(), c.group);
    ASSERT_EQ(view->GetGroup(), c.group) << c.label;
    ClearRecords();
    Send(view, c.id,
         {{"view_from", c.from},
          {"view_group", c.viewGroup},
          {"mark_type", "4353"},
          {"stock_code", "600103"}});
    EXPECT_EQ(CurrentOf(view), c.follows ? "600103" : "600101") << c.label;
    EXPECT_EQ(view->requests, c.follows ? std::vector<std::string>{"600103 1 0"} : std::vector<std::string>{})
        << c.label;
    EXPECT_TRUE(m_owner.linkages.empty()) << c.label;  // following is not broadcast
  }
}

TEST_F(DockViewTest, ReceivedCodesCurrentUnknownOrFromAnotherMarket) {
  DockView* view = OpenDock("DockChart", "600101");
  PickDown(view->GetGroupButton().GetComboHwnd(), 1);
  struct Case {
    const char* type;
    const char* code;
    const char* current;
    const char* request;  // "" none
    size_t listSize;
  } cases[] = {
      {"4353", "600101", "600101", "", 4},            // already current
      {"4353", "699999", "600101", "", 4},            // unknown to the engine
      {"4353", "600104", "600104", "600104 1 0", 4},  // in the list
      {"4609", "000001", "000001", "000001 1 0", 1},  // another market: its list is loaded
      {"4353", "600102", "600102", "600102 1 0", 4},
  };
  for (const Case& c : cases) {
    ClearRecords();
    Send(view, 10001,
         {{"view_from", "DiagramDockView"},
          {"view_group", "1"},
          {"mark_type", c.type},
          {"stock_code", c.code}});
    EXPECT_EQ(CurrentOf(view), c.current) << c.code;
    EXPECT_EQ(view->requests, *c.request ? std::vector<std::string>{c.request} : std::vector<std::string>{})
        << c.code;
    EXPECT_EQ(view->GetStocks().size(), c.listSize) << c.code;
    EXPECT_TRUE(view->switches.empty()) << c.code;
  }
}

TEST_F(DockViewTest, GroupFollowsTheWheel) {
  DockView* a = OpenDock("DockChart", "600101");
  DockView* b = OpenDock("DockChart", "600101");
  DockView* c = OpenDock("DockChart", "600101");
  DockView* report = OpenDock("DockDiagramReport", "600101");
  PickDown(a->GetGroupButton().GetComboHwnd(), 2);
  PickDown(b->GetGroupButton().GetComboHwnd(), 2);
  PickDown(c->GetGroupButton().GetComboHwnd(), 3);
  PickDown(report->GetGroupButton().GetComboHwnd(), 2);
  ClearRecords();

  Wheel(a, -120);  // towards the user: the next security
  EXPECT_EQ(CurrentOf(a), "600102");
  EXPECT_EQ(a->requests, (std::vector<std::string>{"600102 1 0"}));
  EXPECT_EQ(Posted(), (std::vector<std::string>{"10001 4353 600102"}));
  Deliver(a);
  EXPECT_EQ(CurrentOf(b), "600102");
  EXPECT_EQ(b->requests, (std::vector<std::string>{"600102 1 0"}));
  EXPECT_EQ(CurrentOf(c), "600101");
  EXPECT_TRUE(c->requests.empty());
  EXPECT_EQ(CurrentOf(report), "600101");
  EXPECT_TRUE(m_owner.linkages.empty());  // followers do not broadcast again

  // The report view broadcasts its own moves; the others follow.
  ClearRecords();
  Wheel(report, -240);
  EXPECT_EQ(CurrentOf(report), "600103");
  Deliver(report);
  EXPECT_EQ(CurrentOf(a), "600103");
  EXPECT_EQ(CurrentOf(b), "600103");
  EXPECT_EQ(CurrentOf(c), "600101");
}

TEST_F(DockViewTest, WheelStepsWithoutWrapping) {
  struct Case {
    const char* start;
    short delta;
    const char* after;
    bool moved;
  } cases[] = {
      {"600101", 120, "600101", false},                                     // at the first, towards the front
      {"600104", -120, "600104", false},                                    // at the last, towards the back
      {"600102", 120, "600101", true},   {"600101", -1, "600102", true},    // a part of a notch is a step
      {"600101", -240, "600103", true},  {"600102", -600, "600104", true},  // stops at the last
      {"600103", 600, "600101", true},                                      // stops at the first
  };
  for (const Case& c : cases) {
    DockView* view = OpenDock("DockChart", c.start);
    ClearRecords();
    Wheel(view, c.delta);
    EXPECT_EQ(CurrentOf(view), c.after) << c.start << " " << c.delta;
    EXPECT_EQ(view->requests.size(), c.moved ? 1u : 0u) << c.start << " " << c.delta;
    EXPECT_EQ(m_owner.linkages.size(), c.moved ? 1u : 0u) << c.start << " " << c.delta;
  }
}

TEST_F(DockViewTest, SteppingToAnotherKindOfSecurityResolvesTheLayoutAgain) {
  m_kinds.flags["600103"] = 4;
  m_kinds.kinds["600104"] = 2;
  DockView* view = OpenDock("DockChart", "600101");
  view->SetStockList(
      {m_kinds.known[0], m_kinds.known[1], m_kinds.known[2], m_kinds.known[4], m_kinds.known[3]});
  struct Case {
    const char* to;
    const char* switched;  // "" none
  } cases[] = {{"600102", ""},
               {"600103", "DockChart 600103 1"},
               {"600104", "DockChart 600104 1"},
               {"000001", "DockChart 000001 1"}};
  for (const Case& c : cases) {
    ClearRecords();
    Wheel(view, -120);
    EXPECT_EQ(CurrentOf(view), c.to);
    EXPECT_EQ(view->switches, *c.switched ? std::vector<std::string>{c.switched} : std::vector<std::string>{})
        << c.to;
    EXPECT_EQ(view->requests, (std::vector<std::string>{std::string(c.to) + " 1 0"}));
  }
  // The Shenzhen security has a chart of its own.
  EXPECT_EQ(Events("DZ:LayoutDiag.ParamDZ Create").size(), 1u);
}

// The Shanghai chart, asked whether it may be left for the Shenzhen one,
// answers with a box whose loop closes the page: the view goes inside the
// step and asks for no data afterwards.
TEST_F(DockViewTest, APageClosedWhileSteppingToAnotherKindIsLeftAlone) {
  DockView* view = OpenDock("DockChart", "600101");
  view->SetStockList({m_kinds.known[0], m_kinds.known[3]});
  const std::shared_ptr<const bool> alive = view->AliveToken();
  ClearRecords();
  ClearEvents();
  g_layoutEventHook = [&](const std::string& event) {
    if (event.find("DiagramMsg 1007") != std::string::npos) CloseAll();
  };
  view->StepForward(1);
  g_layoutEventHook = nullptr;
  EXPECT_FALSE(*alive);
  EXPECT_EQ(Events("DiagramMsg 1007").size(), 1u);
  EXPECT_TRUE(Events("CollectRequests").empty());
}

TEST_F(DockViewTest, ConnectedWithoutWindow) {
  auto view = std::make_unique<CDiagramDockView>(m_factory.get(), m_requests.get());
  view->ConnectEngine();  // no window: no tool bar, no selectors
  EXPECT_EQ(view->GetToolBar().m_hWnd, nullptr);
  EXPECT_EQ(view->GetGroupBox(), nullptr);
  EXPECT_EQ(view->GetGroup(), -1);
  view->Layout();
  Send(view.get(), 10001,
       {{"view_from", "DiagramDockView"},
        {"view_group", "-1"},
        {"mark_type", "4353"},
        {"stock_code", "600103"}});
  EXPECT_EQ(view->GetCurrentIndex(), -1);
}

}  // namespace
}  // namespace qx::test
