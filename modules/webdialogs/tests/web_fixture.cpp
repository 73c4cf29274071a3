/*
 * Runs the browser host on the fake engine once for the whole program and gives each test a frame
 * window, registered host objects and a record of the calls made on them. The environment loads
 * the modules and fetches the engine that Engine() hands out, so that pointer is good only between
 * its SetUp and TearDown. Open creates a window under the frame, initializes it and settles it.
 * The fakes write their calls as text lines into one shared list, which TakeCalls empties.
 * TearDown destroys the frame first and then checks that no window or engine browser is left.
 */
#include "modules/webdialogs/tests/web_fixture.h"

#include <cstdlib>

#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/entity_module.h"
#include "libs/platform/file.h"
#include "libs/platform/ini.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "libs/test_support/build_paths.h"
#include "modules/webdialogs/shell_open.h"
#include "modules/webdialogs/talvis_app.h"
#include "standins/host/host.h"

namespace qx::test {

Lines g_calls;
std::vector<std::vector<std::string>> g_shellRuns;

namespace {

CFakeEngine* g_engine = nullptr;

bool RecordShellRun(const std::vector<std::string>& argv) {
  g_shellRuns.push_back(argv);
  return true;
}

// Starts the browser host once for the whole program on the fake engine
// module, and stops it at the end.
class BrowserHostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string engine = std::string(QX_TESTMOD_DIR) + "/FakeEngine.dll";
    // The engine path and the configuration below are in place before Plexor.dll is loaded and
    // initialized.
    ASSERT_EQ(setenv("QX_PLEXOR_ENGINE", engine.c_str(), 1), 0);
    // Pages of this origin may ask for the trade ticket.
    CreateDirectoryA((ExecutableFolder() + "config").c_str(), nullptr);
    WritePrivateProfileStringA("TrustedOrigins", "trade", "https://trade.example.com",
                               (ExecutableFolder() + "config/Plexor.ini").c_str());
    Host& host = Host::Instance();
    HostPlugin* plexor = host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/cef/Plexor.dll");
    ASSERT_NE(plexor, nullptr);
    auto initialize =
        reinterpret_cast<PFN_Initialize_Export>(GetProcAddress(plexor->handle, "Initialize_Export"));
    ASSERT_NE(initialize, nullptr);
    ASSERT_TRUE(initialize(plexor->handle, false));
    m_uninitialize =
        reinterpret_cast<PFN_Uninitialize_Export>(GetProcAddress(plexor->handle, "Uninitialize_Export"));
    // The same path as in the variable above, so the tests steer the engine module that the host
    // was told to use.
    HMODULE fake = LoadLibraryA(engine.c_str());
    ASSERT_NE(fake, nullptr);
    using PFN_QxFakeEngine = CFakeEngine* (*)();
    auto get = reinterpret_cast<PFN_QxFakeEngine>(GetProcAddress(fake, "QxFakeEngine"));
    ASSERT_NE(get, nullptr);
    g_engine = get();
    ASSERT_NE(host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Mirelle.dll"), nullptr);
    // From here on command lines are only recorded and no program is started.
    SetShellRunner(&RecordShellRun);
  }
  void TearDown() override {
    SetShellRunner(nullptr);
    // The function lives in the Plexor module, so it has to run before UnloadAll. It is null when
    // SetUp stopped early.
    if (m_uninitialize) m_uninitialize();
    Host::Instance().UnloadAll();
    g_engine = nullptr;
  }

 private:
  PFN_Uninitialize_Export m_uninitialize = nullptr;
};

// Registered during static initialization, before the tests run. The test framework owns the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new BrowserHostEnvironment);

}  // namespace

int FakeMainWnd::ExecuteCommand(const char* module, const char* function, const char* text) {
  g_calls.push_back(std::string("ExecuteCommand ") + module + "." + function + "(" + (text ? text : "") +
                    ")");
  return 1;
}

int FakeMainWnd::ShowPage(const char* page, int mode, const char* owner, int reserved) {
  g_calls.push_back(std::string("ShowPage ") + page + " " + std::to_string(mode) + " " + owner + " " +
                    std::to_string(reserved));
  return showAnswer;
}

