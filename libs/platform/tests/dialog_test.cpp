// Dialogs: focus and tab order in a dialog made from a template, Enter and
// Esc routing, modal loops (nested, ended twice, losing their owner), the
// dialog class with a template built in code, and the refusals. Everything
// is driven by injected input.

#include "libs/platform/dialog.h"

#include <thread>

#include "libs/platform/controls/button.h"
#include "libs/platform/controls/edit.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/module.h"
#include "libs/platform/tests/window_test_support.h"
#include "libs/platform/wnd.h"
#include "libs/test_support/build_paths.h"

namespace {

using qxtest::Event;
using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::TestWindow;
using qxtest::UiThread;

HMODULE Module() {
  static HMODULE module = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/DlgRes.dll").c_str());
  EXPECT_NE(module, nullptr);
  return module;
}

// What a dialog procedure saw: WM_INITDIALOG and WM_COMMAND.
struct DialogLog {
  std::vector<std::pair<WPARAM, LPARAM>> commands;
  WPARAM initFocus = 0;
  LPARAM initParam = 0;
};
DialogLog g_log;

INT_PTR CALLBACK LoggingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    g_log.initFocus = wParam;
    g_log.initParam = lParam;
    return TRUE;
  }
  if (message == WM_COMMAND) g_log.commands.emplace_back(wParam, lParam);
  return FALSE;
}

// The modeless dialog's loop: IsDialogMessage first, as a host loop does.
void PumpDialog(HWND dialog) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageA(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

int FocusId() {
  return GetDlgCtrlID(GetFocus());
}

TEST(Dialogs, FocusAndTabOrderInADialogFromATemplate) {
  g_log = DialogLog{};
  HWND dialog = CreateDialogParamA(Module(), MAKEINTRESOURCEA(200), nullptr, &LoggingProc, 77);
  ASSERT_NE(dialog, nullptr);
  char name[16];
  GetClassNameA(dialog, name, sizeof name);
  EXPECT_STREQ(name, "#32770");
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(GetActiveWindow(), dialog);
  PumpDialog(dialog);
  // WM_INITDIALOG got the first tab stop and the parameter; it has the focus
  // with its text selected.
  EXPECT_EQ(g_log.initFocus, reinterpret_cast<WPARAM>(GetDlgItem(dialog, 1001)));
  EXPECT_EQ(g_log.initParam, 77);
  EXPECT_EQ(FocusId(), 1001);
  DWORD start = 9, end = 9;
  SendDlgItemMessageA(dialog, 1001, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                      reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 3u);

  // Tab passes over the disabled edit, the label and the group box, and
  // enters the radio group at its tab stop.
  std::vector<int> order;
  for (int i = 0; i < 7; ++i) {
    qx::PressKey(VK_TAB);
    PumpDialog(dialog);
    order.push_back(FocusId());
  }
  EXPECT_EQ(order, (std::vector<int>{1002, 1010, 1020, IDOK, IDCANCEL, 1001, 1002}));
  order.clear();
  for (int i = 0; i < 3; ++i) {
    qx::PressKey(VK_TAB, MOD_SHIFT);
    PumpDialog(dialog);
    order.push_back(FocusId());
  }
  EXPECT_EQ(order, (std::vector<int>{1001, IDCANCEL, IDOK}));
  EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), GetDlgItem(dialog, 1001));
  EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, TRUE), GetDlgItem(dialog, IDCANCEL));

  // The arrows move through the radio group and click the automatic buttons.
  SetFocus(GetDlgItem(dialog, 1010));
  g_log.commands.clear();
  order.clear();
  for (BYTE key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_UP}) {
    qx::PressKey(key);
    PumpDialog(dialog);
    order.push_back(FocusId());
  }
  EXPECT_EQ(order, (std::vector<int>{1011, 1012, 1010, 1012}));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1012), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1010), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1011), static_cast<UINT>(BST_UNCHECKED));
  ASSERT_EQ(g_log.commands.size(), 4u);
  EXPECT_EQ(g_log.commands.back().first, MAKEWPARAM(1012, BN_CLICKED));
  // In an edit the arrows move the caret, not the focus.
  SetFocus(GetDlgItem(dialog, 1001));
  qx::PressKey(VK_RIGHT);
  PumpDialog(dialog);
  EXPECT_EQ(FocusId(), 1001);
  DestroyWindow(dialog);
}

