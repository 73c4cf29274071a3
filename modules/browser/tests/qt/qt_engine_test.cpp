// The browser host on Qt WebEngine: pages from a loopback server, queries
// through the channel, pop-ups, host scripts, context menus, load errors,
// a killed renderer, and the page's pixels. Qt starts once per process, so
// one engine serves every test of the program.

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "libs/common/loopback_socket.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "libs/test_support/build_paths.h"
#include "modules/browser/cef3_browser.h"
#include "modules/browser/cef3_client_handler.h"
#include "modules/browser/cef_manager.h"
#include "modules/browser/message_router.h"
#include "modules/browser/qt/qt_engine.h"
#include "standins/host/host.h"
#include "standins/host/page_server.h"

QX_EXPORT bool HandleMessageSuccess_Export(ICefMessageHandler* handler, const char* data, const char* name);

namespace qx::test {
namespace {

const DWORD kBound = 30000;

const char kPage[] = R"(<html><head><title>start</title><script>
function ask(request, tag) {
  QXQuery({request: request,
           onSuccess: function (t) { document.title = tag + ':ok:' + t; },
           onFailure: function (c, t) { document.title = tag + ':fail:' + c + ':' + t; }});
}
function OnJYLogout() { document.title = 'logout'; }
function OnJYZHSwitch(data) { document.title = 'switch:' + data; }
</script></head><body style="margin:0;background:#3070c0"><p>page</p></body></html>)";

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
</script></body></html>)HTML";

class RecordingMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char* module, const char* function, const char* text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_count;
    return 1;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
  }

 private:
  std::mutex m_lock;
  int m_count = 0;
};

// Children of this process that still run (the engine's helpers).
std::vector<pid_t> LiveChildren() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state != 'Z') out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// What the process writes to stderr from the engine's start on, passed on
// to the real stderr as it comes (so sanitizer reports still show).
std::mutex g_errLock;
std::string g_err;  // guarded by g_errLock

void CaptureStderr() {
  int fds[2];
  if (pipe(fds) != 0) return;
  const int real = dup(2);
  dup2(fds[1], 2);
  close(fds[1]);
  std::thread([read = fds[0], real] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(read, buffer, sizeof buffer);
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> lock(g_errLock);
        g_err.append(buffer, static_cast<size_t>(n));
      }
      if (::write(real, buffer, static_cast<size_t>(n)) < 0) break;
    }
  }).detach();
}

std::string CapturedStderr() {
  std::lock_guard<std::mutex> lock(g_errLock);
  return g_err;
}

class QtEngineEnvironment : public ::testing::Environment {
 public:
  static QtEngineEnvironment* s_env;
  void SetUp() override {
    CaptureStderr();
    qx::Host::Instance().RegisterObject("IMainWnd", static_cast<IMainWnd*>(&mainWnd));
    manager.SetEngine(&engine);
    manager.SetCommandLine({"browser_qt_tests"});
    manager.AllowList().Set({"https://trade.example.com"});
    started = manager.Initialize(nullptr, false);
    server.AddPage("/page", kPage);
    server.AddPage("/input", kInputPage);
    server.AddPage("/second", "<html><head><title>second</title></head><body>2</body></html>");
    serverUp = server.Start();
  }
  void TearDown() override {
    manager.Uninitialize();
    server.Stop();
    qx::Host::Instance().UnregisterObject("IMainWnd");
    // The engine's helper processes end with it, within a few seconds.
    for (pid_t pid : LiveChildren()) {
      const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 5000);
      close(fd);
    }
    for (pid_t pid : LiveChildren()) {
      std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
      std::string line;
      std::getline(cmd, line);
      ADD_FAILURE() << "still running: " << pid << " " << line;
    }
  }
  CQtEngine engine;
  CCefManager manager;
  RecordingMainWnd mainWnd;
  CPageServer server;
  bool started = false;
  bool serverUp = false;
};
QtEngineEnvironment* QtEngineEnvironment::s_env = nullptr;

const auto* g_registered =
    ::testing::AddGlobalTestEnvironment(QtEngineEnvironment::s_env = new QtEngineEnvironment);

class QtEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = QtEngineEnvironment::s_env;
    ASSERT_TRUE(env->started);
    ASSERT_TRUE(env->serverUp);
    s_current = this;
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "QtTestParent";
    RegisterClassA(&wc);
    m_parent = CreateWindowExA(0, "QtTestParent", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                               nullptr, nullptr, nullptr, nullptr);
    env->manager.CreateBrowser(&m_plexor, "qt");
    ASSERT_NE(m_plexor, nullptr);
    ASSERT_TRUE(m_plexor->Create(m_parent, RECT{0, 0, 640, 480}, env->server.Url("/page").c_str()));
    ASSERT_FALSE(env->engine.Browsers().empty());
    m_browser = env->engine.Browsers().back();
    ASSERT_TRUE(WaitFor([&] { return m_browser->LastLoad().finished && m_browser->Title() == "start"; }));
  }
  void TearDown() override {
    if (m_plexor) env->manager.DestroyBrowser(m_plexor);
    if (m_browser) WaitFor([&] { return m_browser->IsClosed(); });
    DestroyWindow(m_parent);
    s_current = nullptr;
  }

  // Handles this thread's messages until `done` holds or the bound passes.
  bool WaitFor(const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + kBound;
    HANDLE changed = m_browser ? m_browser->ChangeEvent() : nullptr;
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);  // as the host's loop: keys give their characters
        DispatchMessageA(&msg);
      }
      if (done()) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return false;
      MsgWaitForMultipleObjects(changed ? 1 : 0, changed ? &changed : nullptr, FALSE,
                                static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
  }
  void Run(const std::string& script) { m_browser->ExecuteJavaScript(script, "", 0); }
  std::string Title() { return m_browser->Title(); }

  static LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    QtEngineTest* self = s_current;
    if (self && message == WM_HOTKEY) {
      ++self->m_hotKeys;
      return 0;
    }
    if (self && message == WM_PLEXOR_SUIT_NOTICE) {
      self->m_notices.push_back(reinterpret_cast<const char*>(wParam));
      const std::string text = reinterpret_cast<const char*>(lParam);
      const std::string queryId = text.substr(text.find('&') + 1);
      self->m_queryIds.push_back(queryId);
      if (self->m_answerNotices) {
        HandleMessageSuccess_Export(self->m_plexor->GetMessageHandler(),
                                    (queryId + "&answer \xD6\xD0").c_str(), "suitNotice");
      }
      return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }

  static QtEngineTest* s_current;
  QtEngineEnvironment* env = nullptr;
  HWND m_parent = nullptr;
  IPlexor* m_plexor = nullptr;
  std::shared_ptr<CQtBrowser> m_browser;
  std::vector<std::string> m_notices;
  std::vector<std::string> m_queryIds;  // the host's query id of each notice
  bool m_answerNotices = true;
  int m_hotKeys = 0;
};
QtEngineTest* QtEngineTest::s_current = nullptr;

TEST_F(QtEngineTest, AQueryGoesToTheParentAndItsAnswerReachesThePage) {
  Run("ask('suitNotice&hello \\u4e2d', 'n')");
  ASSERT_TRUE(WaitFor([&] { return Title().rfind("n:", 0) == 0; })) << Title();
  EXPECT_EQ(Title(), "n:ok:answer \xE4\xB8\xAD");
  ASSERT_EQ(m_notices.size(), 1u);
  EXPECT_EQ(m_notices[0], "hello \xD6\xD0");  // GBK for the host

  // A sensitive query from a page that is not allowed fails at the page and
  // never reaches the host.
  const int commands = env->mainWnd.Count();
  Run("ask('GetHardInfo&x', 'h')");
  ASSERT_TRUE(WaitFor([&] { return Title().rfind("h:", 0) == 0; })) << Title();
  EXPECT_EQ(Title(), "h:fail:-1:not allowed for this page");
  EXPECT_EQ(env->mainWnd.Count(), commands);
}

