/*
 * Tests how desktop entries are resolved to programs and matched against wanted shortcuts. The
 * fixture builds a program folder, a user menu and a common menu under one temporary folder, and
 * the tests write entries into them. ScanShortcutFolder is checked on two maps: a match leaves
 * remaining and enters found with the full program path. FindStartMenuShortcuts is pointed at the
 * menus through environment variables, which ScopedEnv sets and restores.
 */
#include "common/shortcut_utils.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using qx::test::WriteText;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // Keeps the name pointer, not a copy, so the name must outlive the object; the tests pass
  // literals. The old value is copied because setenv may invalidate what getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      // A variable that was unset before is removed, not left empty, since programs can tell the
      // two apart.
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(user_ + "/applications/Suite");
    fs::create_directories(common_ + "/applications/sub");
    for (const char* name : {"Trader.exe", "Viewer.exe", "quoteview", "Helper.exe"}) {
      WriteText(bin_ + "/" + name, "");
      chmod((bin_ + "/" + name).c_str(), 0755);
    }
  }
  void Entry(const std::string& path, const std::string& exec) {
    WriteText(path, "[Desktop Entry]\nType=Application\nName=x\nExec=" + exec + "\n");
  }

  // Declared first because the three paths below are built from it, and members are initialized in
  // declaration order.
  qx::test::TempFolder tmp_;
  std::string bin_ = tmp_ / "bin";
  std::string user_ = tmp_ / "user";
  std::string common_ = tmp_ / "common";
};

TEST_F(ShortcutTest, ResolvesTheProgramOfAnEntry) {
  ScopedEnv path("PATH", bin_ + ":/usr/bin");
  const struct {
    std::string text;
    const char* target;  // nullptr: not resolvable
  } cases[] = {
      {"[Desktop Entry]\nExec=" + bin_ + "/Trader.exe --x %U\n", "Trader.exe"},
      {"[Desktop Entry]\r\nExec = \"" + bin_ + "/Viewer.exe\" %f\r\n", "Viewer.exe"},
      {"[Desktop Entry]\nExec=quoteview\n", "quoteview"},  // found in PATH
      {"[Desktop Entry]\nName=x\n", nullptr},
      {"[Desktop Action New]\nExec=" + bin_ + "/Trader.exe\n", nullptr},  // another group
      {"[Desktop Entry]\nExec=not-installed-anywhere\n", nullptr},
      {"[Desktop Entry]\nExec=bin/Trader.exe\n", nullptr},             // relative path
      {"[Desktop Entry]\nExec=\"" + bin_ + "/Trader.exe\n", nullptr},  // unclosed quote
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(tmp_ / "e.desktop", c.text);
    // The marker shows that a failed call leaves the output string alone.
    std::string target = "unchanged";
    if (c.target) {
      EXPECT_TRUE(ResolveShortcut((tmp_ / "e.desktop").c_str(), target));
      EXPECT_EQ(target, bin_ + "/" + c.target);
    } else {
      EXPECT_FALSE(ResolveShortcut((tmp_ / "e.desktop").c_str(), target));
      EXPECT_EQ(target, "unchanged");
    }
  }
  std::string target;
  EXPECT_FALSE(ResolveShortcut((tmp_ / "missing.desktop").c_str(), target));
  EXPECT_FALSE(ResolveShortcut(nullptr, target));
}

TEST_F(ShortcutTest, KeyMustNameTheEntryAndItsTarget) {
  Entry(user_ + "/applications/trader.desktop", bin_ + "/Trader.exe");
  // Both keys want the same program, but only trader occurs in the entry's name. trader.EXE still
  // matches Trader.exe, so target names compare without case.
  ShortcutMap remaining = {{"alpha", "Trader.exe"}, {"trader", "trader.EXE"}};
  ShortcutMap found;
  ScanShortcutFolder(user_ + "/applications", remaining, found);
  EXPECT_EQ(found, (ShortcutMap{{"trader", bin_ + "/Trader.exe"}}));
  EXPECT_EQ(remaining, (ShortcutMap{{"alpha", "Trader.exe"}}));
}

TEST_F(ShortcutTest, KeyInTheFolderPathDoesNotHideOtherKeys) {
  Entry(user_ + "/applications/Suite/trader.DESKTOP", bin_ + "/Trader.exe");
  Entry(user_ + "/applications/Suite/viewer.desktop", bin_ + "/Viewer.exe");
  WriteText(user_ + "/applications/Suite/trader.txt", "[Desktop Entry]\nExec=" + bin_ + "/Helper.exe\n");
  // Suite matches through the folder name, so it fits both entries here; the target decides,
  // giving it viewer.desktop and leaving trader.desktop to the trader key.
  ShortcutMap remaining = {{"Suite", "Viewer.exe"}, {"trader", "Trader.exe"}, {"Help", "Helper.exe"}};
  ShortcutMap found;
  ScanShortcutFolder(user_ + "/applications", remaining, found);
  EXPECT_EQ(found, (ShortcutMap{{"Suite", bin_ + "/Viewer.exe"}, {"trader", bin_ + "/Trader.exe"}}));
  EXPECT_EQ(remaining.size(), 1u);
}

TEST_F(ShortcutTest, UserMenuFirstThenCommonOnes) {
  ScopedEnv dataHome("XDG_DATA_HOME", user_);
  ScopedEnv dataDirs("XDG_DATA_DIRS", tmp_.Path() + "/none:" + common_);
  Entry(user_ + "/applications/trader.desktop", bin_ + "/Trader.exe");
  fs::create_directories(common_ + "/other");
  // This entry also fits the trader key, but the user menu has already settled it, so
  // /opt/old/Trader.exe must not appear in found.
  Entry(common_ + "/applications/trader-old.desktop", "/opt/old/Trader.exe");
  Entry(common_ + "/applications/sub/helper.desktop", bin_ + "/Helper.exe");

  ShortcutMap found;
  // The key x stays unfound, yet the call returns true.
  EXPECT_TRUE(
      FindStartMenuShortcuts({{"trader", "Trader.exe"}, {"helper", "Helper.exe"}, {"x", "X.exe"}}, found));
  EXPECT_EQ(found, (ShortcutMap{{"trader", bin_ + "/Trader.exe"}, {"helper", bin_ + "/Helper.exe"}}));

  found.clear();
  EXPECT_FALSE(FindStartMenuShortcuts({}, found));
  EXPECT_TRUE(found.empty());
}

}  // namespace
