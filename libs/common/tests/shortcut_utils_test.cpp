/*
 * Builds a throwaway tree of programs, a user menu and a common menu, writes small desktop entries
 * into it and checks how they are turned into program paths. The tests climb in steps: one entry
 * resolved to its program, then one folder scanned for wanted keys, then a whole menu search
 * steered by environment variables. A scan takes the wanted keys in one map and moves those it
 * satisfies into another, so both maps are checked after it. Environment changes are undone when a
 * test's scope ends.
 */
#include "libs/common/shortcut_utils.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "libs/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using qx::test::WriteText;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // Keeps the name pointer without copying, so the name must outlive the object; the tests pass
  // string literals. The old value is copied before setenv, which may invalidate what getenv
  // returned.
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = getenv(name)) {
      m_had = true;
      m_old = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset before is removed again, not left set to an empty text.
    if (m_had) {
      setenv(m_name, m_old.c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  bool m_had = false;
  std::string m_old;
};

// The folder members are initialised in declaration order, so m_tmp must stay first: the other
// three paths are built from it.
class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_bin);
    fs::create_directories(m_user + "/applications/Suite");
    fs::create_directories(m_common + "/applications/sub");
    // The programs are empty files with the execute bit set; the tests compare their paths and
    // never run them.
    for (const char* name : {"Trader.exe", "Viewer.exe", "quoteview", "Helper.exe"}) {
      WriteText(m_bin + "/" + name, "");
      chmod((m_bin + "/" + name).c_str(), 0755);
    }
  }
  void Entry(const std::string& path, const std::string& exec) {
    WriteText(path, "[Desktop Entry]\nType=Application\nName=x\nExec=" + exec + "\n");
  }

  qx::test::TempFolder m_tmp;
  std::string m_bin = m_tmp / "bin";
  std::string m_user = m_tmp / "user";
  std::string m_common = m_tmp / "common";
};

TEST_F(ShortcutTest, ResolvesTheProgramOfAnEntry) {
  // The bin folder comes first in PATH, so the bare name quoteview is found there.
  ScopedEnv path("PATH", m_bin + ":/usr/bin");
  const struct {
    std::string text;
    const char* target;  // nullptr: not resolvable
  } cases[] = {
      {"[Desktop Entry]\nExec=" + m_bin + "/Trader.exe --x %U\n", "Trader.exe"},
      {"[Desktop Entry]\r\nExec = \"" + m_bin + "/Viewer.exe\" %f\r\n", "Viewer.exe"},
      {"[Desktop Entry]\nExec=quoteview\n", "quoteview"},  // found in PATH
      {"[Desktop Entry]\nName=x\n", nullptr},
      {"[Desktop Action New]\nExec=" + m_bin + "/Trader.exe\n", nullptr},  // another group
      {"[Desktop Entry]\nExec=not-installed-anywhere\n", nullptr},
      {"[Desktop Entry]\nExec=bin/Trader.exe\n", nullptr},              // relative path
      {"[Desktop Entry]\nExec=\"" + m_bin + "/Trader.exe\n", nullptr},  // unclosed quote
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(m_tmp / "e.desktop", c.text);
    // A marker value shows that a failed call leaves the caller's target untouched.
    std::string target = "unchanged";
    if (c.target) {
      EXPECT_TRUE(ResolveShortcut((m_tmp / "e.desktop").c_str(), target));
      EXPECT_EQ(target, m_bin + "/" + c.target);
    } else {
      EXPECT_FALSE(ResolveShortcut((m_tmp / "e.desktop").c_str(), target));
      EXPECT_EQ(target, "unchanged");
    }
  }
  std::string target;
  EXPECT_FALSE(ResolveShortcut((m_tmp / "missing.desktop").c_str(), target));
  EXPECT_FALSE(ResolveShortcut(nullptr, target));
}

TEST_F(ShortcutTest, KeyMustNameTheEntryAndItsTarget) {
  Entry(m_user + "/applications/trader.desktop", m_bin + "/Trader.exe");
  // Both keys want the same program, but "alpha" does not occur in the entry's file name, so it
  // stays in remaining. "trader" matches although the wanted program is spelled trader.EXE and the
  // file is Trader.exe.
  ShortcutMap remaining = {{"alpha", "Trader.exe"}, {"trader", "trader.EXE"}};
  ShortcutMap found;
  ScanShortcutFolder(m_user + "/applications", remaining, found);
  EXPECT_EQ(found, (ShortcutMap{{"trader", m_bin + "/Trader.exe"}}));
  EXPECT_EQ(remaining, (ShortcutMap{{"alpha", "Trader.exe"}}));
}

TEST_F(ShortcutTest, KeyInTheFolderPathDoesNotHideOtherKeys) {
  Entry(m_user + "/applications/Suite/trader.DESKTOP", m_bin + "/Trader.exe");
  Entry(m_user + "/applications/Suite/viewer.desktop", m_bin + "/Viewer.exe");
  WriteText(m_user + "/applications/Suite/trader.txt", "[Desktop Entry]\nExec=" + m_bin + "/Helper.exe\n");
  // The folder name Suite is in the path of both entries. For trader.DESKTOP that key fails on its
  // program, Viewer.exe, and "trader" must still be tried; viewer.desktop then satisfies "Suite".
  ShortcutMap remaining = {{"Suite", "Viewer.exe"}, {"trader", "Trader.exe"}, {"Help", "Helper.exe"}};
  ShortcutMap found;
  ScanShortcutFolder(m_user + "/applications", remaining, found);
  EXPECT_EQ(found, (ShortcutMap{{"Suite", m_bin + "/Viewer.exe"}, {"trader", m_bin + "/Trader.exe"}}));
  EXPECT_EQ(remaining.size(), 1u);
}

TEST_F(ShortcutTest, UserMenuFirstThenCommonOnes) {
  ScopedEnv dataHome("XDG_DATA_HOME", m_user);
  // The first common folder does not exist, and the search must go on to the second.
  ScopedEnv dataDirs("XDG_DATA_DIRS", m_tmp.Path() + "/none:" + m_common);
  Entry(m_user + "/applications/trader.desktop", m_bin + "/Trader.exe");
  fs::create_directories(m_common + "/other");
  // This entry also fits the key "trader" and names a Trader.exe, but the user's entry has to win.
  Entry(m_common + "/applications/trader-old.desktop", "/opt/old/Trader.exe");
  Entry(m_common + "/applications/sub/helper.desktop", m_bin + "/Helper.exe");

  ShortcutMap found;
  // The result is true although "x" is found nowhere, so true does not mean that every key was
  // found.
  EXPECT_TRUE(
      FindStartMenuShortcuts({{"trader", "Trader.exe"}, {"helper", "Helper.exe"}, {"x", "X.exe"}}, found));
  EXPECT_EQ(found, (ShortcutMap{{"trader", m_bin + "/Trader.exe"}, {"helper", m_bin + "/Helper.exe"}}));

  found.clear();
  EXPECT_FALSE(FindStartMenuShortcuts({}, found));
  EXPECT_TRUE(found.empty());
}

}  // namespace
