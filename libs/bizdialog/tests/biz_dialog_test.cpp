// The business-dialog base on real dialogs of the UI thread (the test's
// main thread): the host's notifications, commands and application
// messages reach the right hooks; linkage messages are sent and posted
// through an owner hub to other dialogs, posted copies are released once by
// their receiver and a sender's own object never is; keys go to the host's
// keyboard object first, Up and Down move the focus one tab item, Enter
// clicks a focused button or moves on, Esc closes nothing; the keyboard
// context follows the window and an auto-delete dialog frees itself once.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/keyboard.h"
#include "libs/linkage/linkage_param.h"
#include "libs/linkage/tests/counting_param.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/controls/edit.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/msgbox.h"
#include "libs/platform/window.h"
#include "standins/host/host.h"

namespace {

using qx::test::CountingParam;

constexpr int kEdit1 = 101, kButton = 102, kEdit2 = 103, kOkButton = IDOK;

// The host's loop: messages are offered to the windows' PreTranslateMessage
// first.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (qx::CWnd::WalkPreTranslateTree(nullptr, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

qx::DialogTemplate PaneTemplate() {
  qx::DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE;
  t.rect = RECT{0, 0, 200, 80};
  t.items = {
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP, 0, RECT{5, 5, 95, 17}, kEdit1, "EDIT", ""},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, RECT{5, 25, 55, 39}, kButton, "BUTTON", "go"},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, RECT{5, 45, 95, 57}, kEdit2, "EDIT", ""},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, RECT{105, 25, 155, 39}, kOkButton, "BUTTON", "ok"},
  };
  return t;
}

class TestDialog : public CQXBizDialog {
 public:
  explicit TestDialog(BOOL autoDelete = FALSE) : CQXBizDialog(0, nullptr, autoDelete) {
    SetTemplate(&m_template);
  }
  ~TestDialog() override {
    if (m_hWnd) DestroyWindow();
  }

  std::vector<std::string> calls;
  struct Received {
    ILinkageParam* param;
    int msgId, flag;
    std::string sender, text;
  };
  std::vector<Received> received;
  BOOL commandAnswer = FALSE;
  BOOL offerKeys = TRUE;

  BOOL OnBizShowInfo() override { return Note("ShowInfo"), TRUE; }
  void OnBizActivate(BOOL active) override {
    Note("Activate " + std::to_string(active) + (IsActivating() ? " activating" : ""));
  }
  void OnBizFrameNotify4(LPARAM p) override { Note("Notify4 " + std::to_string(p)); }
  void OnBizSetFocus() override { Note("SetFocus"); }
  BOOL OnLinkageMsg(ILinkageParam* p) override {
    received.push_back({p, p->GetMsgId(), p->GetPostFlag(), p->GetSender(), p->GetString("k")});
    return TRUE;
  }
  void OnBizFrameNotify6(LPARAM p) override { Note("Notify6 " + std::to_string(p)); }
  void OnBizFrameNotify7() override { Note("Notify7"); }
  void OnBizFrameNotify8(LPARAM p) override { Note("Notify8 " + std::to_string(p)); }
  void OnBizCommandDefault(LPARAM p) override { Note("Default " + std::to_string(p)); }
  BOOL OnBizCommand(UINT code, LPARAM p) override {
    Note("Command " + std::to_string(code) + " " + std::to_string(p));
    return commandAnswer;
  }
  BOOL GetKeyboardContext(KeyboardContext* context) override { return offerKeys; }
  LRESULT OnBizAppMessage(WPARAM w, LPARAM l) override { return static_cast<LRESULT>(w * 1000 + l); }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    // Clicks only, not the edits' focus notices.
    if (HIWORD(wParam) == BN_CLICKED) Note("WM_COMMAND " + std::to_string(LOWORD(wParam)));
    return CQXBizDialog::OnCommand(wParam, lParam);
  }

 private:
  void Note(const std::string& s) { calls.push_back(s); }
  qx::DialogTemplate m_template = PaneTemplate();
};

