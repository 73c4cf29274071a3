// The hot-key service in the real Keltis.dll, loaded by the test host with
// doubles of the host objects: local keys through the keyboard hook and
// global keys through system-wide hot keys, both pressed by injected input;
// hot keys already taken, reload on notification 1005, tear-down (hook, hot
// keys, atoms, listener, the hidden dialog freed once), UninitEntity without
// OnFrameNotify(1), the service torn down and freed by the action of the key
// it is dispatching, the quick hide's waiting dialog on a manual clock, and
// the stand-in host's hot-key scenario.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "demos/hotkey_demo.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/hotkey_service.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/interfaces/system_config.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/atom.h"
#include "libs/platform/hook.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/ini.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/tests/manual_clock.h"
#include "libs/platform/thread.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"

namespace {

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// What the service did to the host, as one log of text lines.
std::vector<std::string> g_calls;

class FakeSystemConfig : public ISystemConfig {
 public:
  BOOL IsHighDpi() override { return FALSE; }
  BOOL IsRemoteDebugging() override { return FALSE; }
  void GetGlobalHotKeys(std::vector<KeyValue>& keys) override { keys = globalKeys; }
  void GetLocalHotKeys(std::vector<KeyValue>& keys) override { keys = localKeys; }
  void SetHotKeyState(const KeyValue& key) override {
    states.push_back(std::to_string(key.type) + "=" + std::to_string(key.state));
  }
  BOOL Reload() override {
    ++reloads;
    if (!reloadAnswer) return FALSE;
    globalKeys = nextGlobalKeys;
    localKeys = nextLocalKeys;
    return TRUE;
  }
  std::string GetTradePageName() override { return "trade_page"; }

  std::vector<KeyValue> globalKeys, localKeys, nextGlobalKeys, nextLocalKeys;
  std::vector<std::string> states;
  BOOL reloadAnswer = TRUE;
  int reloads = 0;
};

class FakeQuoteConfig : public IQuoteConfig {
 public:
  ITextTable* GetTextTable() override { return nullptr; }
  ISystemConfig* GetSystemConfig() override { return &system; }
  FakeSystemConfig system;
};

class FakeMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char* module, const char* function, const char* text) override {
    g_calls.push_back(std::string("ExecuteCommand ") + module + "." + function + "(" + text + ")");
    if (onCommand) onCommand();
    return 1;
  }
  void FullScreen() override { g_calls.push_back("FullScreen"); }
  HWND GetMainHwnd() override { return main; }
  BOOL IsPageShown(const char* page, const char* owner) override {
    g_calls.push_back(std::string("IsPageShown ") + page + " " + owner);
    return shown.count(page) ? TRUE : FALSE;
  }
  int ShowPage(const char* page, int mode, const char* owner, int reserved) override {
    g_calls.push_back(std::string("ShowPage ") + page + " " + std::to_string(mode) + " " + owner + " " +
                      std::to_string(reserved));
    return 1;
  }
  void AddNotifyListener(int id, IBizWindow* listener) override {
    EXPECT_EQ(id, 1005);
    EXPECT_TRUE(listeners.insert(listener).second) << "registered twice";
  }
  void RemoveNotifyListener(int id, IBizWindow* listener) override {
    EXPECT_EQ(id, 1005);
    EXPECT_EQ(listeners.erase(listener), 1u) << "removed a listener that is not registered";
  }
  // Announces a notification to every listener, as the host does: a sent
  // linkage message whose id is the notification's.
  void Notify(int id) {
    for (IBizWindow* listener : std::set<IBizWindow*>(listeners)) {
      CLinkageParam param;
      param.Stamp(id, LINKAGE_SENT, "host");
      SendMessageA(listener->GetHWnd(), WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(&param), 0);
    }
  }

  HWND main = nullptr;
  std::set<std::string> shown;
  std::set<IBizWindow*> listeners;
  std::function<void()> onCommand;
};

