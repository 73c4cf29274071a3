// The holder module Grivan.dll loaded by the test host with doubles of the
// host's objects: the menu commands as linkage messages and host calls,
// font size modes, the service objects and windows it offers by name, the
// skin engine calls of its start and end, and its share of the host's
// message loop.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "demos/diagram_demo.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/diagram.h"
#include "libs/interfaces/diagram_factory.h"
#include "libs/interfaces/diagram_layer.h"
#include "libs/interfaces/keyboard.h"
#include "libs/interfaces/linkage.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/interfaces/system_config.h"
#include "libs/linkage/qx_param.h"
#include "libs/platform/file.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/layout/layout_documents.h"
#include "modules/diagram/tests/diagram_scenario_fixture.h"
#include "modules/diagram/tests/png_pixels.h"
#include "standins/dlls/skin/lacquera_probe.h"
#include "standins/host/host.h"
#include "standins/host/mdengine/market_data_engine.h"

#include <cairo.h>

namespace {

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
  std::string text = std::string(how) + " " + std::to_string(msgId) +
                     " flag=" + std::to_string(p->GetPostFlag()) + " id=" + std::to_string(p->GetMsgId()) +
                     " {";
  std::string key, value;
  bool first = true;
  for (int pos = -1; pos != 0;) {
    p->GetNextItem(&pos, &key, &value);
    if (key.empty() && pos == 0) break;
    text += (first ? "" : ",") + key + "=" + value;
    first = false;
  }
  return text + "}";
}

class FakeMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char*, const char*, const char*) override { return 0; }
  void FullScreen() override { g_calls.push_back("FullScreen"); }
  BOOL IsPageShown(const char* page, const char* owner) override {
    return shown.count(std::string(page) + "/" + owner) ? TRUE : FALSE;
  }
  int ShowPage(const char* page, int mode, const char* owner, int reserved) override {
    g_calls.push_back(std::string("ShowPage ") + page + " " + std::to_string(mode) + " " + owner + " " +
                      std::to_string(reserved));
    std::string key = std::string(page) + "/" + owner;
    if (mode == 1) shown.insert(key);
    if (mode == 3) shown.erase(key);
    return 1;
  }
  // A posted linkage is delivered later as a copy, as the host does; the
  // caller's object is gone by then.
  int SendLinkage(int msgId, ILinkageParam* param, int reserved, int post) override {
    EXPECT_EQ(reserved, 0);
    g_calls.push_back(Describe(post ? "post" : "send", msgId, param));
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
  auto take = reinterpret_cast<PFN_LacqueraStandin_TakeCalls>(
      GetProcAddress(GetModuleHandleA((std::string(QX_INSTALL_DIR) + "/Lacquera.dll").c_str()),
                     "LacqueraStandin_TakeCalls"));
  if (!take) return "no skin engine";
  char buffer[1024];
  take(buffer, sizeof buffer);
  return buffer;
}

class Grivan : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    qx::Host& host = qx::Host::Instance();
    host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
    host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_main));
    m_plugin = host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Grivan.dll");
    ASSERT_NE(m_plugin, nullptr);
  }
  void TearDown() override {
    qx::Host& host = qx::Host::Instance();
    host.NotifyFrame(FRAME_NOTIFY_CLOSING);
    host.UnloadAll();
    host.UnregisterObject("Cantrel.QuoteConfig");
    host.UnregisterObject("IMainWnd");
    Pump();
  }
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

TEST_F(Grivan, ServiceObjectsByExactName) {
  EXPECT_NE(m_plugin->getServiceObject("DiagramFactory", 0), nullptr);
  EXPECT_NE(m_plugin->getServiceObject("DiagramLayerFactory", 0), nullptr);
  EXPECT_NE(m_plugin->getServiceObject("DiagramLayerFactory", 0),
            m_plugin->getServiceObject("DiagramFactory", 0));
  EXPECT_EQ(m_plugin->getServiceObject("diagramfactory", 0), nullptr);
  EXPECT_EQ(m_plugin->getServiceObject("diagramlayerfactory", 0), nullptr);
  EXPECT_EQ(m_plugin->getServiceObject("DiagramFactory ", 0), nullptr);
  EXPECT_EQ(m_plugin->getServiceObject("", 0), nullptr);
  EXPECT_EQ(m_plugin->getServiceObject(nullptr, 0), nullptr);
  // Through the host's lookup, as other modules find it.
  EXPECT_EQ(qx::Host::Instance().FindObject("Grivan.DiagramFactory"),
            m_plugin->getServiceObject("DiagramFactory", 0));
}