// The owner hub: a send reaches every other dialog at once with the
// caller's object, a post queues one Clone per receiver.
class FakeHub : public IBizOwnerHub {
 public:
  std::string GetOwnerName(IBizWindow* window) override { return names[window]; }
  int DispatchLinkage(int msgId, ILinkageParam* param, int reserved, int post) override {
    dispatched.push_back({msgId, param, reserved, post, param->GetMsgId(), param->GetPostFlag()});
    for (IBizWindow* w : receivers) {
      if (post)
        PostMessageA(w->GetHWnd(), WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(param->Clone()), 0);
      else
        SendMessageA(w->GetHWnd(), WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(param), 0);
    }
    return 1;
  }
  struct Dispatch {
    int msgId;
    ILinkageParam* param;
    int reserved, post, stampedId, stampedFlag;
  };
  std::map<IBizWindow*, std::string> names;
  std::vector<IBizWindow*> receivers;
  std::vector<Dispatch> dispatched;
};

class FakeOwner : public IBizOwner {
 public:
  IBizOwnerHub* GetHub() override { return hub; }
  IBizOwnerHub* hub = nullptr;
};

class FakeKeyBoard : public IKeyBoard {
 public:
  BOOL IsKeyMessage(UINT message) override { return message == WM_KEYDOWN || message == WM_CHAR; }
  BOOL TranslateKey(MSG* msg, KeyboardContext* context) override {
    seen.push_back(msg->wParam);
    contexts.push_back(context->hwnd);
    return msg->message == WM_KEYDOWN && msg->wParam == 'K';
  }
  std::vector<WPARAM> seen;
  std::vector<HWND> contexts;
};

class BizDialog : public ::testing::Test {
 protected:
  void SetUp() override { qx::Host::Instance().RegisterObject("KeyBoard.KeyBoard", &m_keyboard); }
  void TearDown() override {
    qx::Host::Instance().UnregisterObject("KeyBoard.KeyBoard");
    Pump();
  }
  // Makes and initialises a dialog; the focus goes to its first edit.
  void Open(TestDialog& d, IBizOwner* owner = nullptr) {
    ASSERT_TRUE(d.Create(0, static_cast<HWND>(nullptr)));
    EXPECT_TRUE(d.Initialize(nullptr, owner, nullptr));
    SetForegroundWindow(d.m_hWnd);
    ::SetFocus(d.GetDlgItem(kEdit1));
    Pump();
  }
  static std::string Text(HWND hwnd) {
    char buffer[64] = {};
    GetWindowTextA(hwnd, buffer, sizeof buffer);
    return buffer;
  }

  FakeKeyBoard m_keyboard;
};

TEST_F(BizDialog, FrameNotificationsReachTheirHooks) {
  TestDialog d;
  Open(d);
  struct Row {
    WPARAM type;
    LPARAM arg;
    std::vector<std::string> calls;
  } rows[] = {
      {0, 1, {}},
      {1, 1, {"Activate 1 activating"}},
      {1, 0, {"Activate 0 activating"}},
      {1, 2, {"Activate 0 activating"}},
      {2, 1, {"Activate 0"}},
      {3, 1, {}},
      {4, 44, {"Notify4 44"}},
      {5, 0, {"SetFocus"}},
      {6, 66, {"Notify6 66"}},
      {7, 0, {"Notify7"}},
      {8, 88, {"Notify8 88"}},
      {9, 0, {"ShowInfo"}},
      {10, 1, {}},
  };
  for (const Row& r : rows) {
    d.calls.clear();
    EXPECT_EQ(d.SendMessage(WM_BIZ_FRAME_NOTIFY, r.type, r.arg), 0);
    EXPECT_EQ(d.calls, r.calls) << "type " << r.type << " argument " << r.arg;
  }
  EXPECT_FALSE(d.IsActivating());
}

