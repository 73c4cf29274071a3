// The browser forwarding bridge PlexorForD.dll, loaded as the trading client
// loads it, in front of recording browser hosts (whole, or missing names)
// and of the real cef/Plexor.dll on the fake engine; and its message routine,
// paths and Platix entry, linked into this program.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/module.h"
#include "libs/platform/msgbox.h"
#include "libs/platform/window.h"
#include "libs/test_support/build_paths.h"
#include "libs/trading_framework/platix_entry.h"
#include "libs/trading_framework/system_const.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "modules/browser_bridge/bridge_message.h"
#include "modules/browser_bridge/plexor_for_d.h"

namespace {

// One message box as the answer source saw it.
struct Box {
  // Text and caption are copies, so they can be checked after the box routine has returned.
  std::string text;
  std::string caption;
  UINT flags;
};

// The bridge's exports, resolved once from the installed module.
struct Bridge {
  // Must stay the first member: the pointers below are initialised in declaration order, and their
  // initialisers call Get, which needs this handle.
  HMODULE module = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/PlexorForD.dll").c_str());
  template <typename F>
  F Get(const char* name) const {
    // A name that the module does not export gives null, and calling that member would crash the
    // test.
    return reinterpret_cast<F>(GetProcAddress(module, name));
  }
// Takes the pointer type from the declaration in plexor_for_d.h and the lookup name from the same
// token, so a signature changed in the header changes the type used here too. The leading :: picks
// the global function rather than the member of the same name being declared.
#define QX_BRIDGE_EXPORT(name) decltype(&::name) name = Get<decltype(&::name)>(#name)
  QX_BRIDGE_EXPORT(DLLLoad);
  QX_BRIDGE_EXPORT(DLLFree);
  QX_BRIDGE_EXPORT(ClearSingletons);
  QX_BRIDGE_EXPORT(Initialize);
  QX_BRIDGE_EXPORT(Uninitialize);
  QX_BRIDGE_EXPORT(CreateBrowser);
  QX_BRIDGE_EXPORT(DestroyBrowser);
  QX_BRIDGE_EXPORT(GetBrowserByIndex);
  QX_BRIDGE_EXPORT(GetBrowserByName);
  QX_BRIDGE_EXPORT(GetBrowserCount);
  QX_BRIDGE_EXPORT(Create);
  QX_BRIDGE_EXPORT(SetBounds);
  QX_BRIDGE_EXPORT(Navigate);
  QX_BRIDGE_EXPORT(SetVisible);
  QX_BRIDGE_EXPORT(CanGoBack);
  QX_BRIDGE_EXPORT(GoBack);
  QX_BRIDGE_EXPORT(CanGoForward);
  QX_BRIDGE_EXPORT(GoForward);
  QX_BRIDGE_EXPORT(Reload);
  QX_BRIDGE_EXPORT(StopLoad);
  QX_BRIDGE_EXPORT(GetMessageHandler);
  QX_BRIDGE_EXPORT(HandleMessageSuccess);
  QX_BRIDGE_EXPORT(HandleMessageFailure);
  QX_BRIDGE_EXPORT(IsAloneTrade);
#undef QX_BRIDGE_EXPORT
};

// Loaded on first use and kept for the whole program, so the bridge's handle and bound entries
// carry over from test to test unless they are freed.
const Bridge& TheBridge() {
  static const Bridge bridge;
  return bridge;
}

// Made-up addresses that the recording host only prints and never dereferences. It logs them in
// decimal: 0x1234 appears as 4660, 0x4321 as 17185 and 0x777 as 1911.
IPlexor* const kBrowser = reinterpret_cast<IPlexor*>(uintptr_t{0x1234});
ICefMessageHandler* const kHandler = reinterpret_cast<ICefMessageHandler*>(uintptr_t{0x4321});
HWND const kParent = reinterpret_cast<HWND>(uintptr_t{0x777});

// One forwarder call: what it does, what the host logs, what it returns
// bound and unbound (results as integers).
struct Call {
  const char* name;
  // Pointers and bools are widened to intptr_t so that one table can hold every signature; void
  // calls give 0.
  std::function<intptr_t(const Bridge&)> call;
  // The host's line without the closing semicolon, which the test appends.
  std::string logged;
  // Only the bound result is stored, because the unbound one is 0 for each call. Void functions
  // have 0 in both cases, so for them only the log shows that the call arrived.
  intptr_t bound;
};

// One entry for each of the 21 forwarders; a new export needs a line here to be covered by the
// loops below.
std::vector<Call> AllCalls() {
  // Four different values, one of them negative, so that swapped fields or a lost sign would show
  // up in the log.
  const RECT r{-5, 6, 700, 800};
  return {
      {"Initialize",
       [](const Bridge& b) { return b.Initialize(reinterpret_cast<HINSTANCE>(uintptr_t{0x99}), true); },
       "Initialize 153 1", 1},
      {"Uninitialize", [](const Bridge& b) { return (b.Uninitialize(), 0); }, "Uninitialize", 0},
      {"CreateBrowser",
       [](const Bridge& b) {
         // Starts null, so an unbound forwarder that leaves it alone yields 0, while the recording
         // host stores 0x5000 in it.
         IPlexor* out = nullptr;
         b.CreateBrowser(&out, "main");
         return reinterpret_cast<intptr_t>(out);
       },
       "CreateBrowser main", 0x5000},
      {"DestroyBrowser", [](const Bridge& b) { return (b.DestroyBrowser(kBrowser), 0); },
       "DestroyBrowser 4660", 0},
      {"GetBrowserByIndex",
       [](const Bridge& b) { return reinterpret_cast<intptr_t>(b.GetBrowserByIndex(3)); },
       "GetBrowserByIndex 3", 0x5003},
      {"GetBrowserByName",
       [](const Bridge& b) { return reinterpret_cast<intptr_t>(b.GetBrowserByName("x")); },
       "GetBrowserByName x", 0x5000},
      {"GetBrowserCount", [](const Bridge& b) { return intptr_t{b.GetBrowserCount()}; }, "GetBrowserCount",
       7},
      {"Create", [r](const Bridge& b) { return intptr_t{b.Create(kBrowser, kParent, r, "https://a/")}; },
       "Create 4660 1911 -5,6,700,800 https://a/", 1},
      {"SetBounds", [r](const Bridge& b) { return intptr_t{b.SetBounds(kBrowser, r)}; },
       "SetBounds 4660 -5,6,700,800", 1},
      {"Navigate", [](const Bridge& b) { return intptr_t{b.Navigate(kBrowser, "https://b/")}; },
       "Navigate 4660 https://b/", 1},
      {"SetVisible", [](const Bridge& b) { return intptr_t{b.SetVisible(kBrowser, true)}; },
       "SetVisible 4660 1", 1},
      {"CanGoBack", [](const Bridge& b) { return intptr_t{b.CanGoBack(kBrowser)}; }, "CanGoBack 4660", 1},
      {"GoBack", [](const Bridge& b) { return (b.GoBack(kBrowser), 0); }, "GoBack 4660", 0},
      {"CanGoForward", [](const Bridge& b) { return intptr_t{b.CanGoForward(kBrowser)}; },
       "CanGoForward 4660", 1},
      {"GoForward", [](const Bridge& b) { return (b.GoForward(kBrowser), 0); }, "GoForward 4660", 0},
      {"Reload", [](const Bridge& b) { return (b.Reload(kBrowser), 0); }, "Reload 4660", 0},
      {"StopLoad", [](const Bridge& b) { return (b.StopLoad(kBrowser), 0); }, "StopLoad 4660", 0},
      {"GetMessageHandler",
       [](const Bridge& b) { return reinterpret_cast<intptr_t>(b.GetMessageHandler(kBrowser)); },
       "GetMessageHandler 4660", 0x6000},
      {"HandleMessageSuccess",
       [](const Bridge& b) { return intptr_t{b.HandleMessageSuccess(kHandler, "1&ok", "GetHardInfo")}; },
       "HandleMessageSuccess 17185 1&ok GetHardInfo", 1},
      {"HandleMessageFailure",
       [](const Bridge& b) { return intptr_t{b.HandleMessageFailure(kHandler, "2&no", "GetTradeTicket")}; },
       "HandleMessageFailure 17185 2&no GetTradeTicket", 1},
      {"IsAloneTrade", [](const Bridge& b) { return intptr_t{b.IsAloneTrade()}; }, "IsAloneTrade", 1},
  };
}

// An installation folder with the framework DLLs, entered, its message boxes
// recorded (answered with Yes).
class BridgeTest : public qxtest::FrameworkTest {
 protected:
  void SetUp() override {
    // Checked first, since the tests call through pointers that would be null without the module.
    ASSERT_NE(TheBridge().module, nullptr) << qx::LastLoadError();
    qxtest::CopyFullStandins(m_folder);
    m_folder.Enter();
    // Replaces the real dialog, so no test waits for a user and the number of boxes can be
    // asserted.
    qx::SetMessageBoxAnswerSource(
        [this](HWND, const std::string& text, const std::string& caption, UINT type) {
          m_boxes.push_back({text, caption, type});
          return IDYES;
        });
  }
  void TearDown() override {
    // The bridge outlives the test, so its host must be released here. Otherwise the next DLLLoad
    // would return early and keep using this test's host.
    TheBridge().DLLFree();
    TheBridge().ClearSingletons();
    qxtest::FrameworkTest::TearDown();
  }
  // Puts a built browser host at cef/Plexor.dll of the folder.
  void InstallHost(const std::string& variant) {
    // The path is joined without a separator, as Path() already ends in one.
    std::filesystem::create_directories(m_folder.Path() + "cef");
    m_folder.Copy("cef/Plexor.dll", qxtest::TestModule("bridge/" + variant + "/Plexor.dll"));
  }
  // Asks the loaded host itself for its record. The module handle is looked up without raising its
  // reference count, so reading the log does not keep the host alive after DLLFree. The result is
  // copied into a string at once, because the host's buffer changes with the next logged call.
  std::string HostLog() const {
    auto log = reinterpret_cast<const char* (*)()>(
        GetProcAddress(GetModuleHandleA((m_folder.Path() + "cef/Plexor.dll").c_str()), "QxStubLog"));
    return log != nullptr ? log() : "(host not loaded)";
  }

