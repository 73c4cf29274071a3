// The flat API: NULL browsers and handlers, the service object, and the real
// cef/Plexor.dll driven through its exports on the fake engine module.

#include <cstdlib>
#include <string>

#include "libs/interfaces/entity_module.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "libs/test_support/build_paths.h"
#include "modules/browser/tests/browser_fixture.h"

// The exports are declared here by hand so that the tests can call them directly; keep each
// signature in step with its definition. A browser or handler travels as the first argument.
QX_EXPORT void* GetServiceObject(const char* name, int reserved);
QX_EXPORT bool Create_Export(IPlexor* browser, HWND parent, RECT rect, const char* url);
QX_EXPORT bool SetBounds_Export(IPlexor* browser, RECT rect);
QX_EXPORT bool Navigate_Export(IPlexor* browser, const char* url);
QX_EXPORT bool SetVisible_Export(IPlexor* browser, bool visible);
QX_EXPORT bool CanGoBack_Export(IPlexor* browser);
QX_EXPORT void GoBack_Export(IPlexor* browser);
QX_EXPORT bool CanGoForward_Export(IPlexor* browser);
QX_EXPORT void GoForward_Export(IPlexor* browser);
QX_EXPORT void Reload_Export(IPlexor* browser);
QX_EXPORT void StopLoad_Export(IPlexor* browser);
QX_EXPORT ICefMessageHandler* GetMessageHandler_Export(IPlexor* browser);
// The data holds the query id, an "&" and the text for the page, as in "1&x"; the name is that of
// the query being answered.
QX_EXPORT bool HandleMessageSuccess_Export(ICefMessageHandler* handler, const char* data, const char* name);
QX_EXPORT bool HandleMessageFailure_Export(ICefMessageHandler* handler, const char* data, const char* name);