class FakeDataEngine : public IQXFVEngine {
 public:
  intptr_t AddSink(IFolvaneSink*, const char*, const char*, int) override { return 0; }
  int RemoveSink(intptr_t) override { return 0; }
  int SendRequest(intptr_t, const void*, int, int, int) override { return 0; }
  int GetSecurityFlags(const CodeInfo*) override { return 0; }
  int GetSecurityKind(const CodeInfo*) override { return 0; }
  void RunHotKeyAction() override { g_calls.push_back("RunHotKeyAction"); }
  int GetStockUserInfo(int, std::vector<StockUserInfo>& out, int, int) override {
    out.clear();
    return 0;
  }
  int ResolveCodes(const std::vector<CodeInfo>&, std::vector<StockUserInfo>& out, int) override {
    out.clear();
    return 0;
  }
  BOOL GetStockInfo(const CodeInfo*, StockUserInfo*) override { return FALSE; }
  int GetBlockMembers(const CodeInfo*, std::vector<CodeInfo>& out) override {
    out.clear();
    return 0;
  }
};

// The terminal's main window: visible and in front, so injected keys reach
// this thread. It records the key-downs that were not swallowed.
class MainWindow : public qx::CWnd {
 public:
  std::vector<WPARAM> keysDown;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) keysDown.push_back(wParam);
    return qx::CWnd::WindowProc(message, wParam, lParam);
  }
};

KeyValue Key(int type, int virtualKey, int modifiers, int param = 0, int state = 0) {
  return KeyValue{type, virtualKey, modifiers, param, state};
}

class HotKeyService : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ASSERT_TRUE(
        m_window.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr));
    m_mainWnd.main = m_window.GetSafeHwnd();
    Pump();
    qx::Host& host = qx::Host::Instance();
    host.RegisterObject("Cantrel.QuoteConfig", &m_quoteConfig);
    host.RegisterObject("IMainWnd", &m_mainWnd);
    host.RegisterObject("Folvane.QXFVEngine", &m_engine);
  }
  void TearDown() override {
    qx::Host& host = qx::Host::Instance();
    host.UnloadAll();
    host.UnregisterObject("Cantrel.QuoteConfig");
    host.UnregisterObject("IMainWnd");
    host.UnregisterObject("Folvane.QXFVEngine");
    if (m_window.GetSafeHwnd()) m_window.DestroyWindow();
    Pump();
  }

  // Loads the module; its InitEntity starts the service.
  void Load() {
    m_plugin = qx::Host::Instance().LoadPlugin(std::string(QX_INSTALL_DIR) + "/Keltis.dll");
    ASSERT_NE(m_plugin, nullptr);
    ASSERT_EQ(m_mainWnd.listeners.size(), 1u);
    m_recv = (*m_mainWnd.listeners.begin())->GetHWnd();
    ASSERT_TRUE(IsWindow(m_recv));
    EXPECT_FALSE(IsWindowVisible(m_recv));
  }
  void Press(BYTE key, UINT modifiers = 0) {
    qx::PressKey(key, modifiers);
    Pump();
  }
  std::vector<std::string> TakeCalls() { return std::exchange(g_calls, {}); }
  FakeSystemConfig& System() { return m_quoteConfig.system; }
  // Whether the combination is free: it can be registered (and is given back).
  static bool Free(UINT modifiers, UINT key) {
    if (!RegisterHotKey(nullptr, 0x3FFF, modifiers, key)) return false;
    UnregisterHotKey(nullptr, 0x3FFF);
    return true;
  }

  FakeQuoteConfig m_quoteConfig;
  FakeMainWnd m_mainWnd;
  FakeDataEngine m_engine;
  MainWindow m_window;
  qx::HostPlugin* m_plugin = nullptr;
  HWND m_recv = nullptr;
};

