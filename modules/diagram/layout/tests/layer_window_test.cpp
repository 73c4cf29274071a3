// Layers in a real window: separator bars dragged and clicked with injected
// mouse input (capture, the XOR tracking line drawn and erased), and a PNG
// snapshot of a three-region layout with its tab bar.

#include <gtest/gtest.h>

#include <functional>

#include "libs/platform/image.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/wnd.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/diagram/layout/separator_images.h"
#include "modules/diagram/layout/tests/layout_fixture.h"

namespace qx::test {
namespace {

constexpr COLORREF kViewBack = RGB(0, 0, 0);
constexpr UINT_PTR kGuardTimer = 77;
constexpr UINT kClosePage = WM_APP + 7;

// A view window over the screen's top-left corner that hands mouse input
// to its layer and draws it.
class LayerViewWnd : public CWnd {
 public:
  CDiagramLayer* m_pLayer = nullptr;
  int m_presses = 0;
  // Set: a press posts kClosePage before the layer takes it, so that the
  // drag loop dispatches it; the test's answer closes the page.
  std::function<void()> m_closePage;

  bool Open(int w, int h) {
    return CreateEx(0, nullptr, "layer view", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr) != FALSE;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    switch (message) {
      case WM_MOUSEMOVE:
        if (m_pLayer) m_pLayer->OnMouseEvent(LAYER_MOUSE_MOVE, static_cast<UINT>(wParam), x, y);
        return 0;
      case WM_LBUTTONDOWN:
        ++m_presses;
        if (m_closePage) ::PostMessageA(m_hWnd, kClosePage, 0, 0);
        if (m_pLayer) m_pLayer->OnMouseEvent(LAYER_MOUSE_LDOWN, static_cast<UINT>(wParam), x, y);
        return 0;
      case WM_LBUTTONUP:
        if (m_pLayer) m_pLayer->OnMouseEvent(LAYER_MOUSE_LUP, static_cast<UINT>(wParam), x, y);
        return 0;
      case kClosePage:
        if (m_closePage) m_closePage();
        return 0;
      case WM_TIMER:
        // A drag loop that missed its release would wait for ever: the
        // guard takes the capture away, which ends it.
        if (wParam == kGuardTimer) ::ReleaseCapture();
        return 0;
      default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
  }
  void OnPaint() override {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWnd, &ps);
    RECT client;
    GetClientRect(&client);
    HBRUSH back = CreateSolidBrush(kViewBack);
    FillRect(hdc, &client, back);
    DeleteObject(back);
    if (m_pLayer) m_pLayer->Draw(hdc);
    EndPaint(m_hWnd, &ps);
  }
};

class LayerWindowTest : public LayoutFixture {
 protected:
  void SetUp() override {
    SetSeparatorImageFolder(std::string(QX_SOURCE_DIR) + "/modules/diagram/layout/res/Separator/");
    LayoutFixture::SetUp();
    ASSERT_TRUE(m_wnd.Open(800, 600));
    m_view.m_hwnd = m_wnd.m_hWnd;
    m_view.m_holderHwnd = m_wnd.m_hWnd;
  }
  void TearDown() override {
    m_wnd.m_pLayer = nullptr;
    m_wnd.DestroyWindow();
    LayoutFixture::TearDown();
    SetSeparatorImageFolder("");
  }
  CDiagramLayer* Show(const std::string& content) {
    CDiagramLayer* layer = Layer("W", content);
    if (layer != nullptr) {
      layer->Layout(0, 0, 800, 600);
      m_wnd.m_pLayer = layer;
    }
    return layer;
  }
  // Handles what is queued, input included, with the guard against a lost
  // release running meanwhile.
  void Pump(UINT guardMs = 5000) {
    m_wnd.SetTimer(kGuardTimer, guardMs);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    m_wnd.KillTimer(kGuardTimer);
  }
  void Press(int x, int y) {
    MoveMouse(x, y);
    MouseButton(VK_LBUTTON, true);
  }
  void Release(int x, int y) {
    MoveMouse(x, y);
    MouseButton(VK_LBUTTON, false);
  }

