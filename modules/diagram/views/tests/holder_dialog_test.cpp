// The holder dialog in a real parent window: the view it makes by class
// name (no default), control ids, the identity stamped into linkages, the
// host's hooks and keys routed to the view, the view's notices passed to the
// parent, command 4096's security record checked by id, Level-2 account
// notices and the page-active answer by view class.

#include <gtest/gtest.h>

#include "libs/interfaces/account_manager.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/system_config.h"
#include "libs/interfaces/trade_core.h"
#include "libs/linkage/linkage_param.h"
#include "libs/linkage/qx_param.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/gdi/recorder.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message_object.h"
#include "libs/platform/msgbox.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/dlg_grivan.h"
#include "modules/diagram/grivan_app.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/layout/layout_documents.h"
#include "modules/diagram/layout/region_node.h"
#include "modules/diagram/layout/separator_images.h"
#include "modules/diagram/layout/tests/fake_mirelle.h"
#include "modules/diagram/views/tests/view_fixture.h"
#include "standins/host/host_trade_core.h"

// The module's application object, which Grivan.dll's entry defines.
CGrivanApp& GetGrivanApp() {
  static CGrivanApp app;
  return app;
}

namespace qx::test {
namespace {

std::vector<std::string> g_viewCalls;
CDiagramFactory* g_factory = nullptr;
CDiagramDataRequest* g_requests = nullptr;
const StockUserInfo kBank = Stock(0x1101, "600101", "Bank");

// A view that records what the holder hands it.
constexpr UINT kClosePage = WM_APP + 3;

// Set: a press in a view posts the parent kClosePage before the view takes
// it, so that whatever loop the press runs dispatches the closing.
HWND g_closeOnPress = nullptr;
DisplayList* g_viewDrawing = nullptr;

class HolderTestView : public TestView {
 public:
  HolderTestView() : TestView(g_factory, g_requests) {}
  BOOL keyboardMode = FALSE;
  BOOL keyboardAnswer = TRUE;

  void OnViewActivate(BOOL active) override { Note("Activate " + std::to_string(active)); }
  void OnFrameNotify4(LPARAM param) override { Note("Notify4 " + std::to_string(param)); }
  void OnLinkageMsg(ILinkageParam* param) override { Note("Linkage " + std::to_string(param->GetMsgId())); }
  BOOL OpenCode(const StockUserInfo* stock) override { return Note("OpenCode " + CodeOf(stock)), TRUE; }
  BOOL OnKeyboardCommand(int code, int command) override {
    Note("Command " + std::to_string(code) + " " + std::to_string(command));
    return keyboardAnswer;
  }
  BOOL GetKeyboardMode(KeyboardContext*) override { return keyboardMode; }
  // What the layers draw straight into the window (a drag's tracking line)
  // goes to g_viewDrawing when set.
  HDC GetViewDC() override {
    HDC hdc = TestView::GetViewDC();
    if (g_viewDrawing != nullptr && hdc != nullptr) StartRecording(hdc, g_viewDrawing);
    return hdc;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_KEYDOWN) Note("KeyDown " + std::to_string(wParam));
    if (message == WM_LBUTTONDOWN && g_closeOnPress != nullptr)
      ::PostMessageA(g_closeOnPress, kClosePage, 0, 0);
    return TestView::WindowProc(message, wParam, lParam);
  }