TEST_F(BizDialog, CommandsAndApplicationMessages) {
  TestDialog d;
  Open(d);
  struct Row {
    WPARAM code;
    BOOL answer;
    std::vector<std::string> calls;
  } rows[] = {
      {BIZ_COMMAND_DEFAULT, FALSE, {"Command 4096 7", "Default 7"}},
      {BIZ_COMMAND_DEFAULT, TRUE, {"Command 4096 7"}},
      {4095, FALSE, {"Command 4095 7"}},
      {4097, FALSE, {"Command 4097 7"}},
  };
  for (const Row& r : rows) {
    d.calls.clear();
    d.commandAnswer = r.answer;
    EXPECT_EQ(d.SendMessage(WM_BIZ_COMMAND, r.code, 7), 0);
    EXPECT_EQ(d.calls, r.calls) << r.code;
  }
  EXPECT_EQ(d.SendMessage(WM_BIZ_APP, 3, 4), 3004);
}

TEST_F(BizDialog, ReceivedLinkageIsReleasedOnlyWhenPosted) {
  TestDialog d;
  Open(d);
  auto releases = std::make_shared<int>(0);
  auto* posted = new CountingParam(releases);
  posted->Stamp(5, LINKAGE_POSTED, "a");
  d.PostMessage(WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(posted), 0);
  Pump();
  ASSERT_EQ(d.received.size(), 1u);
  // The whole 64-bit pointer travels in wParam.
  static_assert(sizeof(WPARAM) == sizeof(ILinkageParam*));
  EXPECT_EQ(d.received[0].param, static_cast<ILinkageParam*>(posted));
  EXPECT_EQ(d.received[0].flag, LINKAGE_POSTED);
  EXPECT_EQ(*releases, 1);  // after OnLinkageMsg, which saw it alive

  CountingParam sent(releases);
  sent.Stamp(6, LINKAGE_SENT, "b");
  d.SendMessage(WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(&sent), 0);
  EXPECT_EQ(d.SendMessage(WM_BIZ_LINKAGE, 0, 0), 0);  // NULL: ignored
  ASSERT_EQ(d.received.size(), 2u);
  EXPECT_EQ(d.received[1].param, &sent);
  EXPECT_EQ(*releases, 1);
}

TEST_F(BizDialog, SendAndPostThroughTheOwnersHub) {
  FakeHub hub;
  FakeOwner owner;
  owner.hub = &hub;
  TestDialog sender, receiver;
  Open(receiver, &owner);
  Open(sender, &owner);
  hub.names[&sender] = "quote_view";
  hub.receivers = {&receiver};

  auto releases = std::make_shared<int>(0);
  CountingParam param(releases);
  param.SetValue("k", "600000");
  EXPECT_EQ(sender.SendLinkageMsg(10001, &param), 0);
  ASSERT_EQ(receiver.received.size(), 1u);  // delivered before the call returned
  EXPECT_EQ(receiver.received[0].param, &param);
  EXPECT_EQ(receiver.received[0].msgId, 10001);
  EXPECT_EQ(receiver.received[0].flag, LINKAGE_SENT);
  EXPECT_EQ(receiver.received[0].sender, "quote_view");

  EXPECT_EQ(sender.PostLinkageMsg(10003, &param), 0);
  EXPECT_EQ(receiver.received.size(), 1u);  // queued
  Pump();
  ASSERT_EQ(receiver.received.size(), 2u);
  EXPECT_NE(receiver.received[1].param, &param);
  EXPECT_EQ(receiver.received[1].msgId, 10003);
  EXPECT_EQ(receiver.received[1].flag, LINKAGE_POSTED);
  EXPECT_EQ(receiver.received[1].sender, "quote_view");
  EXPECT_EQ(receiver.received[1].text, "600000");
  EXPECT_EQ(*releases, 1);  // the copy, by the receiver

  ASSERT_EQ(hub.dispatched.size(), 2u);
  EXPECT_EQ(hub.dispatched[0].msgId, 10001);
  EXPECT_EQ(hub.dispatched[0].param, &param);
  EXPECT_EQ(hub.dispatched[0].reserved, 0);
  EXPECT_EQ(hub.dispatched[0].post, 0);
  EXPECT_EQ(hub.dispatched[1].post, 1);
  EXPECT_EQ(hub.dispatched[1].stampedFlag, LINKAGE_POSTED);

  // The caller's object after a post is still the caller's: handed straight
  // to a dialog it is not released there.
  EXPECT_EQ(param.GetPostFlag(), LINKAGE_SENT);
  receiver.SendMessage(WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(&param), 0);
  EXPECT_EQ(*releases, 1);
}

