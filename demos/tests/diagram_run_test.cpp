// The stand-in host's diagram scenario as the installation's qxhost.ini runs
// it, with the host's accounts of its [Accounts] section: the Shots=
// pictures show the Level-2 layout for the Shanghai security and the Hong
// Kong Level-2 layout for the Hong Kong one, and without those accounts the
// public layout. Items of Shots= that cannot be read fail the run.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "demos/diagram_demo.h"
#include "libs/interfaces/account_manager.h"
#include "libs/platform/file.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/layout/layout_documents.h"
#include "modules/diagram/tests/diagram_scenario_fixture.h"
#include "modules/diagram/tests/png_pixels.h"
#include "standins/host/host.h"
#include "standins/host/host_trade_core.h"

namespace {

const std::string kIni = std::string(QX_INSTALL_DIR) + "/config/qxhost.ini";

// The diagram scenario with the host's trading core, whose account manager
// the holder asks for the Level-2 rights.
class DiagramRun : public qx::test::DiagramScenarioFixture {
 protected:
  DiagramRun() : DiagramScenarioFixture(7) {}
  void SetUp() override {
    m_trade.Register(qx::Host::Instance());
    DiagramScenarioFixture::SetUp();
  }
  void TearDown() override {
    DiagramScenarioFixture::TearDown();
    m_trade.Unregister(qx::Host::Instance());
  }