// The module's layer factory embeds holder windows of its own under a
// foreign window, initialised with the host's main window and no owner; the
// layers it still has at unload go with it.
TEST_F(Grivan, LayerFactoryEmbedsHolderWindowsAndDropsThemAtUnload) {
  auto* factory = static_cast<IDiagramLayerFactory*>(m_plugin->getServiceObject("DiagramLayerFactory", 0));
  ASSERT_NE(factory, nullptr);
  qx::CWnd frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr));
  IDiagramLayer* first = factory->CreateLayer(frame.GetSafeHwnd(), "FenShiChart");
  IDiagramLayer* second = factory->CreateLayer(frame.GetSafeHwnd(), nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  HWND child = GetWindow(frame.GetSafeHwnd(), GW_CHILD);
  ASSERT_NE(child, nullptr);
  std::vector<HWND> children;
  for (; child; child = GetWindow(child, GW_HWNDNEXT)) children.push_back(child);
  EXPECT_EQ(children.size(), 2u);
  const RECT place{10, 20, 310, 220};
  first->MoveWindow(&place);
  RECT moved{};
  bool found = false;
  for (HWND hwnd : children) {
    GetWindowRect(hwnd, &moved);
    if (moved.left == 10 && moved.top == 20 && moved.right == 310 && moved.bottom == 220) found = true;
  }
  EXPECT_TRUE(found) << "one holder window was moved into place";

  EXPECT_TRUE(factory->DestroyLayer(first));
  EXPECT_FALSE(factory->DestroyLayer(first));
  EXPECT_EQ(GetWindow(frame.GetSafeHwnd(), GW_CHILD) != nullptr, true);  // the second one
  // Unload takes the second one with its window (LSan would report it
  // otherwise); the frame outlives the module.
  qx::Host::Instance().UnloadAll();
  EXPECT_EQ(GetWindow(frame.GetSafeHwnd(), GW_CHILD), nullptr);
  frame.DestroyWindow();
}

TEST_F(Grivan, MenuCommands) {
  const std::string layout = "diagram_layout_name=";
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
  for (const Row& r : rows) {
    EXPECT_EQ(Run(r.command, r.param), r.calls)
        << (r.command ? r.command : "(null)") << " " << (r.param ? r.param : "(null)");
  }
  // Every posted linkage reaches the host as a copy with flag 1 that outlives
  // the command's own parameter.
  for (const std::string& d : m_main.Deliver()) EXPECT_NE(d.find("flag=1"), std::string::npos) << d;
}

TEST_F(Grivan, InfoTreeToggles) {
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
    const std::string m = std::to_string(r.mode), s = std::to_string(r.size);
    EXPECT_EQ(Run(r.command, ""),
              (Calls{"MainWnd.SetFontSizeMode " + m, "System.SetFontSizeMode " + m, "SetFontSize 2003=" + s,
                     "SetFontSize 2004=" + s, "SetFontSize 4=" + std::to_string(r.size + 2),
                     "SetFontSize 1=" + s, "SetFontSize 2=" + std::to_string(r.size - 1)}))
        << r.command;
  }
  m_config.withFonts = false;
  EXPECT_EQ(Run("Grivan.BigFontSize", ""), (Calls{"MainWnd.SetFontSizeMode 1", "System.SetFontSizeMode 1"}));
  m_config.withSystem = false;
  EXPECT_EQ(Run("Grivan.BigFontSize", ""), Calls{});
  qx::Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
  EXPECT_EQ(Run("Grivan.LargeFontSize", ""), Calls{});
}

TEST_F(Grivan, WithoutMainWindowCommandsDoNothing) {
  qx::Host::Instance().UnregisterObject("IMainWnd");
  for (const char* c :
       {"Grivan.FullScreen", "Grivan.OpenJiangeSquare", "Grivan.BigFontSize", "Grivan.PrintNow"})
    EXPECT_EQ(Run(c, "1,2"), Calls{}) << c;
}

