// The configuration update: the files that differ are fetched and
// installed, the staging folder goes, and failures leave the installed
// configuration untouched.

#include <gtest/gtest.h>

#include <filesystem>

#include "modules/updater/tests/test_support.h"
#include "modules/updater/update_obj.h"
#include "standins/servers/updateserver/update_server.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// One configuration file as served: its installation path and name.
struct ConfigFile {
  std::string path, name, content;
};

// One installation with its own local update server. The constructor writes a flag file that
// switches the configuration update on; a test then calls Serve, Check and Run in that order,
// changing served or installed files in between.
class ConfigFixture {
 public:
  explicit ConfigFixture(const InstallFolder& dir) {
    // Started first because the server list written next needs its port.
    EXPECT_TRUE(server.Start(root.Path()));
    WriteText(dir / "config/update_server.xml", "<root><server address=\"http://127.0.0.1\" port=\"" +
                                                    std::to_string(server.Port()) + "\"/></root>");
    WriteText(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
    root.Write("update_flag.xml", "<last_version ver=\"5.4.0\" UseConfigUpdate=\"1\"/>");
    obj = new CUpdateObj;
  }
  // The update object is released before the members go, so the server and its folder are still
  // there while it ends.
  ~ConfigFixture() { ReleaseAndWait(obj); }
  void Serve(const std::vector<ConfigFile>& files) {
    std::vector<StagedUpdateFile> staged;
    for (const ConfigFile& f : files) staged.push_back({f.path, f.name, f.content, false, false});
    // A failed ASSERT leaves only this helper, not the calling test; the same holds for Check.
    ASSERT_TRUE(StageUpdateFiles(root.Path(), "config_update", "config_update.xml", "1.0.0", staged));
  }
  void Check() {
    obj->CheckVersion();
    ASSERT_TRUE(WaitState(obj, UPDATE_STATE_CHECKED));
    ASSERT_EQ(obj->IsUseConfigUpdate(), 1);
  }
  // Returns the number of files installed, read only after the update reports its end.
  int Run() {
    obj->UpdateConfig();
    EXPECT_TRUE(WaitConfigFinished(obj));
    return obj->GetUpdateConfigCount();
  }

  // Declared before the server and so destroyed after it: the served folder outlives its server.
  TempFolder root;
  UpdateServerStandin server;
  CUpdateObj* obj;
};

class ConfigUpdateTest : public UpdaterTest {};

TEST_F(ConfigUpdateTest, InstallsOnlyTheFilesThatDiffer) {
  InstallFolder dir;
  ConfigFixture fx(dir);
  WriteText(dir / "config/same.xml", "<same/>");
  WriteText(dir / "config/changed.xml", "<old/>");
  fx.Serve({{"config\\", "same.xml", "<same/>"},
            {"config\\", "changed.xml", "<new/>"},
            {"config\\skin\\", "a.xml", "<a/>"}});
  fx.Check();
  // Three files are served, but same.xml already has the served content, so only changed.xml and
  // skin/a.xml count.
  EXPECT_EQ(fx.Run(), 2);
  EXPECT_EQ(ReadText(dir / "config/changed.xml"), "<new/>");
  EXPECT_EQ(ReadText(dir / "config/same.xml"), "<same/>");
  EXPECT_EQ(ReadText(dir / "config/skin/a.xml"), "<a/>") << "the folder is made";
  EXPECT_FALSE(Exists(dir / "updateconfigtemp"));
  EXPECT_EQ(fx.obj->GetUpdateState(), UPDATE_STATE_CHECKED) << "the state is not touched";
  EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy"));
}

// All or nothing: each case spoils one part of what is served, and neither of the two files may
// change, even where only one of them is bad.
TEST_F(ConfigUpdateTest, FailuresLeaveTheInstalledFilesUntouched) {
  struct Case {
    const char* name;
    std::function<void(ConfigFixture&)> spoil;
  } cases[] = {
      {"no list", [](ConfigFixture& fx) { fs::remove(fx.root / "config_update/config_update.xml"); }},
      {"a file with the wrong bytes",
       [](ConfigFixture& fx) { fx.root.Write("config_update/files/f1.bin", "<bad/>"); }},
      {"a damaged list",
       [](ConfigFixture& fx) { fx.root.Write("config_update/config_update.xml", "<update><file"); }},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    ConfigFixture fx(dir);
    WriteText(dir / "config/a.xml", "<old-a/>");
    WriteText(dir / "config/b.xml", "<old-b/>");
    fx.Serve({{"config\\", "a.xml", "<new-a/>"}, {"config\\", "b.xml", "<new-b/>"}});
    // Must follow Serve, which writes the very files that are spoilt here.
    c.spoil(fx);
    fx.Check();
    EXPECT_EQ(fx.Run(), 0) << c.name;
    EXPECT_EQ(ReadText(dir / "config/a.xml"), "<old-a/>") << c.name;
    EXPECT_EQ(ReadText(dir / "config/b.xml"), "<old-b/>") << c.name;
    EXPECT_FALSE(Exists(dir / "updateconfigtemp")) << c.name;
    // A failed update also reports its end, so a caller polling for it does not wait forever.
    EXPECT_EQ(fx.obj->IsUpdateConfigFinished(), 1) << c.name;
  }
}

// Both blocks use the same installation, so the checks at the end cover the two runs together.
TEST_F(ConfigUpdateTest, WithoutACheckOrABestServerNothingIsInstalled) {
  InstallFolder dir;
  {
    ConfigFixture fx(dir);
    fx.Serve({{"config\\", "a.xml", "<a/>"}});
    EXPECT_EQ(fx.Run(), 0);  // no check yet
  }
  {
    ConfigFixture fx(dir);
    fx.Serve({{"config\\", "a.xml", "<a/>"}});
    // Replaces the flag file from the constructor. The reply now begins with an XML declaration
    // instead of "<last_version", so no best server is named.
    fx.root.Write("update_flag.xml",
                  "<?xml version=\"1.0\"?><last_version ver=\"5.4.0\"/>");  // refused by the tester
    // Called directly because fx.Check also expects IsUseConfigUpdate to be 1, which this flag
    // file does not ask for.
    fx.obj->CheckVersion();
    ASSERT_TRUE(WaitState(fx.obj, UPDATE_STATE_CHECKED));
    EXPECT_EQ(fx.Run(), 0);
  }
  EXPECT_FALSE(Exists(dir / "config/a.xml"));
  EXPECT_FALSE(Exists(dir / "updateconfigtemp"));
}

TEST_F(ConfigUpdateTest, PathsLeavingTheInstallationAndLinksAreRefused) {
  InstallFolder dir;
  TempFolder outside;
  {
    ConfigFixture fx(dir);
    // The second entry is harmless on its own; its absence afterwards shows that one bad path
    // stops the whole list.
    fx.Serve({{"..\\..\\", "evil.xml", "<evil/>"}, {"config\\", "a.xml", "<a/>"}});
    fx.Check();
    EXPECT_EQ(fx.Run(), 0) << "a list naming a path outside is refused whole";
    EXPECT_FALSE(Exists(dir / "config/a.xml"));
  }
  {
    // A link planted where a configuration file is installed, or a linked
    // folder on its way, is refused and logged; nothing is written through it.
    Logger().Clear();
    WriteText(outside / "victim.xml", "<victim/>");
    fs::create_symlink(outside / "victim.xml", dir / "config/a.xml");
    fs::create_directory_symlink(outside.Path(), dir / "config/linked");
    ConfigFixture fx(dir);
    fx.Serve({{"config\\", "a.xml", "<a/>"}, {"config\\linked\\", "b.xml", "<b/>"}});
    fx.Check();
    EXPECT_EQ(fx.Run(), 0);
    // is_symlink looks at the link itself, so this also rules out that the link was replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "config/a.xml"));
    EXPECT_EQ(ReadText(outside / "victim.xml"), "<victim/>");
    EXPECT_FALSE(Exists(outside / "b.xml"));
    // One line for the linked file and one for the file below the linked folder; the log was
    // cleared above, so the first block adds nothing.
    EXPECT_EQ(Logger().Count(40000, "升级服务文件列表中的文件越出目录"), 2);
  }
}

// Each case pairs a forbidden file with the acceptable ok.xml. That ok.xml stays away shows the
// list is refused before anything is installed.
TEST_F(ConfigUpdateTest, OnlyConfigurationFilesUnderConfigAreInstalled) {
  struct Case {
    const char* name;
    ConfigFile file;
    // Relative to the installation, with forward slashes and the case of the served path: "Config"
    // is a different folder from "config" on a case-sensitive file system.
    const char* installed;  // where it would land
  } cases[] = {
      {"a module beside the program", {"", "Corvel.dll", "code"}, "Corvel.dll"},
      {"a module under config", {"config\\", "Corvel.dll", "code"}, "config/Corvel.dll"},
      {"a script under config", {"config\\", "run.sh", "code"}, "config/run.sh"},
      {"a file outside config", {"face\\", "a.xml", "<a/>"}, "face/a.xml"},
      {"the server list", {"config\\", "update_server.xml", "<root/>"}, "config/update_server.xml"},
      {"the proxy settings", {"Config\\", "ServerUser.xml", "<u/>"}, "Config/ServerUser.xml"},
      {"the updater's settings", {"config\\", "Mendrix.ini", "[Update]"}, "config/Mendrix.ini"},
      {"the installed program list", {"config\\", "update.xml", "<update/>"}, "config/update.xml"},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    ConfigFixture fx(dir);
    // Taken after the fixture is built, since its constructor writes update_server.xml and
    // update.xml. For those two the old content must survive; the other targets start out absent,
    // which reads as an empty text before and after.
    const std::string before = Exists(dir / c.installed) ? ReadText(dir / c.installed) : "";
    fx.Serve({{"config\\", "ok.xml", "<ok/>"}, c.file});
    fx.Check();
    EXPECT_EQ(fx.Run(), 0) << c.name;
    EXPECT_FALSE(Exists(dir / "config/ok.xml")) << c.name << ": the list is refused whole";
    EXPECT_EQ(Exists(dir / c.installed) ? ReadText(dir / c.installed) : "", before) << c.name;
  }
}

TEST_F(ConfigUpdateTest, ALinkInTheStagingFolderIsRemovedNotFollowed) {
  InstallFolder dir;
  TempFolder outside;
  WriteText(outside / "keep.xml", "<keep/>");
  fs::create_directories(dir / "updateconfigtemp");
  // Stands for a staging folder left behind with a link in it. Clearing the folder must remove the
  // link and leave its target's files alone.
  fs::create_directory_symlink(outside.Path(), dir / "updateconfigtemp/link");
  ConfigFixture fx(dir);
  fx.Serve({{"config\\", "a.xml", "<a/>"}});
  fx.Check();
  // The leftover does not stop the update: the one served file is still installed.
  EXPECT_EQ(fx.Run(), 1);
  EXPECT_EQ(ReadText(outside / "keep.xml"), "<keep/>");
  EXPECT_FALSE(Exists(dir / "updateconfigtemp"));
}

}  // namespace
}  // namespace qx::test