TEST_F(HotKeyService, LocalKeysRunTheirActionsOnceAndAreSwallowed) {
  System().localKeys = {
      Key(1, VK_F11, 0),
      Key(6, 'D', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_SHIFT),
      Key(5, 'T', KEYVALUE_MOD_ALT),
      Key(3, VK_F12, 0),
      Key(4, 'E', KEYVALUE_MOD_CTRL),
      Key(9, 'Z', 0),  // no such action: not handled
  };
  Load();

  struct Step {
    BYTE key;
    UINT modifiers;  // MOD_*
    std::vector<std::string> calls;
    bool swallowed;
  } steps[] = {
      {VK_F11, 0, {"FullScreen"}, true},
      {'D', MOD_CONTROL | MOD_SHIFT, {"ShowPage TradeDebugView 1 public_owner -1"}, true},
      {'D', MOD_CONTROL, {}, false},  // modifiers must match exactly
      {'T', MOD_ALT, {"ExecuteCommand SeavoTools.OpenDefaultTrade()"}, true},
      {VK_F12, 0, {"IsPageShown trade_page public_owner", "ShowPage trade_page 1 public_owner -1"}, true},
      {'E', MOD_CONTROL, {"RunHotKeyAction"}, true},
      {'Z', 0, {}, false},
      {VK_F11, MOD_SHIFT, {}, false},
  };
  for (const Step& s : steps) {
    m_window.keysDown.clear();
    Press(s.key, s.modifiers);
    EXPECT_EQ(TakeCalls(), s.calls) << "key " << int(s.key) << " modifiers " << s.modifiers;
    bool reached =
        std::find(m_window.keysDown.begin(), m_window.keysDown.end(), s.key) != m_window.keysDown.end();
    EXPECT_EQ(reached, !s.swallowed) << "key " << int(s.key);
  }

  // The trade page toggles: shown -> hidden.
  m_mainWnd.shown.insert("trade_page");
  Press(VK_F12);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"IsPageShown trade_page public_owner",
                                                   "ShowPage trade_page 3 public_owner -1"}));

  // A held key's repeats do not run the action again.
  qx::InjectKey(VK_F11, true);
  qx::InjectKey(VK_F11, true);
  qx::InjectKey(VK_F11, true);
  qx::InjectKey(VK_F11, false);
  Pump();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"FullScreen"});
}

TEST_F(HotKeyService, CtrlTabAndCtrlF4AreSwallowedOnlyWhileLocalKeysAreLoaded) {
  Load();  // no local keys
  Press(VK_TAB, MOD_CONTROL);
  Press(VK_F4, MOD_CONTROL);
  EXPECT_EQ(m_window.keysDown, (std::vector<WPARAM>{VK_CONTROL, VK_TAB, VK_CONTROL, VK_F4}));
  qx::Host::Instance().UnloadAll();

  System().localKeys = {Key(1, VK_F11, 0)};
  Load();
  m_window.keysDown.clear();
  Press(VK_TAB, MOD_CONTROL);
  Press(VK_F4, MOD_CONTROL);
  Press(VK_TAB);
  EXPECT_EQ(m_window.keysDown, (std::vector<WPARAM>{VK_CONTROL, VK_CONTROL, VK_TAB}));
  EXPECT_TRUE(g_calls.empty());
}

// A caller's handler bound through the registry wins over the local key of
// the same combination; only scope-1 actions are offered by the hook.
TEST_F(HotKeyService, RegistryHandlersComeBeforeLocalKeys) {
  struct Table : IHotKeyConfig {
    BOOL GetActionKey(UINT ownerId, const char* action, ActionKeyRecord* record) override {
      std::string name = action;
      if (name != "full" && name != "quiet") return FALSE;
      record->actionId = static_cast<int>(ownerId);
      record->scope = name == "full" ? 1 : 0;
      record->virtualKey = name == "full" ? VK_F11 : VK_F9;
      return TRUE;
    }
  } table;
  struct QuoteConfig : FakeQuoteConfig {
    IHotKeyConfig* table = nullptr;
    IHotKeyConfig* GetHotKeyConfig() override { return table; }
  };
  struct Handler : IActionHandler {
    BOOL OnActionKey(UINT ownerId) override {
      g_calls.push_back("handler " + std::to_string(ownerId));
      return TRUE;
    }
  } handler;
  QuoteConfig config;
  config.table = &table;
  config.system.localKeys = {Key(1, VK_F11, 0), Key(6, VK_F9, 0)};
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", &config);
  Load();

  auto* registry = static_cast<IActionCommandMgr*>(m_plugin->getServiceObject("ActionCommandMgr", 0));
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(m_plugin->getServiceObject("actioncommandmgr", 0), nullptr);
  ASSERT_EQ(registry->RegisterAction(42, "full", &handler), ACTION_REGISTERED);
  ASSERT_EQ(registry->RegisterAction(42, "quiet", &handler), ACTION_REGISTERED);
  Press(VK_F11);
  Press(VK_F9);  // scope 0: the local key runs
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"handler 42", "ShowPage TradeDebugView 1 public_owner -1"}));
  EXPECT_EQ(registry->UnregisterAction(42, "full", 0), 0);
  EXPECT_EQ(registry->UnregisterAction(42, "quiet", 0), 0);
  Press(VK_F11);
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"FullScreen"});
  qx::Host::Instance().UnloadAll();
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", &m_quoteConfig);
}

