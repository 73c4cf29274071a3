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
  for (const std::string& path : output.snapshots) {
    qx::Image image;
    ASSERT_TRUE(qx::LoadImageFile(path.c_str(), &image)) << path;
    EXPECT_EQ(image.width, 800) << path;
    EXPECT_EQ(image.height, 360) << path;
    std::set<uint32_t> seen;
    for (uint32_t pixel : image.pixels) seen.insert(pixel & 0xFFFFFF);
    EXPECT_GE(seen.size(), 3u) << path << " is blank";
    DeleteFileA(path.c_str());
  }
}

}  // namespace
