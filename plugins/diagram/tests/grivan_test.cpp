// The holder module Grivan.dll loaded by the test host with doubles of the
// host's objects: the menu commands as linkage messages and host calls,
// font size modes, the service objects and windows it offers by name, the
// skin engine calls of its start and end, and its share of the host's
// message loop.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/biz_window.h"
#include "interfaces/keyboard.h"
#include "interfaces/linkage.h"
#include "interfaces/main_wnd.h"
#include "interfaces/quote_config.h"
#include "interfaces/system_config.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/message.h"
#include "platform/module.h"
#include "platform/window.h"
#include "platform/wnd.h"
#include "plugins/diagram/linkage/qx_param.h"
#include "standins/host/host.h"
#include "standins/skin/lacquera_probe.h"

namespace {

// Empties the calling thread's message queue without waiting. The host gets each message first,
// and one it takes is neither translated nor dispatched.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (qx::Host::Instance().PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Everything the module asked of the host, one line per call.
std::vector<std::string> g_calls;

// A linkage as it was at the call: "send|post <id> flag=<f> {k=v,...}".
std::string Describe(const char* how, int msgId, ILinkageParam* p) {
  // The flag and the id are read from the parameter itself, while the number after the verb is the
  // id passed to the call, so a text such as "send 10003 flag=0 id=10003" shows that both agree.
  std::string text = std::string(how) + " " + std::to_string(msgId) +
                     " flag=" + std::to_string(p->GetPostFlag()) + " id=" + std::to_string(p->GetMsgId()) +
                     " {";
  std::string key, value;
  bool first = true;
  // The position starts at -1 and comes back as 0 with the last item, so that item is still added
  // before the loop ends. An empty key together with position 0 means there was no item at all,
  // which gives "{}".
  for (int pos = -1; pos != 0;) {
    p->GetNextItem(&pos, &key, &value);
    if (key.empty() && pos == 0) break;
    // Values are written without quotes: in "market_array=1101,1201" the second comma belongs to
    // the value and does not start a new item.
    text += (first ? "" : ",") + key + "=" + value;
    first = false;
  }
  return text + "}";
}

// Records the module's calls in g_calls and keeps just enough state to answer it: the pages shown,
// which IsPageShown reads back, and the clones of posted linkages, which wait in pending until
// Deliver.
class FakeMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char*, const char*, const char*) override { return 0; }
  void FullScreen() override { g_calls.push_back("FullScreen"); }
  BOOL IsPageShown(const char* page, const char* owner) override {
    // Page and owner form one key, so the same page under another owner counts as a different
    // page.
    return shown.count(std::string(page) + "/" + owner) ? TRUE : FALSE;
  }
  void ShowPage(const char* page, int mode, const char* owner, int reserved) override {
    g_calls.push_back(std::string("ShowPage ") + page + " " + std::to_string(mode) + " " + owner + " " +
                      std::to_string(reserved));
    std::string key = std::string(page) + "/" + owner;
    // Mode 1 adds the page and mode 3 removes it; another mode is recorded in g_calls but leaves
    // the set alone. InfoTreeToggles depends on this state.
    if (mode == 1) shown.insert(key);
    if (mode == 3) shown.erase(key);
  }
  // A posted linkage is delivered later as a copy, as the host does; the
  // caller's object is gone by then.
  int SendLinkage(int msgId, ILinkageParam* param, int reserved, int post) override {
    EXPECT_EQ(reserved, 0);
    g_calls.push_back(Describe(post ? "post" : "send", msgId, param));
    // The clone belongs to this queue, and Deliver releases it. The destructor delivers whatever a
    // test left behind, so no clone leaks.
    if (post) pending.push_back(param->Clone());
    return 1;
  }
  void FrontEndDisplay() override { g_calls.push_back("FrontEndDisplay"); }
  void SetFontSizeMode(int mode) override {
    g_calls.push_back("MainWnd.SetFontSizeMode " + std::to_string(mode));
  }
  // Delivers the queued copies (here: reads and releases them).
  std::vector<std::string> Deliver() {
    std::vector<std::string> out;
    for (ILinkageParam* p : pending) {
      out.push_back(Describe("deliver", p->GetMsgId(), p));
      p->Release();
    }
    pending.clear();
    return out;
  }
  ~FakeMainWnd() { Deliver(); }

  std::set<std::string> shown;
  std::vector<ILinkageParam*> pending;
};