TEST_F(BizDialog, WithoutOwnerOrHubNothingIsDispatched) {
  FakeOwner hubless;
  TestDialog alone, orphan;
  Open(alone);
  Open(orphan, &hubless);
  for (TestDialog* d : {&alone, &orphan}) {
    CLinkageParam param;
    param.Stamp(1, LINKAGE_SENT, "mine");
    EXPECT_EQ(d->SendLinkageMsg(10001, &param), -1);
    EXPECT_EQ(d->PostLinkageMsg(10003, &param), -1);
    EXPECT_EQ(param.GetMsgId(), 1);
    EXPECT_EQ(param.GetPostFlag(), LINKAGE_SENT);
    EXPECT_EQ(param.GetSender(), "mine");
  }
  FakeHub hub;
  hubless.hub = &hub;
  EXPECT_EQ(orphan.SendLinkageMsg(10001, nullptr), -1);
  EXPECT_TRUE(hub.dispatched.empty());
}

TEST_F(BizDialog, EnterEscAndArrowKeys) {
  TestDialog d;
  Open(d);
  HWND edit1 = d.GetDlgItem(kEdit1), button = d.GetDlgItem(kButton), edit2 = d.GetDlgItem(kEdit2);
  HWND ok = d.GetDlgItem(kOkButton);
  struct Step {
    HWND focus;
    BYTE key;
    HWND focusAfter;
    std::vector<std::string> calls;
  } steps[] = {
      {edit1, VK_RETURN, button, {"WM_COMMAND 1"}},                     // an edit: on to the next tab item
      {button, VK_RETURN, button, {"WM_COMMAND 1", "WM_COMMAND 102"}},  // Enter clicks the button
      {ok, VK_RETURN, ok, {"WM_COMMAND 1"}},                            // the OK button: once, no loop
      {edit1, VK_ESCAPE, edit1, {"WM_COMMAND 2"}},                      // Esc: nothing closes
      {edit1, VK_DOWN, button, {}},                                     // one item, not two
      {edit2, VK_UP, button, {}},
      {edit1, VK_UP, ok, {}},  // wraps to the last
  };
  for (const Step& s : steps) {
    ::SetFocus(s.focus);
    d.calls.clear();
    qx::PressKey(s.key);
    Pump();
    EXPECT_EQ(GetFocus(), s.focusAfter) << "key " << int(s.key);
    EXPECT_EQ(d.calls, s.calls) << "key " << int(s.key);
    ASSERT_TRUE(IsWindow(d.m_hWnd));
    EXPECT_TRUE(d.IsWindowVisible());
  }
  // Close asks IDCANCEL, which closes nothing either.
  d.SendMessage(WM_CLOSE);
  Pump();
  EXPECT_TRUE(IsWindow(d.m_hWnd));
}

TEST_F(BizDialog, TheKeyboardObjectSeesKeysFirst) {
  TestDialog d;
  Open(d);
  HWND edit1 = d.GetDlgItem(kEdit1);
  qx::PressKey('K');  // taken by the keyboard object: never typed
  qx::PressKey('J');
  Pump();
  EXPECT_EQ(Text(edit1), "j");
  EXPECT_EQ(m_keyboard.seen, (std::vector<WPARAM>{'K', 'J', 'j'}));
  for (HWND h : m_keyboard.contexts) EXPECT_EQ(h, d.m_hWnd);

  // A dialog that does not offer its keys.
  m_keyboard.seen.clear();
  d.offerKeys = FALSE;
  qx::PressKey('K');
  Pump();
  EXPECT_EQ(Text(edit1), "jk");
  EXPECT_TRUE(m_keyboard.seen.empty());

  // Without a keyboard object the keys go to the controls.
  TestDialog plain;
  qx::Host::Instance().UnregisterObject("KeyBoard.KeyBoard");
  Open(plain);
  EXPECT_EQ(plain.GetKeyBoard(), nullptr);
  qx::PressKey('K');
  Pump();
  EXPECT_EQ(Text(plain.GetDlgItem(kEdit1)), "k");
}

