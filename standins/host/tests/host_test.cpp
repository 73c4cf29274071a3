/*
 * Tests the host's plugin handling with a real test module. The fixture registers a vector under a
 * name that the plugin looks up, and the plugin writes its calls into it, so the tests can compare
 * the order of calls. The host is one shared instance, so each test must leave it without plugins,
 * registered objects or an output function.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/win32.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "standins/host/host.h"

namespace {

const std::string kPlugin = std::string(QX_TESTMOD_DIR) + "/HostTestPlugin.dll";

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::Host::Instance().SetOutput([this](const std::string& line) { output_.push_back(line); });
    // The module gets the address of events_ itself, so the vector has to outlive the loaded
    // plugin.
    qx::Host::Instance().RegisterObject("Test.Recorder", &events_);
  }
  void TearDown() override {
    // Unloading comes first, because the plugin still records "UninitEntity" in events_. The
    // output function captures `this` and is therefore removed before the fixture is destroyed.
    qx::Host::Instance().UnloadAll();
    qx::Host::Instance().UnregisterObject("Test.Recorder");
    qx::Host::Instance().SetOutput(nullptr);
  }
  std::vector<std::string> events_;
  std::vector<std::string> output_;
};

TEST_F(HostTest, ModuleFindsHostObjectThroughTheExecutable) {
  qx::HostPlugin* plugin = qx::Host::Instance().LoadPlugin(kPlugin);
  ASSERT_NE(plugin, nullptr);
  auto find = reinterpret_cast<void* (*)(const char*)>(GetProcAddress(plugin->handle, "TestFindHostObject"));
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find("Test.Recorder"), &events_);
  EXPECT_EQ(find("Test.Missing"), nullptr);
  // Another module's service object, by "<Module>.<Object>".
  void* echo = find("HostTestPlugin.Echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(*static_cast<int*>(echo), 7);
  EXPECT_EQ(find("HostTestPlugin.Nothing"), nullptr);
  EXPECT_EQ(find("NoModule.Echo"), nullptr);
}

TEST_F(HostTest, LifeCycleInOrder) {
  ASSERT_NE(qx::Host::Instance().LoadPlugin(kPlugin), nullptr);
  // Loaded as "HostTestPlugin.dll" but asked for in lower case: the lookup ignores case.
  HMODULE h = qx::Host::Instance().FindModule("hosttestplugin.dll");
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(qx::Host::Instance().FindModule("Other.dll"), nullptr);
  qx::Host::Instance().NotifyFrame(FRAME_NOTIFY_CLOSING);
  qx::Host::Instance().UnloadAll();
  const std::vector<std::string> expected = {"InitEntity", "OnFrameNotify 1", "UninitEntity"};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(qx::Host::Instance().FindModule("HostTestPlugin.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA(kPlugin.c_str()), nullptr);  // really unloaded
}

TEST_F(HostTest, UiLoopOffersMessagesToPlugins) {
  ASSERT_NE(qx::Host::Instance().LoadPlugin(kPlugin), nullptr);
  MSG msg{};
  msg.message = WM_USER + 5;
  // The plugin claims WM_USER + 5 and leaves WM_USER + 6, and PreTranslate passes its verdict on.
  EXPECT_TRUE(qx::Host::Instance().PreTranslate(msg));
  msg.message = WM_USER + 6;
  EXPECT_FALSE(qx::Host::Instance().PreTranslate(msg));
  // Drops the entries from loading and from the two direct calls, so only what the loop offers is
  // compared.
  events_.clear();
  MSG peek;
  PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE);  // gives this thread its queue
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 0, 0));
  // The quit message is delivered only once the posted messages are used up, so the loop still
  // offers WM_USER + 7 before it returns 3.
  PostQuitMessage(3);
  EXPECT_EQ(qx::Host::Instance().RunUiLoop(), 3);
  const std::vector<std::string> expected = {"PreTranslate " + std::to_string(WM_USER + 7)};
  EXPECT_EQ(events_, expected);
}

TEST_F(HostTest, MissingPluginIsReportedNotFatal) {
  EXPECT_EQ(qx::Host::Instance().LoadPlugin(std::string(QX_TESTMOD_DIR) + "/Nothing.dll"), nullptr);
  ASSERT_FALSE(output_.empty());
  EXPECT_NE(output_.back().find("cannot load"), std::string::npos);
}

TEST_F(HostTest, PluginEntriesWithAFolderStartInTheInstallationFolder) {
  namespace fs = std::filesystem;
  qx::test::TempFolder folder;
  const fs::path root = folder.Path();
  fs::create_directories(root / "install/plugins");
  fs::create_directories(root / "work/plugins");
  // A copy planted where the working folder would find "plugins\\...".
  fs::copy_file(kPlugin, root / "work/plugins/HostTestPlugin.dll");
  qx::SetExecutablePath((root / "install/qxhost").string());
  char saved[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA((root / "work").c_str()));

  // Only the copy in the working folder exists at this point, so a null result proves that it is
  // not picked up. The same call succeeds once the installation folder has its copy.
  EXPECT_EQ(qx::Host::Instance().LoadPlugin("plugins\\HostTestPlugin.dll"), nullptr);
  fs::copy_file(kPlugin, root / "install/plugins/HostTestPlugin.dll");
  qx::HostPlugin* plugin = qx::Host::Instance().LoadPlugin("plugins\\HostTestPlugin.dll");
  ASSERT_NE(plugin, nullptr);
  char path[4096];
  DWORD n = GetModuleFileNameA(plugin->handle, path, sizeof path);
  EXPECT_EQ(std::string(path, n), (root / "install/plugins/HostTestPlugin.dll").string());

  // The working folder and the executable path hold for the whole process, so both are put back
  // for later tests. The plugin is unloaded here because `folder` is destroyed at the end of this
  // body, before TearDown runs.
  EXPECT_TRUE(SetCurrentDirectoryA(saved));
  qx::Host::Instance().UnloadAll();
  qx::SetExecutablePath("");
}

}  // namespace