  qxtest::InstallFolder m_folder;
  std::vector<Box> m_boxes;
};

// Walks the whole life of a binding: unbound, loaded, freed, unbound again. The host is present
// from the start, so the first zeros come from the missing DLLLoad and not from a missing module.
TEST_F(BridgeTest, EveryForwarderIsUnboundBeforeLoadAndAfterFree) {
  InstallHost("full");
  const Bridge& b = TheBridge();
  for (const Call& c : AllCalls()) EXPECT_EQ(c.call(b), 0) << c.name << " before DLLLoad";
  EXPECT_FALSE(b.DLLFree());  // nothing loaded
  b.DLLLoad();
  // The result is that of FreeLibrary, so true confirms that a module was really released.
  EXPECT_TRUE(b.DLLFree());
  // The module is gone; a forwarder still bound would jump into it.
  EXPECT_EQ(GetModuleHandleA((m_folder.Path() + "cef/Plexor.dll").c_str()), nullptr);
  for (const Call& c : AllCalls()) EXPECT_EQ(c.call(b), 0) << c.name << " after DLLFree";
  // The host has all names, so loading it must not warn.
  EXPECT_TRUE(m_boxes.empty());
}

// The log is compared as a whole, which also proves that each forwarder calls the host exactly
// once and in order, and that DLLLoad itself calls none of the recorded functions.
TEST_F(BridgeTest, EachForwarderPassesItsArgumentsAndResultUnchanged) {
  InstallHost("full");
  const Bridge& b = TheBridge();
  b.DLLLoad();
  std::string expected;
  for (const Call& c : AllCalls()) {
    EXPECT_EQ(c.call(b), c.bound) << c.name;
    // Builds the text the host should hold, for example "Initialize 153 1;Uninitialize;" after two
    // calls.
    expected += c.logged + ";";
  }
  EXPECT_EQ(HostLog(), expected);
  // Bools arrive as 0 or 1.
  EXPECT_FALSE(b.SetVisible(kBrowser, false));
  // The recording host returns the flag it was given, so a false here shows that false went in and
  // came back; the log line that follows rules out an unbound call, which would also give false.
  EXPECT_FALSE(b.Initialize(nullptr, false));
  EXPECT_EQ(HostLog(), expected + "SetVisible 4660 0;Initialize 0 0;");
  EXPECT_TRUE(m_boxes.empty());
}

// If the second DLLLoad raised the module's reference count, one DLLFree would leave the host in
// memory and the handle lookup below would still find it.
TEST_F(BridgeTest, ASecondLoadKeepsOneModuleThatOneFreeUnloads) {
  InstallHost("full");
  const Bridge& b = TheBridge();
  b.DLLLoad();
  b.DLLLoad();
  EXPECT_EQ(b.GetBrowserCount(), 7);
  EXPECT_TRUE(b.DLLFree());
  EXPECT_EQ(GetModuleHandleA((m_folder.Path() + "cef/Plexor.dll").c_str()), nullptr);
  // The handle was cleared by the first free, so nothing is left to unload.
  EXPECT_FALSE(b.DLLFree());
  // Loaded again after the free: bound again.
  b.DLLLoad();
  // 7 is the recording host's fixed answer; an unbound call would give 0.
  EXPECT_EQ(b.GetBrowserCount(), 7);
}

// This host lacks Navigate and GoBack but has IsAloneTrade, so it counts as a current host that is
// incomplete, and the user is warned.
TEST_F(BridgeTest, MissingNamesWarnOnceAndTheRestStillForward) {
  InstallHost("no_navigate_goback");
  const Bridge& b = TheBridge();
  b.DLLLoad();
  b.DLLLoad();  // already loaded: no second warning
  // Two missing names and two loads still give a single box: the warning follows the lookup loop,
  // and the second load returns before it.
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "初始化 Plexor.dll 失败，请尝试重启应用程序以解决该问题！");
  EXPECT_EQ(m_boxes[0].caption, "注意");
  // 48 is the flag value of kind 1, a warning icon with OK.
  EXPECT_EQ(m_boxes[0].flags, 48u);
  EXPECT_FALSE(b.Navigate(kBrowser, "https://b/"));
  // Has no result to check; that it did nothing shows in the log below, which has no GoBack line.
  b.GoBack(kBrowser);
  EXPECT_TRUE(b.CanGoBack(kBrowser));
  EXPECT_TRUE(b.IsAloneTrade());
  // Only the two bound calls arrived; Navigate and GoBack left no trace.
  EXPECT_EQ(HostLog(), "CanGoBack 4660;IsAloneTrade;");
}