TEST_F(Grivan, StartEndAndFrameNotifications) {
  // Loading ran InitEntity: the skin folder of the installation.
  EXPECT_EQ(TakeSkinCalls(), "load " + qx::ExecutableFolder() + "face/SeavoSkins\n");
  EXPECT_EQ(m_plugin->onFrameNotify(2), 1);
  EXPECT_EQ(m_plugin->onFrameNotify(0), 1);
  EXPECT_EQ(m_plugin->uninitEntity(), 1);
  EXPECT_EQ(TakeSkinCalls(), "unload\n");
}

TEST_F(Grivan, WindowsByName) {
  EXPECT_EQ(m_plugin->getEntityInstance(nullptr, nullptr), nullptr);
  EXPECT_EQ(m_plugin->getEntityInstance("wndgrivan", nullptr), nullptr);
  EXPECT_EQ(m_plugin->getEntityInstance("Unknown", nullptr), nullptr);
  // A child window needs a parent: no window, no object left behind.
  EXPECT_EQ(m_plugin->getEntityInstance("WndGrivan", nullptr), nullptr);
  EXPECT_EQ(m_plugin->getEntityInstance("WndGrivan", reinterpret_cast<HWND>(0x1234)), nullptr);

  qx::CWnd frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr));
  auto* window = static_cast<IBizWindow*>(m_plugin->getEntityInstance("WndGrivan", frame.GetSafeHwnd()));
  ASSERT_NE(window, nullptr);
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

TEST_F(Grivan, ReplayBarByName) {
  EXPECT_EQ(m_plugin->getEntityInstance("WndHisToolBar", nullptr), nullptr);
  qx::CWnd frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 60, nullptr, nullptr));
  auto* window = static_cast<IBizWindow*>(m_plugin->getEntityInstance("WndHisToolBar", frame.GetSafeHwnd()));
  ASSERT_NE(window, nullptr);
  HWND hwnd = window->GetHWnd();
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetParent(hwnd), frame.GetSafeHwnd());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  // The date and time pickers, the speed and the six buttons.
  for (int id : {4074, 4032, 4036, 4076, 4061, 4062, 4063, 4064, 4065, 4066})
    EXPECT_NE(GetDlgItem(hwnd, id), nullptr) << id;
  // The bar frees itself with its parent (LSan would report it otherwise).
  frame.DestroyWindow();
  EXPECT_FALSE(IsWindow(hwnd));
}

// The host's loop offers its messages to the module: keys of the holder
// window reach it, other windows' keys are not the module's.
TEST_F(Grivan, HostLoopKeysReachTheHolderWindow) {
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
  msg.hwnd = frame.GetSafeHwnd();
  msg.message = WM_KEYDOWN;
  msg.wParam = 'A';
  EXPECT_FALSE(m_plugin->preTranslateMsg(&msg));  // the frame is not the module's
  msg.hwnd = window->GetHWnd();
  // The holder window takes the arrows, Enter, Esc and Tab for its view;
  // without a view the keyboard object is not asked for other keys.
  m_plugin->preTranslateMsg(&msg);
  msg.wParam = VK_DOWN;
  EXPECT_TRUE(m_plugin->preTranslateMsg(&msg));
  EXPECT_TRUE(keyboard.keys.empty());
  EXPECT_FALSE(m_plugin->preTranslateMsg(nullptr));

  frame.DestroyWindow();  // the holder window goes with it
  EXPECT_FALSE(m_plugin->preTranslateMsg(&msg));
  qx::Host::Instance().UnregisterObject("KeyBoard.KeyBoard");
}

// The module's statics with a recording engine and the factory's test
// diagram module: the process-wide sink registers as the module loads; a
// holder window subscribes its diagrams and drops them with its window;
// at unload the sink goes before the factory, which destroys what is left
// and only then ends the diagram module.
std::vector<std::string> g_events;

class RecordingEngine : public IQXFVEngine {
 public:
  intptr_t AddSink(IFolvaneSink* sink, const char* filter, const char* name, int) override {
    g_events.push_back(std::string("AddSink ") + (filter ? filter : "-") + " " + (name ? name : "-"));
    if (!filter) systemSink = sink;
    return ++m_next;
  }
  IFolvaneSink* systemSink = nullptr;  // the one registered for notices
  int RemoveSink(intptr_t handle) override {
    g_events.push_back("RemoveSink " + std::to_string(handle));
    return 1;
  }
  int SendRequest(intptr_t handle, const void*, int length, int, int flags) override {
    g_events.push_back("SendRequest " + std::to_string(handle) + " " + std::to_string(length) + " " +
                       std::to_string(flags));
    return 1;
  }
  int GetSecurityFlags(const CodeInfo*) override { return 0; }
  int GetSecurityKind(const CodeInfo*) override { return 0; }
  void RunHotKeyAction() override {}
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