TEST(Dialogs, EnterAndEscGoWhereWin32SendsThem) {
  g_log = DialogLog{};
  HWND dialog = CreateDialogParamA(Module(), MAKEINTRESOURCEA(200), nullptr, &LoggingProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND ok = GetDlgItem(dialog, IDOK);
  HWND cancel = GetDlgItem(dialog, IDCANCEL);
  PumpDialog(dialog);
  auto press = [&](BYTE key, UINT modifiers = 0) {
    g_log.commands.clear();
    qx::PressKey(key, modifiers);
    PumpDialog(dialog);
    return g_log.commands;
  };
  using Commands = std::vector<std::pair<WPARAM, LPARAM>>;
  // From the edit, Enter clicks the default button.
  EXPECT_EQ(press(VK_RETURN), (Commands{{MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok)}}));
  EXPECT_EQ(press(VK_ESCAPE), (Commands{{IDCANCEL, reinterpret_cast<LPARAM>(cancel)}}));
  // On a push button reached by Tab, Enter clicks that button, which now
  // looks like the default one.
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(cancel), TRUE);
  EXPECT_EQ(GetWindowLongA(cancel, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(GetWindowLongA(ok, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_PUSHBUTTON));
  EXPECT_EQ(press(VK_RETURN),
            (Commands{{MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel)}}));
  // Space clicks the focused button too.
  EXPECT_EQ(press(VK_SPACE),
            (Commands{{MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel)}}));
  // Back in the edit, OK is the default again.
  press(VK_TAB);
  EXPECT_EQ(FocusId(), 1001);
  EXPECT_EQ(GetWindowLongA(ok, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_DEFPUSHBUTTON));
  // DM_SETDEFID names another default; a disabled default takes no Enter.
  SendMessageA(dialog, DM_SETDEFID, 1020, 0);
  EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(1020, DC_HASDEFID));
  EXPECT_EQ(press(VK_RETURN).front().first, MAKEWPARAM(1020, BN_CLICKED));
  SendMessageA(dialog, DM_SETDEFID, IDOK, 0);
  EnableWindow(ok, FALSE);
  EXPECT_TRUE(press(VK_RETURN).empty());
  // Typed characters go to the edit, which tells the dialog of the change.
  SetFocus(GetDlgItem(dialog, 1002));
  g_log.commands.clear();
  qx::TypeText("Q");
  PumpDialog(dialog);
  char text[8];
  GetDlgItemTextA(dialog, 1002, text, sizeof text);
  EXPECT_STREQ(text, "Q");
  EXPECT_EQ(g_log.commands.back().first, MAKEWPARAM(1002, EN_CHANGE));
  DestroyWindow(dialog);
}

// A frame on a UI thread that runs modal dialogs; the test presses keys
// once a modal loop is idle (WM_ENTERIDLE to the owner).
class ModalHost {
 public:
  ModalHost()
      : m_idle(CreateEventA(nullptr, FALSE, FALSE, nullptr)), m_ui([this] {
          m_tw.handler = [this](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_ENTERIDLE && w == MSGF_DIALOGBOX) {
              m_ownerEnabledWhenIdle = IsWindowEnabled(m_frame);
              SetEvent(m_idle);
            }
            return std::nullopt;
          };
          m_frame = MakeWindow(&m_tw, WS_POPUP | WS_VISIBLE, nullptr, RECT{100, 100, 600, 500});
        }) {}
  ~ModalHost() {
    m_ui.Run([this] {
      if (IsWindow(m_frame)) DestroyWindow(m_frame);
    });
    CloseHandle(m_idle);
  }
  // Runs `modal` on the UI thread; `drive` runs here once the loop is idle
  // (the frame's modal loop, or the event given).
  void Run(const std::function<void()>& modal, const std::function<void()>& drive, HANDLE idle = nullptr) {
    if (!idle) idle = m_idle;
    ResetEvent(idle);
    std::thread runner([&] { m_ui.Run(modal); });
    if (drive) {
      EXPECT_EQ(WaitForSingleObject(idle, kBound), WAIT_OBJECT_0);
      drive();
    }
    runner.join();
  }

  TestWindow m_tw;
  HANDLE m_idle;
  HWND m_frame = nullptr;
  BOOL m_ownerEnabledWhenIdle = TRUE;
  UiThread m_ui;
};

std::string g_typed;

INT_PTR CALLBACK ConfirmProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    char text[32];
    GetDlgItemTextA(dialog, 1101, text, sizeof text);
    g_typed = text;
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