// Reload is missing too, which alone would cause a warning. The missing IsAloneTrade marks the
// host as older and suppresses it.
TEST_F(BridgeTest, AnOlderHostWithoutIsAloneTradeIsUsedWithoutWarning) {
  InstallHost("no_alone_reload");
  const Bridge& b = TheBridge();
  b.DLLLoad();
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_FALSE(b.IsAloneTrade());
  // Unbound in this host, so it must return quietly and leave no line in the log.
  b.Reload(kBrowser);
  EXPECT_TRUE(b.Navigate(kBrowser, "u"));
  EXPECT_EQ(HostLog(), "Navigate 4660 u;");
}

// No host is installed here, so the load itself fails. That is a different case from missing
// names: it is silent, and the handle stays null, which is why DLLFree gives FALSE.
TEST_F(BridgeTest, AMissingHostShowsNothingAndLeavesAllUnbound) {
  const Bridge& b = TheBridge();
  b.DLLLoad();
  EXPECT_TRUE(m_boxes.empty());
  for (const Call& c : AllCalls()) EXPECT_EQ(c.call(b), 0) << c.name;
  EXPECT_FALSE(b.DLLFree());
}

// The installed cef/Plexor.dll on the fake engine module, through the bridge.
TEST_F(BridgeTest, TheRealHostRunsABrowserThroughTheBridge) {
  // Moves the application folder from the test's own folder to the installation, so that DLLLoad
  // finds the real host under its cef folder.
  qx::SetExecutablePath(std::string(QX_INSTALL_DIR) + "/TradeClient.exe");
  // Set before the host is loaded and initialised, so that it picks up the fake engine rather than
  // a real one.
  ASSERT_EQ(setenv("QX_PLEXOR_ENGINE", (std::string(QX_TESTMOD_DIR) + "/FakeEngine.dll").c_str(), 1), 0);
  const Bridge& b = TheBridge();
  b.DLLLoad();
  EXPECT_TRUE(m_boxes.empty());
  // The bridge's module handle serves as the instance; the true flag is what IsAloneTrade reports
  // on the next line.
  ASSERT_TRUE(b.Initialize(reinterpret_cast<HINSTANCE>(TheBridge().module), true));
  EXPECT_TRUE(b.IsAloneTrade());
  IPlexor* browser = nullptr;
  b.CreateBrowser(&browser, "main");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(b.GetBrowserCount(), 1);
  EXPECT_EQ(b.GetBrowserByName("main"), browser);
  // Index 0 is the first browser and index 1 is already past the end, which gives null rather than
  // an error.
  EXPECT_EQ(b.GetBrowserByIndex(0), browser);
  EXPECT_EQ(b.GetBrowserByIndex(1), nullptr);
  HWND parent = qxtest::CreatePlainWindow();
  ASSERT_NE(parent, nullptr);
  // Only http and https addresses are taken, through the bridge as anywhere.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x",
                          "https://a.example/\x01"
                          "page"}) {
    // Create and Navigate must each refuse the address. The last one is https, but holds a control
    // character. The later successful Create on the same browser shows that the refusals left it
    // usable.
    EXPECT_FALSE(b.Create(browser, parent, RECT{0, 0, 400, 300}, url)) << url;
    EXPECT_FALSE(b.Navigate(browser, url)) << url;
  }
  EXPECT_TRUE(b.Create(browser, parent, RECT{0, 0, 400, 300}, "https://a.example/"));
  EXPECT_TRUE(b.SetBounds(browser, RECT{0, 0, 200, 100}));
  // Only one page has been opened, so there is no earlier one to go back to.
  EXPECT_FALSE(b.CanGoBack(browser));
  // A null handler is answered with false instead of being used.
  EXPECT_FALSE(b.HandleMessageSuccess(nullptr, "1&x", "GetHardInfo"));
  // Taken down in reverse order: the browser, then the host's state, then the module. The parent
  // window goes last, when no browser is left in it.
  b.DestroyBrowser(browser);
  EXPECT_EQ(b.GetBrowserCount(), 0);
  b.Uninitialize();
  EXPECT_TRUE(b.DLLFree());
  DestroyWindow(parent);
  // The environment belongs to the whole process and would otherwise reach later tests.
  unsetenv("QX_PLEXOR_ENGINE");
}