 private:
  static void Note(const std::string& call) { g_viewCalls.push_back(call); }
};

class DockTestView : public HolderTestView {
 public:
  DockTestView() { m_nGroup = 2; }
};

class FailingView : public HolderTestView {
 public:
  BOOL CreateView(CQXBizDialog*, UINT, const std::string&, const CodeInfo*) override { return FALSE; }
};

CDiagramViewBase* MakeMain() {
  return new HolderTestView;
}
CDiagramViewBase* MakeDock() {
  return new DockTestView;
}
CDiagramViewBase* MakeFailing() {
  return new FailingView;
}

class FakeMainWnd : public IMainWnd {
 public:
  std::set<std::string> activePages;
  std::vector<std::string> asked;
  int ExecuteCommand(const char*, const char*, const char*) override { return 0; }
  BOOL IsPageActive(const char* page, const char* owner) override {
    asked.push_back(std::string(page) + " " + owner);
    return activePages.count(page) != 0;
  }
};

class RecordingHub : public IBizOwnerHub {
 public:
  std::vector<OwnerLinkage> dispatched;
  std::string GetOwnerName(IBizWindow*) override { return "owner"; }
  int DispatchLinkage(int msgId, ILinkageParam* param, int, int post) override {
    dispatched.push_back({post != 0, msgId, Entries(param)});
    return 1;
  }
};

class FakeOwner : public IBizOwner {
 public:
  RecordingHub hub;
  IBizOwnerHub* GetHub() override { return &hub; }
};

class FakeAccount : public IBrandixAccount {
 public:
  int type = ACCOUNT_LEVEL2;
  BOOL loggedIn = FALSE;
  BOOL valid = FALSE;
  int GetAccountType() override { return type; }
  BOOL IsLoggedIn() override { return loggedIn; }
  BOOL IsValid() override { return valid; }
};

class FakeAccountManager : public IAccountManager {
 public:
  FakeAccount level2;
  bool hasLevel2 = true;
  std::vector<IAccountChange*> sinks;
  int removed = 0;
  IBrandixAccount* GetAccount(int id) override {
    return id == ACCOUNT_LEVEL2 && hasLevel2 ? &level2 : nullptr;
  }
  void AddAccountChangeSink(IAccountChange* sink) override { sinks.push_back(sink); }
  void RemoveAccountChangeSink(IAccountChange* sink) override {
    ++removed;
    std::erase(sinks, sink);
  }
};

class FakeBrandix : public IBrandixObj {
 public:
  FakeAccountManager manager;
  ITradeSessionRef* GetTradeSession() override { return nullptr; }
  IAccountManager* GetAccountManager() override { return &manager; }
};

class FakeSystemConfig : public ISystemConfig {
 public:
  BOOL IsHighDpi() override { return FALSE; }
  BOOL IsRemoteDebugging() override { return FALSE; }
  std::string GetTradePageName() override { return "trade_page"; }
};

// Item 137 draws dotted, 2 pixels wide, in its own colour; every other item
// is white, solid and thin.
class FakeColorConfig : public IColorConfig {
 public:
  DWORD GetColorItem(int id) override { return id == 137 ? RGB(0x12, 0x34, 0x56) : RGB(255, 255, 255); }
  void GetColorItemPen(int id, int* style, int* width) override {
    *style = id == 137 ? PS_DOT : PS_SOLID;
    *width = id == 137 ? 2 : 1;
  }
};

class HolderQuoteConfig : public FakeQuoteConfig {
 public:
  FakeSystemConfig system;
  FakeColorConfig colors;
  ISystemConfig* GetSystemConfig() override { return &system; }
  IColorConfig* GetColorConfig() override { return &colors; }
};

// The host's frame: records what the holder passes up.
class ParentWnd : public CWnd {
 public:
  std::vector<std::string> received;
  HWND holder = nullptr;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kClosePage) {
      // The host closes the page: the holder's window goes.
      if (holder != nullptr) ::DestroyWindow(holder);
      return 0;
    }
    if (message == WM_VIEW_FOCUS || message == WM_VIEW_KEY || message == WM_VIEW_SYSKEY) {
      const std::string from = reinterpret_cast<HWND>(lParam) == holder ? "holder" : std::to_string(lParam);
      received.push_back(std::to_string(message) + " " + std::to_string(wParam) + " " + from);
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class HolderDialogTest : public ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    g_viewCalls.clear();
    g_factory = m_factory.get();
    g_requests = m_requests.get();
    Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
    Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_holderConfig));
    Host::Instance().RegisterObject("Brandix.BrandixObj", static_cast<IBrandixObj*>(&m_brandix));
    CDlgGrivan::RegisterViewClass("DiagramView", &MakeMain);
    CDlgGrivan::RegisterViewClass("DiagramDockView", &MakeDock);
    CDlgGrivan::RegisterViewClass("DiagramTradeView", &MakeFailing);
    CDlgGrivan::ResetViewIds();
    m_template.style = WS_CHILD | WS_VISIBLE;
    m_template.rect = RECT{0, 0, 300, 200};
    ASSERT_TRUE(
        m_parent.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
  }
  void TearDown() override {
    g_closeOnPress = nullptr;
    g_viewDrawing = nullptr;
    m_dialogs.clear();
    m_parent.DestroyWindow();
    for (const char* name : {"DiagramView", "DiagramDockView", "DiagramTradeView"}) {
      CDlgGrivan::RegisterViewClass(name, nullptr);
    }
    Host::Instance().UnregisterObject("Brandix.BrandixObj");
    qx::SetMessageBoxAnswerSource({});
    ViewFixture::TearDown();
  }
  // A holder dialog under the parent, initialised with the class, layout and code.
  CDlgGrivan* Open(const char* viewClass, const char* layout = "Other", const char* code = nullptr,
                   int type = -1) {
    auto params = std::make_unique<CQXParam>();
    if (viewClass != nullptr) params->SetString("ViewClassName", viewClass);
    params->SetString("LayoutName", layout);
    if (code != nullptr) params->SetString("Code", code);
    if (type != -1) params->SetInt("Type", type);
    auto dialog = std::make_unique<CDlgGrivan>(FALSE);
    dialog->SetTemplate(&m_template);
    EXPECT_TRUE(dialog->Create(0, m_parent.GetSafeHwnd()));
    m_parent.holder = dialog->m_hWnd;
    EXPECT_TRUE(dialog->Initialize(&m_main, &m_owner, params.get()));
    m_params.push_back(std::move(params));
    m_dialogs.push_back(std::move(dialog));
    return m_dialogs.back().get();
  }

  FakeMainWnd m_main;
  FakeOwner m_owner;
  FakeBrandix m_brandix;
  HolderQuoteConfig m_holderConfig;
  ParentWnd m_parent;
  qx::DialogTemplate m_template;
  std::vector<std::unique_ptr<CQXParam>> m_params;
  std::vector<std::unique_ptr<CDlgGrivan>> m_dialogs;
};

