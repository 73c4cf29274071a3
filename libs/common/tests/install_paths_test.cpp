/*
 * Checks how the install folders are derived from the executable's path. The fixture points that
 * path into a temporary folder, and the last test, which uses no fixture, reads the real one.
 */
#include "libs/common/install_paths.h"

#include <climits>

#include <gtest/gtest.h>

#include "libs/platform/module.h"
#include "libs/test_support/temp_folder.h"

namespace {

class InstallPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { qx::SetExecutablePath(m_folder / "qxhost"); }
  // The path is shared by the whole process, so a redirect left behind would reach the test of the
  // real executable.
  void TearDown() override { qx::SetExecutablePath(""); }
  qx::test::TempFolder m_folder;
};

TEST_F(InstallPathsTest, ExecutablePathFolderAndName) {
  EXPECT_EQ(GetExePath(), m_folder / "qxhost");
  EXPECT_EQ(GetExeDir(), m_folder.Path() + "/");
  EXPECT_EQ(GetExeFileName(), "qxhost");
  // "俓" ends in the byte of '\\' in GBK: no separator.
  qx::SetExecutablePath(m_folder / "俓/qx俓");
  EXPECT_EQ(GetExeDir(), m_folder / "俓/");
  EXPECT_EQ(GetExeFileName(), "qx俓");
}

TEST_F(InstallPathsTest, SubFolderByKind) {
  const struct {
    UINT kind;
    const char* sub;  // nullptr: empty text
  } cases[] = {{0, "config/"},   {1, "face/"},          {2, "Setting/"}, {3, "Block/"}, {4, "Data/"},
               {5, "InfoData/"}, {6, "attachmodules/"}, {7, "User/"},    {8, nullptr},  {UINT_MAX, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Kinds 0 to 7 give a folder ending in a slash; 8 and UINT_MAX give empty text.
    EXPECT_EQ(GetInstallSubDir(c.kind), c.sub ? m_folder.Path() + "/" + c.sub : std::string());
  }
}

TEST(InstallPathsRealTest, RealExecutableWhenNotRedirected) {
  // This holds only while the test program is built under the name common_tests.
  EXPECT_EQ(GetExeFileName(), "common_tests");
  EXPECT_EQ(GetExeDir() + GetExeFileName(), GetExePath());
  EXPECT_EQ(GetInstallSubDir(6), GetExeDir() + "attachmodules/");
}

}  // namespace
