// Layers and their region trees with real diagrams from LayoutDiag.dll:
// loading, layout, drawing order, request gathering, input routing,
// diagram messages, tab switches, restoring tabs and re-attaching.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "libs/common/file_utils.h"
#include "libs/platform/gdi/gdi_classes.h"
#include "libs/platform/gdi/recorder.h"
#include "libs/platform/wnd.h"

#include "libs/test_support/build_paths.h"
#include "libs/test_support/fifo_feeder.h"
#include "libs/test_support/temp_folder.h"
#include "modules/diagram/layout/layout_resolver.h"
#include "modules/diagram/layout/separator_images.h"
#include "modules/diagram/layout/tests/layout_fixture.h"

namespace qx::test {
namespace {

// Three regions below a top tab bar: A on the left half, B (100 pixels) over
// C on the right, with 4-pixel separators.
const char kThree[] =
    "<Tab tab_bar_pos=\"T\" active_index=\"0\"><Node caption=\"Mine\" layout=\"Main\"/>"
    "<Node caption=\"Other\" layout=\"Other\"/></Tab>"
    "<DiagramLayout>"
    "<Node location=\"L\" size=\"0.5\"><Diagram caption=\"A\" location=\"LayoutDiag.FillC00000\"/></Node>"
    "<Node location=\"R\">"
    "<Node location=\"T\" size=\"100\"><Diagram caption=\"B\" location=\"LayoutDiag.Fill00C000\"/></Node>"
    "<Node location=\"B\"><Diagram caption=\"C\" location=\"LayoutDiag.Fill0000C0Keys\"/></Node>"
    "</Node></DiagramLayout>";

// Runs layers with the separator pictures of the source tree, so that the bar thickness in the
// expected rectangles does not depend on an installed skin.
class DiagramLayerTest : public LayoutFixture {
 protected:
  void SetUp() override {
    // The folder is read only when the first hold loads the pictures, so it has to be named before
    // any region is made.
    SetSeparatorImageFolder(std::string(QX_SOURCE_DIR) + "/modules/diagram/layout/res/Separator/");
    LayoutFixture::SetUp();
  }
  void TearDown() override {
    LayoutFixture::TearDown();
    SetSeparatorImageFolder("");
  }
  // Builds one Diagram element. The caption and class come back in the event texts as
  // "caption:LayoutDiag.class", which is what the tests compare; `extra` is pasted in as it stands
  // and must be complete attributes.
  static std::string Diag(const char* caption, const char* cls, const char* extra = "") {
    return std::string("<Diagram caption=\"") + caption + "\" location=\"LayoutDiag." + cls + "\" " + extra +
           "/>";
  }
};

// Follows the numbers from the tab bar down to the innermost split. The bar takes 22 pixels and
// one more stays free, so the regions start at 23. Half of 800 puts the side bar at 400 to 404,
// and B's 100 pixels put the stacked bar at 23 + 100 = 123 to 127, with C below it.
TEST_F(DiagramLayerTest, RegionsAndTabBarTakeTheirComputedRectangles) {
  CDiagramLayer* layer = Layer("Main", kThree);
  ASSERT_NE(layer, nullptr);
  ClearEvents();
  layer->Layout(0, 0, 800, 600);
  const RECT tab = layer->GetLayoutTab()->m_rect;
  EXPECT_EQ(tab.bottom, CDiagramTab::kBarSize);
  EXPECT_EQ(tab.right, 800);
  // The regions start one pixel below the tab bar.
  EXPECT_EQ(Events("MoveTo"),
            (std::vector<std::string>{"A:LayoutDiag.FillC00000 MoveTo 0,23,400,600",
                                      "B:LayoutDiag.Fill00C000 MoveTo 404,23,800,123",
                                      "C:LayoutDiag.Fill0000C0Keys MoveTo 404,127,800,600"}));
  CRegionNode* root = layer->GetRoot();
  EXPECT_EQ(root->m_rcBar.left, 400);
  EXPECT_EQ(root->m_rcBar.right, 404);
  EXPECT_EQ(root->GetSecond()->m_rcBar.top, 123);
  EXPECT_EQ(root->GetSecond()->m_rcBar.bottom, 127);
  // One point for each kind of answer: inside the 4-pixel side bar, inside the stacked bar of the
  // right half, and inside a leaf. Each node is asked about its own split.
  EXPECT_EQ(root->HitTest({401, 300}), REGION_HIT_SIDE_BAR);
  EXPECT_EQ(root->GetSecond()->HitTest({500, 124}), REGION_HIT_STACKED_BAR);
  EXPECT_EQ(root->GetFirst()->HitTest({10, 300}), REGION_HIT_AREA);
}

// Laid out for a printer of 300 dots an inch, the tab bars and their tabs
// keep their size on paper (22 screen pixels: 69 dots) and print their
// captions in a font of that size; back at scale 1 the screen's sizes return.
TEST_F(DiagramLayerTest, TabBarsScaleForThePrinter) {
  const std::string content = std::string(kThree).replace(std::string(kThree).find("<Node location=\"B\">"),
                                                          20, "<Node location=\"B\" tab_bar_pos=\"T\">");
  CDiagramLayer* layer = Layer("Main", content);
  ASSERT_NE(layer, nullptr);
  // The factor is 3.125, so 22 pixels make 68.75, rounded to 69, a tab of 72 makes 225, and a font
  // of 12 makes 37.5, rounded to 38.
  layer->SetDrawScale(300 / 96.0);
  layer->Layout(0, 0, 2480, 1800);
  // The same tab objects are looked at again after the return to scale 1, so these pointers must
  // stay valid over a new layout.
  const CDiagramTab* top = layer->GetLayoutTab();
  EXPECT_EQ(top->m_rect.bottom - top->m_rect.top, 69);
  EXPECT_EQ(top->GetItemRect(0).right - top->GetItemRect(0).left, 225);  // 72 screen pixels
  const CRegionNode* leafC = layer->GetRoot()->GetSecond()->GetSecond();
  EXPECT_EQ(leafC->m_tab.m_rect.bottom - leafC->m_tab.m_rect.top, 69);
  DisplayList drawn;
  CMemoryDC dc;
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 2480, 1800);
  dc.SelectBitmap(bitmap);
  StartRecording(dc, &drawn);
  layer->DrawPrint(dc);
  StopRecording(dc);
  const DrawItem* caption = drawn.FindText("Mine");
  ASSERT_NE(caption, nullptr);
  // GDI gives a font's character height as a negative number, so only its size is compared.
  EXPECT_EQ(std::abs(caption->fontHeight), 38);  // 12 screen pixels
  // Both the scale and the layout have to be set again: the rectangles checked below come from the
  // Layout call that follows the new scale.
  layer->SetDrawScale(1.0);
  layer->Layout(0, 0, 800, 600);
  EXPECT_EQ(top->m_rect.bottom - top->m_rect.top, CDiagramTab::kBarSize);
  EXPECT_EQ(leafC->m_tab.m_rect.bottom - leafC->m_tab.m_rect.top, CDiagramTab::kBarSize);
  DeleteObject(bitmap);
}

// Each row is a whole layout text with what should come of it. A layout may load with no diagram
// at all, while a split with only one side, or a node holding both diagrams and regions, fails as
// a whole and gives no layer.
TEST_F(DiagramLayerTest, LayoutsLoadOrFailByTheirShape) {
  struct Case {
    const char* what;
    std::string content;
    bool loads;
    int leaves;  // leaves with a diagram
    int infos;   // diagram entries in the whole tree
  };
  const Case cases[] = {
      {"one leaf", "<DiagramLayout><Node>" + Diag("A", "X") + Diag("B", "Y") + "</Node></DiagramLayout>",
       true, 1, 2},
      {"no DiagramLayout", "<Tab/>", true, 0, 0},
      {"no Node", "<DiagramLayout><rootNode fix=\"1\"/></DiagramLayout>", true, 0, 0},
      {"lower-case letters",
       "<DiagramLayout><Node location=\"t\">" + Diag("A", "X") + "</Node><Node location=\"b\">" +
           Diag("B", "Y") + "</Node></DiagramLayout>",
       true, 2, 2},
      {"a third region is left out",
       "<DiagramLayout><Node location=\"L\">" + Diag("A", "X") + "</Node><Node location=\"R\">" +
           Diag("B", "Y") + "</Node><Node location=\"R\">" + Diag("C", "Z") + "</Node></DiagramLayout>",
       true, 2, 2},
      {"only one side", "<DiagramLayout><Node location=\"L\">" + Diag("A", "X") + "</Node></DiagramLayout>",
       false, 0, 0},
      {"diagrams and regions",
       "<DiagramLayout><Node location=\"L\">" + Diag("A", "X") +
           "<Node location=\"T\"/><Node location=\"B\"/></Node><Node location=\"R\"/>"
           "</DiagramLayout>",
       false, 0, 0},
      {"a module that is not there",
       "<DiagramLayout><Node>" + Diag("A", "X") +
           "<Diagram caption=\"N\" location=\"Nowhere.Thing\"/>"
           "<Diagram caption=\"F\" location=\"LayoutDiag.FailMe\"/>"
           "</Node></DiagramLayout>",
       true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearEvents();
    CDiagramLayer* layer = Layer("L", c.content);
    EXPECT_EQ(layer != nullptr, c.loads);
    if (layer != nullptr) {
      int leaves = 0;
      int infos = 0;
      // Returning false lets the walk go on to the next region, so the counts cover the whole
      // tree. `leaves` counts nodes with an active diagram and `infos` every entry they hold, so
      // two tabs in one leaf count as 1 and 2.
      layer->WalkRegions([&](CRegionNode* node) {
        leaves += node->GetActiveDiagram() != nullptr;
        infos += static_cast<int>(node->m_diagrams.size());
        return false;
      });
      EXPECT_EQ(leaves, c.leaves);
      EXPECT_EQ(infos, c.infos);
      // The layer has to go before the events are compared, or its diagrams would still lack their
      // Destroy. `layer` must not be used after this.
      m_layers.clear();
    }
    // Every diagram made is destroyed with its layer (or with a failed load).
    EXPECT_EQ(Events(" Create").size(), Events(" Destroy").size());
  }
  // The log is not cleared between the rows, so these messages may come from any of them; the
  // third-region and one-side rows are the ones that provoke them.
  EXPECT_GE(m_logger.Count(LOG_LEVEL_ERROR, "a second region at side 'R' is ignored"), 1);
  EXPECT_GE(m_logger.Count(LOG_LEVEL_ERROR, "a split region needs a first and a second region"), 1);
}

// Checks that drawing and request gathering both visit A, then B, then C: the first child before
// the second, and the split on the right entered at its place in the order.
TEST_F(DiagramLayerTest, DrawingAndRequestsWalkTheRegionsInPreOrder) {
  CDiagramLayer* layer = Layer("Main", kThree);
  ASSERT_NE(layer, nullptr);
  layer->Layout(0, 0, 800, 600);
  ClearEvents();
  HDC dc = CreateCompatibleDC(nullptr);
  layer->Draw(dc);
  layer->DrawAfter(dc);
  DeleteDC(dc);
  // The filter "Draw" also picks up the DrawAfter events. All three Draw events come before the
  // first DrawAfter, because they are two separate walks over the tree.
  EXPECT_EQ(Events("Draw"),
            (std::vector<std::string>{"A:LayoutDiag.FillC00000 Draw", "B:LayoutDiag.Fill00C000 Draw",
                                      "C:LayoutDiag.Fill0000C0Keys Draw", "A:LayoutDiag.FillC00000 DrawAfter",
                                      "B:LayoutDiag.Fill00C000 DrawAfter",
                                      "C:LayoutDiag.Fill0000C0Keys DrawAfter"}));

  ClearEvents();
  m_engine->ClearRequests();
  // Cleared so that the two lines expected below are the only ones in the log, which also proves
  // that the walk itself writes nothing.
  m_logger.Clear();
  layer->GetRequestData(nullptr, TRUE, FALSE);
  EXPECT_EQ(Events("SetStock"), (std::vector<std::string>{"A:LayoutDiag.FillC00000 SetStock NULL",
                                                          "B:LayoutDiag.Fill00C000 SetStock NULL",
                                                          "C:LayoutDiag.Fill0000C0Keys SetStock NULL"}));
  EXPECT_EQ(Events("CollectRequests").size(), 3u);
  // One packet per leaf on the leaf's own subscription, in walk order.
  ASSERT_EQ(m_engine->Requests().size(), 3u);
  // Maps each request's handle to the diagram it was made for, so the loop checks both that the
  // requests are in order and that no leaf borrows another's subscription.
  const auto subscriptions = m_engine->Subscriptions();
  const char* names[] = {"A:LayoutDiag.FillC00000", "B:LayoutDiag.Fill00C000", "C:LayoutDiag.Fill0000C0Keys"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(subscriptions.at(m_engine->Requests()[i].handle), names[i]);
    EXPECT_EQ(m_engine->Requests()[i].flags, 0x1000);
  }
  const auto lines = m_logger.Texts("");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("CDiagramLayer::GetRequestData request data for <Main> begin."), std::string::npos);
  EXPECT_NE(lines[1].find("CDiagramLayer::GetRequestData request data for <Main> end."), std::string::npos);

  // A layer without diagrams writes its two lines and asks for nothing.
  CDiagramLayer* empty = Layer("Empty",
                               "<DiagramLayout><Node><Diagram caption=\"N\" location=\"No.Thing\"/>"
                               "</Node></DiagramLayout>");
  ASSERT_NE(empty, nullptr);
  m_engine->ClearRequests();
  m_logger.Clear();
  empty->GetRequestData(nullptr, TRUE, FALSE);
  EXPECT_TRUE(m_engine->Requests().empty());
  EXPECT_EQ(m_logger.Count(LOG_LEVEL_DEBUG, "request data for <Empty>"), 2);
}

// A paint of part of the view asks only the regions it meets; the bars
// between them are not regions of their own.
TEST_F(DiagramLayerTest, DrawingAnAreaAsksOnlyTheRegionsItMeets) {
  CDiagramLayer* layer = Layer("Main", kThree);
  ASSERT_NE(layer, nullptr);
  layer->Layout(0, 0, 800, 600);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 800, 600);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Edges that only touch do not count as meeting: the area from 123 to 127 borders B above and C
  // below, yet draws neither. The area from 399 to 405 covers A's last column, the whole side bar
  // and C's first column, so it draws both.
  const struct {
    RECT area;
    std::vector<std::string> drawn;
  } cases[] = {
      {{10, 200, 20, 210}, {"A"}},         {{500, 50, 510, 60}, {"B"}},
      {{500, 123, 600, 127}, {}},  // the bar between B and C
      {{500, 100, 600, 200}, {"B", "C"}},  {{399, 300, 405, 310}, {"A", "C"}},
      {{0, 0, 800, 600}, {"A", "B", "C"}}, {{0, 0, 800, 10}, {}},  // the layer's tab bar
  };
  for (const auto& c : cases) {
    ClearEvents();
    layer->Draw(dc, c.area);
    layer->DrawAfter(dc, c.area);
    // Built in two loops because Draw has finished with all regions before DrawAfter starts on the
    // first.
    std::vector<std::string> expected;
    for (const auto& name : c.drawn) {
      const std::string cls = name == "A" ? "FillC00000" : name == "B" ? "Fill00C000" : "Fill0000C0Keys";
      expected.push_back(name + ":LayoutDiag." + cls + " Draw");
    }
    for (const auto& name : c.drawn) {
      const std::string cls = name == "A" ? "FillC00000" : name == "B" ? "Fill00C000" : "Fill0000C0Keys";
      expected.push_back(name + ":LayoutDiag." + cls + " DrawAfter");
    }
    EXPECT_EQ(Events("Draw"), expected)
        << c.area.left << "," << c.area.top << " " << c.area.right << "," << c.area.bottom;
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// In print the separators are filled rectangles, so the recorded fills show where the bars went.
// The three diagrams are asked through DrawPrint.
TEST_F(DiagramLayerTest, PrintDrawingFillsBarsAndAsksTheDiagrams) {
  CDiagramLayer* layer = Layer("Main", kThree);
  ASSERT_NE(layer, nullptr);
  layer->Layout(0, 0, 800, 600);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 800, 600);
  HGDIOBJ old = SelectObject(dc, bitmap);
  DisplayList list;
  StartRecording(dc, &list);
  ClearEvents();
  layer->DrawPrint(dc);
  StopRecording(dc);
  EXPECT_EQ(Events("DrawPrint").size(), 3u);
  std::vector<RECT> bars;
  for (const DrawItem* fill : list.OfKind(DrawKind::Fill)) {
    // Picks the bars out by their colour, since the list holds every fill that was recorded while
    // printing.
    if (fill->fill == 0x505050) bars.push_back(fill->rect);
  }
  ASSERT_EQ(bars.size(), 2u);
  // The root's bar comes first and the bar of its second child after it, so the order of the fills
  // follows the tree from the top.
  EXPECT_EQ(bars[0].left, 400);
  EXPECT_EQ(bars[0].right, 404);
  EXPECT_EQ(bars[1].top, 123);
  EXPECT_EQ(bars[1].bottom, 127);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// Goes through what IsShown depends on: the layer's own flag while there is no holder window, then
// the visibility of the holder. Invalidate needs the shown state and the view's window as well.
TEST_F(DiagramLayerTest, ShownFollowsTheHolderWindowWhenThereIsOne) {
  CDiagramLayer* layer = Layer("Main", kThree);
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->IsShown());  // no holder window: the flag
  layer->Activate(FALSE);
  EXPECT_FALSE(layer->IsShown());
  layer->Activate(TRUE);
  CWnd holder;
  // Created without WS_VISIBLE, so the holder exists but is hidden until ShowWindow below.
  ASSERT_TRUE(holder.CreateEx(0, nullptr, "holder", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  m_view.m_holderHwnd = holder.m_hWnd;
  EXPECT_FALSE(layer->IsShown());  // hidden
  holder.ShowWindow(SW_SHOW);
  EXPECT_TRUE(layer->IsShown());
  // Regions repaint only a shown layer whose view and holder windows are there.
  EXPECT_FALSE(layer->GetRoot()->Invalidate(nullptr, TRUE));  // no view window
  // One window plays both the holder and the view; the test only needs both handles to be real.
  m_view.m_hwnd = holder.m_hWnd;
  EXPECT_TRUE(layer->GetRoot()->Invalidate(nullptr, TRUE));
  layer->Activate(FALSE);
  EXPECT_FALSE(layer->GetRoot()->Invalidate(nullptr, TRUE));
  // The window goes with `holder` at the end of this test, so the view must not keep its handle.
  m_view.m_hwnd = nullptr;
  m_view.m_holderHwnd = nullptr;
}

// Three leaves with different claims on the keys: A is plain, B's diagram handles keys, and C is
// marked on_key. At 800 by 600, A ends at 400, and B lies over C on the right with their bar at
// 300, so (100, 100) is in A, (600, 100) in B and (600, 500) in C.
TEST_F(DiagramLayerTest, KeysWheelAndCommandsFollowTheFocusLeaf) {
  const std::string content =
      std::string("<DiagramLayout>") + "<Node location=\"L\" size=\"0.5\">" + Diag("A", "Plain") + "</Node>" +
      "<Node location=\"R\"><Node location=\"T\" size=\"0.5\">" + Diag("B", "Keys") + "</Node>" +
      "<Node location=\"B\" on_key=\"1\">" + Diag("C", "Plain") + "</Node></Node></DiagramLayout>";
  CDiagramLayer* layer = Layer("K", content);
  ASSERT_NE(layer, nullptr);
  layer->Layout(0, 0, 800, 600);

  // No focus leaf: every leaf in turn until one handles it.
  ClearEvents();
  // A declines the key and B handles it, which ends the walk before C is asked.
  EXPECT_EQ(layer->OnKeyDown(38, 1, 0), TRUE);
  EXPECT_EQ(Events("KeyDown"),
            (std::vector<std::string>{"A:LayoutDiag.Plain KeyDown 38", "B:LayoutDiag.Keys KeyDown 38"}));

  // The mouse gives A the focus; A had keys already: no repaint.
  m_view.m_repaints = 0;
  layer->OnMouseEvent(LAYER_MOUSE_MOVE, 0, 100, 100);
  EXPECT_EQ(layer->GetFocusLeaf(), layer->GetRoot()->GetFirst());
  EXPECT_EQ(m_view.m_repaints, 0);
  EXPECT_EQ(Events("MouseMove"), (std::vector<std::string>{"A:LayoutDiag.Plain MouseMove 100,100"}));
  ClearEvents();
  EXPECT_EQ(layer->OnKeyDown(40, 1, 0), 0);  // A declines; B is not focused; C takes keys always
  EXPECT_EQ(Events("KeyDown"),
            (std::vector<std::string>{"A:LayoutDiag.Plain KeyDown 40", "C:LayoutDiag.Plain KeyDown 40"}));
  ClearEvents();
  // The wheel takes the same path as the keys: with the focus on A it reaches A and C, which makes
  // two events.
  EXPECT_EQ(layer->OnMouseWheel(0, -120, 5, 5), 0);
  EXPECT_EQ(Events("MouseWheel").size(), 2u);
  // Commands do not follow the focus.
  ClearEvents();
  // The result is the handling diagram's own answer, 7 from B, and C is no longer asked. A has the
  // focus at this point, yet B is still reached.
  EXPECT_EQ(layer->OnBizCommand(4096, 0), 7);
  EXPECT_EQ(Events("BizCommand"), (std::vector<std::string>{"A:LayoutDiag.Plain BizCommand 4096",
                                                            "B:LayoutDiag.Keys BizCommand 4096"}));

  // B had no keys while A had the focus: moving there repaints.
  layer->OnMouseEvent(LAYER_MOUSE_MOVE, 0, 600, 100);
  EXPECT_EQ(m_view.m_repaints, 1);
  ClearEvents();
  // B handles the key itself, so C does not hear it even though it takes keys at all times.
  EXPECT_EQ(layer->OnKeyDown(13, 1, 0), TRUE);
  EXPECT_EQ(Events("KeyDown"), (std::vector<std::string>{"B:LayoutDiag.Keys KeyDown 13"}));
  // C takes keys whatever has the focus: no repaint.
  layer->OnMouseEvent(LAYER_MOUSE_MOVE, 0, 600, 500);
  EXPECT_EQ(m_view.m_repaints, 1);

  // The other mouse kinds reach the leaf under the point; a press reaches
  // every leaf's diagram.
  ClearEvents();
  layer->OnMouseEvent(LAYER_MOUSE_LUP, 0, 600, 500);
  layer->OnMouseEvent(LAYER_MOUSE_LDBLCLK, 0, 600, 500);
  layer->OnMouseEvent(LAYER_MOUSE_RDOWN, 0, 600, 500);
  layer->OnMouseEvent(LAYER_MOUSE_LDOWN, 0, 600, 500);
  // The point lies in C, so the first three events are C's alone. The press is told to A, B and C
  // in walk order, each with the same point.
  EXPECT_EQ(Events(),
            (std::vector<std::string>{
                "C:LayoutDiag.Plain LButtonUp 600,500", "C:LayoutDiag.Plain LButtonDblClk 600,500",
                "C:LayoutDiag.Plain RButtonDown 600,500 noview", "A:LayoutDiag.Plain LButtonDown 600,500",
                "B:LayoutDiag.Keys LButtonDown 600,500", "C:LayoutDiag.Plain LButtonDown 600,500"}));
}

// A diagram's answer to input may run a menu or a box whose loop closes the
// page: the layer and its regions go inside the call. The walk then stops
// without touching them again (the second leaf hears nothing), and key,
// wheel and command calls answer "handled", so that the view does no more.
TEST_F(DiagramLayerTest, InputThatDestroysTheLayerEndsTheWalk) {
  const std::string content = std::string("<DiagramLayout>") + "<Node location=\"L\" size=\"0.5\">" +
                              Diag("A", "Plain") + "</Node><Node location=\"R\">" + Diag("B", "Plain") +
                              "</Node></DiagramLayout>";
  struct Row {
    const char* event;
    std::function<int(CDiagramLayer*)> call;
    int answer;  // -1: the mouse calls' 0 is not looked at
  } rows[] = {
      {"MouseMove", [](CDiagramLayer* l) { return l->OnMouseEvent(LAYER_MOUSE_MOVE, 0, 100, 100); }, -1},
      {"LButtonDown", [](CDiagramLayer* l) { return l->OnMouseEvent(LAYER_MOUSE_LDOWN, 0, 100, 100); }, -1},
      {"LButtonUp", [](CDiagramLayer* l) { return l->OnMouseEvent(LAYER_MOUSE_LUP, 0, 100, 100); }, -1},
      {"LButtonDblClk", [](CDiagramLayer* l) { return l->OnMouseEvent(LAYER_MOUSE_LDBLCLK, 0, 100, 100); },
       -1},
      {"RButtonDown", [](CDiagramLayer* l) { return l->OnMouseEvent(LAYER_MOUSE_RDOWN, 0, 100, 100); }, -1},
      {"KeyDown", [](CDiagramLayer* l) { return l->OnKeyDown(38, 1, 0); }, TRUE},
      {"MouseWheel", [](CDiagramLayer* l) { return l->OnMouseWheel(0, 120, 100, 100); }, TRUE},
      {"BizCommand", [](CDiagramLayer* l) { return l->OnBizCommand(4096, 0); }, TRUE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    // Every row needs a new layer, because the row before it destroyed its own.
    CDiagramLayer* layer = Layer("Closing", content);
    ASSERT_NE(layer, nullptr);
    layer->Layout(0, 0, 800, 600);
    ClearEvents();
    const std::string closing = std::string("A:LayoutDiag.Plain ") + row.event;
    // Runs while A is still handling the event, which puts the destruction inside the layer's own
    // call. Only an event that starts with this row's text triggers it, so A's other events leave
    // the layer alone.
    g_layoutEventHook = [&](const std::string& event) {
      if (event.rfind(closing, 0) == 0) m_layers.clear();
    };
    // From here on `layer` points to a destroyed object, so only the returned answer and the
    // recorded events may be looked at.
    const int answer = row.call(layer);
    // The hook refers to locals of this loop pass and must not outlive them.
    g_layoutEventHook = nullptr;
    EXPECT_TRUE(m_layers.empty());
    if (row.answer != -1) {
      EXPECT_EQ(answer, row.answer);
    }
    // This matters most for presses, keys, the wheel and commands, where B would have been next in
    // the walk if A had not ended it.
    EXPECT_TRUE(Events(std::string("B:LayoutDiag.Plain ") + row.event).empty());
    EXPECT_EQ(Events(closing).size(), 1u);
  }
}

// Sets up the diagrams a message might miss: A2 sits on a tab that is not active, and S belongs to
// another layer that has been switched off.
TEST_F(DiagramLayerTest, BroadcastMessagesReachEveryDiagramOthersOnlyThisLayersActiveOnes) {
  const std::string tabs = "<DiagramLayout><Node tab_bar_pos=\"B\">" + Diag("A", "X") + Diag("A2", "X2") +
                           "</Node></DiagramLayout>";
  CDiagramLayer* first = Layer("First", tabs);
  CDiagramLayer* second =
      Layer("Second", "<DiagramLayout><Node>" + Diag("S", "Y") + "</Node></DiagramLayout>");
  ASSERT_TRUE(first && second);
  second->Activate(FALSE);
  for (int id : {1015, 1017, 1023}) {
    ClearEvents();
    first->SendDiagramMsg(id, nullptr);
    const std::string suffix = " DiagramMsg " + std::to_string(id);
    auto events = Events("DiagramMsg");
    // Sorted so that the test does not depend on which layer is reached first. "A2:" comes before
    // "A:" because the character '2' sorts below ':'.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"A2:LayoutDiag.X2" + suffix, "A:LayoutDiag.X" + suffix,
                                                "S:LayoutDiag.Y" + suffix}))
        << id;
  }
  ClearEvents();
  // This id is not one of the broadcast ones: of the three diagrams only A, the active tab of the
  // layer that sent it, hears it.
  first->SendDiagramMsg(1016, nullptr);
  EXPECT_EQ(Events("DiagramMsg"), (std::vector<std::string>{"A:LayoutDiag.X DiagramMsg 1016"}));
}

// A press on another layout's tab only posts a request to the view. The tab bar belongs to the
// layout "Main", so its index stays at 0 whether or not the request is later carried out.
TEST_F(DiagramLayerTest, LayoutTabsAskForTheOtherLayoutAndKeepShowingTheirOwn) {
  CDiagramLayer* layer = Layer("Main", kThree);
  ASSERT_NE(layer, nullptr);
  layer->Layout(0, 0, 800, 600);
  CDiagramTab* tab = layer->GetLayoutTab();
  // Taken from the laid-out tab bar, so the presses below hit the second tab whatever its width
  // is.
  const RECT other = tab->GetItemRect(1);
  EXPECT_EQ(layer->OnMouseEvent(LAYER_MOUSE_LDOWN, 0, other.left + 2, 5), TRUE);
  ASSERT_EQ(m_view.m_linkages.size(), 1u);
  EXPECT_TRUE(m_view.m_linkages[0].posted);
  EXPECT_EQ(m_view.m_linkages[0].msgId, 10003);
  EXPECT_EQ(m_view.m_linkages[0].values, (std::map<std::string, std::string>{{"diagram_layout_name", "Other"},
                                                                             {"diagram_msg_id", "1004"}}));
  EXPECT_EQ(tab->m_nCurIndex, 0);
  // Its own layout's tab, an index past the names, other kinds: nothing.
  const int mine = 0;
  const int past = 5;
  const int old = 1;
  // The arguments are the new index and the old one. Index 0 is the layout already showing, and 5
  // is past the two names, so neither posts a request and the count stays at 1.
  layer->OnTabChange(&mine, &old);
  layer->OnTabChange(&past, &mine);
  EXPECT_EQ(layer->OnMouseEvent(LAYER_MOUSE_RDOWN, 0, other.left + 2, 5), 3);
  EXPECT_EQ(layer->OnMouseEvent(LAYER_MOUSE_MOVE, 0, other.left + 2, 5), -1);
  EXPECT_EQ(m_view.m_linkages.size(), 1u);
  EXPECT_EQ(tab->m_nCurIndex, 0);
  // Without a holder dialog nothing is posted.
  m_view.m_hasHolder = false;
  // The same press that posted a request above; only the holder flag has changed, and the count
  // stays at 1.
  layer->OnMouseEvent(LAYER_MOUSE_LDOWN, 0, other.left + 2, 5);
  EXPECT_EQ(m_view.m_linkages.size(), 1u);
}

// Walks one leaf through its four tabs: P and Q are ordinary, M is merged, and E names a module
// that does not exist, so its tab is there without a diagram.
TEST_F(DiagramLayerTest, LeafTabsSwitchDiagramsAndRestore) {
  const std::string content = "<DiagramLayout><Node tab_bar_pos=\"B\" active_index=\"0\">" +
                              Diag("P", "One") + Diag("Q", "Two") + Diag("M", "Merged", "merger=\"1\"") +
                              "<Diagram caption=\"E\" location=\"Nowhere.X\"/></Node></DiagramLayout>";
  CDiagramLayer* layer = Layer("T", content);
  ASSERT_NE(layer, nullptr);
  layer->Layout(0, 0, 400, 300);
  CRegionNode* leaf = layer->GetRoot();
  EXPECT_EQ(leaf->m_tab.GetItemCount(), 4);

  // Between two diagrams without merger: no new layout.
  ClearEvents();
  m_logger.Clear();
  const int zero = 0;
  const int one = 1;
  const int two = 2;
  const int three = 3;
  const int nine = 9;
  // Changes from tab 0 to tab 1; the new index comes first.
  leaf->OnTabChange(&one, &zero);
  // The old diagram is switched off first. The new one then gets its stock and its requests before
  // it is activated, and only at the end does each diagram hear whether its tab is the active one.
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"P:LayoutDiag.One Activate 0", "Q:LayoutDiag.Two GetDefaultStock",
                                      "Q:LayoutDiag.Two SetStock NULL", "Q:LayoutDiag.Two CollectRequests 1",
                                      "Q:LayoutDiag.Two Activate 1", "M:LayoutDiag.Merged Activate 0",
                                      "P:LayoutDiag.One SetTabActive 0", "Q:LayoutDiag.Two SetTabActive 1",
                                      "M:LayoutDiag.Merged SetTabActive 0"}));
  EXPECT_EQ(m_logger.Count(LOG_LEVEL_DEBUG,
                           "CRegionNode::OnActiveTabChange request data for 'Q:LayoutDiag.Two' "
                           "has done."),
            1);
  // To the merged diagram: the layer is laid out again, the merged one alone.
  ClearEvents();
  leaf->OnTabChange(&two, &one);
  // The bottom tab bar keeps its 22 pixels, which leaves 300 - 22 = 278 for the merged diagram.
  EXPECT_EQ(Events("MoveTo"), (std::vector<std::string>{"M:LayoutDiag.Merged MoveTo 0,0,400,278"}));
  EXPECT_EQ(leaf->m_pMerged, leaf->m_diagrams[2].get());
  // An empty tab and an index past the diagrams.
  leaf->OnTabChange(&three, &two);
  EXPECT_EQ(leaf->GetActiveDiagram(), nullptr);
  // An index past the entries is refused and the leaf stays on tab 3, the empty one.
  leaf->OnTabChange(&nine, &three);
  EXPECT_EQ(leaf->m_nActiveIndex, 3);
  HDC dc = CreateCompatibleDC(nullptr);
  ClearEvents();
  layer->Draw(dc);
  // With the empty tab active there is no diagram to ask, and drawing the layer must cope with
  // that.
  EXPECT_TRUE(Events("Draw").empty());
  DeleteDC(dc);

  // Back to the layout's tab, and the diagrams attached again with their parameters.
  layer->RestoreActiveTabs();
  EXPECT_EQ(leaf->m_nActiveIndex, 0);
  EXPECT_EQ(leaf->m_tab.m_nCurIndex, 0);
  EXPECT_EQ(leaf->m_pMerged, nullptr);
  ClearEvents();
  // Each diagram is attached before it gets its parameters, on inactive tabs too; the empty tab
  // adds no events.
  layer->ReattachDiagrams();
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"P:LayoutDiag.One AttachRegion", "P:LayoutDiag.One SetParam",
                                      "Q:LayoutDiag.Two AttachRegion", "Q:LayoutDiag.Two SetParam",
                                      "M:LayoutDiag.Merged AttachRegion", "M:LayoutDiag.Merged SetParam"}));
  ClearEvents();
  layer->Activate(TRUE);
  // Activating the layer activates only the diagram of the current tab; the other two are told 0.
  EXPECT_EQ(Events("Activate"),
            (std::vector<std::string>{"P:LayoutDiag.One Activate 1", "Q:LayoutDiag.Two Activate 0",
                                      "M:LayoutDiag.Merged Activate 0"}));
}