// (ViewClassName) -> (a view made, the id counter after it, an error logged,
// the layout shown by the dialog itself).
TEST_F(HolderDialogTest, ViewClassesByExactName) {
  struct Row {
    const char* name;  // NULL: no "ViewClassName" at all
    bool view;
    UINT nextId;
    bool logged;
    bool ownLayout;
  } rows[] = {
      {"DiagramView", true, 1001, false, false},
      {"DiagramDockView", true, 1001, false, false},
      {"diagramview", false, 1000, true, false},
      {"DiagramView ", false, 1000, true, false},
      {"", false, 1000, true, false},
      {"Nowhere", false, 1000, true, false},
      {"DiagramTradeView", false, 1001, true, false},  // its CreateView fails: the id is used up
      // A class of the six not built into the module, or no class asked
      // for: the dialog shows the layout itself.
      {"DiagramPopView", false, 1000, false, true},
      {nullptr, false, 1000, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name ? row.name : "(none)");
    CDlgGrivan::ResetViewIds();
    m_logger.Clear();
    CDlgGrivan* dialog = Open(row.name);
    EXPECT_EQ(dialog->GetView() != nullptr, row.view);
    EXPECT_EQ(CDlgGrivan::PeekNextViewId(), row.nextId);
    EXPECT_EQ(m_logger.Count(LOG_LEVEL_ERROR, "") > 0, row.logged);
    if (!row.view) {
      // No view, no sink; a layout only when the dialog shows it itself.
      EXPECT_EQ(dialog->GetLayer() != nullptr, row.ownLayout);
      EXPECT_EQ(m_recEngine.sinks.size(), 0u);
    }
    m_dialogs.clear();
  }
}

TEST_F(HolderDialogTest, TheViewIsMadeForTheLayoutAndSecurityFillsTheDialogAndHasTheFocus) {
  m_recEngine.known = {kBank};
  CDlgGrivan* dialog = Open("DiagramView", "FenShiChart", "600101", 0x1101);
  CDiagramViewBase* view = dialog->GetView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetDlgCtrlID(view->m_hWnd), 1000);
  EXPECT_EQ(GetParent(view->m_hWnd), dialog->m_hWnd);
  EXPECT_TRUE(view->IsCurrentLayout("FenShiChart"));
  EXPECT_FALSE(Events("S:LayoutDiag.ParamS").empty());  // the Shanghai layout: the code reached the view
  EXPECT_EQ(m_recEngine.sinks.size(), 1u);              // connected
  EXPECT_EQ(GetFocus(), view->m_hWnd);
  RECT rect{};
  RECT client{};
  GetClientRect(view->m_hWnd, &rect);
  dialog->GetClientRect(&client);
  EXPECT_GT(client.right, 0);
  EXPECT_EQ(rect.right, client.right);
  EXPECT_EQ(rect.bottom, client.bottom);
  dialog->MoveWindow(0, 0, 250, 120);
  GetClientRect(view->m_hWnd, &rect);
  EXPECT_EQ(rect.right, 250);
  EXPECT_EQ(rect.bottom, 120);
  // Two dialogs: ids 1000 and 1001.
  CDlgGrivan* second = Open("DiagramView");
  EXPECT_EQ(GetDlgCtrlID(second->GetView()->m_hWnd), 1001);
  // The window goes: the view and its sink with it.
  m_dialogs.clear();
  EXPECT_TRUE(m_recEngine.sinks.empty());
}

