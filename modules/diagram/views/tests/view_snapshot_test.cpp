// Each of the small views and the replay bar drawn into a PNG as the host
// would show it: the image has the window's size and is not blank.

#include <gtest/gtest.h>

#include <set>

#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/image.h"
#include "libs/platform/window.h"
#include "modules/diagram/views/dock_view.h"
#include "modules/diagram/views/popup_view.h"
#include "modules/diagram/views/replay_toolbar.h"
#include "modules/diagram/views/single_view.h"
#include "modules/diagram/views/tests/small_views_fixture.h"

namespace qx::test {
namespace {

class ViewSnapshotTest : public SmallViewFixture {
 protected:
  void TearDown() override {
    CloseAll();
    CDiagramDockView::SetLinkGroupConfig(nullptr, FALSE);
    SmallViewFixture::TearDown();
  }
  // Writes the window as <name>.png and reads it back.
  Image Snapshot(HWND hwnd, const std::string& name) {
    const std::string path = m_out.Path() + "/" + name + ".png";
    EXPECT_TRUE(SaveWindowPng(hwnd, path.c_str())) << name;
    Image image;
    EXPECT_TRUE(LoadImageFile(path.c_str(), &image)) << name;
    return image;
  }
  static size_t Colours(const Image& image) {
    std::set<uint32_t> colours(image.pixels.begin(), image.pixels.end());
    return colours.size();
  }
  static bool Shows(const Image& image, COLORREF colour) {
    const uint32_t rgb = (static_cast<uint32_t>(GetRValue(colour)) << 16) |
                         (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
    for (uint32_t pixel : image.pixels) {
      if ((pixel & 0xFFFFFF) == rgb) return true;
    }
    return false;
  }
  TempFolder m_out;
};

TEST_F(ViewSnapshotTest, EachViewDrawsItsLayout) {
  CDiagramDockView::SetLinkGroupConfig(nullptr, TRUE);
  struct Case {
    const char* name;
    CDiagramViewBase* view;
    COLORREF fill;
  } cases[] = {
      {"popup", Open<CDiagramPopView>("ShortWizard"), RGB(0x33, 0x66, 0xCC)},
      {"docked", Open<CDiagramDockView>("DockChart", "600101"), RGB(0x33, 0xAA, 0x55)},
      {"single", Open<CDiagramSingleView>("SingleKeys"), RGB(0xAA, 0x88, 0x00)},
      {"kline", Open<CDiagramoMQKLineView>("OMQLayout", "600101"), RGB(0xCC, 0x33, 0x33)},
  };
  for (const Case& c : cases) {
    // One view at a time over the owner's whole area.
    for (const Case& other : cases) other.view->ShowWindow(&other == &c ? SW_SHOW : SW_HIDE);
    const Image image = Snapshot(c.view->m_hWnd, c.name);
    EXPECT_EQ(image.width, 200) << c.name;
    EXPECT_EQ(image.height, 150) << c.name;
    EXPECT_TRUE(Shows(image, c.fill)) << c.name;  // an empty view has no such colour
  }
  // The docked view's tool bar sits above its layer: the top row is not the layer's.
  const Image docked = Snapshot(cases[1].view->m_hWnd, "docked_top");
  ASSERT_EQ(docked.width, 200);
  EXPECT_NE(docked.At(100, 2) & 0xFFFFFF, 0x33AA55u);
  EXPECT_EQ(docked.At(100, 140) & 0xFFFFFF, 0x33AA55u);
}

TEST_F(ViewSnapshotTest, ReplayBar) {
  qx::CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "page", WS_POPUP | WS_VISIBLE, 0, 0, 800, 60, nullptr, nullptr));
  CDialogHisToolBar bar;
  ASSERT_TRUE(bar.CreateBar(parent.m_hWnd));
  RECT client{};
  bar.GetClientRect(&client);
  const Image image = Snapshot(bar.m_hWnd, "replay");
  EXPECT_EQ(image.width, client.right);
  EXPECT_EQ(image.height, client.bottom);
  EXPECT_GT(client.right, 400);  // 458 dialog units
  EXPECT_GE(Colours(image), 3u);
  bar.DestroyWindow();
  parent.DestroyWindow();
}

}  // namespace
}  // namespace qx::test
