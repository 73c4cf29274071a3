// The stand-in host's small views scenario with Grivan.dll, the stand-in
// diagram modules and the market-data engine stand-in: a PNG of the frame
// for each view class and one after a minute of history replayed on the
// scenario's own tick source; each image has the frame's size and is not
// blank.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "demos/views_demo.h"
#include "libs/platform/file.h"
#include "libs/platform/image.h"
#include "modules/diagram/tests/diagram_scenario_fixture.h"
#include "standins/host/host.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace {

class ViewsScenario : public qx::test::DiagramScenarioFixture {
 protected:
  ViewsScenario() : DiagramScenarioFixture(3) {}
};

TEST_F(ViewsScenario, EachViewAndTheReplayDrawn) {
  qx::ViewsDemoSettings settings;
  settings.enabled = true;
  settings.prefix = "views_test";
  qx::ViewsDemoOutput output;
  const bool ran = qx::RunViewsDemo(qx::Host::Instance(), m_frame, settings, &output);
  for (const std::string& line : m_printed) std::printf("%s\n", line.c_str());
  ASSERT_TRUE(ran);
  ASSERT_EQ(output.snapshots.size(), 5u);
  // A minute at speed 10: one second a tick.
  EXPECT_EQ(output.replaySteps, 60);
  std::vector<qx::Image> images(output.snapshots.size());
  for (size_t i = 0; i < output.snapshots.size(); ++i) {
    const std::string& path = output.snapshots[i];
    qx::Image& image = images[i];
    ASSERT_TRUE(qx::LoadImageFile(path.c_str(), &image)) << path;
    EXPECT_EQ(image.width, 800) << path;
    EXPECT_EQ(image.height, 360) << path;
    std::set<uint32_t> seen;
    for (uint32_t pixel : image.pixels) seen.insert(pixel & 0xFFFFFF);
    EXPECT_GE(seen.size(), 3u) << path << " is blank";
    DeleteFileA(path.c_str());
  }

  // What a person sees. The docked and K-line views, opened on a security,
  // show its daily bars, rising and falling ones, in the chart on the left.
  const auto count = [](const qx::Image& image, RECT area, uint32_t rgb) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) n += (image.At(x, y) & 0xFFFFFF) == rgb;
    }
    return n;
  };
  const RECT chart{0, 60, 400, 350};
  for (size_t i : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(output.snapshots[i]);
    EXPECT_GT(count(images[i], chart, 0xFF3C3C), 200);  // rising bars
    EXPECT_GT(count(images[i], chart, 0x00E6E6), 200);  // falling bars
  }
  // The single view shows its table's prices (white, unchanged since the
  // close), not only codes and names.
  EXPECT_GT(count(images[2], RECT{300, 24, 800, 130}, 0xFFFFFF), 50);
  // In the docked view no selector lies over the layout: below the tool
  // bar's row there is no field of a combo box (a white block).
  const qx::Image& docked = images[1];
  int whiteBlocks = 0;
  for (int y = 30; y + 8 <= docked.height; y += 4) {
    for (int x = 0; x + 8 <= docked.width; x += 4) {
      whiteBlocks += count(docked, RECT{x, y, x + 8, y + 8}, 0xFFFFFF) == 64;
    }
  }
  EXPECT_EQ(whiteBlocks, 0);
  // The replay bar's buttons show their pictures (dark glyphs), not empty
  // faces: each of the five shown has some.
  const qx::Image& replay = images[4];
  int pictured = 0;
  for (int x = 380; x + 12 <= 800; x += 12) {
    pictured += count(replay, RECT{x, 0, x + 12, 40}, 0x202028) > 0;
  }
  EXPECT_GE(pictured, 5);
}

}  // namespace