// (view class, group) -> the identity stamped into what the view sends.
TEST_F(HolderDialogTest, LinkagesCarryTheViewsIdentity) {
  struct Row {
    const char* viewClass;
    bool post;
    const char* from;
    const char* group;
  } rows[] = {
      {"DiagramView", false, "DiagramView", "-1"},
      {"DiagramView", true, "DiagramView", "-1"},
      {"DiagramDockView", true, "DiagramDockView", "2"},
      {"Nowhere", false, "Nowhere", "-1"},  // no view
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.viewClass);
    m_owner.hub.dispatched.clear();
    CDlgGrivan* dialog = Open(row.viewClass);
    CLinkageParam param;
    param.SetValue("stock_code", "600101");
    if (row.post) {
      dialog->PostLinkageMsg(10001, &param);
    } else {
      dialog->SendLinkageMsg(10001, &param);
    }
    ASSERT_EQ(m_owner.hub.dispatched.size(), 1u);
    EXPECT_EQ(m_owner.hub.dispatched[0].posted, row.post);
    EXPECT_EQ(m_owner.hub.dispatched[0].values,
              (std::map<std::string, std::string>{
                  {"stock_code", "600101"}, {"view_from", row.from}, {"view_group", row.group}}));
  }
  // The view's own broadcast goes through the holder and is stamped too.
  m_owner.hub.dispatched.clear();
  CDlgGrivan* dialog = Open("DiagramView");
  dialog->GetView()->SetStockList({kBank});
  dialog->GetView()->BroadcastCurrentStock();
  ASSERT_EQ(m_owner.hub.dispatched.size(), 1u);
  EXPECT_EQ(m_owner.hub.dispatched[0].values.at("view_from"), "DiagramView");
}

TEST_F(HolderDialogTest, HostHooksReachTheView) {
  CDlgGrivan* dialog = Open("DiagramView");
  HWND hwnd = dialog->m_hWnd;
  g_viewCalls.clear();
  SendMessageA(hwnd, WM_BIZ_FRAME_NOTIFY, 1, 1);
  SendMessageA(hwnd, WM_BIZ_FRAME_NOTIFY, 2, 0);
  SendMessageA(hwnd, WM_BIZ_FRAME_NOTIFY, 4, 77);
  CLinkageParam param;
  param.SetMsgId(10013);
  SendMessageA(hwnd, WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(static_cast<ILinkageParam*>(&param)), 0);
  SendMessageA(hwnd, WM_BIZ_COMMAND, 4114, 101);
  KeyboardContext context{};
  auto* view = static_cast<HolderTestView*>(dialog->GetView());
  EXPECT_FALSE(dialog->GetKeyboardContext(&context));
  view->keyboardMode = TRUE;
  EXPECT_TRUE(dialog->GetKeyboardContext(&context));
  EXPECT_EQ(g_viewCalls, (std::vector<std::string>{"Activate 1", "Activate 0", "Notify4 77", "Linkage 10013",
                                                   "Command 4114 101"}));
  // Show-info names the layout in a message box and gives the view the focus.
  std::vector<std::string> boxes;
  qx::SetMessageBoxAnswerSource([&](HWND, const std::string& text, const std::string&, UINT type) {
    boxes.push_back(text + " " + std::to_string(type));
    return IDOK;
  });
  ::SetFocus(hwnd);
  SendMessageA(hwnd, WM_BIZ_FRAME_NOTIFY, 9, 0);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Other 0"}));
  EXPECT_EQ(GetFocus(), view->m_hWnd);
}

// Command 4096 opens a security record only when its id was handed over.
TEST_F(HolderDialogTest, DefaultCommandTakesOnlyRegisteredSecurityRecords) {
  CDlgGrivan* dialog = Open("DiagramView");
  auto* view = static_cast<HolderTestView*>(dialog->GetView());
  view->keyboardAnswer = FALSE;  // the command goes on to the default hook
  HWND hwnd = dialog->m_hWnd;
  g_viewCalls.clear();
  LPARAM stale = 0;
  {
    MessageObjectScope record(MESSAGE_OBJECT_STOCK_RECORD, &kBank);
    stale = record.Id();
    SendMessageA(hwnd, WM_BIZ_COMMAND, BIZ_COMMAND_DEFAULT, record.Id());
  }
  int otherKind = 5;
  MessageObjectScope wrongKind(MESSAGE_OBJECT_STOCK_RECORD + 1, &otherKind);
  const LPARAM forged[] = {
      reinterpret_cast<LPARAM>(&kBank),  // a raw address
      stale,                             // given back already
      wrongKind.Id(),                    // another kind of object
      0,
      -1,
  };
  for (LPARAM value : forged) SendMessageA(hwnd, WM_BIZ_COMMAND, BIZ_COMMAND_DEFAULT, value);
  EXPECT_EQ(g_viewCalls, (std::vector<std::string>{
                             "Command 4096 " + std::to_string(static_cast<int>(stale)), "OpenCode 600101",
                             "Command 4096 " + std::to_string(static_cast<int>(forged[0])),
                             "Command 4096 " + std::to_string(static_cast<int>(stale)),
                             "Command 4096 " + std::to_string(static_cast<int>(forged[2])), "Command 4096 0",
                             "Command 4096 -1"}));
  EXPECT_EQ(m_logger.Count(LOG_LEVEL_ERROR, "which is no security record handed over: refused"), 5);
}

