// The update log: its parser, the update text and the question, the log
// step against the loopback server, and the question dialog answered both
// ways by injected input.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libs/platform/gdi/dc.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/locale.h"
#include "libs/platform/wnd.h"
#include "modules/updater/ask_user_dlg.h"
#include "modules/updater/tests/test_support.h"
#include "modules/updater/update_log.h"
#include "modules/updater/update_obj.h"
#include "standins/servers/updateserver/update_server.h"

namespace qx::test {
namespace {

LOGITEM Item(int major, int minor, int build, const std::string& text) {
  LOGITEM item;
  item.nMajor = major;
  item.nMinor = minor;
  item.nBuild = build;
  item.strText = text;
  return item;
}

class UpdateLogTest : public UpdaterTest {};

TEST_F(UpdateLogTest, ParserTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<LOGITEM> items;
  } cases[] = {
      {"text before the first entry", "intro\r\n$$ver:    5.1.2\r\nfixed\r\n", {Item(5, 1, 2, "fixed\r\n")}},
      {"two entries",
       "$$ver:    5.1.2\r\none\r\n$$ver:    5.1.3\r\ntwo\r\n",
       {Item(5, 1, 2, "one\r\n"), Item(5, 1, 3, "two\r\n")}},
      {"a short header gives 0.0.0", "$$5.1.2\r\nx", {Item(0, 0, 0, "x")}},
      {"a two-part version gives 0.0.0", "$$ver:    5.1\r\nx", {Item(0, 0, 0, "x")}},
      {"the last entry keeps its last character", "$$ver:    5.1.2\r\nabc", {Item(5, 1, 2, "abc")}},
      {"a file ending inside a header", "$$ver:    5.1.2\r\nx$$ver:    5.1.3", {Item(5, 1, 2, "x")}},
      {"$$ inside a text starts an entry",
       "$$ver:    5.1.2\r\ncost $$ver:    5.1.3\r\ny",
       {Item(5, 1, 2, "cost "), Item(5, 1, 3, "y")}},
      {"GBK bytes kept", "$$ver:    5.1.2\r\n\xD0\xDE\xB8\xB4\r\n", {Item(5, 1, 2, "\xD0\xDE\xB8\xB4\r\n")}},
      {"a CR as the last byte", "$$ver:    5.1.2\r", {Item(5, 1, 2, "")}},
      {"a final header at end of file",
       "$$ver:    5.1.2\r\nx\r\n$$ver:    5.1.3\r\n",
       {Item(5, 1, 2, "x\r\n"), Item(5, 1, 3, "")}},
      {"an error page", "<html><body>404 Not Found</body></html>", {}},
      {"empty", "", {}},
      {"a lone $", "$", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUpdateLog(c.bytes), c.items) << c.name;
}

TEST_F(UpdateLogTest, UpdateTextTakesTheVersionsAfterTheInstalledUpToTheOffered) {
  const std::vector<LOGITEM> items = {Item(5, 1, 1, "old\r\n"), Item(5, 1, 2, "a\r\n"), Item(0, 0, 0, "none"),
                                      Item(5, 1, 3, "b\r\n")};
  const int installed[3] = {5, 1, 1};
  const int offered[3] = {5, 1, 2};
  EXPECT_EQ(BuildUpdateText(items, installed, offered), "5.1.2 版本的更新内容：\r\na\r\n\r\n\r\n");
  const int newest[3] = {5, 1, 3};
  EXPECT_EQ(BuildUpdateText(items, installed, newest),
            "5.1.2 版本的更新内容：\r\na\r\n\r\n5.1.3 版本的更新内容：\r\nb\r\n\r\n\r\n");
  EXPECT_EQ(BuildUpdateText({}, installed, offered), "\r\n");
}

TEST_F(UpdateLogTest, QuestionTable) {
  const int i[3] = {5, 1, 1};
  const int o[3] = {6, 0, 2};
  struct Case {
    int mode, result;
    const char* question;
  } cases[] = {
      {1, 3, "由于目前版本太老，不能正常使用，必须进行升级。目前版本为5.1.1，是否升级到6.0.2？"},
      {1, 2, "有新版本可以进行后台更新。目前版本为5.1.1，是否升级到6.0.2？"},
      {0, 3, "目前版本为5.1.1，是否升级到6.0.2？"},
      {0, 0, "目前版本为5.1.1，是否升级到6.0.2？"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildUpdateQuestion(c.mode, c.result, i, o), c.question);
}

// An update object whose check result and versions are set by a real check
// against the loopback server, so that the log step and the question run
// as they do after one.
class LogFixture {
 public:
  LogFixture(const InstallFolder& dir, const std::string& offered, const std::string& log) {
    EXPECT_TRUE(server.Start(root.Path()));
    WriteText(dir / "config/update_server.xml", "<root><server address=\"http://127.0.0.1\" port=\"" +
                                                    std::to_string(server.Port()) + "\"/></root>");
    WriteText(dir / "config/update.xml", "<update sysversion=\"5.1.1\"/>");
    root.Write("update_flag.xml", "<last_version ver=\"" + offered + "\"/>");
    if (!log.empty()) root.Write("update_log.txt", log);
    obj = new CUpdateObj;
  }
  ~LogFixture() { ReleaseAndWait(obj); }
  void CheckAndLoad() {
    obj->CheckVersion();
    ASSERT_TRUE(WaitState(obj, UPDATE_STATE_CHECKED));
    obj->LoadLog();
    ASSERT_TRUE(WaitState(obj, UPDATE_STATE_LOG_LOADED));
  }

  TempFolder root;
  UpdateServerStandin server;
  CUpdateObj* obj;
};

const char kLog[] = "$$ver:    5.1.2\r\nfirst\r\n$$ver:    5.1.3\r\nsecond\r\n$$ver:    6.0.0\r\nmajor";

TEST_F(UpdateLogTest, LogStepReadsTheEntriesAndRemovesItsFile) {
  InstallFolder dir;
  LogFixture fx(dir, "5.1.2", kLog);
  fx.CheckAndLoad();
  EXPECT_EQ(fx.obj->GetLogItems(),
            std::vector<LOGITEM>(
                {Item(5, 1, 2, "first\r\n"), Item(5, 1, 3, "second\r\n"), Item(6, 0, 0, "major")}));
  EXPECT_FALSE(Exists(dir / "temp_log_file.txt"));
  EXPECT_EQ(fx.server.Count("/update_log.txt"), 1u);
}

TEST_F(UpdateLogTest, AMissingLogGivesNoEntries) {
  InstallFolder dir;
  LogFixture fx(dir, "5.1.2", "");
  fx.CheckAndLoad();  // the server answers an error page
  EXPECT_TRUE(fx.obj->GetLogItems().empty());
}

// The question's owner: each time the dialog's modal loop runs out of
// messages it takes the next step of a script, as a user at the screen
// would. When the script is used up while the dialog still runs, the
// dialog is ended and the run marked stuck.
class CQuestionOwner : public CWnd {
 public:
  using Step = std::function<void(HWND dialog)>;
  explicit CQuestionOwner(std::vector<Step> steps) : m_steps(std::move(steps)) {
    CreateEx(0, nullptr, "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
  }

  bool Shown() const { return m_next > 0; }
  bool Stuck() const { return m_stuck; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX) {
      HWND dialog = reinterpret_cast<HWND>(lParam);
      if (m_next < m_steps.size()) {
        m_steps[m_next++](dialog);
        // Wakes the loop should the step have given it nothing, so that it
        // runs idle again and the script goes on (or ends).
        ::PostMessageA(dialog, WM_NULL, 0, 0);
      } else {
        m_stuck = true;
        ::EndDialog(dialog, IDCANCEL);
      }
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  std::vector<Step> m_steps;
  size_t m_next = 0;
  bool m_stuck = false;
};

std::string TextOf(HWND window) {
  char text[4096] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// What the dialog shows, read when it first runs idle.
struct Shown {
  std::string title, label, updateText, question;
};

CQuestionOwner::Step Read(Shown& shown) {
  return [&shown](HWND dialog) {
    shown.title = TextOf(dialog);
    shown.label = TextOf(GetWindow(dialog, GW_CHILD));
    shown.updateText = TextOf(GetDlgItem(dialog, CAskUserDlg::kUpdateText));
    shown.question = TextOf(GetDlgItem(dialog, CAskUserDlg::kQuestion));
  };
}

CQuestionOwner::Step Click(int id) {
  return [id](HWND dialog) {
    HWND button = GetDlgItem(dialog, id);
    ASSERT_NE(button, nullptr) << id;
    ClickWindow(button, 4, 4);
  };
}

// The focus starts in the update text, which keeps every key; the focus is
// put on a button as a user's click beside it would, and Space presses it.
CQuestionOwner::Step KeysTo(int id) {
  return [id](HWND dialog) {
    SetFocus(GetDlgItem(dialog, id));
    PressKey(VK_SPACE);
  };
}

// Enter, Escape and Ctrl+Break with the focus on either button: none of
// them may end the dialog (Enter would press the button, Escape cancel).
CQuestionOwner::Step KeysThatMustNotClose() {
  return [](HWND dialog) {
    for (int id : {CAskUserDlg::kYes, CAskUserDlg::kNo}) {
      SetFocus(GetDlgItem(dialog, id));
      PressKey(VK_RETURN);
      PressKey(VK_ESCAPE);
      PressKey(VK_CANCEL, MOD_CONTROL);
    }
  };
}

CQuestionOwner::Step Close() {
  return [](HWND dialog) { PostMessageA(dialog, WM_CLOSE, 0, 0); };
}

TEST_F(UpdateLogTest, QuestionShownAndAnsweredBothWays) {
  struct Case {
    const char* offered;  // sets the check result: 6.0.0 -> 3, 5.1.2 -> 2, 5.2.0 -> 1, 5.1.1 -> 0
    int mode;
    int enabled;
    CQuestionOwner::Step reply;  // the user's input
    bool shown;                  // a question is asked
    int answer;
    const char* question;  // what goes before "目前版本为…"
  } cases[] = {
      {"6.0.0", 1, 1, Click(CAskUserDlg::kYes), true, 1, "由于目前版本太老，不能正常使用，必须进行升级。"},
      {"6.0.0", 1, 1, Click(CAskUserDlg::kNo), true, 0, "由于目前版本太老，不能正常使用，必须进行升级。"},
      {"5.1.2", 1, 1, KeysTo(CAskUserDlg::kYes), true, 1, "有新版本可以进行后台更新。"},
      {"5.1.2", 1, 1, KeysTo(CAskUserDlg::kNo), true, 0, "有新版本可以进行后台更新。"},
      {"5.1.2", 1, 1, Close(), true, 0, "有新版本可以进行后台更新。"},
      {"5.2.0", 1, 1, Click(CAskUserDlg::kNo), false, 1, ""},
      {"5.1.1", 1, 1, Click(CAskUserDlg::kYes), false, 0, ""},
      {"5.1.1", 0, 1, Click(CAskUserDlg::kYes), true, 1, ""},
      {"5.1.2", 0, 1, Click(CAskUserDlg::kNo), true, 0, ""},
      {"5.1.2", 0, 0, Click(CAskUserDlg::kNo), false, 1, ""},
      {"5.1.1", 0, 0, Click(CAskUserDlg::kNo), false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " mode " + std::to_string(c.mode));
    InstallFolder dir;
    LogFixture fx(dir, c.offered, kLog);
    fx.CheckAndLoad();
    Shown shown;
    CQuestionOwner owner({Read(shown), c.reply});
    fx.obj->EnableAskUserDialog(c.enabled);
    EXPECT_EQ(fx.obj->AskUserUpdate(owner, c.mode), c.answer);
    EXPECT_EQ(fx.obj->AskUserUpdateResult(), c.answer);
    EXPECT_EQ(owner.Shown(), c.shown);
    EXPECT_FALSE(owner.Stuck());
    if (owner.Shown()) {
      EXPECT_EQ(shown.title, "检测到可升级版本");
      EXPECT_EQ(shown.label, "升级日志：");
      EXPECT_EQ(shown.question, std::string(c.question) + "目前版本为5.1.1，是否升级到" + c.offered + "？");
    }
  }
}

TEST_F(UpdateLogTest, QuestionIgnoresEnterEscapeAndCtrlBreak) {
  for (int reply : {CAskUserDlg::kYes, CAskUserDlg::kNo}) {
    InstallFolder dir;
    LogFixture fx(dir, "5.1.2", kLog);
    fx.CheckAndLoad();
    CQuestionOwner owner({KeysThatMustNotClose(), Click(reply)});
    EXPECT_EQ(fx.obj->AskUserUpdate(owner, 1), reply == CAskUserDlg::kYes ? 1 : 0);
    EXPECT_FALSE(owner.Stuck());
  }
}

TEST_F(UpdateLogTest, QuestionShowsTheEntriesUpToTheOfferedVersion) {
  InstallFolder dir;
  LogFixture fx(dir, "5.1.2", kLog);
  fx.CheckAndLoad();
  Shown shown;
  CQuestionOwner owner({Read(shown), Click(CAskUserDlg::kYes)});
  ASSERT_EQ(fx.obj->AskUserUpdate(owner, 1), 1);
  EXPECT_EQ(shown.updateText, "5.1.2 版本的更新内容：\r\nfirst\r\n\r\n\r\n");
}

TEST_F(UpdateLogTest, QuestionInTheTraditionalVariantOnA3076System) {
  InstallFolder dir;
  LogFixture fx(dir, "5.1.2", kLog);
  fx.CheckAndLoad();
  SetDefaultLangId(3076);
  Shown shown;
  CQuestionOwner owner({Read(shown), Click(CAskUserDlg::kYes)});
  const int answer = fx.obj->AskUserUpdate(owner, 1);
  SetDefaultLangId(0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(shown.title, "檢測到可升級版本");
  EXPECT_EQ(shown.label, "升級日誌：");
}

TEST_F(UpdateLogTest, QuestionDrawsTheUpdateTextBlackOnWhite) {
  InstallFolder dir;
  LogFixture fx(dir, "5.1.2", kLog);
  fx.CheckAndLoad();
  HGDIOBJ white = GetStockObject(WHITE_BRUSH);
  struct Colours {
    LRESULT brush = 0;
    COLORREF text = 0, background = 0;
  } edit, question;
  auto ask = [](HWND dialog, int id, Colours& out) {
    HWND control = GetDlgItem(dialog, id);
    HDC dc = GetDC(control);
    SetTextColor(dc, RGB(1, 2, 3));
    SetBkColor(dc, RGB(4, 5, 6));
    out.brush = SendMessageA(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                             reinterpret_cast<LPARAM>(control));
    out.text = GetTextColor(dc);
    out.background = GetBkColor(dc);
    ReleaseDC(control, dc);
  };
  CQuestionOwner owner({[&](HWND dialog) {
    ask(dialog, CAskUserDlg::kUpdateText, edit);
    ask(dialog, CAskUserDlg::kQuestion, question);
    ::EndDialog(dialog, IDNO);
  }});
  EXPECT_EQ(fx.obj->AskUserUpdate(owner, 1), 0);
  EXPECT_EQ(edit.brush, reinterpret_cast<LRESULT>(white));
  EXPECT_EQ(edit.text, RGB(0, 0, 0));
  EXPECT_EQ(edit.background, RGB(255, 255, 255));
  EXPECT_NE(question.brush, reinterpret_cast<LRESULT>(white));
  EXPECT_EQ(question.text, RGB(1, 2, 3));
}

}  // namespace
}  // namespace qx::test
