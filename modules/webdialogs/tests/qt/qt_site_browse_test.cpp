// The site browser on the real engine: a page from a loopback server shows
// in a tab, and its title reaches the tab and its tooltip; a user's clicks,
// keys, wheel and focus reach the page, and the keys the dialog keeps reach
// the dialog. Qt starts once per process: one engine serves every test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/platform/controls/tab_control.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/sync.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "libs/test_support/build_paths.h"
#include "modules/webdialogs/dialog_plexor.h"
#include "modules/webdialogs/dialog_seavo_tool.h"
#include "modules/webdialogs/dialog_site_browse.h"
#include "modules/webdialogs/talvis_app.h"
#include "standins/host/host.h"
#include "standins/host/page_server.h"

namespace qx::test {
namespace {

// Handles this thread's messages until `done` or the bound (a failure).
template <class Done>
bool PumpUntil(Done done, DWORD bound) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (GetTalvisApp().PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    if (GetTickCount() - start > bound) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

// Clicks `view` at (x, y) until `seen` (which waits a while itself) tells
// the page took it: a click can come before the page is ready for input even
// after its document completed. At most `attempts` clicks.
template <class Seen>
bool ClickUntil(HWND view, int x, int y, Seen seen, int attempts = 5) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    ClickWindow(view, x, y);
    if (seen()) return true;
  }
  return false;
}

std::string TabLabel(HWND tab, int index) {
  char text[256] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(tab, TCM_GETITEMA, index, reinterpret_cast<LPARAM>(&item));
  return text;
}

// A page that notes, in its title, what its controls received.
const char kInputPage[] = R"HTML(<html><head><title>input</title><script>
var log = [];
function note(t) { log.push(t); document.title = log.join('|'); }
</script></head><body style="margin:0;height:3000px">
<button style="position:absolute;left:0;top:0;width:200px;height:80px" onclick="note('click')">b</button>
<input id="f" style="position:absolute;left:0;top:100px;width:300px;height:40px"
       onfocus="note('focus f')" onblur="note('blur f')" oninput="note('f=' + this.value)">
<input id="g" style="position:absolute;left:0;top:160px;width:300px;height:40px"
       onfocus="note('focus g')" onblur="note('blur g')">
<script>
window.addEventListener('wheel', function (e) { note('wheel ' + (e.deltaY > 0 ? 'down' : 'up')); });
document.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' || e.key === 'Escape') note(e.key);
});
</script></body></html>)HTML";

class RecordingMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char*, const char*, const char*) override { return 0; }
  int ShowPage(const char* page, int mode, const char* owner, int) override {
    shown.push_back(std::string(page) + " " + std::to_string(mode) + " " + owner);
    return 1;
  }
  std::vector<std::string> shown;
};

class QtWebEnvironment : public ::testing::Environment {
 public:
  static QtWebEnvironment* s_env;
  void SetUp() override {
    Host& host = Host::Instance();
    plexor = host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/cef/Plexor.dll");
    if (!plexor) return;
    auto initialize =
        reinterpret_cast<PFN_Initialize_Export>(GetProcAddress(plexor->handle, "Initialize_Export"));
    started = initialize && initialize(plexor->handle, false);
    // The page is UTF-8 (a u8 literal keeps its bytes); the tab shows GBK.
    const char8_t* page =
        u8"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>行情资讯中心</title></head>"
        u8"<body style=\"background:#1f5f9f\"><h1>news</h1></body></html>";
    server.AddPage("/news", reinterpret_cast<const char*>(page));
    server.AddPage("/input", kInputPage);
    serverUp = server.Start();
    host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&mainWnd));
  }
  void TearDown() override {
    Host& host = Host::Instance();
    host.UnregisterObject("IMainWnd");
    if (plexor) {
      auto uninitialize =
          reinterpret_cast<PFN_Uninitialize_Export>(GetProcAddress(plexor->handle, "Uninitialize_Export"));
      if (uninitialize) uninitialize();
    }
    server.Stop();
    host.UnloadAll();
  }
  HostPlugin* plexor = nullptr;
  bool started = false;
  bool serverUp = false;
  CPageServer server;
  RecordingMainWnd mainWnd;
};
QtWebEnvironment* QtWebEnvironment::s_env = nullptr;
const auto* g_registered =
    ::testing::AddGlobalTestEnvironment(QtWebEnvironment::s_env = new QtWebEnvironment);

class QtSiteBrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = QtWebEnvironment::s_env;
    ASSERT_TRUE(env->started);
    ASSERT_TRUE(env->serverUp);
    ASSERT_TRUE(
        m_frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 640, 400, nullptr, nullptr));
    m_window = static_cast<IBizWindow*>(GetEntityInstance("WndSiteBrowse", m_frame.GetSafeHwnd()));
    ASSERT_NE(m_window, nullptr);
    m_window->Initialize(nullptr, nullptr, nullptr);
    MoveWindow(m_window->GetHWnd(), 0, 0, 640, 400, TRUE);
    ShowWindow(m_window->GetHWnd(), SW_SHOW);  // as the host shows its page
    m_site = static_cast<CDialogSiteBrowse*>(m_window);
  }
  void TearDown() override {
    m_frame.DestroyWindow();
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(GetTalvisApp().m_pSiteBrowse, nullptr);
  }
  QtWebEnvironment* env = nullptr;
  CWnd m_frame;
  IBizWindow* m_window = nullptr;
  CDialogSiteBrowse* m_site = nullptr;
};

// The engine's view window under `parent`, NULL when there is none.
HWND FindView(HWND parent) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char name[64] = {};
    GetClassNameA(child, name, sizeof name);
    if (std::string(name) == "PlexorEngineView") return child;
    if (HWND found = FindView(child)) return found;
  }
  return nullptr;
}

TEST_F(QtSiteBrowseTest, APageFromTheServerShowsAndItsTitleReachesTheTab) {
  ASSERT_TRUE(m_site->OpenUrl(env->server.Url("/news")));
  HWND tab = GetDlgItem(m_window->GetHWnd(), IDC_SITE_TAB);
  // The title is GBK on our side: 6 characters show whole.
  EXPECT_TRUE(PumpUntil([&] { return TabLabel(tab, 0) == "行情资讯中心"; }, 60000))
      << testing::PrintToString(TabLabel(tab, 0));
  // The document's completion follows the title.
  EXPECT_TRUE(PumpUntil([&] { return m_site->Page(0)->m_strCurrentUrl == env->server.Url("/news"); }, 60000));
  EXPECT_EQ(m_site->Page(0)->m_strTitle, "行情资讯中心");
  EXPECT_GE(env->server.RequestCount(), 1);
}

// A user's clicks, typing, Enter, Tab, the wheel and the focus reach the
// page; Esc stays with the dialog, which closes its page of the frame.
TEST_F(QtSiteBrowseTest, ThePageTakesInputAndTheDialogKeepsEsc) {
  ASSERT_TRUE(m_site->OpenUrl(env->server.Url("/input")));
  ASSERT_TRUE(
      PumpUntil([&] { return m_site->TabCount() == 1 && m_site->Page(0)->m_strTitle == "input"; }, 60000));
  CHtmlDialogChild* page = m_site->Page(0);
  const auto notesEndWith = [&](const std::string& tail, DWORD bound = 30000) {
    return PumpUntil(
        [&] {
          const std::string& t = page->m_strTitle;
          return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
        },
        bound);
  };
  HWND view = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (view = FindView(page->GetSafeHwnd())) != nullptr; }, 30000));
  // The document has completed (and so is laid out) before the first click.
  ASSERT_TRUE(PumpUntil([&] { return page->m_strCurrentUrl == env->server.Url("/input"); }, 30000));

  ASSERT_TRUE(ClickUntil(view, 100, 40, [&] { return notesEndWith("click", 3000); })) << page->m_strTitle;
  ClickWindow(view, 100, 120);
  ASSERT_TRUE(notesEndWith("focus f")) << page->m_strTitle;
  TypeText("ab");
  ASSERT_TRUE(notesEndWith("f=ab")) << page->m_strTitle;
  PressKey(VK_RETURN);
  ASSERT_TRUE(notesEndWith("f=ab|Enter")) << page->m_strTitle;
  PressKey(VK_TAB);
  ASSERT_TRUE(notesEndWith("blur f|focus g")) << page->m_strTitle;
  MoveMouse(300, 300);
  TurnWheel(-WHEEL_DELTA);
  ASSERT_TRUE(notesEndWith("wheel down")) << page->m_strTitle;

  env->mainWnd.shown.clear();
  PressKey(VK_ESCAPE);
  ASSERT_TRUE(PumpUntil([&] { return !env->mainWnd.shown.empty(); }, 30000));
  EXPECT_EQ(env->mainWnd.shown, (std::vector<std::string>{"quote_site_browse 3 public_owner"}));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(page->m_strTitle.find("Escape"), std::string::npos) << page->m_strTitle;
}