// The message routine, paths and Platix entry as the bridge links them.
class BridgeUnitsTest : public qxtest::FrameworkTest {
 protected:
  void SetUp() override {
    qxtest::CopyFullStandins(m_folder);
    m_folder.Enter();
    // Answers No, whose value differs from the 0 and -1 that ShowMessageKind gives when it shows
    // nothing, so a returned IDNO proves that a box was shown.
    qx::SetMessageBoxAnswerSource(
        [this](HWND, const std::string& text, const std::string& caption, UINT type) {
          m_boxes.push_back({text, caption, type});
          return IDNO;
        });
  }
  qxtest::InstallFolder m_folder;
  std::vector<Box> m_boxes;
};

TEST_F(BridgeUnitsTest, MessageKindsGiveCaptionAndFlags) {
  const struct {
    int kind;
    const char* caption;
    UINT flags;
  } kinds[] = {
      {0, "消息", 64}, {1, "注意", 48}, {2, "询问", 36}, {3, "询问", 308}, {4, "询问", 547}, {5, "询问", 35},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    // Emptied for each kind, so the size check below means exactly one box per call.
    m_boxes.clear();
    EXPECT_EQ(ShowMessageKind(k.kind, "text", nullptr), IDNO);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "text");
    EXPECT_EQ(m_boxes[0].caption, k.caption);
    EXPECT_EQ(m_boxes[0].flags, k.flags);
  }
  m_boxes.clear();
  // The table has six kinds, 0 to 5, so 6 is the first one past its end and -1 the first one below
  // it.
  EXPECT_EQ(ShowMessageKind(6, "text", nullptr), -1);
  EXPECT_EQ(ShowMessageKind(-1, "text", nullptr), -1);
  EXPECT_EQ(ShowMessageKind(0, std::string(13, ' '), nullptr), 0);
  EXPECT_TRUE(m_boxes.empty());
  // One blank fewer or more than thirteen is ordinary text and is shown, which accounts for the
  // two boxes counted below.
  EXPECT_EQ(ShowMessageKind(0, std::string(12, ' '), nullptr), IDNO);
  EXPECT_EQ(ShowMessageKind(0, std::string(14, ' '), nullptr), IDNO);
  EXPECT_EQ(m_boxes.size(), 2u);
}

