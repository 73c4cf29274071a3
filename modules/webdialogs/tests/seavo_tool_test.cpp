// The assistant window on the fake engine: the left pane loads the
// configured address, the index address comes from its script once and
// opens in the right pane; failing, non-string, empty and unsafe answers
// leave it to the next completion; links, titles, back and forward, keys,
// layout, and the window closed while a script call is on its way.

#include "libs/interfaces/entity_module.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/dialog_seavo_tool.h"
#include "modules/webdialogs/talvis_app.h"
#include "modules/webdialogs/tests/web_fixture.h"
#include "standins/host/host.h"

namespace qx::test {
namespace {

const char kLeftUrl[] = "http://seavo.example/left";
const char kIndexUrl[] = "http://seavo.example/index";
// SetScriptResult files an answer under this exact text, so the tests steer the left pane only
// while it equals the script the dialog evaluates.
const char kCall[] = "getIndex()";

// The three parts are set apart from each other so that a case can mix them, as in Answer(true,
// false, "") for a call that succeeds without giving a string. A failed call is written as
// ScriptResult{}.
ScriptResult Answer(bool ok, bool isString, const std::string& text) {
  ScriptResult r;
  r.ok = ok;
  r.isString = isString;
  r.text = text;
  return r;
}

class SeavoToolTest : public WebDialogsTest {
 protected:
  void SetUp() override {
    WebDialogsTest::SetUp();
    // The address has to stand in the configuration before OpenTool, because Open creates the
    // window and settles it at once.
    m_config.system.seavoUrl = kLeftUrl;
    // The engine is shared by all tests of the program, so the answer is put back to a failed one
    // here. The right pane then stays empty until a test sets an index address.
    Engine().SetScriptResult(kCall, ScriptResult{});
  }
  void TearDown() override {
    Engine().SetScriptResult(kCall, ScriptResult{});
    WebDialogsTest::TearDown();
  }
  // True means that the window and both panes exist. Left() and Right() follow the pane pointers
  // unchecked, so a test asserts this result first. The first load and its script answer have
  // normally been handled by the time it returns.
  bool OpenTool() {
    IBizWindow* window = Open("WndSeavoTool");
    if (!window) return false;
    m_tool = static_cast<CDialogSeavoTool*>(window);
    m_hwnd = window->GetHWnd();
    return m_tool->m_pLeft && m_tool->m_pRight;
  }
  FakeBrowserPtr Left() { return std::static_pointer_cast<CFakeBrowser>(m_tool->m_pLeft->Browser()); }
  FakeBrowserPtr Right() { return std::static_pointer_cast<CFakeBrowser>(m_tool->m_pRight->Browser()); }
  bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(m_hwnd, id)) != FALSE; }
  // The command is handled inside SendMessageA, but the engine's reports that follow from it are
  // queued, so they are pumped before the caller looks.
  void Click(int id) {
    SendMessageA(m_hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(m_hwnd, id)));
    Settle();
  }
  std::string Title() {
    char text[256] = {};
    GetDlgItemTextA(m_hwnd, IDC_SEAVO_TITLE, text, sizeof text);
    return text;
  }

  // Neither member is cleared when a test destroys the window; OpenTool has to run again before
  // they are used.
  CDialogSeavoTool* m_tool = nullptr;
  HWND m_hwnd = nullptr;
};

TEST_F(SeavoToolTest, TheIndexOpensInTheRightPaneOnce) {
  Engine().SetScriptResult(kCall, Answer(true, true, kIndexUrl));
  ASSERT_TRUE(OpenTool());
  EXPECT_EQ(Left()->History(), (Lines{kLeftUrl}));
  EXPECT_EQ(Right()->History(), (Lines{kIndexUrl}));
  EXPECT_TRUE(m_tool->m_bIndexLoaded);
  // The exact number of calls is left open: the test asks for at least one and then only that it
  // stops growing once the index is loaded.
  const size_t calls = Left()->Evaluations().size();
  EXPECT_GE(calls, 1u);
  // Later pages of the left pane ask no more.
  Engine().PageNavigate(Left(), "http://seavo.example/left2");
  Settle();
  EXPECT_EQ(Left()->Evaluations().size(), calls);
  EXPECT_EQ(Right()->History(), (Lines{kIndexUrl}));
}