// The assistant's content pane takes a user's input as well; Esc there asks
// the host to close the assistant's page.
TEST(QtSeavoToolTest, TheContentPaneTakesInputAndEscClosesTheAssistant) {
  QtWebEnvironment* env = QtWebEnvironment::s_env;
  ASSERT_TRUE(env->started);
  CWnd frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 500, nullptr, nullptr));
  auto* window = static_cast<IBizWindow*>(GetEntityInstance("WndSeavoTool", frame.GetSafeHwnd()));
  ASSERT_NE(window, nullptr);
  HWND tool = window->GetHWnd();
  // As the host does: the panes are made.
  ASSERT_TRUE(window->Initialize(&env->mainWnd, nullptr, nullptr));
  MoveWindow(tool, 0, 0, 800, 500, TRUE);
  auto* seavo = static_cast<CDialogSeavoTool*>(window);
  ASSERT_NE(seavo->m_pRight, nullptr);
  seavo->m_pRight->Navigate(env->server.Url("/input"));
  const auto title = [&] {
    char text[512] = {};
    GetDlgItemTextA(tool, IDC_SEAVO_TITLE, text, sizeof text);
    return std::string(text);
  };
  const auto notesEndWith = [&](const std::string& tail, DWORD bound) {
    return PumpUntil(
        [&] {
          const std::string t = title();
          return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
        },
        bound);
  };
  ASSERT_TRUE(notesEndWith("input", 30000)) << title();
  HWND view = FindView(seavo->m_pRight->GetSafeHwnd());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ClickUntil(view, 100, 40, [&] { return notesEndWith("click", 3000); })) << title();
  ClickWindow(view, 100, 120);
  ASSERT_TRUE(notesEndWith("focus f", 30000)) << title();
  TypeText("ab");
  ASSERT_TRUE(notesEndWith("f=ab", 30000)) << title();
  PressKey(VK_RETURN);
  ASSERT_TRUE(notesEndWith("f=ab|Enter", 30000)) << title();
  PressKey(VK_TAB);
  ASSERT_TRUE(notesEndWith("blur f|focus g", 30000)) << title();

  env->mainWnd.shown.clear();
  PressKey(VK_ESCAPE);
  ASSERT_TRUE(PumpUntil([&] { return !env->mainWnd.shown.empty(); }, 30000));
  EXPECT_EQ(env->mainWnd.shown, (std::vector<std::string>{"quote_seavo_tool 3 public_owner"}));
  frame.DestroyWindow();
  PumpUntil([] { return false; }, 200);
}

// What the browser dialog's page sent its parent as notices (the page's
// notes, through the page query), recorded by a subclass of the dialog.
std::vector<std::string> g_notices;
WNDPROC g_dialogProc = nullptr;

LRESULT CALLBACK NoticeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PLEXOR_SUIT_NOTICE) {
    g_notices.push_back(reinterpret_cast<const char*>(wParam));
    return 0;
  }
  return CallWindowProcA(g_dialogProc, hwnd, message, wParam, lParam);
}

const char kNoticePage[] = R"HTML(<html><head><title>notice</title><script>
function note(t) { QXQuery({request: 'suitNotice&' + t}); }
</script></head><body style="margin:0;height:3000px">
<input id="f" style="position:absolute;left:0;top:100px;width:300px;height:40px" onfocus="note('focus f')">
<input id="g" style="position:absolute;left:0;top:160px;width:300px;height:40px">
<script>
document.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' || e.key === 'ArrowDown' || e.key === 'ArrowUp') note(e.key);
});
</script></body></html>)HTML";

// The browser dialog's page gets Enter and the arrows (a form submits, the
// page scrolls) instead of the dialog moving its focus.
TEST(QtPlexorDialogTest, ThePageTakesEnterAndTheArrows) {
  QtWebEnvironment* env = QtWebEnvironment::s_env;
  ASSERT_TRUE(env->started);
  env->server.AddPage("/notice", kNoticePage);
  CWnd frame;
  ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 640, 400, nullptr, nullptr));
  GetTalvisApp().m_strPendingPage = "notice_page";
  auto* window = static_cast<IBizWindow*>(GetEntityInstance("WndPlexor", frame.GetSafeHwnd()));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Initialize(&env->mainWnd, nullptr, nullptr));
  HWND hwnd = window->GetHWnd();
  MoveWindow(hwnd, 0, 0, 640, 400, TRUE);
  g_notices.clear();
  g_dialogProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NoticeProc)));
  auto* dialog = static_cast<CDialogPlexor*>(window);
  ASSERT_TRUE(PumpUntil([&] { return dialog->Navigate(env->server.Url("/notice")); }, 30000));
  HWND view = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (view = FindView(hwnd)) != nullptr; }, 30000));
  const auto noted = [&](const std::string& what) {
    return PumpUntil([&] { return !g_notices.empty() && g_notices.back() == what; }, 5000);
  };
  ASSERT_TRUE(ClickUntil(
      view, 100, 120, [&] { return noted("focus f"); }, 6));
  PressKey(VK_RETURN);
  EXPECT_TRUE(noted("Enter"));
  PressKey(VK_DOWN);
  EXPECT_TRUE(noted("ArrowDown"));
  PressKey(VK_UP);
  EXPECT_TRUE(noted("ArrowUp"));
  EXPECT_EQ(GetFocus(), view);
  frame.DestroyWindow();
  PumpUntil([] { return false; }, 200);
}

}  // namespace
}  // namespace qx::test
