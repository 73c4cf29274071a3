// The update log: its parser, the update text and the question, the log
// step against the loopback server, and the question answered both ways.

#include <gtest/gtest.h>

#include "platform/msgbox.h"
#include "platform/time.h"
#include "standins/updateserver/update_server.h"
#include "updater/tests/test_support.h"
#include "updater/update_log.h"
#include "updater/update_obj.h"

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

// The rows fix the parser's rules. Text before the first $$ is dropped, and a $$ in the middle of
// a line still starts an entry. A header cut off by the end of the file gives no entry, while one
// followed by a lone CR gives an entry with empty text. A version that cannot be read becomes
// 0.0.0, but its text is kept.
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
  // The three line breaks at the end are the entry's own, the one added after each entry and the
  // one that closes the whole text. With no entries only the last is left, as the final check
  // shows.
  EXPECT_EQ(BuildUpdateText(items, installed, offered), "5.1.2 版本的更新内容：\r\na\r\n\r\n\r\n");
  const int newest[3] = {5, 1, 3};
  EXPECT_EQ(BuildUpdateText(items, installed, newest),
            "5.1.2 版本的更新内容：\r\na\r\n\r\n5.1.3 版本的更新内容：\r\nb\r\n\r\n\r\n");
  EXPECT_EQ(BuildUpdateText({}, installed, offered), "\r\n");
}

// Mode 1 puts a sentence chosen by the check result before the question. Mode 0 asks the bare
// question, even for result 3.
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
  // `offered` becomes the version the server announces, while the installed one is fixed at 5.1.1.
  // An empty `log` leaves update_log.txt off the server.
  LogFixture(const InstallFolder& dir, const std::string& offered, const std::string& log) {
    // The server starts first because its port goes into the configuration below. EXPECT is used
    // since ASSERT cannot return from a constructor.
    EXPECT_TRUE(server.Start(root.Path()));
    WriteText(dir / "config/update_server.xml", "<root><server address=\"http://127.0.0.1\" port=\"" +
                                                    std::to_string(server.Port()) + "\"/></root>");
    WriteText(dir / "config/update.xml", "<update sysversion=\"5.1.1\"/>");
    root.Write("update_flag.xml", "<last_version ver=\"" + offered + "\"/>");
    if (!log.empty()) root.Write("update_log.txt", log);
    obj = new CUpdateObj;
  }
  ~LogFixture() {
    // Released in the destructor's body, while the server and its folder, which are members, still
    // exist.
    obj->Release();
    // The tests' lambdas capture locals by reference, so none may stay installed for a later case.
    SetMessageBoxAnswerSource({});
  }
  // Polls until the object is in exactly this state. The limit makes a stuck step fail the test
  // instead of hanging it.
  static bool Wait(CUpdateObj* obj, eUpdateState state) {
    const uint64_t end = RealTickCount() + 30000;
    while (obj->GetUpdateState() != state) {
      if (RealTickCount() > end) return false;
      Sleep(2);
    }
    return true;
  }
  // The log is requested only once the check has ended; a failed wait returns from here before
  // LoadLog.
  void CheckAndLoad() {
    obj->CheckVersion();
    ASSERT_TRUE(Wait(obj, UPDATE_STATE_CHECKED));
    obj->LoadLog();
    ASSERT_TRUE(Wait(obj, UPDATE_STATE_LOG_LOADED));
  }

  // Declared before the server so that it is destroyed after it: the folder outlasts the server
  // that reads from it.
  TempFolder root;
  UpdateServerStandin server;
  CUpdateObj* obj;
};

// The last entry has no closing line break, so its text must come back as plain "major".
const char kLog[] = "$$ver:    5.1.2\r\nfirst\r\n$$ver:    5.1.3\r\nsecond\r\n$$ver:    6.0.0\r\nmajor";

// Loading does not filter: all three entries are kept although only 5.1.2 is offered. The choice
// by version is made later, when the update text is built.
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