TEST_F(HolderDialogTest, WithoutViewEveryForwardingDoesNothing) {
  CDlgGrivan* dialog = Open("Nowhere");
  HWND hwnd = dialog->m_hWnd;
  CLinkageParam param;
  EXPECT_FALSE(dialog->OnLinkageMsg(&param));
  EXPECT_FALSE(dialog->OnBizCommand(4114, 101));
  KeyboardContext context{};
  EXPECT_FALSE(dialog->GetKeyboardContext(&context));
  EXPECT_FALSE(dialog->IsPageActive());
  MessageObjectScope record(MESSAGE_OBJECT_STOCK_RECORD, &kBank);
  SendMessageA(hwnd, WM_BIZ_COMMAND, BIZ_COMMAND_DEFAULT, record.Id());
  SendMessageA(hwnd, WM_BIZ_FRAME_NOTIFY, 1, 1);
  SendMessageA(hwnd, WM_BIZ_FRAME_NOTIFY, 4, 1);
  dialog->SetCode(const_cast<StockUserInfo*>(&kBank));
  EXPECT_TRUE(g_viewCalls.empty());
  m_brandix.manager.level2.loggedIn = TRUE;
  ASSERT_EQ(m_brandix.manager.sinks.size(), 1u);
  m_brandix.manager.sinks[0]->OnAccountChanged(&m_brandix.manager.level2);
  EXPECT_EQ(dialog->GetLevel2State(), 0);
}

TEST_F(HolderDialogTest, ViewNoticesGoToTheParent) {
  CDlgGrivan* dialog = Open("DiagramView");
  HWND view = dialog->GetView()->m_hWnd;
  m_parent.received.clear();
  // Focus notices name the holder; key notices pass unchanged.
  SendMessageA(view, WM_KILLFOCUS, 0, 0);
  SendMessageA(dialog->m_hWnd, WM_VIEW_FOCUS, 1, reinterpret_cast<LPARAM>(view));
  SendMessageA(dialog->m_hWnd, WM_VIEW_KEY, VK_F9, MAKELPARAM(1, 0x43));
  SendMessageA(dialog->m_hWnd, WM_VIEW_SYSKEY, VK_F10, MAKELPARAM(2, 0x44));
  EXPECT_EQ(m_parent.received, (std::vector<std::string>{"2084 0 holder", "2084 1 holder",
                                                         "2085 120 " + std::to_string(MAKELPARAM(1, 0x43)),
                                                         "2086 121 " + std::to_string(MAKELPARAM(2, 0x44))}));
  EXPECT_EQ(SendMessageA(dialog->m_hWnd, WM_ERASEBKGND, 0, 0), TRUE);
}

TEST_F(HolderDialogTest, NavigationKeysReachTheViewAndTheKeyboardObjectOnlyInKeyboardMode) {
  struct KeyBoard : IKeyBoard {
    BOOL IsKeyMessage(UINT message) override { return message == WM_KEYDOWN; }
    BOOL TranslateKey(MSG* msg, KeyboardContext*) override {
      keys.push_back(msg->wParam);
      return msg->wParam == 'K';
    }
    std::vector<WPARAM> keys;
  } keyboard;
  Host::Instance().RegisterObject("KeyBoard.KeyBoard", static_cast<IKeyBoard*>(&keyboard));
  CDlgGrivan* dialog = Open("DiagramView");
  auto* view = static_cast<HolderTestView*>(dialog->GetView());
  g_viewCalls.clear();
  MSG msg{};
  msg.hwnd = view->m_hWnd;
  msg.message = WM_KEYDOWN;
  for (WPARAM key : {VK_RETURN, VK_ESCAPE, VK_TAB, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN}) {
    msg.wParam = key;
    EXPECT_TRUE(dialog->PreTranslateMessage(&msg)) << key;
  }
  EXPECT_EQ(g_viewCalls, (std::vector<std::string>{"KeyDown 13", "KeyDown 27", "KeyDown 9", "KeyDown 37",
                                                   "KeyDown 38", "KeyDown 39", "KeyDown 40"}));
  EXPECT_TRUE(keyboard.keys.empty());  // not in keyboard mode
  view->keyboardMode = TRUE;
  msg.wParam = 'K';
  EXPECT_TRUE(dialog->PreTranslateMessage(&msg));
  EXPECT_EQ(keyboard.keys, std::vector<WPARAM>{'K'});
  Host::Instance().UnregisterObject("KeyBoard.KeyBoard");
  m_dialogs.clear();
}