 private:
  intptr_t m_next = 0;
};

void RecordDiagramEvent(const char* event, void*) {
  g_events.push_back(event);
}

class GrivanStatics : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    qx::Host& host = qx::Host::Instance();
    host.RegisterObject("Folvane.QXFVEngine", static_cast<IQXFVEngine*>(&m_engine));
    host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_main));
    ASSERT_TRUE(host.Preload(std::string(QX_TESTMOD_DIR) + "/DiagFull.dll"));
    using SetRecorder = void (*)(void (*)(const char*, void*));
    auto set =
        reinterpret_cast<SetRecorder>(GetProcAddress(host.FindModule("DiagFull.dll"), "SetTestRecorder"));
    ASSERT_NE(set, nullptr);
    set(&RecordDiagramEvent);
    m_plugin = host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Grivan.dll");
    ASSERT_NE(m_plugin, nullptr);
  }
  void TearDown() override {
    qx::Host& host = qx::Host::Instance();
    host.UnloadAll();
    host.UnregisterObject("Folvane.QXFVEngine");
    host.UnregisterObject("IMainWnd");
    Pump();
  }
  std::vector<std::string> TakeEvents() { return std::exchange(g_events, {}); }

  RecordingEngine m_engine;
  FakeMainWnd m_main;
  qx::HostPlugin* m_plugin = nullptr;
};

TEST_F(GrivanStatics, HolderWindowSubscribesItsDiagramsAndFrameCloseEndsEverySubscription) {
  EXPECT_EQ(TakeEvents(), Calls{"AddSink - CDiagramDataRequest"});
  qx::CWnd frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr));
  auto* window = static_cast<IBizWindow*>(m_plugin->getEntityInstance("WndGrivan", frame.GetSafeHwnd()));
  ASSERT_NE(window, nullptr);
  CQXParam params;
  params.SetString("Diagrams", "DiagFull.Alpha,Nowhere.Gamma,DiagFull.Beta");
  EXPECT_TRUE(window->Initialize(&m_main, nullptr, &params));
  EXPECT_EQ(
      TakeEvents(),
      (Calls{"DiagFull:InitEntity", "DiagFull:new Alpha", "DiagFull:Alpha SetShared 1",
             "AddSink NotNotify WndGrivan:DiagFull.Alpha", "DiagFull:Alpha CollectRequests 1",
             "SendRequest 2 20 4096", "DiagFull:Alpha SetInitialized 1", "DiagFull:new Beta",
             "DiagFull:Beta SetShared 1", "AddSink NotNotify WndGrivan:DiagFull.Beta",
             "DiagFull:Beta CollectRequests 1", "SendRequest 3 20 4096", "DiagFull:Beta SetInitialized 1"}));

  EXPECT_EQ(m_plugin->onFrameNotify(FRAME_NOTIFY_CLOSING), 1);
  EXPECT_EQ(TakeEvents(), (Calls{"RemoveSink 2", "RemoveSink 3", "RemoveSink 1"}));
  // The window goes after frame close: its diagrams go, no subscription twice.
  frame.DestroyWindow();
  EXPECT_EQ(TakeEvents(), (Calls{"DiagFull:Alpha AttachRegion NULL", "DiagFull:Alpha Destroy",
                                 "DiagFull:Beta AttachRegion NULL", "DiagFull:Beta Destroy"}));
  qx::Host::Instance().UnloadAll();
  EXPECT_EQ(TakeEvents(), Calls{"DiagFull:UninitEntity"});
}