TEST(Dialogs, AModalDialogEndsWithItsResultAndGivesItsOwnerBack) {
  ModalHost host;
  INT_PTR result = 0;
  g_typed.clear();
  host.Run([&] { result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(201), host.m_frame, &ConfirmProc, 0); },
           [] {
             qx::TypeText("你好");
             qx::PressKey(VK_RETURN);
           });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(g_typed, "你好");
  EXPECT_FALSE(host.m_ownerEnabledWhenIdle);
  host.m_ui.Run([&] {
    EXPECT_TRUE(IsWindowEnabled(host.m_frame));
    EXPECT_EQ(GetActiveWindow(), host.m_frame);
    EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);  // destroyed
  });
  // WM_CLOSE (the close box) ends it as Cancel.
  host.Run([&] { result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(201), host.m_frame, &ConfirmProc, 0); },
           [] { PostMessageA(FindWindowA("#32770", nullptr), WM_CLOSE, 0, 0); });
  EXPECT_EQ(result, IDCANCEL);
}

// Nested loops: the outer dialog opens the inner one; Enter in the inner
// dialog ends the outer one, Esc the inner one.
std::vector<std::string> g_order;
HWND g_outer = nullptr;
HANDLE g_innerIdle = nullptr;

INT_PTR CALLBACK InnerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EXPECT_TRUE(EndDialog(g_outer, 7));
    EXPECT_FALSE(IsWindowVisible(g_outer));
    EXPECT_TRUE(IsWindowVisible(dialog));
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, 9);
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

constexpr UINT WM_OPEN_INNER = WM_APP + 5;

INT_PTR CALLBACK OuterProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    g_outer = dialog;
    PostMessageA(dialog, WM_OPEN_INNER, 0, 0);
    return TRUE;
  }
  if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX) {
    SetEvent(g_innerIdle);  // the inner dialog's loop, of which the outer one is the owner
    return TRUE;
  }
  if (message == WM_OPEN_INNER) {
    const INT_PTR inner = DialogBoxParamA(Module(), MAKEINTRESOURCEA(201), dialog, &InnerProc, 0);
    g_order.push_back("inner " + std::to_string(inner));
    return TRUE;
  }
  return FALSE;
}

TEST(Dialogs, NestedModalLoopsEndInOrder) {
  ModalHost host;
  g_order.clear();
  g_innerIdle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  INT_PTR outer = 0;
  host.Run(
      [&] {
        outer = DialogBoxParamA(Module(), MAKEINTRESOURCEA(201), host.m_frame, &OuterProc, 0);
        g_order.push_back("outer " + std::to_string(outer));
      },
      [&] {
        qx::PressKey(VK_RETURN);  // ends the outer dialog: the inner one goes on
        qx::PressKey(VK_ESCAPE);  // ends the inner one
      },
      g_innerIdle);
  CloseHandle(g_innerIdle);
  EXPECT_EQ(g_order, (std::vector<std::string>{"inner 9", "outer 7"}));
  host.m_ui.Run([&] {
    EXPECT_FALSE(IsWindow(g_outer));
    EXPECT_TRUE(IsWindowEnabled(host.m_frame));
  });
}

INT_PTR CALLBACK EndTwiceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EXPECT_TRUE(EndDialog(dialog, 3));
    EXPECT_TRUE(EndDialog(dialog, 4));  // the last result counts
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    // The owner goes, and the dialog with it.
    DestroyWindow(GetParent(dialog));
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

TEST(Dialogs, EndDialogTwiceAndADialogWhoseOwnerIsDestroyed) {
  ModalHost host;
  INT_PTR result = 0;
  host.Run([&] { result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(201), host.m_frame, &EndTwiceProc, 0); },
           [] { qx::PressKey(VK_RETURN); });
  EXPECT_EQ(result, 4);
  host.Run([&] { result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(201), host.m_frame, &EndTwiceProc, 0); },
           [] { qx::PressKey(VK_ESCAPE); });
  EXPECT_EQ(result, 0);
  host.m_ui.Run([&] { EXPECT_FALSE(IsWindow(host.m_frame)); });
  // EndDialog of what is not a dialog.
  TestWindow tw;
  HWND plain = MakeWindow(&tw);
  SetLastError(0);
  EXPECT_FALSE(EndDialog(plain, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(plain);
  EXPECT_FALSE(EndDialog(plain, 1));
}

// A dialog of the dialog class with a template built in code.
qx::DialogTemplate CodeTemplate() {
  qx::DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME;
  t.rect = RECT{0, 0, 160, 60};
  t.caption = "代码模板";
  t.pointSize = 9;
  t.face = "宋体";
  t.items = {
      {WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, RECT{5, 5, 155, 17}, 3001, "EDIT",
       ""},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, RECT{5, 40, 55, 54}, IDOK, "BUTTON", "确定"},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, RECT{65, 40, 115, 54}, IDCANCEL, "BUTTON", "取消"},
  };
  return t;
}