// The three sizes differ, so the expected SetFontSize calls show which getter the module asked.
class FakeSystemConfig : public ISystemConfig {
 public:
  BOOL IsHighDpi() override { return FALSE; }
  BOOL IsRemoteDebugging() override { return FALSE; }
  int GetNormalFontSize() override { return 9; }
  int GetBigFontSize() override { return 12; }
  int GetLargeFontSize() override { return 16; }
  void SetFontSizeMode(int mode) override {
    g_calls.push_back("System.SetFontSizeMode " + std::to_string(mode));
  }
};

class FakeFontConfig : public IFontConfig {
 public:
  void SetFontSize(int id, int size) override {
    g_calls.push_back("SetFontSize " + std::to_string(id) + "=" + std::to_string(size));
  }
};

class FakeColorConfig : public IColorConfig {
 public:
  DWORD GetColorItem(int) override { return 0; }
};

// Hands out its member objects, so the pointers stay valid as long as the fixture. Clearing
// withSystem or withFonts makes that one getter return NULL, which lets a test take a service away
// after the module was loaded.
class FakeQuoteConfig : public IQuoteConfig {
 public:
  ITextTable* GetTextTable() override { return nullptr; }
  ISystemConfig* GetSystemConfig() override { return withSystem ? &system : nullptr; }
  IFontConfig* GetFontConfig() override { return withFonts ? &fonts : nullptr; }
  IColorConfig* GetColorConfig() override { return &colors; }
  FakeSystemConfig system;
  FakeFontConfig fonts;
  FakeColorConfig colors;
  bool withSystem = true, withFonts = true;
};

std::string TakeSkinCalls() {
  // GetModuleHandleA only finds a library that is loaded already, so asking for the record never
  // brings the skin engine in by itself. Without the export the returned text matches no expected
  // record, and the test fails with a readable message.
  auto take = reinterpret_cast<PFN_LacqueraStandin_TakeCalls>(
      GetProcAddress(GetModuleHandleA(QX_INSTALL_DIR "/Lacquera.dll"), "LacqueraStandin_TakeCalls"));
  if (!take) return "no skin engine";
  char buffer[1024];
  take(buffer, sizeof buffer);
  return buffer;
}