TEST_F(HotKeyService, GlobalKeysRegisteredReportedAndRun) {
  // Taken before the service starts: the service's registration is refused.
  ASSERT_TRUE(RegisterHotKey(nullptr, 77, MOD_CONTROL | MOD_SHIFT, 'K'));
  System().globalKeys = {
      Key(4, 'G', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT),
      Key(5, 'K', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_SHIFT),  // taken
      Key(1, 0, 0),                                         // no key: never registered
      Key(6, 'J', KEYVALUE_MOD_CTRL, 0, 1),                 // refused before: not retried
      Key(3, VK_F7, KEYVALUE_MOD_SHIFT),
  };
  Load();
  EXPECT_EQ(System().states, (std::vector<std::string>{"4=0", "5=1", "3=0"}));
  EXPECT_FALSE(Free(MOD_CONTROL | MOD_ALT, 'G'));
  EXPECT_FALSE(Free(MOD_SHIFT, VK_F7));
  EXPECT_TRUE(Free(MOD_CONTROL, 'J'));

  // Global keys run wherever the focus is, here with the main window hidden.
  m_window.ShowWindow(SW_HIDE);
  Press('G', MOD_CONTROL | MOD_ALT);
  Press(VK_F7, MOD_SHIFT);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"RunHotKeyAction", "IsPageShown trade_page public_owner",
                                                   "ShowPage trade_page 1 public_owner -1"}));
  // The taken key stays its owner's.
  Press('K', MOD_CONTROL | MOD_SHIFT);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(UnregisterHotKey(nullptr, 77));

  // Tear-down gives back every hot key and atom and resets the states.
  System().states.clear();
  EXPECT_EQ(m_plugin->onFrameNotify(1), 1);
  EXPECT_EQ(System().states, (std::vector<std::string>{"4=0", "5=0", "1=0", "6=0", "3=0"}));
  EXPECT_TRUE(Free(MOD_CONTROL | MOD_ALT, 'G'));
  EXPECT_TRUE(Free(MOD_SHIFT, VK_F7));
  EXPECT_EQ(GlobalFindAtomA("4"), 0);
  EXPECT_EQ(GlobalFindAtomA("3"), 0);
  EXPECT_EQ(GlobalFindAtomA("5"), 0);
}

TEST_F(HotKeyService, ReloadOnNotification1005) {
  System().globalKeys = {Key(4, 'G', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT),
                         Key(5, 'K', KEYVALUE_MOD_CTRL, 0, 1)};
  System().localKeys = {Key(1, VK_F11, 0)};
  System().nextGlobalKeys = {Key(6, 'H', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT)};
  System().nextLocalKeys = {Key(1, VK_F10, 0)};
  Load();

  // Reload answering FALSE changes nothing.
  System().reloadAnswer = FALSE;
  m_mainWnd.Notify(1005);
  EXPECT_EQ(System().reloads, 1);
  Press(VK_F11);
  Press('G', MOD_CONTROL | MOD_ALT);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"FullScreen", "RunHotKeyAction"}));

  // Other notifications are not ours.
  m_mainWnd.Notify(1006);
  EXPECT_EQ(System().reloads, 1);

  System().reloadAnswer = TRUE;
  System().states.clear();
  m_mainWnd.Notify(1005);
  // The refused key's state is reset before the new list is registered.
  EXPECT_EQ(System().states, (std::vector<std::string>{"4=0", "5=0", "6=0"}));
  EXPECT_TRUE(Free(MOD_CONTROL | MOD_ALT, 'G'));
  Press(VK_F11);
  Press('G', MOD_CONTROL | MOD_ALT);
  Press(VK_F10);
  Press('H', MOD_CONTROL | MOD_ALT);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"FullScreen", "ShowPage TradeDebugView 1 public_owner -1"}));
}