// Answers given inside the host's notice and answers given after it both
// reach the page, in the order given, whichever way each travels.
TEST_F(QtEngineTest, AnswersDuringAndAfterTheNoticeReachThePageInOrder) {
  Run("var got = [];"
      "QXQuery({request: 'suitNotice&p', persistent: true,"
      "         onSuccess: function (t) { got.push(t); document.title = 'p:' + got.join(','); },"
      "         onFailure: function (c, t) { document.title = 'p:fail:' + t; }});");
  ASSERT_TRUE(WaitFor([&] { return Title() == "p:answer \xE4\xB8\xAD"; })) << Title();
  ASSERT_EQ(m_queryIds.size(), 1u);
  const std::string persistentId = m_queryIds[0];
  ICefMessageHandler* handler = m_plexor->GetMessageHandler();
  EXPECT_TRUE(HandleMessageSuccess_Export(handler, (persistentId + "&second").c_str(), "suitNotice"));
  EXPECT_TRUE(HandleMessageSuccess_Export(handler, (persistentId + "&third").c_str(), "suitNotice"));
  ASSERT_TRUE(WaitFor([&] { return Title() == "p:answer \xE4\xB8\xAD,second,third"; })) << Title();

  // A query the host answers only after its notice returned.
  m_answerNotices = false;
  Run("ask('suitNotice&later', 'l')");
  ASSERT_TRUE(WaitFor([&] { return m_queryIds.size() == 2; }));
  EXPECT_EQ(Title(), "p:answer \xE4\xB8\xAD,second,third");
  EXPECT_TRUE(HandleMessageSuccess_Export(handler, (m_queryIds[1] + "&late").c_str(), "suitNotice"));
  ASSERT_TRUE(WaitFor([&] { return Title().rfind("l:", 0) == 0; })) << Title();
  EXPECT_EQ(Title(), "l:ok:late");
}

// The page tells the engine when its picture may have changed; a new title
// is not drawn in the page, so it takes no new picture.
TEST_F(QtEngineTest, ATitleChangeTakesNoNewPictureWhereABodyChangeDoes) {
  // Runs `change`, then a query the page sends only after the paint notice
  // the change may cause (which goes before it over the same channel);
  // returns the notices counted once the query has reached the host.
  auto noticesAfter = [&](const std::string& change, const std::string& tag) {
    const size_t before = m_notices.size();
    Run(change +
        ";requestAnimationFrame(function () { requestAnimationFrame(function () {"
        " requestAnimationFrame(function () { setTimeout(function () { setTimeout(function () {"
        "  QXQuery({request: 'suitNotice&" +
        tag + "'}); }, 0); }, 0); }); }); });");
    EXPECT_TRUE(WaitFor([&] { return m_notices.size() > before; })) << tag;
    return m_browser->PaintNotices();
  };
  const uint64_t settled = noticesAfter("", "settle");
  EXPECT_EQ(noticesAfter("document.title = 'renamed'", "title"), settled);
  EXPECT_EQ(Title(), "renamed");
  EXPECT_EQ(
      noticesAfter("document.body.appendChild(document.createElement('p')).textContent = 'more'", "body"),
      settled + 1);
}

TEST_F(QtEngineTest, PopupsLoadInTheSameBrowser) {
  const size_t browsers = env->engine.Browsers().size();
  Run("window.open('/second', '_blank')");
  ASSERT_TRUE(WaitFor([&] {
    return Title() == "second" && m_browser->LastLoad().url == env->server.Url("/second");
  })) << Title();
  EXPECT_TRUE(m_browser->LastLoad().succeeded);
  EXPECT_EQ(env->engine.Browsers().size(), browsers);
  EXPECT_TRUE(WaitFor([&] { return m_plexor->CanGoBack(); }));
}

TEST_F(QtEngineTest, HostEventsRunPageFunctions) {
  ASSERT_NE(m_plexor->GetMessageHandler(), nullptr);
  EXPECT_TRUE(HandleMessageSuccess_Export(m_plexor->GetMessageHandler(), "", "Logout"));
  ASSERT_TRUE(WaitFor([&] { return Title() == "logout"; })) << Title();
  EXPECT_TRUE(
      HandleMessageSuccess_Export(m_plexor->GetMessageHandler(), "it's \"a\"\\\n\xD6\xD0", "JYZHSwitch"));
  ASSERT_TRUE(WaitFor([&] { return Title().rfind("switch:", 0) == 0; })) << Title();
  // The title collapses the newline to a space; everything else arrives as sent.
  EXPECT_EQ(Title(), "switch:it's \"a\"\\ \xE4\xB8\xAD");
}

