// The browser manager: its registry of named browsers and the engine start.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "libs/platform/codepage.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/browser/tests/browser_fixture.h"

namespace qx::test {
namespace {

using ManagerTest = BrowserTest;

// The engine module beside the program is found when the program's name ends
// in a GBK character whose trail byte is '\' (0x95 0x5C).
TEST_F(ManagerTest, EngineModuleIsFoundBesideAGbkNamedProgram) {
  TempFolder temp;
  const std::string folder = temp.Path() + "/\x95\x5C";
  std::string native;
  // The program's path is kept in GBK, but the folder is created through std::filesystem under its
  // UTF-8 name, so both forms are needed.
  ASSERT_TRUE(qx::GbkNameToUtf8(folder, native));
  std::filesystem::create_directories(native);
  std::filesystem::copy_file(std::string(QX_TESTMOD_DIR) + "/FakeEngine.dll", native + "/PlexorEngine.dll");
  // With the variable set, the engine could come from the path it names, and the search beside the
  // program would go untested.
  unsetenv("QX_PLEXOR_ENGINE");
  // Cutting this path at its last 0x5C byte would split the final character and give a wrong
  // folder; the separator is the "/" before "qxhost".
  qx::SetExecutablePath(folder + "/qxhost\x95\x5C");
  // Taking away the fixture's engine makes the start look for an engine module.
  m_manager.SetEngine(nullptr);
  // The result is kept so that the process-wide program path is reset before anything is checked.
  const bool started = StartManager();
  qx::SetExecutablePath("");
  EXPECT_TRUE(started) << qx::LastLoadError();
  EXPECT_NE(m_manager.Engine(), nullptr);
}

TEST_F(ManagerTest, RegistryKeepsBrowsersInByteOrder) {
  ASSERT_TRUE(StartManager());
  IPlexor* b = nullptr;
  IPlexor* a = nullptr;
  IPlexor* gbk = nullptr;
  IPlexor* empty = nullptr;
  // The browsers are made in the order b, a, GBK, empty, so the index order checked below cannot
  // come from insertion.
  m_manager.CreateBrowser(&b, "b");
  m_manager.CreateBrowser(&a, "a");
  m_manager.CreateBrowser(&gbk, "\xD0\xD0\xC7\xE9");  // a GBK name sorts after ASCII
  m_manager.CreateBrowser(&empty, nullptr);           // NULL counts as ""
  ASSERT_TRUE(a && b && gbk && empty);
  EXPECT_EQ(m_manager.GetBrowserCount(), 4);
  EXPECT_EQ(m_manager.GetBrowserByIndex(0), empty);
  EXPECT_EQ(m_manager.GetBrowserByIndex(1), a);
  EXPECT_EQ(m_manager.GetBrowserByIndex(2), b);
  // The first GBK byte, 0xD0, is above every ASCII byte only when bytes compare as unsigned; as a
  // signed char it would be negative and sort first.
  EXPECT_EQ(m_manager.GetBrowserByIndex(3), gbk);
  EXPECT_EQ(m_manager.GetBrowserByIndex(-1), nullptr);
  EXPECT_EQ(m_manager.GetBrowserByIndex(4), nullptr);
  EXPECT_EQ(m_manager.GetBrowserByName("a"), a);
  // Browser names are matched with case, unlike the service name in the flat API.
  EXPECT_EQ(m_manager.GetBrowserByName("A"), nullptr);
  EXPECT_EQ(m_manager.GetBrowserByName(""), empty);

  m_manager.CreateBrowser(nullptr, "c");  // nowhere to put it: nothing made
  EXPECT_EQ(m_manager.GetBrowserCount(), 4);

  m_manager.DestroyBrowser(b);
  EXPECT_EQ(m_manager.GetBrowserCount(), 3);
  EXPECT_EQ(m_manager.GetBrowserByName("b"), nullptr);
  // Removing "b" moves the GBK browser from index 3 to 2, so an index is valid only until the
  // registry changes.
  EXPECT_EQ(m_manager.GetBrowserByIndex(2), gbk);
}

// A second browser under a taken name is a working browser of its own (a
// second page of one name in the web dialogs); the registry keeps the first,
// and DestroyBrowser destroys either.
TEST_F(ManagerTest, ABrowserUnderATakenNameWorksUnregistered) {
  ASSERT_TRUE(StartManager());
  IPlexor* first = nullptr;
  IPlexor* second = nullptr;
  m_manager.CreateBrowser(&first, "page");
  m_manager.CreateBrowser(&second, "page");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // The second browser adds no entry, so neither the count nor a lookup by name can find it; its
  // creator has to keep the pointer.
  EXPECT_EQ(m_manager.GetBrowserCount(), 1);
  EXPECT_EQ(m_manager.GetBrowserByName("page"), first);

  ASSERT_TRUE(second->Create(m_parent, RECT{0, 0, 200, 100}, "https://second.example/"));
  m_engine.Flush();
  Pump();
  m_engine.Flush();
  EXPECT_EQ(EngineBrowser()->CurrentUrl(), "https://second.example/");
  const HWND window = static_cast<CCef3Browser*>(second)->GetWindow();
  ASSERT_TRUE(IsWindow(window));

  // Removal has to go by object and not by name: removing the entry for "page" here would drop the
  // first browser.
  m_manager.DestroyBrowser(second);
  EXPECT_FALSE(IsWindow(window));  // destroyed, though never registered
  EXPECT_EQ(m_manager.GetBrowserByName("page"), first);
  m_manager.DestroyBrowser(first);
  EXPECT_EQ(m_manager.GetBrowserCount(), 0);
}

// The stranger is built straight from a context and was never handed out by the manager, which
// must therefore leave it alone, as it does a null pointer.
TEST_F(ManagerTest, DestroyingAnUnregisteredBrowserLeavesEverythingAsItWas) {
  ASSERT_TRUE(StartManager());
  IPlexor* kept = nullptr;
  m_manager.CreateBrowser(&kept, "kept");
  CCef3Browser::Context context;
  context.engine = &m_engine;
  auto* stranger = new CCef3Browser(context);
  m_manager.DestroyBrowser(stranger);
  m_manager.DestroyBrowser(nullptr);
  EXPECT_EQ(m_manager.GetBrowserCount(), 1);
  EXPECT_EQ(m_manager.GetBrowserByName("kept"), kept);
  // This call needs a live object, so it would fail if the manager had already destroyed the
  // stranger.
  stranger->Destroy();  // still alive: the manager did not touch it
}

struct SettingsCase {
  bool config;
  BOOL highDpi;
  BOOL remoteDebugging;
  // The expected debugging port, with 0 for debugging switched off. The expected high-DPI value is
  // worked out from the other fields in the test.
  int port;
};

TEST_F(ManagerTest, EngineSettingsFollowTheSystemConfiguration) {
  // The first row sets both switches but offers no system configuration, so neither may have an
  // effect.
  const SettingsCase cases[] = {
      {false, TRUE, TRUE, 0},
      {true, FALSE, FALSE, 0},
      {true, FALSE, TRUE, 9631},
      {true, TRUE, FALSE, 0},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "config " << c.config << " dpi " << c.highDpi << " debug "
                                    << c.remoteDebugging);
    m_quoteConfig.system = c.config ? &m_system : nullptr;
    m_system.highDpi = c.highDpi;
    m_system.remoteDebugging = c.remoteDebugging;
    ASSERT_TRUE(StartManager());
    const EngineSettings s = m_engine.Settings();
    // The sandbox is expected to be off exactly when the tests run as root.
    EXPECT_EQ(s.noSandbox, geteuid() == 0);
    EXPECT_TRUE(s.multiThreadedMessageLoop);
    EXPECT_EQ(s.remoteDebuggingPort, c.port);
    // The setting is on only when a configuration exists and asks for it: the first row gives
    // false, the last one true.
    EXPECT_EQ(s.highDpi, c.config && c.highDpi);
    EXPECT_EQ(s.queryFunction, "QXQuery");
    EXPECT_EQ(s.cancelFunction, "QXQueryCancel");
    // Settings are handed over at the start, so the engine has to stop before the next row can
    // take effect.
    m_manager.Uninitialize();
    EXPECT_FALSE(m_engine.IsRunning());
  }
}

TEST_F(ManagerTest, SubProcessesGetTheirApplicationAndEndInitialize) {
  struct Case {
    std::vector<std::string> args;
    EngineAppKind app;
    bool result;
  };
  // A "--type=" argument counts at any position, as the third row shows. Only the renderer gets
  // the renderer application, yet each sub-process type makes the start return false.
  const Case cases[] = {
      {{"qxhost", "--type=renderer"}, EngineAppKind::Renderer, false},
      {{"qxhost", "--type=gpu-process"}, EngineAppKind::Browser, false},
      {{"qxhost", "--lang=zh", "--type=utility"}, EngineAppKind::Browser, false},
      {{"qxhost", "--lang=zh"}, EngineAppKind::Browser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    m_manager.SetCommandLine(c.args);
    EXPECT_EQ(StartManager(), c.result);
    EXPECT_EQ(m_engine.LastApp(), c.app);
    EXPECT_EQ(m_engine.IsRunning(), c.result);
    // This also runs after a start that returned false, so Uninitialize has to accept an engine
    // that is not running.
    m_manager.Uninitialize();
  }
}

TEST_F(ManagerTest, AFailedEngineStartIsReportedAndMakesNoBrowsers) {
  m_engine.SetInitializeResult(false);
  EXPECT_FALSE(StartManager());
  EXPECT_FALSE(m_manager.IsRunning());
  // The pointer starts out non-null, so the null afterwards proves that CreateBrowser writes its
  // result even when it makes nothing.
  IPlexor* browser = reinterpret_cast<IPlexor*>(1);
  m_manager.CreateBrowser(&browser, "x");
  EXPECT_EQ(browser, nullptr);
  EXPECT_EQ(m_manager.GetBrowserCount(), 0);
}

TEST_F(ManagerTest, UninitializeAfterDestroyLeavesNoEngineBrowser) {
  ASSERT_TRUE(StartManager());
  CCef3Browser* browser = OpenBrowser("one");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(m_engine.LiveBrowsers(), 1u);
  m_manager.DestroyBrowser(browser);
  // There is no Flush after the destroy, so Uninitialize itself has to see the queued close
  // through before the engine shuts down.
  m_manager.Uninitialize();
  EXPECT_EQ(m_engine.LiveAtShutdown(), 0u);
  EXPECT_EQ(m_engine.LiveBrowsers(), 0u);
}

}  // namespace
}  // namespace qx::test
