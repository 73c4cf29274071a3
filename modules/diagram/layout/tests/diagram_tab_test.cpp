// The tab bar: item placement by position and style, clicks and the
// notify target, and what it draws.

#include "modules/diagram/layout/diagram_tab.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "libs/platform/gdi/gdi.h"

namespace {

class RecordingNotify : public IDiagramTabNotify {
 public:
  int OnTabChange(const int* newIndex, const int* oldIndex) override {
    changes.emplace_back(*newIndex, *oldIndex);
    return 0;
  }
  std::vector<std::pair<int, int>> changes;
};

CDiagramTab ThreeTabs(UINT style, RECT rect) {
  CDiagramTab tab;
  tab.m_nStyle = style;
  tab.m_rect = rect;
  tab.AddItem("one", 0);
  tab.AddItem("three", 1);
  tab.AddItem("two", 1);  // inserted between
  tab.ReCalTabItemSize();
  return tab;
}

TEST(DiagramTab, ItemsArePlacedByPositionAndStyle) {
  struct Case {
    UINT style;
    RECT rect;
    RECT second;
  };
  const Case cases[] = {
      {0x11, {0, 0, 400, 22}, {72, 0, 144, 22}},         // top, default
      {0x32, {10, 100, 400, 122}, {58, 100, 106, 122}},  // bottom, compact
      {0x21, {0, 0, 150, 22}, {50, 0, 100, 22}},         // adaptive shares the bar
      {0x21, {0, 0, 900, 22}, {96, 0, 192, 22}},         // ... up to its widest
      {0x13, {0, 0, 22, 100}, {0, 60, 22, 100}},         // left: a column, cut at the bar's end
      {0x11, {0, 0, 100, 22}, {72, 0, 100, 22}},         // cut at the bar's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const CDiagramTab tab = ThreeTabs(c.style, c.rect);
    EXPECT_EQ(tab.GetItemText(1), "two");
    const RECT r = tab.GetItemRect(1);
    EXPECT_EQ(r.left, c.second.left);
    EXPECT_EQ(r.top, c.second.top);
    EXPECT_EQ(r.right, c.second.right);
    EXPECT_EQ(r.bottom, c.second.bottom);
    EXPECT_EQ(tab.GetRegionSize(), CDiagramTab::kBarSize);
  }
  CDiagramTab none;
  none.m_nStyle = 0x16;
  EXPECT_EQ(none.GetRegionSize(), 0);
  EXPECT_EQ(none.GetItemText(5), "");
}

TEST(DiagramTab, ClicksOnAnotherTabMoveTheCurrentOneAndTellTheTarget) {
  CDiagramTab tab = ThreeTabs(0x11, {0, 0, 400, 22});
  RecordingNotify notify;
  tab.m_pNotify = &notify;
  struct Case {
    POINT point;
    BOOL hit;
    int current;
  };
  const Case clicks[] = {
      {{100, 10}, TRUE, 1},  {{100, 10}, TRUE, 1},   // the current tab again: nothing to tell
      {{150, 0}, TRUE, 2},   {{0, 21}, TRUE, 0},     // edges belong to the tab
      {{216, 10}, FALSE, 0}, {{100, 22}, FALSE, 0},  // past the last tab, below the bar
      {{-1, 5}, FALSE, 0},
  };
  for (const Case& c : clicks) {
    EXPECT_EQ(tab.OnLButtonDown(0, c.point), c.hit) << c.point.x << "," << c.point.y;
    EXPECT_EQ(tab.m_nCurIndex, c.current);
  }
  EXPECT_EQ(notify.changes, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {0, 2}}));
  tab.m_pNotify = nullptr;
  EXPECT_TRUE(tab.OnLButtonDown(0, {100, 10}));  // no target: still moves
  EXPECT_EQ(tab.m_nCurIndex, 1);
}

TEST(DiagramTab, DrawsEveryTabWithItsTextAndTheCurrentOneMarked) {
  CDiagramTab tab = ThreeTabs(0x11, {0, 0, 400, 22});
  tab.m_nCurIndex = 2;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 400, 40);
  HGDIOBJ old = SelectObject(dc, bitmap);
  qx::DisplayList list;
  ASSERT_TRUE(qx::StartRecording(dc, &list));
  tab.Draw(dc);
  qx::StopRecording(dc);
  for (const char* text : {"one", "two", "three"}) EXPECT_NE(list.FindText(text), nullptr) << text;
  const RECT two = list.FindText("two")->rect;  // centred in the second tab
  EXPECT_GT(two.left, 72);
  EXPECT_LT(two.right, 144);
  int current = 0;
  for (const qx::DrawItem* fill : list.OfKind(qx::DrawKind::Fill)) {
    if (fill->fill == CDiagramTab::kCurrentColor) {
      ++current;
      EXPECT_EQ(fill->rect.left, 145);  // the third tab, inside its 1-pixel border
    }
  }
  EXPECT_EQ(current, 1);
  EXPECT_EQ(GetPixel(dc, 150, 10), CDiagramTab::kCurrentColor);
  EXPECT_EQ(GetPixel(dc, 144, 10), CDiagramTab::kBackColor);
  EXPECT_EQ(GetPixel(dc, 10, 30), RGB(0, 0, 0)) << "drawn outside the bar";
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