// Loads the module anew for each test. The doubles are members, so they outlive TearDown, where
// the module is unloaded and the host lets go of their pointers.
class Grivan : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    qx::Host& host = qx::Host::Instance();
    // Registered before the module is loaded, because its start already looks up the quote
    // configuration to fetch the colour configuration. The casts matter: the host stores an
    // untyped pointer, which must be that of the interface the module reads it back as.
    host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
    host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_main));
    m_plugin = host.LoadPlugin(QX_INSTALL_DIR "/Grivan.dll");
    ASSERT_NE(m_plugin, nullptr);
  }
  void TearDown() override {
    qx::Host& host = qx::Host::Instance();
    // The order counts: the closing notice goes out while the module is still loaded, the doubles
    // stay registered until it is unloaded, and messages left in the queue are drained last.
    host.NotifyFrame(FRAME_NOTIFY_CLOSING);
    host.UnloadAll();
    host.UnregisterObject("Cantrel.QuoteConfig");
    host.UnregisterObject("IMainWnd");
    Pump();
  }
  // Runs one menu command and returns only the calls it caused: earlier ones, such as those made
  // while loading, are dropped first, and the exchange leaves the record empty for the next
  // command. The parameter may be NULL.
  std::vector<std::string> Run(const char* command, const char* param) {
    g_calls.clear();
    m_plugin->onMenuMessage(command, param);
    return std::exchange(g_calls, {});
  }

  FakeQuoteConfig m_config;
  FakeMainWnd m_main;
  qx::HostPlugin* m_plugin = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(Grivan, MenuCommands) {
  const std::string layout = "diagram_layout_name=";
  // Each row holds a command, its parameter and the calls expected in exactly this order; an empty
  // list means the command must not reach the host. Linkage items are listed in byte order of
  // their keys, so "BlkN" comes before "action_name". For SortOfCol, ",,7,,1" gives column 7 and
  // ascending 1 with the default markets, while "7" alone gives no call.
  struct Row {
    const char* command;
    const char* param;
    Calls calls;
  } rows[] = {
      {"Grivan.OpenJiangeSquare",
       "",
       {"send 10003 flag=0 id=10003 {diagram_layout_name=DiagramJiangeSquare,diagram_msg_id=0}",
        "post 10008 flag=1 id=10008 {}", "ShowPage jiange_diagram 1 public_owner -1"}},
      {"Grivan.OpenJiangeHexagon",
       nullptr,
       {"send 10003 flag=0 id=10003 {diagram_layout_name=DiagramJiangeHexagon,diagram_msg_id=0}",
        "post 10008 flag=1 id=10008 {}", "ShowPage jiange_diagram 1 public_owner -1"}},
      {"Grivan.OpenSkyMap", "", {"send 10003 flag=0 id=10003 {diagram_layout_name=SkyMap,diagram_msg_id=0}"}},
      {"Grivan.OpenAnalyseReport",
       "formula",
       {"send 10003 flag=0 id=10003 {analyse_type=1,diagram_layout_name=AnalyseReport,diagram_msg_id=1019}"}},
      {"Grivan.OpenAnalyseReport",
       "strength",
       {"send 10003 flag=0 id=10003 {analyse_type=2,diagram_layout_name=AnalyseReport,diagram_msg_id=1019}"}},
      {"Grivan.OpenAnalyseReport",
       "stageranking",
       {"send 10003 flag=0 id=10003 {analyse_type=3,diagram_layout_name=AnalyseReport,diagram_msg_id=1019}"}},
      {"Grivan.OpenAnalyseReport", "Strength", {}},
      {"Grivan.OpenAnalyseReport", nullptr, {}},
      {"Grivan.PrintPreview", "", {"post 1003 flag=1 id=1003 {print_type=preview}"}},
      {"Grivan.PrintNow", "", {"post 1003 flag=1 id=1003 {print_type=now}"}},
      {"Grivan.FrontEndDisplay", "", {"FrontEndDisplay"}},
      {"Grivan.FullScreen", "", {"FullScreen"}},
      {"Grivan.SelfBlock",
       "自选股",
       {"post 10003 flag=1 id=10003 "
        "{block_name=自选股,default_sort_flag=FALSE,diagram_layout_name=QuoteReport,diagram_msg_id=1002}"}},
      {"Grivan.SysBlock",
       "BlkN_12",
       {"post 10003 flag=1 id=10003 {BlkN=TRUE,action_name=Grivan.SysBlock,block_name=BlkN_12,"
        "diagram_layout_name=QuoteReport,diagram_msg_id=1002}"}},
      {"Grivan.SysBlock",
       "blkn",
       {"post 10003 flag=1 id=10003 {action_name=Grivan.SysBlock,block_name=blkn,"
        "diagram_layout_name=QuoteReport,diagram_msg_id=1002}"}},
      {"Grivan.dynamic",
       "d1",
       {"post 10003 flag=1 id=10003 {action_name=Grivan.dynamic,block_name=d1,"
        "diagram_layout_name=QuoteReport,diagram_msg_id=1002}"}},
      {"Grivan.BlockMonitor", "61", {"post 10010 flag=1 id=10010 {keyboard_cmd=61}"}},
      {"Grivan.StockShareIndexMonitor", "62", {"post 10010 flag=1 id=10010 {keyboard_cmd=62}"}},
      {"Grivan.Market",
       "1101,1201",
       {"post 10003 flag=1 id=10003 "
        "{diagram_layout_name=QuoteReport,diagram_msg_id=1003,market_array=1101,1201}"}},
      {"Grivan.SortOfCol",
       ",,7,,1",
       {"post 10003 flag=1 id=10003 {ascending=1,diagram_layout_name=QuoteReport,diagram_msg_id=1003,"
        "market_array=1101,1201,1206,120d,sort_col_id=7}"}},
      {"Grivan.SortOfCol", "7", {}},
      {"Grivan.SortOfCol", nullptr, {}},
      {"Grivan.GeneralSort",
       "3",
       {"ShowPage general_sort 1 public_owner -1", "post 10006 flag=1 id=10006 {type=3}"}},
      {"Grivan.FakeToolBar", "5", {"post 1004 flag=1 id=1004 {toolbar_id=5}"}},
      {"Grivan.CodeChange", "600000,1", {"send 10001 flag=0 id=10001 {mark_type=1,stock_code=600000}"}},
      {"Grivan.CodeChange", "", {}},
      {"Grivan.CodeChange", "600000", {}},
      {"Grivan.AHRelated",
       "",
       {"send 10003 flag=0 id=10003 {diagram_layout_name=AHRelated,diagram_msg_id=0}"}},
      {"Grivan.HKStockConnect", "x", {"post 10010 flag=1 id=10010 {keyboard_cmd=399}"}},
      // Not the holder's: exact names only.
      {"Grivan.fullscreen", "", {}},
      {"Grivan.FullScreen ", "", {}},
      {"Talvis.Web", "", {}},
      {nullptr, "", {}},
  };
  // The rows share one main window, so its state carries over. The hexagon row expects mode 1
  // again although the square row has already shown jiange_diagram: these commands show the page
  // and do not toggle it. Clones of posted linkages pile up as well, until Deliver reads them
  // after the loop.
  for (const Row& r : rows) {
    EXPECT_EQ(Run(r.command, r.param), r.calls)
        << (r.command ? r.command : "(null)") << " " << (r.param ? r.param : "(null)");
  }
  // Every posted linkage reaches the host as a copy with flag 1 that outlives
  // the command's own parameter.
  for (const std::string& d : m_main.Deliver()) EXPECT_NE(d.find("flag=1"), std::string::npos) << d;
}