// OnFrameNotify(1) and then UninitEntity, or UninitEntity alone: either way
// the hook and the hot keys are gone, the listener is removed and the hidden
// dialog is destroyed and freed once (ASan sees a second free or a use).
TEST_F(HotKeyService, TearDownWithOrWithoutFrameNotify) {
  for (bool frameNotify : {true, false}) {
    System().globalKeys = {Key(4, 'G', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT)};
    System().localKeys = {Key(1, VK_F11, 0)};
    Load();
    if (frameNotify) {
      EXPECT_EQ(m_plugin->onFrameNotify(1), 1);
      EXPECT_FALSE(IsWindow(m_recv));
      EXPECT_TRUE(m_mainWnd.listeners.empty());
      EXPECT_EQ(m_plugin->onFrameNotify(1), 1);  // a second close is harmless
    }
    EXPECT_EQ(m_plugin->uninitEntity(), 1);
    EXPECT_EQ(m_plugin->uninitEntity(), 1);
    EXPECT_FALSE(IsWindow(m_recv)) << frameNotify;
    EXPECT_TRUE(m_mainWnd.listeners.empty()) << frameNotify;
    EXPECT_TRUE(Free(MOD_CONTROL | MOD_ALT, 'G')) << frameNotify;
    m_window.keysDown.clear();
    Press(VK_F11);
    Press('G', MOD_CONTROL | MOD_ALT);
    EXPECT_TRUE(g_calls.empty()) << frameNotify;
    EXPECT_EQ(m_window.keysDown.front(), WPARAM(VK_F11)) << frameNotify;
    // The module can start again after either.
    EXPECT_EQ(m_plugin->initEntity(), 1);
    Press(VK_F11);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"FullScreen"}) << frameNotify;
    qx::Host::Instance().UnloadAll();
  }
}

// The action of the key being dispatched closes the frame and frees the
// service: through the hook (the hook removed while its key runs) and through
// a hot key (the hidden dialog destroyed inside its own WM_HOTKEY).
TEST_F(HotKeyService, KeyWhoseActionTearsTheServiceDown) {
  for (bool global : {false, true}) {
    if (global) {
      System().globalKeys = {Key(5, 'T', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT)};
      System().localKeys = {Key(1, VK_F11, 0)};
    } else {
      System().globalKeys = {Key(4, 'G', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT)};
      System().localKeys = {Key(5, 'T', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT), Key(1, VK_F11, 0)};
    }
    Load();
    qx::HostPlugin* plugin = m_plugin;
    m_mainWnd.onCommand = [plugin] {
      plugin->onFrameNotify(1);
      plugin->uninitEntity();
    };
    m_window.keysDown.clear();
    Press('T', MOD_CONTROL | MOD_ALT);
    m_mainWnd.onCommand = nullptr;
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"ExecuteCommand SeavoTools.OpenDefaultTrade()"})
        << global;
    // The key was taken, by the hook or as a hot key.
    EXPECT_TRUE(std::find(m_window.keysDown.begin(), m_window.keysDown.end(), WPARAM('T')) ==
                m_window.keysDown.end());
    EXPECT_FALSE(IsWindow(m_recv));
    EXPECT_TRUE(m_mainWnd.listeners.empty());
    EXPECT_TRUE(Free(MOD_CONTROL | MOD_ALT, 'G'));
    Press(VK_F11);
    EXPECT_TRUE(g_calls.empty());
    qx::Host::Instance().UnloadAll();
  }
}

// Without the waiting dialog the quick hide toggles at once; hidden, the
// main window no longer has the keys, so the global key shows it again.
TEST_F(HotKeyService, QuickHideAndShowWithoutTheWaitingDialog) {
  System().globalKeys = {Key(2, 'H', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_SHIFT)};
  Load();
  Press('H', MOD_CONTROL | MOD_SHIFT);
  EXPECT_FALSE(m_window.IsWindowVisible());
  Press('H', MOD_CONTROL | MOD_SHIFT);
  EXPECT_TRUE(m_window.IsWindowVisible());
  // Without a main window handle nothing happens, and the key is still taken.
  m_mainWnd.main = nullptr;
  Press('H', MOD_CONTROL | MOD_SHIFT);
  EXPECT_TRUE(m_window.IsWindowVisible());
}