TEST_F(QtEngineTest, PagesGetNoContextMenu) {
  m_browser->ContextMenuAt(20, 20);
  ASSERT_TRUE(WaitFor([&] { return m_browser->ContextMenuCount() == 1; }));
  EXPECT_EQ(m_browser->ContextMenuItemsLeft(), 0);
}

TEST_F(QtEngineTest, LoadErrorsAreReportedWithTheirCodes) {
  ASSERT_TRUE(m_plexor->Navigate(env->server.Url("/missing").c_str()));
  ASSERT_TRUE(WaitFor([&] { return m_browser->LastLoad().url == env->server.Url("/missing"); }));
  EXPECT_EQ(m_browser->LastLoad().errorCode, 404);

  // A port nobody listens on.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  ASSERT_TRUE(m_plexor->Navigate(closed.c_str()));
  ASSERT_TRUE(WaitFor([&] { return m_browser->LastLoad().url == closed; }));
  EXPECT_FALSE(m_browser->LastLoad().succeeded);
  EXPECT_LT(m_browser->LastLoad().errorCode, 0);
}

// The engine's start prints none of Qt's own diagnostics; a page that does
// not load and a renderer that dies each show as one line of ours.
TEST_F(QtEngineTest, QtStartsQuietlyAndEngineFailuresShowInOneLine) {
  const std::string start = CapturedStderr();
  for (const char* noise :
       {"QApplication was not created", "GL Type", "Init Parameters", "qt.webenginecontext",
        "No suitable graphics backend", "WebEngineContext used before"})
    EXPECT_EQ(start.find(noise), std::string::npos) << noise << " in:\n" << start;

  const std::string closed = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  ASSERT_TRUE(m_plexor->Navigate(closed.c_str()));
  EXPECT_TRUE(WaitFor([&] {
    return CapturedStderr().find("PlexorEngine: page not loaded: " + closed + " (error ") !=
           std::string::npos;
  })) << CapturedStderr();

  ASSERT_TRUE(m_plexor->Navigate(env->server.Url("/page").c_str()));
  ASSERT_TRUE(WaitFor([&] { return Title() == "start" && m_browser->RenderProcessId() > 0; }));
  ASSERT_EQ(kill(static_cast<pid_t>(m_browser->RenderProcessId()), SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] {
    return CapturedStderr().find("PlexorEngine: the renderer of " + env->server.Url("/page")) !=
           std::string::npos;
  })) << CapturedStderr();
}

TEST_F(QtEngineTest, AKilledRendererCancelsQueriesAndTheBrowserRecovers) {
  m_answerNotices = false;
  Run("ask('suitNotice&wait', 'w')");
  ASSERT_TRUE(WaitFor([&] { return !m_notices.empty(); }));
  auto client = static_cast<CCef3Browser*>(m_plexor)->GetClient();
  EXPECT_EQ(client->GetRouter()->PendingCount(), 1u);
  const int64_t pid = m_browser->RenderProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return client->GetRouter()->PendingCount() == 0; }));

  m_answerNotices = true;
  m_plexor->Reload();
  ASSERT_TRUE(
      WaitFor([&] { return m_browser->RenderProcessId() > 0 && m_browser->RenderProcessId() != pid; }));
  ASSERT_TRUE(WaitFor([&] { return Title() == "start"; }));
  Run("ask('suitNotice&again', 'a')");
  ASSERT_TRUE(WaitFor([&] { return Title().rfind("a:", 0) == 0; })) << Title();
  EXPECT_EQ(Title(), "a:ok:answer \xE4\xB8\xAD");
}

TEST_F(QtEngineTest, ThePagesPixelsReachItsWindow) {
  EngineFrame32 f;
  EXPECT_TRUE(WaitFor([&] {
    f = m_browser->Frame();
    return f.width == 640 && f.height == 480 && f.pixels[10 * 640 + 300] == 0xFF3070C0u;
  })) << f.width
      << "x" << f.height << " " << std::hex << (f.pixels.empty() ? 0 : f.pixels[10 * 640 + 300]);

  // A snapshot of the host's window shows the page where the browser is.
  ASSERT_TRUE(m_plexor->SetBounds(RECT{30, 20, 670, 500}));
  HBITMAP bitmap = RenderWindow(m_parent);
  ASSERT_NE(bitmap, nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 640;
  info.bmiHeader.biHeight = -480;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(640 * 480);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, 480, pixels.data(), &info, DIB_RGB_COLORS), 480);
  ReleaseDC(nullptr, screen);
  DeleteObject(bitmap);
  EXPECT_EQ(pixels[(20 + 10) * 640 + 30 + 300] & 0xFFFFFFu, 0x3070C0u);  // inside the browser
  EXPECT_NE(pixels[10 * 640 + 10] & 0xFFFFFFu, 0x3070C0u);               // the host window around it
  const std::string png = std::string(QX_QT_TEST_DIR) + "/page_window.png";
  EXPECT_TRUE(SaveWindowPng(m_parent, png.c_str()));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