// The engine's notices reach the diagrams as diagram messages whose
// parameter carries the notice's entries.
TEST_F(GrivanStatics, NoticesBecomeDiagramMessagesWithTheirParameters) {
  qx::Host& host = qx::Host::Instance();
  ASSERT_TRUE(host.Preload(std::string(QX_TESTMOD_DIR) + "/DiagProbe.dll"));
  using SetRecorder = void (*)(void (*)(const char*));
  auto set =
      reinterpret_cast<SetRecorder>(GetProcAddress(host.FindModule("DiagProbe.dll"), "SetProbeRecorder"));
  ASSERT_NE(set, nullptr);
  set([](const char* event) { g_events.push_back(event); });
  auto* factory = static_cast<IDiagramFactory*>(m_plugin->getServiceObject("DiagramFactory", 0));
  ASSERT_NE(factory, nullptr);
  int created = 0;
  IDiagram* probe = factory->CreateDiagram("DiagProbe.Probe", FALSE, &created);
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(m_engine.systemSink, nullptr);
  TakeEvents();

  FolvaneNotice file{};
  file.type = FOLVANE_NOTICE_FILE;
  std::strcpy(file.payload, "blockcode.xml");
  EXPECT_EQ(m_engine.systemSink->OnNotice(&file), 1);
  FolvaneNotice market{};
  market.serverType = 6;
  market.type = FOLVANE_NOTICE_MARKET;
  const int32_t marketValue = 0x1101;
  std::memcpy(market.payload, &marketValue, sizeof marketValue);
  m_engine.systemSink->OnNotice(&market);
  EXPECT_EQ(TakeEvents(),
            (Calls{"message 1017 file_name=blockcode.xml", "message 1021 market=4353 serer_type=6"}));
  EXPECT_TRUE(factory->ReleaseDiagram(probe));
}

TEST_F(GrivanStatics, UnloadEndsTheSinkBeforeTheFactoryUnloadsTheModules) {
  auto* factory = static_cast<IDiagramFactory*>(m_plugin->getServiceObject("DiagramFactory", 0));
  ASSERT_NE(factory, nullptr);
  int created = 0;
  IDiagram* shared = factory->CreateDiagram("DiagFull.Alpha", TRUE, &created);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(created, 1);
  TakeEvents();
  qx::Host::Instance().UnloadAll();  // without frame close
  EXPECT_EQ(TakeEvents(), (Calls{"RemoveSink 1", "DiagFull:Alpha AttachRegion NULL", "DiagFull:Alpha Destroy",
                                 "DiagFull:UninitEntity"}));
}

using qx::test::PngPixels;

PngPixels ReadPixels(const std::string& path) {
  return qx::test::ReadPngPixels(path);
}

// Pixels of a PNG file: its size and the number of distinct colours.
struct PngFacts {
  int width = 0, height = 0;
  size_t colours = 0;
};

PngFacts ReadPng(const std::string& path) {
  const PngPixels pixels = ReadPixels(path);
  return {pixels.width, pixels.height, std::set<uint32_t>(pixels.rgb.begin(), pixels.rgb.end()).size()};
}

// The scenario fixture; every subscription has ended when the host unloads.
class DiagramScenario : public qx::test::DiagramScenarioFixture {
 protected:
  DiagramScenario() : DiagramScenarioFixture(7) {}
  void TearDown() override {
    DiagramScenarioFixture::TearDown();
    EXPECT_TRUE(m_engine.Subscriptions().empty());
  }
};

// The stand-in host's diagram scenario with the real diagram modules and
// the market-data engine stand-in: the holder window shows a K-line chart
// and a quote table, the commands reach the host, and the PNG has the
// frame's size and the diagrams' colours.
TEST_F(DiagramScenario, HolderWindowWithTwoDiagramsAndItsSnapshot) {
  qx::DiagramDemoSettings settings;
  settings.enabled = true;
  settings.diagrams = "Chartwell.KLine,Tablion.QuoteTable";
  settings.commands = "CodeChange(600000,1);PrintPreview;Unknown(1)";
  settings.snapshot = "diagram_test.png";
  std::string png;
  EXPECT_TRUE(qx::RunDiagramDemo(qx::Host::Instance(), m_frame, settings, &png));
  EXPECT_EQ(m_engine.Subscriptions().size(), 1u);  // only the holder's own sink is left

  const PngFacts facts = ReadPng(png);
  EXPECT_EQ(facts.width, 960);
  EXPECT_EQ(facts.height, 420);
  EXPECT_GE(facts.colours, 5u) << "a chart and a table draw in several colours";
  EXPECT_TRUE(Printed("SendLinkage 10001 {mark_type=1,stock_code=600000}"));
  EXPECT_TRUE(Printed("PostLinkage 1003 {print_type=preview}"));
  EXPECT_TRUE(Printed("snapshot " + png));
  DeleteFileA(png.c_str());
}