int FakeMainWnd::FindPage(const char* page, const char* owner) {
  g_calls.push_back(std::string("FindPage ") + page + " " + owner);
  return findAnswer;
}

void FakeOwner::RegisterNotify(int msgId, IBizWindow* window) {
  g_calls.push_back("RegisterNotify " + std::to_string(msgId));
  registered[msgId] = window;
}

void FakeOwner::UnregisterNotify(int msgId, IBizWindow* window) {
  g_calls.push_back("UnregisterNotify " + std::to_string(msgId));
  auto found = registered.find(msgId);
  // Another window may have registered the same number later; its entry stays.
  if (found != registered.end() && found->second == window) registered.erase(found);
}

bool FakeTradeObject::IsLoggedIn(int kind) {
  g_calls.push_back("IsLoggedIn " + std::to_string(kind));
  return loggedIn;
}

// Handles what is queued and returns when the queue is empty. The application's filter sees each
// message first, and one it consumes is not dispatched.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (GetTalvisApp().PreTranslateMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

CFakeEngine& WebDialogsTest::Engine() {
  return *g_engine;
}

void WebDialogsTest::Settle() {
  // Engine reports post messages, and handling those can give the engine new work, so the two
  // alternate. The fixed count of eight always ends, but a longer chain would need another call.
  for (int i = 0; i < 8; ++i) {
    Engine().Flush();
    Pump();
  }
}

void WebDialogsTest::SetUp() {
  ASSERT_NE(g_engine, nullptr);
  g_calls.clear();
  g_shellRuns.clear();
  // A test may end with loads or scripts still held, and the engine keeps that setting.
  Engine().HoldLoads(false);
  Engine().HoldScripts(false);
  Host& host = Host::Instance();
  host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
  host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_mainWnd));
  host.RegisterObject("Trade.Object", static_cast<IDoLogin*>(&m_trade));
  ASSERT_TRUE(m_frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 500, nullptr, nullptr));
  // The engine's list still holds browsers of earlier tests; NewBrowsers skips that many.
  m_browsersBefore = Engine().Browsers().size();
  GetTalvisApp().m_bUseInternalBrowser = TRUE;
  GetTalvisApp().m_strPendingPage.clear();
}

void WebDialogsTest::TearDown() {
  // The frame's destruction takes the module's windows along.
  if (m_frame.GetSafeHwnd()) m_frame.DestroyWindow();
  // Lets the closings finish before the checks below count what is left.
  Settle();
  EXPECT_EQ(GetTalvisApp().m_pSiteBrowse, nullptr);
  EXPECT_EQ(GetTalvisApp().m_pPlexor, nullptr);
  EXPECT_EQ(Engine().LiveBrowsers(), 0u) << "a page left its engine browser open";
  Host& host = Host::Instance();
  // Taken out only after the windows are gone, and before the fixture's members behind these
  // registrations are destroyed.
  host.UnregisterObject("Cantrel.QuoteConfig");
  host.UnregisterObject("IMainWnd");
  host.UnregisterObject("Trade.Object");
}

std::vector<FakeBrowserPtr> WebDialogsTest::NewBrowsers() {
  std::vector<FakeBrowserPtr> all = Engine().Browsers();
  return std::vector<FakeBrowserPtr>(all.begin() + static_cast<ptrdiff_t>(m_browsersBefore), all.end());
}

Lines WebDialogsTest::TakeCalls() {
  // Leaves the list empty, so each call gives just what was recorded since the last one.
  return std::exchange(g_calls, {});
}

// Gives null when no window was made. Otherwise the window is initialized before it is sized, and
// its first loads have been pumped on return.
IBizWindow* WebDialogsTest::Open(const char* name) {
  auto* window = static_cast<IBizWindow*>(GetEntityInstance(name, m_frame.GetSafeHwnd()));
  if (!window) return nullptr;
  window->Initialize(&m_mainWnd, &m_owner, nullptr);
  MoveWindow(window->GetHWnd(), 0, 0, 800, 500, TRUE);
  Settle();
  return window;
}

}  // namespace qx::test