class CTestDialog : public qx::CDialog {
 public:
  CTestDialog() : CDialog(0, nullptr) { SetTemplate(&m_tmpl); }
  std::vector<std::string> calls;
  std::string text;
  bool* deleted = nullptr;

 protected:
  BOOL OnInitDialog() override {
    calls.push_back("init");
    SetDlgItemText(3001, "初值");
    return CDialog::OnInitDialog();
  }
  void OnOK() override {
    calls.push_back("ok");
    GetDlgItemText(3001, text);
    CDialog::OnOK();
  }
  void OnCancel() override {
    calls.push_back("cancel");
    CDialog::OnCancel();
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F2) {
      calls.push_back("F2");
      return TRUE;  // swallowed before the dialog manager sees it
    }
    return CDialog::PreTranslateMessage(msg);
  }
  void PostNcDestroy() override {
    if (deleted) {
      *deleted = true;
      delete this;
    }
  }

 private:
  qx::DialogTemplate m_tmpl = CodeTemplate();
};

TEST(Dialogs, TheDialogClassWithATemplateBuiltInCode) {
  ModalHost host;
  CTestDialog dialog;
  dialog.m_hWndParent = host.m_frame;
  INT_PTR result = 0;
  host.Run([&] { result = dialog.DoModal(); },
           [] {
             qx::PressKey(VK_F2);
             qx::TypeText("12");  // replaces the selected initial text
             qx::PressKey(VK_RETURN);
           });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"init", "F2", "ok"}));
  EXPECT_EQ(dialog.text, "12");
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  // Esc: OnCancel.
  dialog.calls.clear();
  host.Run([&] { result = dialog.DoModal(); }, [] { qx::PressKey(VK_ESCAPE); });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"init", "cancel"}));

  // Modeless, from the module's resources, deleting itself with its window.
  bool deleted = false;
  host.m_ui.Run([&] {
    auto* modeless = new CTestDialog;
    modeless->deleted = &deleted;
    modeless->SetTemplate(nullptr);
    modeless->m_hInstance = Module();
    ASSERT_TRUE(modeless->Create(201, host.m_frame));
    EXPECT_EQ(qx::CWnd::FromHandle(modeless->GetSafeHwnd()), modeless);
    EXPECT_EQ(GetParent(modeless->GetSafeHwnd()), host.m_frame);  // owned
    EXPECT_EQ(modeless->calls, std::vector<std::string>{"init"});
    DestroyWindow(modeless->GetSafeHwnd());
  });
  EXPECT_TRUE(deleted);
}

TEST(Dialogs, Refusals) {
  SetLastError(0);
  EXPECT_EQ(CreateDialogParamA(Module(), MAKEINTRESOURCEA(999), nullptr, &LoggingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(999), nullptr, &LoggingProc, 0), -1);
  // A control class that does not exist fails the whole dialog.
  SetLastError(0);
  EXPECT_EQ(CreateDialogParamA(Module(), MAKEINTRESOURCEA(202), nullptr, &LoggingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
  EXPECT_EQ(
      CreateDialogParamA(Module(), MAKEINTRESOURCEA(200), reinterpret_cast<HWND>(0x4242), &LoggingProc, 0),
      nullptr);
  HWND dialog = CreateDialogParamA(Module(), MAKEINTRESOURCEA(201), nullptr, &LoggingProc, 0);
  ASSERT_NE(dialog, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
  EXPECT_EQ(SendDlgItemMessageA(dialog, 4242, WM_GETTEXTLENGTH, 0, 0), 0);
  RECT r{0, 0, 4, 8};
  EXPECT_TRUE(MapDialogRect(dialog, &r));
  EXPECT_GT(r.right, 0);
  EXPECT_GT(r.bottom, 0);
  TestWindow tw;
  HWND plain = MakeWindow(&tw);
  EXPECT_FALSE(MapDialogRect(plain, &r));
  EXPECT_EQ(GetNextDlgTabItem(plain, nullptr, FALSE), nullptr);  // no controls
  DestroyWindow(plain);
  DestroyWindow(dialog);
  EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), nullptr);
}

}  // namespace
