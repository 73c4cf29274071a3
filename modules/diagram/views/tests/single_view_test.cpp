// The single-diagram view and the K-line view of the oMQ page: the shared
// single-diagram table across views opened and closed in any order, the
// one-diagram layout built for a name, opening securities, keys passed to
// the holder, and the linkages each view takes.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "libs/platform/keys.h"
#include "libs/platform/window.h"
#include "modules/diagram/views/single_view.h"
#include "modules/diagram/views/tests/small_views_fixture.h"

namespace qx::test {

// An owner dialog that also records the key messages its views pass up.
class KeyOwner : public RecordingOwner {
 public:
  std::vector<std::string> keys;  // "<message> <wParam> <lParam hex>"

 protected:
  // Messages are kept as text so a whole sequence can be compared with one vector. The lParam is
  // cut to 32 bits and padded to eight hex digits, so repeat count 3 with high word 0x0148 reads
  // 01480003 on 32-bit and 64-bit builds alike.
  LRESULT OnKey(UINT message, WPARAM wParam, LPARAM lParam) {
    char text[64];
    std::snprintf(text, sizeof text, "%u %u %08lx", message, static_cast<unsigned>(wParam),
                  static_cast<unsigned long>(lParam & 0xFFFFFFFF));
    keys.push_back(text);
    return 0;
  }
  // The mapped handlers receive only wParam and lParam, so each one supplies its own message
  // number to OnKey. Without that the two kinds of key could not be told apart in the record.
  LRESULT OnViewKey(WPARAM wParam, LPARAM lParam) { return OnKey(WM_VIEW_KEY, wParam, lParam); }
  LRESULT OnViewSysKey(WPARAM wParam, LPARAM lParam) { return OnKey(WM_VIEW_SYSKEY, wParam, lParam); }
  QX_DECLARE_MESSAGE_MAP()
};

QX_BEGIN_MESSAGE_MAP(KeyOwner, RecordingOwner)
QX_ON_MESSAGE(WM_VIEW_KEY, &KeyOwner::OnViewKey)
QX_ON_MESSAGE(WM_VIEW_SYSKEY, &KeyOwner::OnViewSysKey)
QX_END_MESSAGE_MAP()

namespace {

using SingleView = Recorded<CDiagramSingleView>;
using KLineView = Recorded<CDiagramoMQKLineView>;

class SingleViewTest : public SmallViewFixture {
 protected:
  // The base set-up runs first because it builds the factory, requests and engine that the views
  // need. The key owner shares m_hub with m_owner, so a registration made through either dialog
  // lands in the same record.
  void SetUp() override {
    SmallViewFixture::SetUp();
    ASSERT_TRUE(m_keyOwner.Open());
    m_keyOwner.Initialize(nullptr, &m_hub, nullptr);
  }
  // Views go before the dialog that is their parent window. The base TearDown clears the same list
  // again, which does nothing once it is empty. The handle is tested because SetUp may have
  // stopped when Open failed.
  void TearDown() override {
    CloseAll();
    if (m_keyOwner.m_hWnd) m_keyOwner.DestroyWindow();
    SmallViewFixture::TearDown();
  }
  // The view is created under m_keyOwner instead of the default m_owner, so keys it hands up are
  // recorded. The returned pointer is borrowed: m_smallViews owns the view, and CloseAt or
  // CloseAll makes the pointer dangle.
  SingleView* OpenSingle(const std::string& name, const char* code = nullptr) {
    return Open<CDiagramSingleView>(name, code, 0x1101, &m_keyOwner);
  }
  // Closes the view opened `index`-th among those still open.
  void CloseAt(size_t index) { m_smallViews.erase(m_smallViews.begin() + static_cast<long>(index)); }