class QtInputTest : public QtEngineTest {
 protected:
  void SetUp() override {
    QtEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(m_plexor->Navigate(env->server.Url("/input").c_str()));
    ASSERT_TRUE(WaitFor([&] { return Title() == "input"; })) << Title();
    m_view = m_browser->GetWindowHandle();
    ASSERT_TRUE(IsWindow(m_view));
    // The page has loaded and painted since (its paint notice took a picture).
    ASSERT_TRUE(WaitFor([&] { return m_browser->LastLoad().url == env->server.Url("/input"); }));
    const uint64_t loaded = m_browser->Frame().serial;
    ASSERT_TRUE(WaitFor([&] { return m_browser->Frame().serial > loaded; }));
  }
  // Waits until the page's notes end with `tail`.
  bool NotesEndWith(const std::string& tail) {
    return WaitFor([&] {
      const std::string t = Title();
      return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  HWND m_view = nullptr;
};

// Clicks, typing (ASCII and GBK), Tab, the wheel and the focus reach the
// page on the real engine, as a user's input through the host's windows.
TEST_F(QtInputTest, ClicksKeysWheelAndFocusReachThePage) {
  ClickWindow(m_view, 100, 40);
  ASSERT_TRUE(NotesEndWith("click")) << Title();
  EXPECT_EQ(GetFocus(), m_view);

  ClickWindow(m_view, 100, 120);
  ASSERT_TRUE(NotesEndWith("focus f")) << Title();
  TypeText("ab");
  ASSERT_TRUE(NotesEndWith("f=ab")) << Title();
  TypeText("\xD6\xD0");  // GBK for U+4E2D
  ASSERT_TRUE(NotesEndWith("f=ab\xE4\xB8\xAD")) << Title();
  // Backspace in an input edits it; the browser stays on the page.
  PressKey(VK_BACK);
  ASSERT_TRUE(NotesEndWith("f=ab")) << Title();

  PressKey(VK_TAB);
  ASSERT_TRUE(NotesEndWith("blur f|focus g")) << Title();

  MoveMouse(300, 300);
  TurnWheel(-WHEEL_DELTA);
  ASSERT_TRUE(NotesEndWith("wheel down")) << Title();

  // The focus leaves the page with the host's window.
  SetFocus(m_parent);
  ASSERT_TRUE(NotesEndWith("blur g")) << Title();
  EXPECT_EQ(m_browser->LastLoad().url, env->server.Url("/input"));
}

// Backspace that the page leaves alone goes back in history (the browser
// host's key handler); a hot key of the host reaches the host, not the page.
TEST_F(QtInputTest, BackspaceGoesBackAndHotKeysStayWithTheHost) {
  ClickWindow(m_view, 100, 120);
  ASSERT_TRUE(NotesEndWith("focus f")) << Title();
  ASSERT_TRUE(RegisterHotKey(m_parent, 7, MOD_CONTROL, 'K'));
  PressKey('K', MOD_CONTROL);
  TypeText("z");
  ASSERT_TRUE(NotesEndWith("f=z")) << Title();
  EXPECT_EQ(m_hotKeys, 1);
  UnregisterHotKey(m_parent, 7);

  ClickWindow(m_view, 500, 400);  // the page's body: no control takes the key
  ASSERT_TRUE(NotesEndWith("blur f")) << Title();
  PressKey(VK_BACK);
  ASSERT_TRUE(WaitFor([&] { return Title() == "start" && m_plexor->CanGoForward(); })) << Title();
}

}  // namespace
}  // namespace qx::test