// Level-2 account notices: (account changed, its state) -> refresh.
TEST_F(HolderDialogTest, Level2ChangesRefreshTheLayout) {
  CDlgGrivan* dialog = Open("DiagramView");
  ASSERT_EQ(m_brandix.manager.sinks.size(), 1u);
  IAccountChange* sink = m_brandix.manager.sinks[0];
  FakeAccount other;
  other.type = 7;
  FakeAccount hk;
  hk.type = ACCOUNT_HK_LEVEL2;
  FakeAccount& level2 = m_brandix.manager.level2;
  struct Row {
    FakeAccount* changed;
    BOOL loggedIn, valid;  // of the account the rule reads
    bool refresh;
    int storedLevel2;
  } rows[] = {
      {&other, FALSE, FALSE, true, 2},  // the first notice always refreshes
      {&other, FALSE, FALSE, false, 2},
      {&level2, TRUE, FALSE, false, 2},  // still not both
      {&level2, TRUE, TRUE, true, 1},
      {&other, TRUE, TRUE, false, 1},
      {&level2, FALSE, TRUE, true, 2},
      // Hong Kong Level-2: its own state, both ways.
      {&hk, TRUE, TRUE, true, 2},
      {&hk, TRUE, TRUE, false, 2},
      {&hk, FALSE, FALSE, true, 2},
      {&hk, TRUE, FALSE, false, 2},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(i++);
    FakeAccount& read = row.changed == &hk ? hk : level2;
    read.loggedIn = row.loggedIn;
    read.valid = row.valid;
    ClearEvents();
    sink->OnAccountChanged(row.changed);
    // A refresh switches the layout again and requests in full.
    EXPECT_EQ(!Events("CollectRequests 1").empty(), row.refresh);
    EXPECT_EQ(dialog->GetLevel2State(), row.storedLevel2);
  }
  // Without a Level-2 account other notices do nothing.
  m_brandix.manager.hasLevel2 = false;
  ClearEvents();
  sink->OnAccountChanged(&other);
  EXPECT_TRUE(Events("CollectRequests").empty());
  // The dialog leaves the manager when it goes.
  m_dialogs.clear();
  EXPECT_TRUE(m_brandix.manager.sinks.empty());
  EXPECT_EQ(m_brandix.manager.removed, 1);
}

// (view class, active pages) -> IsPageActive and the page asked for.
TEST_F(HolderDialogTest, PageActiveByViewClass) {
  CDlgGrivan::RegisterViewClass("DiagramPopView", &MakeMain);
  CDlgGrivan::RegisterViewClass("DiagramoMQView", &MakeMain);
  CDlgGrivan::RegisterViewClass("DiagramSingleView", &MakeMain);
  CDlgGrivan::RegisterViewClass("DiagramTradeView", &MakeMain);
  struct Row {
    const char* viewClass;
    std::set<std::string> active;
    BOOL answer;
    std::vector<std::string> asked;
  } rows[] = {
      {"DiagramView", {"quote_diagram"}, TRUE, {"quote_diagram public_owner"}},
      {"DiagramView", {}, FALSE, {"quote_diagram public_owner"}},
      {"DiagramoMQView", {"oMQ"}, TRUE, {"oMQ public_owner"}},
      {"DiagramTradeView", {"trade_page"}, TRUE, {"trade_page public_owner"}},
      {"DiagramPopView", {}, TRUE, {}},
      {"DiagramSingleView", {}, TRUE, {}},
      {"DiagramDockView", {"quote_diagram"}, FALSE, {}},
      {"Nowhere", {"quote_diagram"}, FALSE, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.viewClass);
    CDlgGrivan* dialog = Open(row.viewClass);
    m_main.activePages = row.active;
    m_main.asked.clear();
    EXPECT_EQ(dialog->IsPageActive(), row.answer);
    EXPECT_EQ(m_main.asked, row.asked);
  }
  for (const char* name : {"DiagramPopView", "DiagramoMQView", "DiagramSingleView"}) {
    CDlgGrivan::RegisterViewClass(name, nullptr);
  }
  EXPECT_FALSE(CDlgGrivan::RegisterViewClass("Other", &MakeMain));
  EXPECT_FALSE(CDlgGrivan::IsViewClassName("diagramview"));
}