  KeyOwner m_keyOwner;
};

// The count and the table are static, so the first two checks also require that earlier tests in
// the process closed all their single views.
TEST_F(SingleViewTest, TableLivesWhileAnySingleViewLives) {
  ASSERT_EQ(CDiagramSingleView::LiveCount(), 0);
  EXPECT_EQ(CDiagramSingleView::TableSize(), 0u);
  // The same diagram opened twice and closed in reverse order, then in
  // the order opened; each view keeps a layer of its own.
  for (bool reverse : {true, false}) {
    SingleView* first = OpenSingle("DiagramFenshi");
    SingleView* second = OpenSingle("DiagramFenshi");
    EXPECT_EQ(CDiagramSingleView::LiveCount(), 2);
    // Two views still give 53 entries, not 106: the second one shares the table that the first one
    // filled.
    EXPECT_EQ(CDiagramSingleView::TableSize(), 53u);
    ASSERT_NE(first->GetLayer(), nullptr);
    EXPECT_NE(first->GetLayer(), second->GetLayer());
    // Index 1 closes the second view and index 0 the first. After erasing, the survivor is the
    // sole element either way, so back() and index 0 both name it below.
    CloseAt(reverse ? 1 : 0);
    EXPECT_EQ(CDiagramSingleView::LiveCount(), 1);
    EXPECT_EQ(CDiagramSingleView::TableSize(), 53u) << reverse;
    // The one left still works on its own layer.
    SingleView* left = static_cast<SingleView*>(m_smallViews.back().get());
    StockUserInfo rec = Stock(0x1101, "600102", "Power");
    EXPECT_TRUE(left->OpenCode(&rec));
    CloseAt(0);
    EXPECT_EQ(CDiagramSingleView::LiveCount(), 0);
    EXPECT_EQ(CDiagramSingleView::TableSize(), 0u);
    // The same name has a module while a view lives; with the table emptied the lookup answers an
    // empty string.
    EXPECT_EQ(CDiagramSingleView::ModuleOf("DiagramFenshi"), "");
  }
  // A view constructed afterwards fills the table again.
  OpenSingle("DiagramInfo");
  EXPECT_EQ(CDiagramSingleView::TableSize(), 53u);
  // These lookups need the view opened just above to stay alive. Names match by exact case, so
  // diagraminfo finds nothing, and SingleOwn, which has a layout in the documents, has no entry in
  // the table.
  struct Case {
    const char* name;
    const char* module;
  } cases[] = {{"Chartwell", "Chartwell"},
               {"DiagramFenshi", "Chartwell"},
               {"DiagramStockOptionsMgr", "Chartwell"},
               {"DiagramInfo", "Tablion"},
               {"DrawRTickHistory", "Tablion"},
               {"DiagramFutureReport", "Tablion"},
               {"diagraminfo", ""},
               {"SingleOwn", ""}};
  for (const Case& c : cases) EXPECT_EQ(CDiagramSingleView::ModuleOf(c.name), c.module) << c.name;
}

TEST_F(SingleViewTest, OneDiagramDocument) {
  struct Case {
    const char* name;
    const char* module;
    const char* location;
  } cases[] = {{"Chartwell", "Chartwell", "Chartwell.Chartwell"},
               {"DiagramFenshi", "Chartwell", "Chartwell.DiagramFenshi"},
               {"DiagramInfo", "Tablion", "Tablion.DiagramInfo"}};
  for (const Case& c : cases) {
    // The location is the module, a dot and the name, so Chartwell in module Chartwell gives
    // Chartwell.Chartwell. The call is static and is made here with no view open.
    const std::string text = CDiagramSingleView::BuildDocument(c.name, c.module);
    pugi::xml_document doc;
    // pugixml's default flags drop the XML declaration. Without parse_declaration the first child
    // would be the root element and the version and encoding could not be checked.
    ASSERT_TRUE(doc.load_string(text.c_str(), pugi::parse_default | pugi::parse_declaration)) << text;
    pugi::xml_node declaration = doc.first_child();
    EXPECT_EQ(declaration.type(), pugi::node_declaration);
    EXPECT_STREQ(declaration.attribute("version").value(), "1.0");
    EXPECT_STREQ(declaration.attribute("encoding").value(), "GB2312");
    pugi::xml_node diagram = doc.child("root").child("DiagramLayout").child("Node").child("Diagram");
    ASSERT_TRUE(diagram) << text;
    EXPECT_STREQ(diagram.attribute("caption").value(), c.name);
    EXPECT_STREQ(diagram.attribute("location").value(), c.location);
    EXPECT_FALSE(diagram.first_child());
    EXPECT_FALSE(diagram.next_sibling());
  }
}

TEST_F(SingleViewTest, LayerByNameAndFirstSecurityOnlyWithOpenCode) {
  // The created text tells where the layout came from. DiagramFenshi gets a built layout captioned
  // with its own name, while SingleOwn uses the one in the documents, with caption SO and class
  // LayoutDiag.ParamSO.
  struct Case {
    const char* name;
    const char* layer;    // "(none)": no layer
    const char* created;  // the diagram made ("" none)
  } cases[] = {
      {"DiagramFenshi", "DiagramFenshi", "DiagramFenshi:Chartwell.DiagramFenshi Create"},
      {"DiagramInfo", "DiagramInfo", "DiagramInfo:Tablion.DiagramInfo Create"},
      {"SingleOwn", "SingleOwn", "SO:LayoutDiag.ParamSO Create"},
      {"NoSuchDiagram", "(none)", ""},
      {"diagramfenshi", "(none)", ""},
  };
  for (const Case& c : cases) {
    ClearEvents();
    SingleView* view = OpenSingle(c.name, "600101");
    EXPECT_EQ(LayoutOf(view), c.layer) << c.name;
    if (*c.created) {
      EXPECT_EQ(Events(c.created).size(), 1u) << c.name;
    }
    // Nothing asked for the code given at creation.
    EXPECT_TRUE(view->requests.empty()) << c.name;
    EXPECT_TRUE(view->switches.empty()) << c.name;
    EXPECT_TRUE(Events("SetStock").empty()) << c.name;
    EXPECT_EQ(view->GetCurrentIndex(), -1) << c.name;
    // This code differs from the 600101 given at creation, so the one request recorded below can
    // only stem from OpenCode.
    StockUserInfo rec = Stock(0x1101, "600102", "Power");
    const bool hasLayer = std::string(c.layer) != "(none)";
    EXPECT_EQ(view->OpenCode(&rec), hasLayer ? TRUE : FALSE) << c.name;
    // A null security is refused with or without a layer, and it adds no request: the exact list
    // below would show a second entry.
    EXPECT_FALSE(view->OpenCode(nullptr));
    if (hasLayer) {
      EXPECT_EQ(view->requests, (std::vector<std::string>{"600102 1 1"})) << c.name;
      EXPECT_EQ(CurrentOf(view), "600102") << c.name;
      // Opening 600102 loads its whole market: the fixture lists four securities under 0x1101, and
      // 000001 belongs to 0x1201.
      EXPECT_EQ(view->GetStocks().size(), 4u) << c.name;
    } else {
      EXPECT_TRUE(view->requests.empty()) << c.name;
    }
  }
}

TEST_F(SingleViewTest, UnusedKeysGoToTheHolderPacked) {
  struct Case {
    const char* name;
    UINT message;
    UINT key;
    LPARAM lParam;
    const char* passed;  // "" when the diagram used the key
  } cases[] = {
      {"DiagramFenshi", WM_KEYDOWN, VK_F5, MAKELONG(3, 0x0148), "2085 116 01480003"},
      {"DiagramFenshi", WM_SYSKEYDOWN, VK_F10, MAKELONG(1, 0x2044), "2086 121 20440001"},
      {"NoSuchDiagram", WM_KEYDOWN, VK_RETURN, MAKELONG(2, 0x001C), "2085 13 001c0002"},
      {"SingleKeys", WM_KEYDOWN, VK_F5, MAKELONG(1, 0), ""},
      {"SingleKeys", WM_SYSKEYDOWN, VK_F10, MAKELONG(1, 0x2000), ""},
  };
  for (const Case& c : cases) {
    SingleView* view = OpenSingle(c.name);
    // Views of earlier rows stay open and share this owner, so its record is emptied before each
    // key.
    m_keyOwner.keys.clear();
    ClearEvents();
    ::SendMessageA(view->m_hWnd, c.message, c.key, c.lParam);
    EXPECT_EQ(m_keyOwner.keys, *c.passed ? std::vector<std::string>{c.passed} : std::vector<std::string>{})
        << c.name << " " << c.key;
    // A diagram sees the key once whether or not it uses it. A view without a layer has nobody to
    // ask and still passes the key up.
    EXPECT_EQ(Events("KeyDown").size(), view->GetLayer() != nullptr ? 1u : 0u) << c.name;
  }
}

TEST_F(SingleViewTest, KeyboardModeForTheHostsKeyboard) {
  SingleView* view = OpenSingle("NoSuchDiagram");
  KeyboardContext ctx;
  // Both fields start with values of their own to show what is kept: the mode's high byte 07
  // survives and its low byte becomes 0B, while kind 9 is replaced by 3.
  ctx.mode = 0x0700;
  ctx.kind = 9;
  EXPECT_TRUE(view->GetKeyboardMode(&ctx));
  EXPECT_EQ(ctx.mode, 0x070B);
  EXPECT_EQ(ctx.kind, 3u);
  EXPECT_FALSE(view->GetKeyboardMode(nullptr));
  KLineView* kline = Open<CDiagramoMQKLineView>("OMQLayout");
  EXPECT_TRUE(kline->requests.empty());  // opened without a security: no request
  KeyboardContext other;
  EXPECT_FALSE(kline->GetKeyboardMode(&other));
}

TEST_F(SingleViewTest, SingleViewLinkages) {
  // Two ids are translated and gain a diagram_msg_id entry: 1005 becomes 1015 and 10011 becomes
  // 1023.
  struct Case {
    const char* name;
    int id;
    std::vector<LinkageEntry> entries;
    const char* event;  // "" no diagram message
  } cases[] = {
      {"SingleOwn",
       1005,
       {{"tech_type", "2"}, {"view_from", "DiagramView"}},
       "SO:LayoutDiag.ParamSO DiagramMsg 1015 diagram_msg_id=1015 tech_type=2 view_from=DiagramView"},
      {"SingleOwn",
       10011,
       {{"period", "5"}},
       "SO:LayoutDiag.ParamSO DiagramMsg 1023 diagram_msg_id=1023 period=5"},
      // Any other linkage goes on under its own id, entries as they came.
      {"SingleOwn", 10004, {{"a", "1"}, {"b", "x y"}}, "SO:LayoutDiag.ParamSO DiagramMsg 10004 a=1 b=x y"},
      {"SingleOwn", 1013, {}, "SO:LayoutDiag.ParamSO DiagramMsg 1013"},
      {"NoSuchDiagram", 1005, {{"tech_type", "2"}}, ""},
      {"NoSuchDiagram", 10004, {{"a", "1"}}, ""},
  };
  for (const Case& c : cases) {
    CloseAll();  // 1015 and 1023 reach every diagram of the process
    SingleView* view = OpenSingle(c.name);
    ClearEvents();
    CLinkageParam param;
    FillLinkage(param, c.id, c.entries);
    view->OnLinkageMsg(&param);
    if (*c.event) {
      EXPECT_EQ(Events("DiagramMsg"), (std::vector<std::string>{c.event})) << c.id;
    } else {
      EXPECT_TRUE(Events("DiagramMsg").empty()) << c.id;
    }
    // The added diagram_msg_id must not show up in the caller's object, which still belongs to the
    // sender.
    EXPECT_EQ(param.GetString("diagram_msg_id"), "") << c.id;  // the sender's linkage unchanged
  }
  EXPECT_TRUE(m_hub.registered.empty());  // a single view registers nothing itself
}

TEST_F(SingleViewTest, KLineViewCreationLinkageAndKeys) {
  KLineView* view = Open<CDiagramoMQKLineView>("OMQLayout", "600101");
  EXPECT_EQ(view->switches, (std::vector<std::string>{"OMQLayout 600101 1"}));
  // Opened on a security: its data is asked for at once; without one, not.
  EXPECT_EQ(view->requests, (std::vector<std::string>{"600101 1 1"}));
  // Creation requests data for the security but selects none, so the index stays at -1.
  EXPECT_EQ(view->GetCurrentIndex(), -1);
  // The hub stores IBizWindow pointers, so the dialog is converted once to that type for the
  // comparisons. The registered window is the owner dialog, not the view.
  IBizWindow* owner = &m_owner;
  EXPECT_EQ(m_hub.registered, (std::vector<std::pair<int, IBizWindow*>>{{10003, owner}}));

  // Id, view_from and layout name must all match. Each refused row changes just one of them from
  // the accepted first row.
  struct Case {
    int id;
    const char* from;
    const char* layout;
    bool taken;
  } cases[] = {{10003, "DiagramoMQView", "DiagramoMQTechKLine", true},
               {10003, "DiagramView", "DiagramoMQTechKLine", false},
               {10003, "DiagramoMQView", "DiagramFenshi", false},
               {10003, "", "DiagramoMQTechKLine", false},
               {10001, "DiagramoMQView", "DiagramoMQTechKLine", false}};
  for (const Case& c : cases) {
    ClearEvents();
    Send(view, c.id, {{"view_from", c.from}, {"diagram_layout_name", c.layout}, {"diagram_msg_id", "1014"}});
    EXPECT_EQ(Events("DiagramMsg 1014").size(), c.taken ? 1u : 0u)
        << c.from << " " << c.layout << " " << c.id;
  }

  ClearEvents();
  ::SendMessageA(view->m_hWnd, WM_KEYDOWN, VK_F5, 1);
  ::SendMessageA(view->m_hWnd, WM_SYSKEYDOWN, VK_F10, MAKELONG(1, 0x2000));
  EXPECT_EQ(Events("KeyDown").size(), 2u);
  EXPECT_TRUE(m_owner.viewMessages.empty());
  // Unregistration comes with the closing of the view, so the view has to go before the hub's
  // record is read.
  CloseAll();
  EXPECT_EQ(m_hub.unregistered, (std::vector<std::pair<int, IBizWindow*>>{{10003, owner}}));
}

// Creation succeeds even when the layout cannot be found. The view then has no layer, and neither
// a key nor a linkage with the accepted id, source and layout name produces a diagram event.
TEST_F(SingleViewTest, KLineViewWithoutItsLayout) {
  KLineView* view = Open<CDiagramoMQKLineView>("NoSuchLayout", "600101");
  EXPECT_EQ(LayoutOf(view), "(none)");
  ClearEvents();
  ::SendMessageA(view->m_hWnd, WM_KEYDOWN, VK_F5, 1);
  Send(view, 10003, {{"view_from", "DiagramoMQView"}, {"diagram_layout_name", "DiagramoMQTechKLine"}});
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace qx::test