TEST_F(SeavoToolTest, AnswersWithoutAnAddressWaitForTheNextCompletion) {
  struct Case {
    const char* what;
    ScriptResult answer;
  } cases[] = {
      {"the script fails", ScriptResult{}},
      {"a number", Answer(true, false, "")},
      {"an empty string", Answer(true, true, "")},
      {"a file address", Answer(true, true, "file:///etc/passwd")},
      {"a script address", Answer(true, true, "javascript:alert(1)")},
      {"a data address", Answer(true, true, "data:text/html,<b>x</b>")},
      {"control characters", Answer(true, true, "http://seavo.example/\x01index\n")},
  };
  // Each round opens a window of its own, so m_bIndexLoaded starts false again, and destroys it at
  // the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine().SetScriptResult(kCall, c.answer);
    ASSERT_TRUE(OpenTool());
    EXPECT_FALSE(m_tool->m_bIndexLoaded);
    EXPECT_TRUE(Right()->History().empty());
    // Shows that the page was asked, so the empty right pane comes from the refused answer and not
    // from a call that was never made.
    EXPECT_GE(Left()->Evaluations().size(), 1u);
    // The good answer must be in place before the navigation, since the completion of that page
    // triggers the next call.
    Engine().SetScriptResult(kCall, Answer(true, true, kIndexUrl));
    Engine().PageNavigate(Left(), "http://seavo.example/again");
    Settle();
    EXPECT_TRUE(m_tool->m_bIndexLoaded);
    EXPECT_EQ(Right()->History(), (Lines{kIndexUrl}));
    DestroyWindow(m_hwnd);
    Settle();
  }
}

