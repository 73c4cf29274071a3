// The stand-in host's browser and web scenarios on the real engine (Qt
// WebEngine under cef/Plexor.dll): their snapshots must show the pages as
// the engine drew them, not a window before the engine's picture came in.
// The engine starts once per process, so one environment starts it for
// both scenarios.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demos/browser_demo.h"
#include "demos/diagram_demo.h"
#include "demos/web_demo.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/diagram/tests/png_pixels.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"

namespace {

class BrowserRunEnvironment : public ::testing::Environment {
 public:
  static BrowserRunEnvironment* s_env;
  void SetUp() override {
    qx::Host& host = qx::Host::Instance();
    host.SetOutput([this](const std::string& line) {
      std::printf("%s\n", line.c_str());
      printed.push_back(line);
    });
    host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&quoteConfig));
    frame.Register(host);
    ini = folder.Write("qxhost.ini", "[BrowserDemo]\nEnabled=1\nModule=" + std::string(QX_INSTALL_DIR) +
                                         "/cef/Plexor.dll\nSnapshot=browser_run.png\n"
                                         "[WebDemo]\nEnabled=1\nSiteSnapshot=site_run.png\n"
                                         "SeavoSnapshot=assistant_run.png\n");
    demo.Initialize(host, ini);
    talvis = host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Talvis.dll") != nullptr;
  }
  void TearDown() override {
    qx::Host& host = qx::Host::Instance();
    demo.Finish();
    host.NotifyFrame(FRAME_NOTIFY_CLOSING);
    host.UnloadAll();
    frame.Unregister(host);
    host.UnregisterObject("Cantrel.QuoteConfig");
    host.SetOutput({});
  }
  int Printed(const std::string& part) const {
    int count = 0;
    for (const std::string& line : printed) count += line.find(part) != std::string::npos;
    return count;
  }

  qx::CHostQuoteConfig quoteConfig;
  qx::HostFrameObjects frame;
  qx::test::TempFolder folder;
  std::string ini;
  qx::BrowserDemo demo;
  bool talvis = false;
  std::vector<std::string> printed;
};
BrowserRunEnvironment* BrowserRunEnvironment::s_env = nullptr;
const auto* g_registered =
    ::testing::AddGlobalTestEnvironment(BrowserRunEnvironment::s_env = new BrowserRunEnvironment);

const uint32_t kPageBackground = 0x1F5F9F;
const uint32_t kBoxWaiting = 0xF0C020;
const uint32_t kBoxAnswered = 0x30A050;

int Count(const qx::test::PngPixels& png, uint32_t colour) {
  int n = 0;
  for (uint32_t p : png.rgb) n += p == colour;
  return n;
}

// Whether the PNG has text of colour `text` on `background`.
bool TextOn(const qx::test::PngPixels& png, uint32_t background, uint32_t text) {
  qx::WindowPicture picture;
  picture.width = png.width;
  picture.height = png.height;
  picture.rgb = png.rgb;
  return picture.HasTextOn(background, text);
}

TEST(WindowPictureTest, FindsTextOnlyNextToItsBackground) {
  const uint32_t B = 0x123456, T = 0xFFFFFF, O = 0x000000;
  struct Case {
    std::vector<uint32_t> row;
    bool found;
  } cases[] = {
      {{B, B, T, B}, true},         // text on its background
      {{B, O, O, O, T}, true},      // four pixels of anti-aliasing between
      {{B, O, O, O, O, T}, false},  // too far from the background
      {{T, O, B, B}, false},        // text left of the background only
      {{O, T, O, O}, false},        // no background at all
      {{B, B, B, B}, false},        // background without text
  };
  for (const Case& c : cases) {
    qx::WindowPicture picture;
    picture.width = static_cast<int>(c.row.size());
    picture.height = 2;
    picture.rgb.assign(c.row.size(), O);  // the first row has neither colour
    picture.rgb.insert(picture.rgb.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(picture.HasTextOn(B, T), c.found) << ::testing::PrintToString(c.row);
  }
  qx::WindowPicture wrongSize;
  wrongSize.width = 4;
  wrongSize.height = 2;
  wrongSize.rgb = {B, T};  // fewer pixels than the size says: not read past
  EXPECT_FALSE(wrongSize.HasTextOn(B, T));
}

TEST(BrowserScenario, TheSnapshotShowsThePageWithTheHostsAnswer) {
  BrowserRunEnvironment& env = *BrowserRunEnvironment::s_env;
  const std::string png = qx::ExecutableFolder() + "browser_run.png";
  std::remove(png.c_str());
  ASSERT_TRUE(env.demo.Start());
  qx::Host::Instance().RunUiLoop();
  EXPECT_TRUE(env.demo.Succeeded());
  EXPECT_EQ(env.Printed("did not show the answer"), 0);
  const qx::test::PngPixels pixels = qx::test::ReadPngPixels(png);
  ASSERT_EQ(pixels.width, 800);
  ASSERT_EQ(pixels.height, 500);
  // The page, with its box in the colour it takes once the answer is there.
  EXPECT_GT(Count(pixels, kPageBackground), 800 * 50);
  EXPECT_GT(Count(pixels, kBoxAnswered), 700 * 100);
  EXPECT_TRUE(TextOn(pixels, kBoxAnswered, 0x202020));
  EXPECT_EQ(Count(pixels, kBoxWaiting), 0);
}

TEST(WebScenario, BothSnapshotsShowTheirPages) {
  BrowserRunEnvironment& env = *BrowserRunEnvironment::s_env;
  ASSERT_TRUE(env.talvis);
  const std::string log = qx::ExecutableFolder() + "log/";
  for (const char* name : {"site_run.png", "assistant_run.png"}) std::remove((log + name).c_str());
  EXPECT_TRUE(qx::RunWebDemo(qx::Host::Instance(), env.frame, env.quoteConfig.systemConfig(), env.ini));
  EXPECT_EQ(env.Printed("FAILED"), 0);
  EXPECT_EQ(env.Printed("no picture"), 0);

  const qx::test::PngPixels site = qx::test::ReadPngPixels(log + "site_run.png");
  ASSERT_GT(site.width, 0);
  // The tab in front shows its page (news or quotes).
  EXPECT_GT(Count(site, 0x1F5F9F) + Count(site, 0x2F7F3F), 300 * 100);
  EXPECT_TRUE(TextOn(site, 0x1F5F9F, 0xFFFFFF) || TextOn(site, 0x2F7F3F, 0xFFFFFF));
  const qx::test::PngPixels assistant = qx::test::ReadPngPixels(log + "assistant_run.png");
  ASSERT_GT(assistant.width, 0);
  // Both panes: the index page and the content page it named.
  EXPECT_GT(Count(assistant, 0x6F3F8F), 50 * 50);
  EXPECT_GT(Count(assistant, 0x8F5F1F), 50 * 50);
  EXPECT_TRUE(TextOn(assistant, 0x6F3F8F, 0xFFFFFF));
  EXPECT_TRUE(TextOn(assistant, 0x8F5F1F, 0xFFFFFF));
}

}  // namespace