// The scenario's layout as the holder window resolves it, laid out here
// over the frame's size with the same layout code and separator images,
// without diagrams: where its tab bars and separator bars must be.
struct DemoGeometry {
  std::string path;
  RECT layoutTab{}, firstTab{}, secondTab{};  // the layout tab bar and its tabs
  RECT sideBar{}, stackBar{};                 // the vertical and the horizontal separator
  RECT leafTab{}, leafFirst{}, leafSecond{};  // the bottom-right leaf's tab bar and tabs
};

DemoGeometry ComputeDemoGeometry(int width, int height) {
  DemoGeometry g;
  CLayoutDocuments documents;
  documents.Load(nullptr, qx::ExecutableFolder());
  CodeInfo code;
  TextToCodeInfo(0x1101, "600101", code);
  g.path = documents.GetLayoutPath("DemoQuote", &code);
  pugi::xml_document doc;
  if (!documents.BuildLayoutDocument(g.path, doc)) return g;
  CDiagramFactory noModules([](const std::string&) -> HMODULE { return nullptr; });
  CDiagramLayer layer("DemoQuote", &noModules, nullptr);
  if (!layer.Load(doc, nullptr)) return g;
  layer.Layout(0, 0, width, height);
  CRegionNode* root = layer.GetRoot();
  if (!layer.GetLayoutTab() || !root->IsSplit() || !root->GetSecond()->IsSplit()) return g;
  g.layoutTab = layer.GetLayoutTab()->m_rect;
  g.firstTab = layer.GetLayoutTab()->GetItemRect(0);
  g.secondTab = layer.GetLayoutTab()->GetItemRect(1);
  g.sideBar = root->m_rcBar;
  g.stackBar = root->GetSecond()->m_rcBar;
  const CDiagramTab& leafTab = root->GetSecond()->GetSecond()->m_tab;
  g.leafTab = leafTab.m_rect;
  g.leafFirst = leafTab.GetItemRect(0);
  g.leafSecond = leafTab.GetItemRect(1);
  return g;
}