// What the waiting dialog showed at each of its timer ticks, read as the
// modal loop takes the tick.
struct WaitLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> texts;  // guarded by lock
  HHOOK hook = nullptr;
};
WaitLog* g_wait = nullptr;

LRESULT CALLBACK WatchWaitingDialog(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == WM_TIMER && msg->wParam == 16) {
    char text[64] = {};
    GetDlgItemTextA(msg->hwnd, 3000, text, sizeof(text));
    bool first;
    {
      std::lock_guard<std::mutex> hold(g_wait->lock);
      first = g_wait->texts.empty();
      g_wait->texts.push_back(text);
    }
    g_wait->changed.notify_all();
    // The same key while the dialog is open: no second dialog, no toggle.
    if (first) qx::PressKey('H', MOD_CONTROL | MOD_SHIFT);
  }
  return CallNextHookEx(g_wait->hook, code, wParam, lParam);
}

// The quick hide with the waiting dialog: it counts 5 to 1 once a second on
// the platform's clock and closes on the fifth tick, then the main window
// hides; the key pressed again shows it without a dialog.
TEST_F(HotKeyService, QuickHideWithTheWaitingDialog) {
  qxtest::ManualClock clock;
  WaitLog log;
  g_wait = &log;
  log.hook = SetWindowsHookExA(WH_GETMESSAGE, &WatchWaitingDialog, nullptr, GetCurrentThreadId());
  ASSERT_NE(log.hook, nullptr);
  System().globalKeys = {Key(2, 'H', KEYVALUE_MOD_CTRL | KEYVALUE_MOD_SHIFT, 1)};
  Load();

  // Moves the clock a second at a time, each time until the dialog has taken
  // the tick (or a real-time bound passes: the timer may not be set yet).
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      std::unique_lock<std::mutex> hold(log.lock);
      size_t seen = log.texts.size();
      clock.Advance(1000);
      log.changed.wait_for(hold, std::chrono::milliseconds(50),
                           [&] { return log.texts.size() != seen || done; });
    }
  });
  Press('H', MOD_CONTROL | MOD_SHIFT);
  done = true;
  log.changed.notify_all();
  ticker.join();
  UnhookWindowsHookEx(log.hook);
  g_wait = nullptr;

  EXPECT_EQ(log.texts, (std::vector<std::string>{"等待时间：5秒", "等待时间：4秒", "等待时间：3秒",
                                                 "等待时间：2秒", "等待时间：1秒"}));
  EXPECT_FALSE(m_window.IsWindowVisible());
  Press('H', MOD_CONTROL | MOD_SHIFT);
  EXPECT_TRUE(m_window.IsWindowVisible());
  EXPECT_EQ(log.texts.size(), 5u);
}

// The stand-in host's scenario against the real module: the host's own
// configuration object binds the action's key; the scenario presses it.
TEST(HotKeyDemo, PressesTheRegisteredKeyAndReportsTheActionRan) {
  qx::Host& host = qx::Host::Instance();
  std::vector<std::string> lines;
  host.SetOutput([&lines](const std::string& line) { lines.push_back(line); });
  qx::CHostQuoteConfig config;
  host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&config));
  // A folder of its own: another copy of the tests may run beside this one.
  const qx::test::TempFolder folder;
  const std::string ini = folder / "hotkey_demo.ini";
  WritePrivateProfileStringA("HotKeyDemo", "Enabled", "1", ini.c_str());

  EXPECT_FALSE(qx::RunHotKeyDemo(host, ini));  // Keltis.dll not loaded
  ASSERT_NE(host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Keltis.dll"), nullptr);
  lines.clear();
  EXPECT_TRUE(qx::RunHotKeyDemo(host, ini));
  EXPECT_EQ(lines, std::vector<std::string>{"hotkey demo: Ctrl+Alt+K pressed: action HotKeyDemo ran"});
  // Its registration is gone: the action registers again.
  lines.clear();
  EXPECT_TRUE(qx::RunHotKeyDemo(host, ini));
  EXPECT_EQ(lines.size(), 1u);

  host.UnloadAll();
  host.UnregisterObject("Cantrel.QuoteConfig");
  host.SetOutput(nullptr);
}

}  // namespace