// Two layers name the same diagram with union="1" and get one object between them. It must live
// until the last holder is gone, whichever layer made it.
TEST_F(DiagramLayerTest, SharedDiagramsOutliveTheirFirstHolder) {
  const std::string shared =
      "<DiagramLayout><Node>" + Diag("S", "Shared", "union=\"1\"") + "</Node></DiagramLayout>";
  CDiagramLayer* first = Layer("One", shared);
  CDiagramLayer* second = Layer("Two", shared);
  ASSERT_TRUE(first && second);
  IDiagram* diagram = first->GetRoot()->GetActiveDiagram();
  EXPECT_EQ(second->GetRoot()->GetActiveDiagram(), diagram);
  EXPECT_EQ(Events(" Create").size(), 1u);
  EXPECT_EQ(Events("SetParam").size(), 1u);  // the second holder's parameters
  ClearEvents();
  // `first` is not valid after this, while `diagram` still is, because the second layer holds it.
  m_layers.erase(m_layers.begin());  // the first holder goes
  EXPECT_TRUE(Events("Destroy").empty());
  EXPECT_TRUE(m_requests->HasSubscription(diagram));
  // The diagram still answers through the remaining layer, so its subscription has to survive
  // along with it.
  second->GetRequestData(nullptr, TRUE, FALSE);
  EXPECT_EQ(Events("CollectRequests").size(), 1u);
  m_layers.clear();
  // Exactly one Destroy for the one Create: the two holders must not each destroy it.
  EXPECT_EQ(Events("Destroy").size(), 1u);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The separator pictures are read only from regular files: a FIFO in the
// place of one leaves that picture out (a bar of no thickness) without
// waiting for a writer, and the others load.
TEST(SeparatorImages, AFifoInTheSkinFolderIsNotRead) {
  TempFolder skin;
  const std::string source = std::string(QX_SOURCE_DIR) + "/modules/diagram/layout/res/Separator/";
  // Seven of the eight pictures; horSeparator.png is left out because the FIFO takes its name.
  for (const char* name : {"arrowDown.png", "arrowUp.png", "arrowLeft.png", "arrowRight.png",
                           "horBackground.png", "verBackground.png", "verSeparator.png"}) {
    std::filesystem::copy_file(source + name, skin / name);
  }
  std::string png;
  ASSERT_EQ(ReadRegularFile(source + "horSeparator.png", 1 << 20, &png), ReadFileResult::Ok);
  // Given the bytes of the real picture, so that a loader which did read the FIFO would end up
  // with a bitmap and fail the check below.
  FifoFeeder fifo(skin / "horSeparator.png", png);
  ASSERT_TRUE(fifo.made());
  // The '/' is needed because the loader puts the file name directly after the folder.
  SetSeparatorImageFolder(skin.Path() + "/");
  // This has to be the first hold in the process: with another one still open the count would not
  // be 0, and nothing would be loaded from this folder.
  AddSeparatorImageHold();
  EXPECT_EQ(GetSeparatorImage(SEP_HOR_SEPARATOR).bitmap, nullptr);
  EXPECT_EQ(GetSeparatorImage(SEP_HOR_SEPARATOR).height, 0);
  EXPECT_NE(GetSeparatorImage(SEP_VER_SEPARATOR).bitmap, nullptr);
  EXPECT_GT(GetSeparatorImage(SEP_HOR_BACKGROUND).height, 0);
  // Drops the pictures of this folder, so that the next first hold loads again from whichever
  // folder is then set.
  ReleaseSeparatorImageHold();
  SetSeparatorImageFolder("");
  EXPECT_TRUE(fifo.Finish());
}

}  // namespace
}  // namespace qx::test