// The step still has to reach the loaded state, which CheckAndLoad waits for; the error page holds
// no $$ and so parses to nothing.
TEST_F(UpdateLogTest, AMissingLogGivesNoEntries) {
  InstallFolder dir;
  LogFixture fx(dir, "5.1.2", "");
  fx.CheckAndLoad();  // the server answers an error page
  EXPECT_TRUE(fx.obj->GetLogItems().empty());
}

// In mode 1 results 3 and 2 ask, while 1 and 0 are themselves the answer. In mode 0 the question
// comes whatever the result, unless the dialog is disabled, which counts as yes. In the rows
// without a question the reply is the opposite of the expected answer, so an answer taken from a
// box would fail.
TEST_F(UpdateLogTest, QuestionShownAndAnsweredBothWays) {
  struct Case {
    const char* offered;  // sets the check result: 6.0.0 -> 3, 5.1.2 -> 2, 5.2.0 -> 1, 5.1.1 -> 0
    int mode;
    int enabled;
    int reply;   // the user's button
    bool shown;  // a question is asked
    int answer;
  } cases[] = {
      {"6.0.0", 1, 1, IDYES, true, 1},    {"6.0.0", 1, 1, IDNO, true, 0},  {"5.1.2", 1, 1, IDYES, true, 1},
      {"5.1.2", 1, 1, IDCANCEL, true, 0}, {"5.2.0", 1, 1, IDNO, false, 1}, {"5.1.1", 1, 1, IDYES, false, 0},
      {"5.1.1", 0, 1, IDYES, true, 1},    {"5.1.2", 0, 1, IDNO, true, 0},  {"5.1.2", 0, 0, IDNO, false, 1},
      {"5.1.1", 0, 0, IDNO, false, 1},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    LogFixture fx(dir, c.offered, kLog);
    fx.CheckAndLoad();
    int asked = 0;
    std::string text, caption;
    SetMessageBoxAnswerSource([&](HWND, const std::string& t, const std::string& cap, UINT type) {
      ++asked;
      text = t;
      caption = cap;
      EXPECT_EQ(type & MB_TYPEMASK, MB_YESNO);
      return c.reply;
    });
    fx.obj->EnableAskUserDialog(c.enabled);
    EXPECT_EQ(fx.obj->AskUserUpdate(nullptr, c.mode), c.answer) << c.offered << " mode " << c.mode;
    // Must repeat the stored answer without asking again; the count of boxes is checked after this
    // call for that reason.
    EXPECT_EQ(fx.obj->AskUserUpdateResult(), c.answer);
    EXPECT_EQ(asked, c.shown ? 1 : 0) << c.offered << " mode " << c.mode;
    if (asked) {
      // The simplified texts, as shown where the system's default language is not 3076.
      EXPECT_EQ(caption, "检测到可升级版本");
      EXPECT_NE(text.find("升级日志："), std::string::npos);
      EXPECT_NE(text.find(std::string("目前版本为5.1.1，是否升级到") + c.offered + "？"), std::string::npos);
    }
  }
}

TEST_F(UpdateLogTest, QuestionShowsTheEntriesUpToTheOfferedVersion) {
  InstallFolder dir;
  LogFixture fx(dir, "5.1.2", kLog);
  fx.CheckAndLoad();
  std::string text;
  SetMessageBoxAnswerSource([&](HWND, const std::string& t, const std::string&, UINT) {
    text = t;
    return IDYES;
  });
  ASSERT_EQ(fx.obj->AskUserUpdate(nullptr, 1), 1);
  EXPECT_NE(text.find("5.1.2 版本的更新内容：\r\nfirst\r\n\r\n\r\n"), std::string::npos) << text;
  // "second" belongs to 5.1.3, which the log holds but which lies above the offered 5.1.2.
  EXPECT_EQ(text.find("second"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