TEST_F(BizDialog, KeyboardContextFollowsTheWindowAndAutoDeleteFreesOnce) {
  auto* d = new TestDialog(TRUE);
  bool gone = false;
  d->WatchLifetime(&gone);
  EXPECT_EQ(d->GetHWnd(), nullptr);
  FakeOwner owner;
  ASSERT_TRUE(d->Create(0, static_cast<HWND>(nullptr)));
  EXPECT_EQ(d->GetContext().hwnd, nullptr);  // set by the start
  EXPECT_TRUE(d->Initialize(nullptr, &owner, nullptr));
  EXPECT_EQ(d->GetOwner(), &owner);
  EXPECT_EQ(d->GetKeyBoard(), &m_keyboard);
  HWND hwnd = d->GetHWnd();
  EXPECT_EQ(d->GetContext().hwnd, hwnd);
  EXPECT_EQ(d->GetContext().hwnd2, hwnd);
  EXPECT_EQ(d->GetContext().kind, 3u);
  EXPECT_EQ(d->GetContext().mode, 0u);

  // A dialog that stays: its context is cleared with the window.
  TestDialog kept;
  Open(kept);
  kept.DestroyWindow();
  EXPECT_EQ(kept.GetContext().hwnd, nullptr);
  EXPECT_EQ(kept.GetContext().hwnd2, nullptr);

  ::DestroyWindow(hwnd);
  EXPECT_TRUE(gone);
}

}  // namespace

namespace {

// A page whose hooks answer with a box; while the box is up the host closes
// the page (the box's answer source stands for its loop dispatching that).
class ClosingDialog : public CQXBizDialog {
 public:
  explicit ClosingDialog(std::vector<std::string>* log) : CQXBizDialog(0, nullptr, TRUE), m_log(log) {
    SetTemplate(&m_template);
  }
  void OnBizActivate(BOOL) override {
    m_log->push_back("Activate");
    MessageBoxA(m_hWnd, "activate", "", MB_OK);
  }
  BOOL OnBizCommand(UINT, LPARAM) override {
    m_log->push_back("Command");
    MessageBoxA(m_hWnd, "command", "", MB_OK);
    return FALSE;
  }
  void OnBizCommandDefault(LPARAM) override { m_log->push_back("Default"); }

 private:
  std::vector<std::string>* m_log;
  qx::DialogTemplate m_template = PaneTemplate();
};

// The base touches nothing of a page that its hook's box closed (an
// auto-delete dialog is freed with its window): the activating flag is not
// reset and the default command is not handed on.
TEST_F(BizDialog, APageClosedDuringAHooksBoxIsNotTouchedAgain) {
  struct Row {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<std::string> log;
  } rows[] = {
      {"activation", WM_BIZ_FRAME_NOTIFY, 1, 1, {"Activate"}},
      {"default command", WM_BIZ_COMMAND, BIZ_COMMAND_DEFAULT, 7, {"Command"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> log;
    auto* d = new ClosingDialog(&log);
    bool gone = false;
    d->WatchLifetime(&gone);
    ASSERT_TRUE(d->Create(0, static_cast<HWND>(nullptr)));
    EXPECT_TRUE(d->Initialize(nullptr, nullptr, nullptr));
    const HWND hwnd = d->GetHWnd();
    qx::SetMessageBoxAnswerSource([&](HWND owner, const std::string&, const std::string&, UINT) {
      if (owner == hwnd) ::DestroyWindow(hwnd);
      return IDOK;
    });
    EXPECT_EQ(::SendMessageA(hwnd, r.message, r.wParam, r.lParam), 0);
    qx::SetMessageBoxAnswerSource(nullptr);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(log, r.log);
  }
}

}  // namespace