namespace qx::test {
namespace {

// The functions without a result have nothing to compare, so for them the test is that the call
// returns.
TEST(FlatApiTest, NullBrowsersAndHandlersGiveFalseNullOrNothing) {
  const RECT r{0, 0, 10, 10};
  EXPECT_FALSE(Create_Export(nullptr, nullptr, r, "x"));
  EXPECT_FALSE(SetBounds_Export(nullptr, r));
  EXPECT_FALSE(Navigate_Export(nullptr, "x"));
  EXPECT_FALSE(SetVisible_Export(nullptr, true));
  EXPECT_FALSE(CanGoBack_Export(nullptr));
  EXPECT_FALSE(CanGoForward_Export(nullptr));
  GoBack_Export(nullptr);
  GoForward_Export(nullptr);
  Reload_Export(nullptr);
  StopLoad_Export(nullptr);
  EXPECT_EQ(GetMessageHandler_Export(nullptr), nullptr);
  // Data and name are well formed in both calls, which leaves the null handler as the reason for
  // the refusal.
  EXPECT_FALSE(HandleMessageSuccess_Export(nullptr, "1&x", "GetHardInfo"));
  EXPECT_FALSE(HandleMessageFailure_Export(nullptr, "1&x", "GetTradeTicket"));
}

TEST(FlatApiTest, TheServiceNameIgnoresCase) {
  void* manager = GetServiceObject("CefManager", 0);
  ASSERT_NE(manager, nullptr);
  // Comparing pointers shows that the spellings lead to one and the same manager object, not to a
  // new one per call.
  EXPECT_EQ(GetServiceObject("CEFMANAGER", 0), manager);
  EXPECT_EQ(GetServiceObject("cefmanager", 0), manager);
  // The whole name has to match; a longer name that merely begins with it gives null.
  EXPECT_EQ(GetServiceObject("CefManagers", 0), nullptr);
  EXPECT_EQ(GetServiceObject(nullptr, 0), nullptr);
}

// The module as a host loads it: Initialize_Export first, a browser made,
// created, navigated and answered through the exports, then destroyed.
TEST(PlexorModuleTest, TheModuleRunsABrowserOnAnEngineModule) {
  const std::string engine = std::string(QX_TESTMOD_DIR) + "/FakeEngine.dll";
  // The variable tells the module which engine to load, so it has to be set before
  // Initialize_Export starts the engine.
  ASSERT_EQ(setenv("QX_PLEXOR_ENGINE", engine.c_str(), 1), 0);
  HMODULE plexor = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/cef/Plexor.dll").c_str());
  ASSERT_NE(plexor, nullptr) << LastLoadError();
  // Loading a path that is already loaded, or loading it first, gives one shared module instance.
  // The fake engine fetched from it is therefore the one the browser module runs on, which the
  // IsRunning check below relies on.
  HMODULE fakeModule = LoadLibraryA(engine.c_str());
  ASSERT_NE(fakeModule, nullptr);
  auto fake = reinterpret_cast<CFakeEngine* (*)()>(GetProcAddress(fakeModule, "QxFakeEngine"))();
  ASSERT_NE(fake, nullptr);
// Each bound name is a local variable that hides the function of the same name declared above or
// in a header. Calls below therefore enter the loaded module and not the code linked into this
// test.
#define BIND(name) auto name = reinterpret_cast<PFN_##name>(GetProcAddress(plexor, #name))
  BIND(Initialize_Export);
  BIND(Uninitialize_Export);
  BIND(CreateBrowser_Export);
  BIND(DestroyBrowser_Export);
  BIND(GetBrowserCount_Export);
  BIND(GetBrowserByName_Export);
  BIND(Create_Export);
  BIND(GetMessageHandler_Export);
  BIND(HandleMessageSuccess_Export);
  BIND(IsAloneTrade_Export);
#undef BIND
  // GetProcAddress gives null for a missing export, so this stops the test before a null pointer
  // is called.
  ASSERT_TRUE(Initialize_Export && Uninitialize_Export && CreateBrowser_Export && DestroyBrowser_Export &&
              GetBrowserCount_Export && GetBrowserByName_Export && Create_Export &&
              GetMessageHandler_Export && HandleMessageSuccess_Export && IsAloneTrade_Export);
  // The second argument chooses the alone-trade mode, which is read back through
  // IsAloneTrade_Export.
  ASSERT_TRUE(Initialize_Export(plexor, true));
  EXPECT_TRUE(IsAloneTrade_Export());
  EXPECT_TRUE(fake->IsRunning());

  // This test runs without the fixture and needs a parent class of its own. DefWindowProcA gives
  // the browser's messages no answer, so the answer has to come through the export.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "ModuleTestParent";
  RegisterClassA(&wc);
  HWND parent =
      CreateWindowExA(0, "ModuleTestParent", "", 0, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  IPlexor* browser = nullptr;
  CreateBrowser_Export(&browser, "main");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(GetBrowserByName_Export("main"), browser);
  ASSERT_TRUE(Create_Export(browser, parent, RECT{0, 0, 400, 300}, "https://a.example/"));
  // Flush, the message loop and Flush again: the engine reports the browser, this thread handles
  // the report, then the engine loads the page.
  fake->Flush();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  fake->Flush();
  ASSERT_EQ(fake->Browsers().size(), 1u);
  FakeBrowserPtr eb = fake->Browsers()[0];
  EXPECT_EQ(eb->CurrentUrl(), "https://a.example/");
  EXPECT_NE(GetMessageHandler_Export(browser), nullptr);

  // A notice goes to the parent (which does not answer); the host answers
  // through the export with the browser's handler.
  const int64_t id = fake->PageQuery(eb, "suitNotice&x");
  // The "1" names the first query of this run; only the part after the "&" reaches the page.
  EXPECT_TRUE(HandleMessageSuccess_Export(GetMessageHandler_Export(browser), "1&done", "suitNotice"));
  fake->Flush();
  EXPECT_EQ(eb->Query(id).successes, std::vector<std::string>{"done"});

  // The browser goes before the engine stops, so that no engine browser is alive at shutdown; the
  // parent window outlives both.
  DestroyBrowser_Export(browser);
  EXPECT_EQ(GetBrowserCount_Export(), 0);
  Uninitialize_Export();
  EXPECT_FALSE(fake->IsRunning());
  EXPECT_EQ(fake->LiveAtShutdown(), 0u);
  DestroyWindow(parent);
  // The environment belongs to the whole process, so the variable is removed before other tests
  // look for an engine.
  unsetenv("QX_PLEXOR_ENGINE");
}

}  // namespace
}  // namespace qx::test
