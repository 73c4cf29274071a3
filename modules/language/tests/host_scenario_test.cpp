// The stand-in host's language scenario: what `scripts/run` prints about the
// language object, and that it fails when the object does not answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demos/language_demo.h"
#include "libs/platform/ini.h"
#include "libs/test_support/build_paths.h"
#include "modules/language/tests/language_test_support.h"
#include "standins/host/host.h"

namespace langtest {
namespace {

// The scenario prints UTF-8, whatever the literals of this source compile to.
std::string Utf8(const char8_t* text) {
  // A char8_t pointer does not convert to a char pointer by itself; reading the bytes through char
  // is allowed and changes none of them.
  return reinterpret_cast<const char*>(text);
}

// The host is one object for the whole process, so the plugins and the output callback set here
// would outlast the test if they were not taken back.
class HostScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::Host::Instance().SetOutput([this](const std::string& line) { m_lines.push_back(line); });
  }
  // Plugins are unloaded while the callback still works. It is then removed, because it captures
  // this fixture and writes to m_lines, which are about to be destroyed.
  void TearDown() override {
    qx::Host::Instance().UnloadAll();
    qx::Host::Instance().SetOutput(nullptr);
  }
  // The config folder already exists, made by InstallFolder. A second call replaces the value
  // under the same key, so one test can switch the scenario on and then off.
  std::string Ini(const char* enabled) {
    const std::string path = m_folder.path() + "/config/qxhost.ini";
    WritePrivateProfileStringA("LanguageDemo", "Enabled", enabled, path.c_str());
    return path;
  }

  InstallFolder m_folder;
  std::vector<std::string> m_lines;
};

TEST_F(HostScenario, PrintsWhatTheLanguageObjectAnswers) {
  ASSERT_NE(qx::Host::Instance().LoadPlugin(std::string(QX_INSTALL_DIR) + "/Mirelle.dll"), nullptr);
  // Lines printed while the plugin loads are dropped, so that the count below covers the scenario
  // alone.
  m_lines.clear();
  EXPECT_TRUE(qx::RunLanguageDemo(qx::Host::Instance(), Ini("1")));
  ASSERT_EQ(m_lines.size(), 4u);
  EXPECT_EQ(m_lines[0], Utf8(u8"language demo: string 4412: 远帆智投"));
  EXPECT_EQ(m_lines[1], Utf8(u8"language demo: string 4828: 关闭"));
  EXPECT_EQ(m_lines[2], Utf8(u8"language demo: menu 3038: 周期菜单 with 14 commands"));
  // Finding the prefix at position 0 means that the line starts with it. The byte count after it
  // is left open, so the layout can change without breaking the test.
  EXPECT_EQ(m_lines[3].rfind("language demo: default layout 3154: ", 0), 0u);
  EXPECT_NE(m_lines[3].find(" bytes"), std::string::npos);
}

// No plugin is loaded in this test. Switched on, the scenario must report the lack and fail;
// switched off, it succeeds without a line, though the object is still absent.
TEST_F(HostScenario, FailsWithoutTheLanguageObjectAndIsSilentWhenOff) {
  EXPECT_FALSE(qx::RunLanguageDemo(qx::Host::Instance(), Ini("1")));
  ASSERT_EQ(m_lines.size(), 1u);
  EXPECT_EQ(m_lines[0], "language demo: FAILED: no Mirelle.CMirelle");
  m_lines.clear();
  EXPECT_TRUE(qx::RunLanguageDemo(qx::Host::Instance(), Ini("0")));
  EXPECT_TRUE(m_lines.empty());
}

}  // namespace
}  // namespace langtest