  qx::HostTradeObjects m_trade;
};

// Where the layout tab bar of the layout at `path` lies in the frame, laid
// out from the user layout file the scenario wrote; the bar's first and
// second tab. Empty rectangles when the layout has no tab bar.
struct LayoutTabs {
  RECT bar{}, first{}, second{};
};

LayoutTabs TabsOf(const CLayoutDocuments& documents, const std::string& path) {
  LayoutTabs tabs;
  pugi::xml_document doc;
  if (!documents.BuildLayoutDocument(path, doc)) return tabs;
  CDiagramFactory noModules([](const std::string&) -> HMODULE { return nullptr; });
  CDiagramLayer layer("DemoLevel2", &noModules, nullptr);
  if (!layer.Load(doc, nullptr)) return tabs;
  layer.Layout(0, 0, 960, 420);
  if (CDiagramTab* tab = layer.GetLayoutTab()) {
    tabs.bar = tab->m_rect;
    tabs.first = tab->GetItemRect(0);
    tabs.second = tab->GetItemRect(1);
  }
  return tabs;
}

TEST_F(DiagramRun, TheIniFilesShotsShowTheLevelTwoLayoutsItsAccountsGrant) {
  qx::Host& host = qx::Host::Instance();
  qx::DiagramDemoSettings settings = qx::ReadDiagramDemoSettings(kIni);
  ASSERT_TRUE(settings.enabled);
  ASSERT_TRUE(settings.badShot.empty()) << settings.badShot;
  ASSERT_EQ(settings.shots.size(), 2u);
  EXPECT_EQ(settings.shots[0].snapshot, "diagram_level2.png");
  EXPECT_EQ(settings.shots[1].snapshot, "diagram_hklevel2.png");

  const uint32_t current = 0xA02020, item = 0x303040;  // the current and the other tab
  struct Case {
    const char* what;
    bool accounts;        // the ini file's accounts, or none
    const char* printed;  // the accounts line
    const char* paths[2];
  };
  const Case cases[] = {
      {"the ini file's accounts",
       true,
       "accounts: Level-2 valid, logged in, Shanghai 3, Shenzhen 3; Hong Kong Level-2 valid, logged in",
       {"Level2/SH/DemoLevel2", "HKLevel2/HK/DemoLevel2"}},
      {"no accounts",
       false,
       "accounts: Level-2 none; Hong Kong Level-2 none",
       {"default/Public/DemoLevel2", "default/Public/DemoLevel2"}},
  };
  LayoutTabs levelTwoTabs[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::CHostAccountManager& accounts = m_trade.core.accounts();
    accounts.RemoveAccount(ACCOUNT_LEVEL2);
    accounts.RemoveAccount(ACCOUNT_HK_LEVEL2);
    if (c.accounts) m_trade.ReadAccounts(kIni);
    m_printed.clear();
    std::vector<std::string> shots;
    for (const auto& shot : settings.shots)
      DeleteFileA((qx::ExecutableFolder() + "log/" + shot.snapshot).c_str());
    ASSERT_TRUE(qx::RunDiagramDemo(host, m_frame, settings, nullptr, &shots));
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_TRUE(Printed(c.printed));
    EXPECT_TRUE(Printed("opened WndGrivan with layout DemoLevel2 for 600000 of type 4353"));
    EXPECT_TRUE(Printed("opened WndGrivan with layout DemoLevel2 for 00700 of type 8449"));

    // The path the resolver takes with the same accounts and layout file.
    CLayoutDocuments documents;
    documents.LoadFromHost();
    for (size_t i = 0; i < 2; ++i) {
      const qx::DiagramDemoShot& shot = settings.shots[i];
      SCOPED_TRACE(shot.code);
      EXPECT_TRUE(Printed("snapshot " + shots[i]));
      CodeInfo code;
      TextToCodeInfo(static_cast<WORD>(shot.type), shot.code.c_str(), code);
      EXPECT_EQ(documents.GetLayoutPath(shot.layoutName, &code), c.paths[i]);
      if (c.accounts) levelTwoTabs[i] = TabsOf(documents, c.paths[i]);
      const LayoutTabs& tabs = levelTwoTabs[i];
      ASSERT_GT(tabs.bar.right, 0) << "the Level-2 layout has a tab bar";

      // The holder drew the layout the accounts grant: the Level-2 layout's
      // tab bar where it lays it, none there without the accounts.
      const qx::test::PngPixels png = qx::test::ReadPngPixels(shots[i]);
      ASSERT_EQ(png.width, 960);
      ASSERT_EQ(png.height, 420);
      EXPECT_EQ(png.At(tabs.first.left + 3, tabs.first.top + 3) == current, c.accounts);
      EXPECT_EQ(png.At(tabs.second.left + 3, tabs.second.top + 3) == item, c.accounts);
    }
  }
  // With a Level-2 account the scenario's "DemoQuote" is the Level-2 path,
  // laid out as without one: the other scenarios' pictures stay the same.
  qx::CHostAccountManager& accounts = m_trade.core.accounts();
  m_trade.ReadAccounts(kIni);
  CLayoutDocuments documents;
  documents.LoadFromHost();
  CodeInfo sh;
  TextToCodeInfo(0x1101, "600101", sh);
  ASSERT_EQ(documents.GetLayoutPath("DemoQuote", &sh), "Level2/SH/DemoQuote");
  pugi::xml_document levelTwo, plain;
  ASSERT_TRUE(documents.BuildLayoutDocument("Level2/SH/DemoQuote", levelTwo));
  ASSERT_TRUE(documents.BuildLayoutDocument("default/SH/DemoQuote", plain));
  std::ostringstream levelTwoText, plainText;
  levelTwo.save(levelTwoText);
  plain.save(plainText);
  EXPECT_EQ(levelTwoText.str(), plainText.str());
  EXPECT_NE(levelTwoText.str().find("Chartwell.KLine"), std::string::npos);
  accounts.RemoveAccount(ACCOUNT_LEVEL2);
  EXPECT_EQ(documents.GetLayoutPath("DemoQuote", &sh), "default/SH/DemoQuote");

  // The Shanghai layout's bar is at the bottom, the Hong Kong one's at the top.
  EXPECT_EQ(levelTwoTabs[0].bar.bottom, 420);
  EXPECT_EQ(levelTwoTabs[1].bar.top, 0);
}

TEST(DiagramDemoShots, ItemsAreReadOrRefusedWhole) {
  std::vector<qx::DiagramDemoShot> shots;
  std::string bad;
  ASSERT_TRUE(qx::ParseDiagramDemoShots("A(600000,4353,a.png);;B(00700,8449,b.png)", &shots, &bad));
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].layoutName, "B");
  EXPECT_EQ(shots[1].code, "00700");
  EXPECT_EQ(shots[1].type, 8449);
  EXPECT_EQ(shots[1].snapshot, "b.png");
  EXPECT_TRUE(qx::ParseDiagramDemoShots("", &shots, &bad));
  EXPECT_TRUE(shots.empty());

  const char* refused[] = {
      "A(600000,4353)",
      "A(600000,4353,a.png,)",
      "A(600000,x,a.png)",
      "A(600000,65536,a.png)",
      "A(600000,-1,a.png)",
      "A(600000,4353,../a.png)",
      "A(600000,4353,a/b.png)",
      "A(600000,4353,a.jpg)",
      "A(,4353,a.png)",
      "(600000,4353,a.png)",
      "A 600000",
      "A(600000,4353,a.png)x",
      "A(600000,4353,a.png",
      "A(600000,4353,.png)",
  };
  for (const char* text : refused) {
    const std::string items = std::string("B(1,2,b.png);") + text;
    EXPECT_FALSE(qx::ParseDiagramDemoShots(items, &shots, &bad)) << text;
    EXPECT_EQ(bad, text);
    EXPECT_TRUE(shots.empty()) << text;
  }
}

// A run whose Shots= cannot be read fails before it opens anything.
TEST_F(DiagramRun, AnUnreadableShotFailsTheRun) {
  qx::DiagramDemoSettings settings;
  settings.enabled = true;
  settings.layoutName = "DemoQuote";
  settings.code = "600101";
  settings.type = 0x1101;
  settings.snapshot = "diagram_bad_shot.png";
  settings.badShot = "DemoLevel2(600000)";
  EXPECT_FALSE(qx::RunDiagramDemo(qx::Host::Instance(), m_frame, settings));
  EXPECT_TRUE(Printed("FAILED: Shots= item \"DemoLevel2(600000)\" is not Layout(code,type,file.png)"));
  EXPECT_FALSE(Printed("opened WndGrivan"));
}

}  // namespace