TEST_F(SeavoToolTest, LinksTitlesAndButtons) {
  Engine().SetScriptResult(kCall, Answer(true, true, kIndexUrl));
  ASSERT_TRUE(OpenTool());
  // A link of the left pane opens in the right pane, one of the right pane in place.
  EXPECT_TRUE(Engine().PagePopup(Left(), "http://seavo.example/a", WindowOpenDisposition::NewForegroundTab));
  Settle();
  EXPECT_TRUE(Engine().PagePopup(Right(), "http://seavo.example/b", WindowOpenDisposition::NewPopup));
  EXPECT_TRUE(Engine().PagePopup(Left(), "file:///etc/passwd", WindowOpenDisposition::NewWindow));
  Settle();
  // The file address was answered with true as well but left no entry. Three entries put the right
  // pane at index 2, which is why Back leads to 1 and Forward to 2 again.
  EXPECT_EQ(Right()->History(), (Lines{kIndexUrl, "http://seavo.example/a", "http://seavo.example/b"}));
  EXPECT_EQ(Left()->History(), (Lines{kLeftUrl}));
  EXPECT_TRUE(Enabled(IDC_SEAVO_BACK));
  EXPECT_FALSE(Enabled(IDC_SEAVO_FORWARD));
  Click(IDC_SEAVO_BACK);
  EXPECT_EQ(Right()->HistoryIndex(), 1);
  EXPECT_TRUE(Enabled(IDC_SEAVO_FORWARD));
  Click(IDC_SEAVO_FORWARD);
  EXPECT_EQ(Right()->HistoryIndex(), 2);
  EXPECT_FALSE(Enabled(IDC_SEAVO_FORWARD));
  Click(IDC_SEAVO_RELOAD);
  EXPECT_EQ(Right()->ReloadCount(), 1);
  // Question marks of the title show as blanks.
  Engine().PageTitle(Right(), "a?b??c");
  Settle();
  // Each mark gives one blank and runs are not merged, so the two marks between b and c leave two
  // blanks.
  EXPECT_EQ(Title(), "a b  c");
  // Titles of the left pane are not shown.
  Engine().PageTitle(Left(), "left");
  Settle();
  EXPECT_EQ(Title(), "a b  c");
  EXPECT_TRUE(Engine().PageContextMenu(Left()).empty());
  EXPECT_TRUE(Engine().PageContextMenu(Right()).empty());

  // Drops what was recorded so far, so that the list below holds just the two closings.
  TakeCalls();
  Click(IDC_SEAVO_CLOSE);
  // The key is aimed at a child control, not at the dialog itself, and goes straight to the
  // application's filter. The window is still there for it because the fake main window only
  // records the ShowPage of the button.
  MSG esc{GetDlgItem(m_hwnd, IDC_SEAVO_TITLE), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
  EXPECT_TRUE(GetTalvisApp().PreTranslateMessage(&esc));
  EXPECT_EQ(TakeCalls(), (Lines{"ShowPage quote_seavo_tool 3 public_owner -1",
                                "ShowPage quote_seavo_tool 3 public_owner -1"}));
}

TEST_F(SeavoToolTest, Layout) {
  ASSERT_TRUE(OpenTool());
  MoveWindow(m_hwnd, 0, 0, 400, 300, TRUE);
  // Turns a window's screen rectangle into left, top, right and bottom in the dialog's client
  // coordinates.
  auto rectOf = [&](HWND w) {
    RECT rc{};
    GetWindowRect(w, &rc);
    POINT tl{rc.left, rc.top};
    ScreenToClient(m_hwnd, &tl);
    return std::vector<LONG>{tl.x, tl.y, tl.x + rc.right - rc.left, tl.y + rc.bottom - rc.top};
  };
  // Of the width of 400 the left pane gets 160 and the right one the other 240; both start below
  // the 25 pixel bar and reach the bottom at 300.
  EXPECT_EQ(rectOf(m_tool->m_pLeft->GetSafeHwnd()), (std::vector<LONG>{0, 25, 160, 300}));
  EXPECT_EQ(rectOf(m_tool->m_pRight->GetSafeHwnd()), (std::vector<LONG>{160, 25, 400, 300}));
  EXPECT_EQ(rectOf(GetDlgItem(m_hwnd, IDC_SEAVO_TITLE)), (std::vector<LONG>{90, 0, 370, 25}));
  EXPECT_EQ(rectOf(GetDlgItem(m_hwnd, IDC_SEAVO_CLOSE)), (std::vector<LONG>{370, 0, 395, 25}));
  // The engine's view fills its pane.
  RECT view{};
  GetWindowRect(Right()->GetWindowHandle(), &view);
  EXPECT_EQ(view.right - view.left, 240);
  EXPECT_EQ(view.bottom - view.top, 275);
}

TEST_F(SeavoToolTest, WithoutConfigurationTheLeftPaneStaysEmpty) {
  Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
  ASSERT_TRUE(OpenTool());
  EXPECT_TRUE(Left()->History().empty());
  EXPECT_TRUE(Left()->Evaluations().empty());
  // The base class unregisters this object in TearDown, so it is put back after the test.
  Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
}

// The answer of a call made just before the window went is dropped.
TEST_F(SeavoToolTest, ClosedWhileTheIndexCallIsOnItsWay) {
  ASSERT_TRUE(OpenTool());
  ASSERT_FALSE(m_tool->m_bIndexLoaded);
  Engine().SetScriptResult(kCall, Answer(true, true, kIndexUrl));
  // The shared pointers keep both fake browsers readable after the window and its panes are gone.
  FakeBrowserPtr left = Left();
  FakeBrowserPtr right = Right();
  const size_t before = left->Evaluations().size();
  Engine().PageNavigate(left, "http://seavo.example/again");
  // The call's answer is held until the window is gone.
  Engine().HoldScripts(true);
  Settle();  // the completions ask the page
  DestroyWindow(m_hwnd);
  Engine().HoldScripts(false);
  // At least one held answer has to come out here, otherwise the window was not closed during a
  // call and the test would prove nothing.
  EXPECT_GE(Engine().ReleaseScripts(), 1u);
  Settle();
  EXPECT_GT(left->Evaluations().size(), before);
  EXPECT_TRUE(right->History().empty());
  EXPECT_TRUE(left->IsClosed());
  EXPECT_TRUE(right->IsClosed());
}

}  // namespace
}  // namespace qx::test
