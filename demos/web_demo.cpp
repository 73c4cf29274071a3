/*
 * Serves four small pages from a local page server, shows them in two windows obtained from the
 * Talvis plug-in, and judges each window by its text and by its pixels. RunWebDemo drives
 * everything on the calling thread: Page builds the HTML, PumpUntil keeps messages flowing until a
 * title appears, then a picture test looks for page colours before the PNG is saved. The server
 * has to start before its addresses are handed out and stays up until both windows are gone. A
 * failure in the first window is recorded but does not keep the second from running.
 */
#include "demos/web_demo.h"

#include <cstdint>
#include <cstdio>

#include "demos/browser_demo.h"
#include "demos/diagram_demo.h"
#include "libs/interfaces/biz_window.h"
#include "libs/platform/controls/tab_control.h"
#include "libs/platform/file.h"
#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/ini.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/sync.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"
#include "standins/host/page_server.h"

namespace qx {
namespace {

// Limits one title wait, not the whole run: with two windows, each also allowed a picture wait,
// the scenario can take about 2 x (60 + 10) = 140 seconds at worst.
constexpr DWORD kBound = 60000;
// Once a window's pages have loaded: a safety net for the engine's pictures
// of them (normally there within a fraction of a second).
constexpr DWORD kPictureBound = 10000;
// Each page has a background of its own, so the picture tests can tell from the pixels which page
// was drawn; the text colour is shared.
constexpr uint32_t kNewsColour = 0x1F5F9F;
constexpr uint32_t kQuotesColour = 0x2F7F3F;
constexpr uint32_t kIndexColour = 0x6F3F8F;
constexpr uint32_t kContentColour = 0x8F5F1F;
constexpr uint32_t kText = 0xFFFFFF;

std::string Hex(uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", colour & 0xFFFFFF);
  return text;
}

// "#RRGGBB", built in one buffer ("#" + Hex(c) makes g++ 12 see an
// overlapping copy at -O2 that cannot happen).
std::string CssColour(uint32_t colour) {
  // Exactly full: '#', six digits and the terminating NUL. The mask keeps a larger value from
  // producing more digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", colour & 0xFFFFFF);
  return text;
}

// The parts are joined without HTML escaping, so callers pass text that is already valid markup.
// The script goes into the head and must bring its own script tags.
std::string Page(const std::string& title, const std::string& colour, const std::string& body,
                 const std::string& script = "") {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>body{margin:0;font:22px sans-serif;background:" + colour + ";color:#" + Hex(kText) +
         "}div{margin:24px}</style>" + script + "</head><body><div>" + body + "</div></body></html>";
}

// Handles the UI thread's messages until `done` is true or the bound passes.
template <class Done>
bool PumpUntil(Host& host, Done done, DWORD bound) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message is posted again so that the outer message loop still sees it; the wait
      // itself counts as failed.
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      if (host.PreTranslate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Tested only once the queue is empty, and before the time limit, so a condition met by the
    // last message handled still succeeds.
    if (done()) return true;
    // Unsigned subtraction stays correct when the tick count wraps around to zero.
    if (GetTickCount() - start > bound) return false;
    // Wakes on new input or after 50 ms, so a condition that changes without a message is still
    // noticed.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

std::string TabLabel(HWND tab, int index) {
  // Zeroed first, so a query that writes nothing yields an empty label, which matches no expected
  // title.
  char text[256] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(tab, TCM_GETITEMA, index, reinterpret_cast<LPARAM>(&item));
  return text;
}

std::string Setting(const char* key, const char* fallback, const std::string& ini) {
  char value[260];
  GetPrivateProfileStringA("WebDemo", key, fallback, value, sizeof value, ini.c_str());
  return value;
}

}  // namespace

bool RunWebDemo(Host& host, HostFrameObjects& frame, CHostSystemConfig& system, const std::string& iniPath) {
  if (GetPrivateProfileIntA("WebDemo", "Enabled", 0, iniPath.c_str()) == 0) return true;
  auto print = [&host](const std::string& line) { host.Print("web demo: " + line); };
  HostPlugin* talvis = host.FindPlugin("Talvis");
  if (!talvis || !talvis->getEntityInstance) {
    print("FAILED: Talvis.dll is not loaded");
    return false;
  }
  if (!host.FindObject("Plexor.BrowserEngine")) {
    print("FAILED: the browser host's engine is not running");
    return false;
  }
  CPageServer server;
  server.AddPage("/news", Page("Quote news", CssColour(kNewsColour), "Market news: the index rose 1.2%"));
  server.AddPage("/quotes", Page("Quotes", CssColour(kQuotesColour), "600000 10.25 +0.35"));
  // The script builds the content address from the page's own origin, so it holds for whatever
  // address the server got.
  server.AddPage("/seavo",
                 Page("Assistant index", CssColour(kIndexColour), "Assistant: index pane",
                      "<script>function getIndex(){return location.origin+'/seavo/home';}</script>"));
  server.AddPage("/seavo/home",
                 Page("Assistant home?page", CssColour(kContentColour), "Assistant: content pane"));
  if (!server.Start()) {
    print("FAILED: the page server did not start");
    return false;
  }
  // Has to come after Start and before the assistant window is created below.
  system.SetSeavoToolUrl(server.Url("/seavo"));
  const std::string logFolder = ExecutableFolder() + "log/";
  CreateDirectoryA(logFolder.c_str(), nullptr);
  bool ok = true;

  // The site browser, opened by the frame, with two tabs from the command.
  CWnd siteFrame;
  siteFrame.CreateEx(0, nullptr, "qxhost web", WS_POPUP | WS_VISIBLE, 0, 0, 900, 480, nullptr, nullptr);
  CHostParam params;
  auto* site = static_cast<IBizWindow*>(talvis->getEntityInstance("WndSiteBrowse", siteFrame.GetSafeHwnd()));
  if (site) {
    // The router holds this window while the commands below run; it is removed again before the
    // parent frame is destroyed.
    frame.router.AddWindow(site, "WndSiteBrowse");
    site->Initialize(&frame.mainWnd, &frame.owner, &params);
    MoveWindow(site->GetHWnd(), 0, 0, 900, 480, TRUE);
    ShowWindow(site->GetHWnd(), SW_SHOW);
    for (const char* path : {"/news", "/quotes"}) {
      frame.mainWnd.ExecuteCommand("Talvis", "Web", server.Url(path).c_str());
      print("Talvis.Web " + server.Url(path));
    }
    HWND tab = GetDlgItem(site->GetHWnd(), 4000);
    // The tab shortens long titles: "Quote news" is expected as its first eight characters plus
    // dots, while "Quotes" fits whole.
    const bool titled = PumpUntil(
        host, [&] { return TabLabel(tab, 0) == "Quote ne..." && TabLabel(tab, 1) == "Quotes"; }, kBound);
    print("tabs: \"" + TabLabel(tab, 0) + "\", \"" + TabLabel(tab, 1) + "\"");
    // Either tab may be the one in front.
    const bool pictured =
        titled && WaitForEnginePicture(
                      host, siteFrame.GetSafeHwnd(),
                      [](const WindowPicture& p) {
                        return p.HasTextOn(kNewsColour, kText) || p.HasTextOn(kQuotesColour, kText);
                      },
                      kPictureBound);
    if (titled && !pictured) {
      print("no picture of a page in the site browser within " + std::to_string(kPictureBound) + " ms");
    }
    const std::string png = logFolder + Setting("SiteSnapshot", "sitebrowse.png", iniPath);
    // Taken even when a wait failed, so the log folder shows the state the window was left in.
    const bool saved = SaveWindowPng(siteFrame.GetSafeHwnd(), png.c_str()) != FALSE;
    print("site browser snapshot " + png + (saved ? "" : " failed"));
    if (!titled || !pictured || !saved) {
      print("FAILED: the site browser did not show both pages");
      ok = false;
    }
    frame.router.RemoveWindow(site);
  } else {
    print("FAILED: GetEntityInstance(WndSiteBrowse) gave no window");
    ok = false;
  }
  siteFrame.DestroyWindow();

  // The assistant window: the index pane names the content pane's address.
  CWnd toolFrame;
  toolFrame.CreateEx(0, nullptr, "qxhost assistant", WS_POPUP | WS_VISIBLE, 0, 0, 700, 420, nullptr, nullptr);
  auto* tool = static_cast<IBizWindow*>(talvis->getEntityInstance("WndSeavoTool", toolFrame.GetSafeHwnd()));
  if (tool) {
    tool->Initialize(&frame.mainWnd, &frame.owner, &params);
    MoveWindow(tool->GetHWnd(), 0, 0, 700, 420, TRUE);
    auto title = [&] {
      char text[256] = {};
      GetDlgItemTextA(tool->GetHWnd(), 4005, text, sizeof text);
      return std::string(text);
    };
    // The page served is titled "Assistant home?page"; the window is expected to show a space in
    // place of the question mark.
    const bool shown = PumpUntil(
        host, [&] { return title() == "Assistant home page"; }, kBound);
    print("assistant title \"" + title() + "\"");
    const bool pictured =
        shown && WaitForEnginePicture(
                     host, toolFrame.GetSafeHwnd(),
                     [](const WindowPicture& p) {
                       // Both panes are visible side by side, so both colours are required here,
                       // unlike the tabs above.
                       return p.HasTextOn(kIndexColour, kText) && p.HasTextOn(kContentColour, kText);
                     },
                     kPictureBound);
    if (shown && !pictured) {
      print("no picture of both panes in the assistant within " + std::to_string(kPictureBound) + " ms");
    }
    const std::string png = logFolder + Setting("SeavoSnapshot", "assistant.png", iniPath);
    const bool saved = SaveWindowPng(toolFrame.GetSafeHwnd(), png.c_str()) != FALSE;
    print("assistant snapshot " + png + (saved ? "" : " failed"));
    if (!shown || !pictured || !saved) {
      print("FAILED: the assistant did not show its content page");
      ok = false;
    }
  } else {
    print("FAILED: GetEntityInstance(WndSeavoTool) gave no window");
    ok = false;
  }
  toolFrame.DestroyWindow();
  // The condition is never true, so this simply handles messages for about 200 ms, letting work
  // left by the destroyed windows finish while the server still answers.
  PumpUntil(
      host, [] { return false; }, 200);
  server.Stop();
  return ok;
}

}  // namespace qx