  LayerViewWnd m_wnd;
};

const char kStacked[] =
    "<DiagramLayout>%s<Node location=\"T\" size=\"0.5\"><Diagram caption=\"A\" "
    "location=\"LayoutDiag.X\"/></Node>"
    "<Node location=\"B\"><Diagram caption=\"B\" location=\"LayoutDiag.Y\"/></Node></DiagramLayout>";

std::string Stacked(const std::string& rootNode) {
  char text[512];
  std::snprintf(text, sizeof text, kStacked, rootNode.c_str());
  return text;
}

TEST_F(LayerWindowTest, DraggingABarDrawsAndErasesTheLineAndStopsAtFifteenPercent) {
  CDiagramLayer* layer = Show(Stacked(""));
  ASSERT_NE(layer, nullptr);
  CRegionNode* root = layer->GetRoot();
  ASSERT_EQ(root->m_rcBar.top, 300);
  ASSERT_EQ(root->m_rcBar.bottom, 304);
  DisplayList lines;
  m_view.RecordViewDrawing(&lines);
  Press(400, 302);
  MoveMouse(400, 200);
  MoveMouse(400, 32);  // 5% of the height
  Release(400, 32);
  Pump();
  EXPECT_EQ(m_wnd.m_presses, 1);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_DOUBLE_EQ(root->GetFirst()->m_share.size, 0.15);
  EXPECT_EQ(root->m_rcBar.top, 90);
  // The line across the bar at the pointer, drawn and erased in XOR.
  const auto drawn = lines.OfKind(DrawKind::Line);
  ASSERT_EQ(drawn.size(), 2u);
  for (const DrawItem* line : drawn) {
    EXPECT_EQ(line->rop2, R2_XORPEN);
    ASSERT_EQ(line->points.size(), 2u);
    EXPECT_EQ(line->points[0].y, 30);
    EXPECT_EQ(line->points[1].y, 30);
    EXPECT_EQ(line->points[0].x, 0);
    EXPECT_EQ(line->points[1].x, 800);
  }

  // Down to the other edge, in pixels this time: the first size was a fraction.
  lines.items.clear();
  Press(10, 92);
  Release(10, 700);
  Pump();
  EXPECT_DOUBLE_EQ(root->GetFirst()->m_share.size, 0.85);
  EXPECT_EQ(root->m_rcBar.top, 510);
}

TEST_F(LayerWindowTest, LosingTheCaptureCancelsTheDrag) {
  CDiagramLayer* layer = Show(Stacked("<rootNode click_hide=\"B\"/>"));
  ASSERT_NE(layer, nullptr);
  CRegionNode* root = layer->GetRoot();
  DisplayList lines;
  m_view.RecordViewDrawing(&lines);
  Press(400, 304);
  MoveMouse(400, 200);
  Pump(1);  // the guard takes the capture while the loop waits for the release
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(root->m_rcBar.top, 300);
  EXPECT_EQ(root->m_cHiddenSide, 'N');                 // neither a drag nor a click
  EXPECT_EQ(lines.OfKind(DrawKind::Line).size(), 2u);  // the line was erased
  Release(400, 200);
  Pump();
  EXPECT_EQ(root->m_rcBar.top, 300);
}

// The page closes while a bar is dragged (the drag loop dispatches the
// message that destroys the layer): the press ends without touching the
// layer or its regions again, and the capture is given back. The bar of the
// root region, and that of a first region, after which the walk would go on
// to the root's second region.
TEST_F(LayerWindowTest, ClosingThePageDuringADragLeavesTheGoneLayerAlone) {
  const std::string nested =
      "<DiagramLayout><Node location=\"L\" size=\"0.5\">"
      "<Node location=\"T\" size=\"0.5\"><Diagram caption=\"A\" location=\"LayoutDiag.X\"/></Node>"
      "<Node location=\"B\"><Diagram caption=\"B\" location=\"LayoutDiag.Y\"/></Node></Node>"
      "<Node location=\"R\"><Diagram caption=\"C\" location=\"LayoutDiag.Z\"/></Node></DiagramLayout>";
  struct Row {
    const char* name;
    std::string content;
    POINT bar;
  } rows[] = {{"root bar", Stacked(""), {400, 302}}, {"first region's bar", nested, {200, 302}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_wnd.m_presses = 0;
    ASSERT_NE(Show(row.content), nullptr);
    m_wnd.m_closePage = [this] {
      m_wnd.m_pLayer = nullptr;
      m_layers.clear();
    };
    Press(row.bar.x, row.bar.y);
    MoveMouse(row.bar.x, row.bar.y - 50);
    Pump();
    EXPECT_EQ(m_wnd.m_presses, 1);
    EXPECT_TRUE(m_layers.empty());
    EXPECT_EQ(GetCapture(), nullptr);
    m_wnd.m_closePage = nullptr;
    Release(row.bar.x, row.bar.y - 50);
    Pump();
  }
}

TEST_F(LayerWindowTest, ClicksOnAClickHideBarHideAndShowTheBottom) {
  CDiagramLayer* layer = Show(Stacked("<rootNode click_hide=\"B\"/>"));
  ASSERT_NE(layer, nullptr);
  CRegionNode* root = layer->GetRoot();
  ASSERT_EQ(root->m_rcBar.bottom - root->m_rcBar.top, 8);  // the background image
  Press(400, 304);
  Release(400, 304);
  Pump();
  EXPECT_EQ(root->m_cHiddenSide, 'B');
  EXPECT_EQ(root->m_cBarState, 'T');
  EXPECT_EQ(root->GetFirst()->m_rcRegion.bottom, 592);
  EXPECT_EQ(root->m_rcBar.top, 592);
  EXPECT_EQ(root->GetSecond()->m_rcRegion.bottom - root->GetSecond()->m_rcRegion.top, 0);
  Press(400, 596);
  Release(400, 596);
  Pump();
  EXPECT_EQ(root->m_cHiddenSide, 'N');
  EXPECT_EQ(root->m_cBarState, 'B');
  EXPECT_EQ(root->m_rcBar.top, 300);
  EXPECT_EQ(root->m_cSavedBarState, 'B');
}

TEST_F(LayerWindowTest, FixedBarsAreNotDraggedAndWithoutClickHideNotHit) {
  {
    CDiagramLayer* layer = Show(Stacked("<rootNode fix=\"1\"/>"));
    ASSERT_NE(layer, nullptr);
    ClearEvents();
    Press(400, 302);
    Release(400, 100);
    Pump();
    EXPECT_EQ(layer->GetRoot()->m_rcBar.top, 300);
    EXPECT_EQ(GetCapture(), nullptr);
    // Not hit: the press went to the leaves' diagrams.
    EXPECT_EQ(Events("LButtonDown").size(), 2u);
    m_wnd.m_pLayer = nullptr;
    m_layers.clear();
  }
  CDiagramLayer* layer = Show(Stacked("<rootNode fix=\"1\" click_hide=\"B\"/>"));
  ASSERT_NE(layer, nullptr);
  CRegionNode* root = layer->GetRoot();
  // A drag attempt changes nothing ...
  Press(400, 304);
  Release(400, 100);
  Pump();
  EXPECT_EQ(root->m_rcBar.top, 300);
  EXPECT_EQ(root->m_cHiddenSide, 'N');
  // ... a click still hides.
  Press(400, 304);
  Release(400, 304);
  Pump();
  EXPECT_EQ(root->m_cHiddenSide, 'B');
}

TEST_F(LayerWindowTest, HidingARegionsBarGivesItsSiblingTheRoom) {
  CDiagramLayer* layer = Show(Stacked("<rootNode click_hide=\"B\"/>"));
  ASSERT_NE(layer, nullptr);
  CRegionNode* root = layer->GetRoot();
  root->GetSecond()->ShowBar(FALSE);
  EXPECT_EQ(root->m_cBarState, 'N');
  EXPECT_EQ(root->m_cHiddenSide, 'B');
  EXPECT_EQ(root->GetFirst()->m_rcRegion.bottom, 600);
  EXPECT_TRUE(IsRectEmpty(&root->m_rcBar));
  root->GetSecond()->ShowBar(FALSE);  // already hidden: nothing
  root->GetSecond()->ShowBar(TRUE);
  EXPECT_EQ(root->m_cBarState, 'B');
  EXPECT_EQ(root->m_cHiddenSide, 'N');
  EXPECT_EQ(root->m_rcBar.top, 300);
  root->ShowBar(FALSE);  // the root has no parent: nothing
  EXPECT_EQ(root->m_cBarState, 'B');
}

TEST_F(LayerWindowTest, SnapshotShowsRegionsAndBordersWhereTheyWereLaidOut) {
  const char content[] =
      "<Tab tab_bar_pos=\"T\"><Node caption=\"Mine\" layout=\"W\"/><Node caption=\"Other\" "
      "layout=\"O\"/></Tab>"
      "<DiagramLayout>"
      "<Node location=\"L\" size=\"0.5\"><Diagram caption=\"A\" location=\"LayoutDiag.FillC00000\"/></Node>"
      "<Node location=\"R\">"
      "<Node location=\"T\" size=\"100\"><Diagram caption=\"B\" location=\"LayoutDiag.Fill00C000\"/></Node>"
      "<Node location=\"B\"><Diagram caption=\"C\" location=\"LayoutDiag.Fill0000C0\"/></Node>"
      "</Node></DiagramLayout>";
  CDiagramLayer* layer = Show(content);
  ASSERT_NE(layer, nullptr);
  TempFolder folder;
  const std::string path = folder / "layout.png";
  ASSERT_TRUE(SaveWindowPng(m_wnd.m_hWnd, path.c_str()));
  Image image;
  ASSERT_TRUE(LoadImageFile(path.c_str(), &image));
  ASSERT_EQ(image.width, 800);
  ASSERT_EQ(image.height, 600);
  auto rgb = [&](int x, int y) { return image.At(x, y) & 0xFFFFFF; };
  const uint32_t red = 0xC00000, green = 0x00C000, blue = 0x0000C0, separator = 0x606070;
  const RECT bar = layer->GetRoot()->m_rcBar;
  const RECT inner = layer->GetRoot()->GetSecond()->m_rcBar;
  const RECT tab = layer->GetLayoutTab()->m_rect;
  struct Probe {
    int x;
    int y;
    uint32_t color;
  };
  const Probe probes[] = {
      {10, 10, 0xA02020},                             // the current layout tab
      {700, 10, 0x181820},                            // the tab bar past its tabs
      {200, static_cast<int>(tab.bottom), 0x000000},  // the pixel between tab bar and regions
      {200, static_cast<int>(tab.bottom) + 1, red},   // A starts below it
      {static_cast<int>(bar.left) - 1, 300, red},     // A ends at the bar
      {static_cast<int>(bar.left), 300, separator},   // the vertical bar
      {static_cast<int>(bar.right) - 1, 300, separator},
      {static_cast<int>(bar.right), 300, blue},       // C after the bar
      {600, static_cast<int>(inner.top) - 1, green},  // B ends at the inner bar
      {600, static_cast<int>(inner.top), separator},  // the horizontal bar
      {600, static_cast<int>(inner.bottom) - 1, separator},
      {600, static_cast<int>(inner.bottom), blue},  // C below it
      {799, 599, blue},
  };
  EXPECT_EQ(bar.left, 400);
  EXPECT_EQ(inner.top, 123);
  for (const Probe& p : probes) {
    EXPECT_EQ(rgb(p.x, p.y), p.color) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace qx::test