// The scenario as the host's INI runs it: the demo's layouts written as the
// user's layout file, the holder window showing "DemoQuote" resolved for a
// Shanghai security: the layout tab bar, a K-line chart beside a quote
// table above a leaf with its own tab bar. The snapshot shows the bars and
// tabs where the layout code puts them, which the one-diagram window has not.
TEST_F(DiagramScenario, HolderWindowShowsTheResolvedLayoutWithRegionsAndTabs) {
  qx::Host& host = qx::Host::Instance();
  qx::DiagramDemoSettings settings;
  settings.enabled = true;
  settings.userLayout = true;
  settings.layoutName = "DemoQuote";
  settings.code = "600101";
  settings.type = 0x1101;
  settings.snapshot = "diagram_layout_test.png";
  std::string png;
  ASSERT_TRUE(qx::RunDiagramDemo(host, m_frame, settings, &png));
  // Four diagrams subscribed and dropped with the window; the holder's own
  // sink is left.
  EXPECT_EQ(m_engine.Subscriptions().size(), 1u);
  const std::string userLayout = qx::ExecutableFolder() + "layout/diagram/DiagramLayout.xml";
  EXPECT_TRUE(Printed("user layout " + userLayout));
  EXPECT_TRUE(Printed("opened WndGrivan with layout DemoQuote for 600101 of type 4353"));

  // The one-diagram window of the same frame, for comparison.
  settings.userLayout = false;
  settings.layoutName.clear();
  settings.diagrams = "Chartwell.KLine";
  settings.snapshot = "diagram_one_test.png";
  std::string onePng;
  ASSERT_TRUE(qx::RunDiagramDemo(host, m_frame, settings, &onePng));

  const DemoGeometry g = ComputeDemoGeometry(960, 420);
  EXPECT_EQ(g.path, "default/SH/DemoQuote");  // the Shanghai folder, not the public one
  ASSERT_GT(g.sideBar.right - g.sideBar.left, 0) << "separator images missing";
  ASSERT_GT(g.stackBar.bottom - g.stackBar.top, 0);
  ASSERT_GT(g.leafTab.bottom - g.leafTab.top, 0);
  EXPECT_EQ(g.layoutTab.bottom, CDiagramTab::kBarSize);
  EXPECT_EQ(g.sideBar.left, 576);  // 0.6 of the width
  EXPECT_EQ(g.leafTab.bottom, 420);

  const PngPixels layout = ReadPixels(png);
  const PngPixels one = ReadPixels(onePng);
  ASSERT_EQ(layout.width, 960);
  ASSERT_EQ(layout.height, 420);
  ASSERT_EQ(one.width, 960);
  ASSERT_EQ(one.height, 420);
  const uint32_t current = 0xA02020, item = 0x303040, bar = 0x181820, separator = 0x606070;
  struct Probe {
    int x, y;
    uint32_t color;
    const char* what;
  };
  const int midY = g.sideBar.top + 40;  // beside the quote table, above the horizontal bar
  const int rightX = (g.stackBar.left + g.stackBar.right) / 2;
  const Probe probes[] = {
      {g.firstTab.left + 3, g.firstTab.top + 3, current, "the current layout tab"},
      {g.secondTab.left + 3, g.secondTab.top + 3, item, "the other layout tab"},
      {g.layoutTab.right - 3, g.layoutTab.top + 3, bar, "the layout tab bar past its tabs"},
      {g.sideBar.left, midY, separator, "the vertical bar's first column"},
      {g.sideBar.right - 1, midY, separator, "the vertical bar's last column"},
      {rightX, g.stackBar.top, separator, "the horizontal bar's first row"},
      {rightX, g.stackBar.bottom - 1, separator, "the horizontal bar's last row"},
      {g.leafFirst.left + 3, g.leafFirst.top + 3, current, "the leaf's current tab"},
      {g.leafSecond.left + 3, g.leafSecond.top + 3, item, "the leaf's other tab"},
      {g.leafTab.right - 3, g.leafTab.bottom - 3, bar, "the leaf's tab bar past its tabs"},
  };
  int sameInOne = 0;
  for (const Probe& p : probes) {
    EXPECT_EQ(layout.At(p.x, p.y), p.color) << p.what << " at " << p.x << "," << p.y;
    if (one.At(p.x, p.y) == p.color) ++sameInOne;
  }
  // Beside the bars the diagrams draw, not the bars' colour.
  EXPECT_NE(layout.At(g.sideBar.left - 1, midY), separator);
  EXPECT_NE(layout.At(g.sideBar.right, midY), separator);
  EXPECT_NE(layout.At(rightX, g.stackBar.top - 1), separator);
  EXPECT_NE(layout.At(rightX, g.stackBar.bottom), separator);
  EXPECT_EQ(sameInOne, 0) << "the one-diagram window shows no tabs or bars there";
  size_t differing = 0;
  for (size_t i = 0; i < layout.rgb.size(); ++i) differing += layout.rgb[i] != one.rgb[i];
  EXPECT_GT(differing, layout.rgb.size() / 10);

  // A layer embedded through the module's layer factory shows its layout
  // the same way: "DemoQuote" without a security is the public one, a quote
  // table, subscribed while the layer lives; SetCode asks for its data.
  auto* layers = static_cast<IDiagramLayerFactory*>(
      host.FindPlugin("Grivan")->getServiceObject("DiagramLayerFactory", 0));
  ASSERT_NE(layers, nullptr);
  qx::CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "pane", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
  m_engine.ClearRequests();
  IDiagramLayer* embedded = layers->CreateLayer(parent.GetSafeHwnd(), "DemoQuote");
  ASSERT_NE(embedded, nullptr);
  // The holder's single-diagram view takes the "SingleDiagram" layout of
  // that name: the module's sink, the view's and the quote table's. The
  // view asks for data with its first security only.
  const auto subscriptions = m_engine.Subscriptions();
  ASSERT_EQ(subscriptions.size(), 3u);
  int tables = 0;
  for (const auto& entry : subscriptions)
    tables += entry.second.find(":Tablion.QuoteTable") != std::string::npos;
  EXPECT_EQ(tables, 1);
  EXPECT_TRUE(m_engine.Requests().empty());
  embedded->SetCode(nullptr);
  EXPECT_FALSE(m_engine.Requests().empty());
  EXPECT_TRUE(layers->DestroyLayer(embedded));
  EXPECT_EQ(m_engine.Subscriptions().size(), 1u);
  parent.DestroyWindow();

  DeleteFileA(png.c_str());
  DeleteFileA(onePng.c_str());
  DeleteFileA(userLayout.c_str());
}

}  // namespace