TEST_F(HolderDialogTest, SetCodeMakesTheSecurityCurrentAndRequests) {
  m_recEngine.markets[0x1101] = {kBank};
  CDlgGrivan* dialog = Open("DiagramView");
  ClearEvents();
  dialog->SetCode(const_cast<StockUserInfo*>(&kBank));
  EXPECT_EQ(CodeOf(dialog->GetView()->GetCurrentStock()), "600101");
  EXPECT_EQ(Events("CollectRequests"), (std::vector<std::string>{"T:LayoutDiag.ParamT CollectRequests 1"}));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The page closes while the user drags the view's separator bar: the drag
// loop dispatches the host's closing, which destroys the holder with its
// view, the view's layers and regions. The press ends without touching any
// of them, and the mouse is free again.
TEST_F(HolderDialogTest, ClosingThePageDuringABarDragEndsTheDragCleanly) {
  SetSeparatorImageFolder(std::string(QX_SOURCE_DIR) + "/modules/diagram/layout/res/Separator/");
  CDlgGrivan* dialog = Open("DiagramView", "Split");
  ASSERT_NE(dialog->GetView(), nullptr);
  CDiagramLayer* layer = dialog->GetLayer();
  ASSERT_NE(layer, nullptr);
  const RECT bar = layer->GetRoot()->m_rcBar;
  ASSERT_FALSE(IsRectEmpty(&bar));
  const HWND holder = dialog->m_hWnd;
  POINT at{(bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2};
  ::ClientToScreen(dialog->GetView()->m_hWnd, &at);
  g_closeOnPress = m_parent.m_hWnd;
  MoveMouse(at.x, at.y);
  MouseButton(VK_LBUTTON, true);
  MoveMouse(at.x, at.y - 30);
  Pump();
  g_closeOnPress = nullptr;
  EXPECT_FALSE(::IsWindow(holder));
  EXPECT_EQ(dialog->GetView(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  MouseButton(VK_LBUTTON, false);
  Pump();
  m_dialogs.clear();
  SetSeparatorImageFolder("");
}

// The separator drag draws its tracking line with the pen of the host's
// colour item 137, which the module takes when it starts.
TEST_F(HolderDialogTest, TheDragLineTakesColourItem137) {
  SetSeparatorImageFolder(std::string(QX_SOURCE_DIR) + "/modules/diagram/layout/res/Separator/");
  ASSERT_TRUE(GetGrivanApp().InitInstance());
  CDlgGrivan* dialog = Open("DiagramView", "Split");
  ASSERT_NE(dialog->GetLayer(), nullptr);
  const RECT bar = dialog->GetLayer()->GetRoot()->m_rcBar;
  POINT at{(bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2};
  ::ClientToScreen(dialog->GetView()->m_hWnd, &at);
  DisplayList drawn;
  g_viewDrawing = &drawn;
  MoveMouse(at.x, at.y);
  MouseButton(VK_LBUTTON, true);
  MoveMouse(at.x, at.y - 30);
  MouseButton(VK_LBUTTON, false);
  Pump();
  g_viewDrawing = nullptr;
  const auto lines = drawn.OfKind(DrawKind::Line);
  ASSERT_EQ(lines.size(), 2u);  // drawn, then erased
  for (const DrawItem* line : lines) {
    EXPECT_EQ(line->color, RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(line->penStyle, PS_DOT);
    EXPECT_EQ(line->penWidth, 2);
    EXPECT_EQ(line->rop2, R2_XORPEN);
  }
  SetRegionDragPen(PS_SOLID, 1, RGB(255, 255, 255));
  SetSeparatorImageFolder("");
}

// The layout-name box of the show-info hook waits in a loop of its own; a
// page closed meanwhile takes the self-deleting holder with it, which is
// then left alone.
TEST_F(HolderDialogTest, ClosingThePageWhileTheInfoBoxWaitsLeavesTheGoneHolderAlone) {
  auto params = std::make_unique<CQXParam>();
  params->SetString("ViewClassName", "DiagramView");
  params->SetString("LayoutName", "Home");
  auto* dialog = new CDlgGrivan(TRUE);  // deletes itself when its window goes
  dialog->SetTemplate(&m_template);
  ASSERT_TRUE(dialog->Create(0, m_parent.GetSafeHwnd()));
  const HWND holder = dialog->m_hWnd;
  ASSERT_TRUE(dialog->Initialize(&m_main, &m_owner, params.get()));
  std::vector<std::string> boxes;
  qx::SetMessageBoxAnswerSource([&](HWND owner, const std::string& text, const std::string&, UINT) {
    boxes.push_back(text);
    if (owner == holder) ::DestroyWindow(holder);
    return IDOK;
  });
  ::SendMessageA(holder, WM_BIZ_FRAME_NOTIFY, 9, 0);
  qx::SetMessageBoxAnswerSource({});
  EXPECT_EQ(boxes, (std::vector<std::string>{"Home"}));
  EXPECT_FALSE(::IsWindow(holder));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The view layouts plus a Level-2 intraday chart for Shanghai securities and
// a Hong Kong Level-2 one.
const std::string kRightsLayouts =
    kViewLayouts.substr(0, kViewLayouts.rfind("</root>")) +
    "<Level2><SH><FenShiChart><DiagramLayout><Node><Diagram caption=\"L\" location=\"LayoutDiag.ParamL\"/>"
    "</Node></DiagramLayout></FenShiChart></SH></Level2>"
    "<HKLevel2><HK><FenShiChart><DiagramLayout><Node><Diagram caption=\"G\" location=\"LayoutDiag.ParamG\"/>"
    "</Node></DiagramLayout></FenShiChart></HK></HKLevel2></root>";

const StockUserInfo kHarbour = Stock(0x2101, "00700", "Harbour");

// The holder with the host's own account manager (the stand-in's, whose
// accounts the tests set) and the layout documents loaded as the module
// loads them, their rights read from that manager.
class HolderRightsTest : public HolderDialogTest {
 protected:
  void SetUp() override {
    HolderDialogTest::SetUp();
    Host::Instance().UnregisterObject("Brandix.BrandixObj");
    Host::Instance().RegisterObject("Brandix.BrandixObj", static_cast<IBrandixObj*>(&m_core));
    Host::Instance().RegisterObject("Mirelle.CMirelle", static_cast<IMirelle*>(&m_mirelle));
    SetLayoutDocumentLoader(nullptr);
    m_recEngine.known = {kBank, kHarbour};
    // The markets the views load their lists from.
    m_recEngine.markets[0x1101] = {kBank};
    m_recEngine.markets[0x2101] = {kHarbour};
  }
  void TearDown() override {
    g_layoutEventHook = nullptr;
    m_dialogs.clear();
    // The host's rights read this test's objects: the documents let them go.
    GetLayoutDocuments().SetRights(nullptr);
    SetLayoutDocumentLoader(&LoadViewDocuments);
    Host::Instance().UnregisterObject("Mirelle.CMirelle");
    HolderDialogTest::TearDown();
  }

  CHostTradeCore m_core;
  FakeMirelle m_mirelle{kRightsLayouts};
};

// An account notice from the host refreshes the layout: a usable Level-2
// account moves a Shanghai chart to the Level-2 group, a usable Hong Kong
// Level-2 account a Hong Kong chart to its group; losing the right moves
// the chart back.
TEST_F(HolderRightsTest, AccountNoticesSwitchTheLayoutGroup) {
  struct Row {
    const char* what;
    const char* code;
    int type;
    int account;
    const char* plain;  // the diagram of the default group
    const char* rich;   // the diagram of the account's group
  } rows[] = {
      {"Level2", "600101", 0x1101, ACCOUNT_LEVEL2, "S:LayoutDiag.ParamS", "L:LayoutDiag.ParamL"},
      {"HKLevel2", "00700", 0x2101, ACCOUNT_HK_LEVEL2, "F:LayoutDiag.ParamF", "G:LayoutDiag.ParamG"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ClearEvents();
    CDlgGrivan* dialog = Open("DiagramView", "FenShiChart", row.code, row.type);
    ASSERT_NE(dialog->GetView(), nullptr);
    StockUserInfo stock = row.type == 0x1101 ? kBank : kHarbour;
    dialog->SetCode(&stock);  // the security becomes the view's current one
    EXPECT_EQ(m_core.accounts().SinkCount(), 1u);
    EXPECT_FALSE(Events(row.plain).empty());
    EXPECT_TRUE(Events(row.rich).empty());
    ClearEvents();
    m_core.accounts().SetAccount(row.account, true, true, 3, 3);
    EXPECT_TRUE(dialog->GetView()->IsCurrentLayout("FenShiChart"));
    EXPECT_FALSE(Events(std::string(row.rich) + " CollectRequests 1").empty());
    EXPECT_FALSE(Events(std::string(row.plain) + " DiagramMsg 1007").empty());
    ClearEvents();
    m_core.accounts().SetAccount(row.account, true, false);
    EXPECT_FALSE(Events(std::string(row.plain) + " CollectRequests 1").empty());
    EXPECT_TRUE(Events(std::string(row.rich) + " CollectRequests").empty());
    m_dialogs.clear();
    m_core.accounts().RemoveAccount(row.account);
    EXPECT_EQ(m_core.accounts().SinkCount(), 0u);
  }
}

// The chart asked whether it may be left answers with a box whose loop
// closes the page: the holder and its view go during the refresh, and the
// holder touches nothing of itself afterwards.
TEST_F(HolderRightsTest, APageClosedDuringTheRefreshIsLeftAlone) {
  CDlgGrivan* dialog = Open("DiagramView", "FenShiChart", "600101", 0x1101);
  ASSERT_NE(dialog->GetView(), nullptr);
  StockUserInfo stock = kBank;
  dialog->SetCode(&stock);
  g_layoutEventHook = [&](const std::string& event) {
    if (event.find("DiagramMsg 1007") != std::string::npos) m_dialogs.clear();
  };
  ClearEvents();
  m_core.accounts().SetAccount(ACCOUNT_LEVEL2, true, true, 3, 3);
  g_layoutEventHook = nullptr;
  EXPECT_TRUE(m_dialogs.empty());
  EXPECT_EQ(m_core.accounts().SinkCount(), 0u);
  EXPECT_EQ(Events("DiagramMsg 1007").size(), 1u);
  EXPECT_TRUE(Events("L:LayoutDiag.ParamL Activate 1").empty());
  EXPECT_TRUE(Events("CollectRequests").empty());
}

}  // namespace
}  // namespace qx::test