TEST_F(BridgeUnitsTest, WithoutPlatixNoBoxAndNoEventList) {
  // Entering a second, empty folder takes the place of the one filled in SetUp, so there is no
  // Platix.dll to be found.
  qxtest::InstallFolder empty;
  empty.Enter();
  EXPECT_EQ(ShowMessageKind(0, "text", nullptr), -1);
  qx::IntfRef<IEventList> list;
  PlatixEntry()->EventListIntf(list);
  // Without the DLL the reference stays empty; callers have to test it before use.
  EXPECT_FALSE(list);
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(BridgeUnitsTest, TheEventListIsFetchedOnce) {
  auto calls = m_folder.Path() + "Platix.dll";
  qx::IntfRef<IEventList> first;
  qx::IntfRef<IEventList> second;
  PlatixEntry()->EventListIntf(first);
  PlatixEntry()->EventListIntf(second);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
  // Equal pointers alone would not show how often the DLL was asked, so its counter is read as
  // well: two requests, one call.
  auto count = reinterpret_cast<int (*)()>(qxtest::ExportOf(calls, "QxPlatixEventListCalls"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 1);
}

TEST_F(BridgeUnitsTest, TheBridgesThreePaths) {
  const std::string root = m_folder.Path();
  TSystemConst* paths = SystemConst();
  EXPECT_EQ(paths->PlugInsPath(), root + "PlugIns/");
  EXPECT_TRUE(std::filesystem::is_directory(root + "PlugIns"));
  EXPECT_EQ(paths->UpdateHistoryFile(), root + "Params/UpdateHistory.htm");
  EXPECT_TRUE(std::filesystem::is_directory(root + "Params"));
  // Reading the path creates the Params folder but not the file in it.
  EXPECT_FALSE(std::filesystem::exists(root + "Params/UpdateHistory.htm"));
  // The executable in a folder not there yet: reading makes it.
  const std::string deeper = root + "D/A/";
  // Changed while the same TSystemConst is in use: the paths must follow the new executable and
  // not keep the earlier root.
  qx::SetExecutablePath(deeper + "x.exe");
  EXPECT_EQ(paths->QxCompManInsPath(), deeper);
  EXPECT_TRUE(std::filesystem::is_directory(deeper));
  EXPECT_EQ(paths->UpdateHistoryFile(), deeper + "Params/UpdateHistory.htm");
}

}  // namespace