TEST_F(Grivan, InfoTreeToggles) {
  // The module asks the main window whether the page is shown and picks the mode from the answer:
  // not shown gives 1, which adds "information/public_owner" to the set; the second run finds it
  // and gives 3, which removes it; the third starts over with 1.
  EXPECT_EQ(Run("Grivan.OpenInfoTree", ""), Calls{"ShowPage information 1 public_owner -1"});
  EXPECT_EQ(Run("Grivan.OpenInfoTree", ""), Calls{"ShowPage information 3 public_owner -1"});
  EXPECT_EQ(Run("Grivan.OpenInfoTree", ""), Calls{"ShowPage information 1 public_owner -1"});
}

TEST_F(Grivan, FontSizeModes) {
  struct Row {
    const char* command;
    int mode, size;
  } rows[] = {
      {"Grivan.NormalFontSize", 0, 9}, {"Grivan.BigFontSize", 1, 12}, {"Grivan.LargeFontSize", 2, 16}};
  for (const Row& r : rows) {
    // Two of the five sizes are derived: id 4 gets the mode's size plus 2 and id 2 gets it minus
    // 1. For the big mode, 12, the calls are 2003=12, 2004=12, 4=14, 1=12 and 2=11.
    const std::string m = std::to_string(r.mode), s = std::to_string(r.size);
    EXPECT_EQ(Run(r.command, ""),
              (Calls{"MainWnd.SetFontSizeMode " + m, "System.SetFontSizeMode " + m, "SetFontSize 2003=" + s,
                     "SetFontSize 2004=" + s, "SetFontSize 4=" + std::to_string(r.size + 2),
                     "SetFontSize 1=" + s, "SetFontSize 2=" + std::to_string(r.size - 1)}))
        << r.command;
  }
  // Services are now taken away one after another, and each stays away for the following steps.
  // Without fonts both mode calls still go out; without the system configuration not even the main
  // window is told.
  m_config.withFonts = false;
  EXPECT_EQ(Run("Grivan.BigFontSize", ""), (Calls{"MainWnd.SetFontSizeMode 1", "System.SetFontSizeMode 1"}));
  m_config.withSystem = false;
  EXPECT_EQ(Run("Grivan.BigFontSize", ""), Calls{});
  qx::Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
  EXPECT_EQ(Run("Grivan.LargeFontSize", ""), Calls{});
}

TEST_F(Grivan, WithoutMainWindowCommandsDoNothing) {
  // Removed after the module was loaded with it, so this passes only if a command does not rely on
  // a main window found earlier. BigFontSize must also leave the system configuration alone,
  // although that is still registered.
  qx::Host::Instance().UnregisterObject("IMainWnd");
  for (const char* c :
       {"Grivan.FullScreen", "Grivan.OpenJiangeSquare", "Grivan.BigFontSize", "Grivan.PrintNow"})
    EXPECT_EQ(Run(c, "1,2"), Calls{}) << c;
}

TEST_F(Grivan, StartEndAndFrameNotifications) {
  // Loading ran InitEntity: the skin folder of the installation.
  EXPECT_EQ(TakeSkinCalls(), "load " + qx::ExecutableFolder() + "face/SeavoSkins\n");
  // The expected record after these calls is "unload" alone, so neither notification may cause a
  // skin engine call, and the earlier "load" line must be gone once it has been taken.
  EXPECT_EQ(m_plugin->onFrameNotify(2), 1);
  EXPECT_EQ(m_plugin->onFrameNotify(0), 1);
  EXPECT_EQ(m_plugin->uninitEntity(), 1);
  EXPECT_EQ(TakeSkinCalls(), "unload\n");
}

TEST_F(Grivan, WindowsByName) {
  // Names are matched exactly, including case, and a missing or unknown name gives NULL rather
  // than a default window.
  EXPECT_EQ(m_plugin->getEntityInstance(nullptr, nullptr), nullptr);
  EXPECT_EQ(m_plugin->getEntityInstance("wndgrivan", nullptr), nullptr);
  EXPECT_EQ(m_plugin->getEntityInstance("Unknown", nullptr), nullptr);
  // A child window needs a parent: no window, no object left behind.
  EXPECT_EQ(m_plugin->getEntityInstance("WndGrivan", nullptr), nullptr);
  // A parent handle that belongs to no window must fail in the same way as no parent.
  EXPECT_EQ(m_plugin->getEntityInstance("WndGrivan", reinterpret_cast<HWND>(0x1234)), nullptr);

  qx::CWnd frame;
  // The frame has to be visible itself: IsWindowVisible is true for a child only when all its
  // parents are visible too.
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr));
  auto* window = static_cast<IBizWindow*>(m_plugin->getEntityInstance("WndGrivan", frame.GetSafeHwnd()));
  ASSERT_NE(window, nullptr);
  // The handle is kept because the window object deletes itself when its parent is destroyed.
  // After that only the handle may be tested; the object must not be touched.
  HWND hwnd = window->GetHWnd();
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetParent(hwnd), frame.GetSafeHwnd());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  CQXParam params;
  EXPECT_TRUE(window->Initialize(&m_main, nullptr, &params));
  EXPECT_EQ(window->GetOwner(), nullptr);
  // The window frees itself with its parent (LSan would report it otherwise).
  frame.DestroyWindow();
  EXPECT_FALSE(IsWindow(hwnd));
}

// The host's loop offers its messages to the module: keys of the holder
// window reach the keyboard object, other windows' keys are not the module's.
TEST_F(Grivan, HostLoopKeysReachTheHolderWindow) {
  // Accepts key-down messages only, reports each key it is given as handled, and stores its code
  // so the test can count what arrived.
  struct KeyBoard : IKeyBoard {
    BOOL IsKeyMessage(UINT message) override { return message == WM_KEYDOWN; }
    BOOL TranslateKey(MSG* msg, KeyboardContext* context) override {
      keys.push_back(msg->wParam);
      return TRUE;
    }
    std::vector<WPARAM> keys;
  } keyboard;
  qx::Host::Instance().RegisterObject("KeyBoard.KeyBoard", static_cast<IKeyBoard*>(&keyboard));
  qx::CWnd frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr));
  auto* window = static_cast<IBizWindow*>(m_plugin->getEntityInstance("WndGrivan", frame.GetSafeHwnd()));
  ASSERT_NE(window, nullptr);
  window->Initialize(&m_main, nullptr, nullptr);
  SetForegroundWindow(frame.GetSafeHwnd());

  MSG msg{};
  // The search for a module window goes from the message's window up to its parents, never down to
  // children. A key sent to the frame therefore does not find the holder window inside it.
  msg.hwnd = frame.GetSafeHwnd();
  msg.message = WM_KEYDOWN;
  msg.wParam = 'A';
  EXPECT_FALSE(m_plugin->preTranslateMsg(&msg));  // the frame is not the module's
  msg.hwnd = window->GetHWnd();
  EXPECT_TRUE(m_plugin->preTranslateMsg(&msg));
  // Exactly one key: the one sent to the holder window. The same key sent to the frame must not
  // have arrived here.
  EXPECT_EQ(keyboard.keys, std::vector<WPARAM>{'A'});
  EXPECT_FALSE(m_plugin->preTranslateMsg(nullptr));

  frame.DestroyWindow();  // the holder window goes with it
  // The message still carries the handle of the destroyed holder window, so the module must have
  // dropped that window from those it serves and must not reach the deleted object.
  EXPECT_FALSE(m_plugin->preTranslateMsg(&msg));
  // The keyboard object lives on this function's stack, so the host must forget it before the test
  // returns and TearDown unloads the module.
  qx::Host::Instance().UnregisterObject("KeyBoard.KeyBoard");
}

}  // namespace
