#include "demos/browser_demo.h"

#include "libs/interfaces/cef_manager.h"
#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/timer.h"
#include "libs/platform/win32.h"
#include "libs/platform/window.h"
#include "standins/host/host.h"
#include "standins/host/page_server.h"

namespace qx {

namespace {

const char kWindowClass[] = "QxHostBrowserDemo";
const UINT_PTR kSnapshotTimer = 1;
const UINT_PTR kTimeoutTimer = 2;
const UINT kSnapshotDelay = 1500;  // lets the engine copy the last picture in
const UINT kTimeout = 60000;

// The page sends a notice, shows the answer, then tells the host it shows it.
const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>qxhost</title>
<style>
body { margin: 0; background: #1f5f9f; color: white; font: 28px sans-serif; }
#box { margin: 40px; padding: 24px; background: #f0c020; color: #202020; border-radius: 8px; }
</style></head>
<body><div id="box"><p>Page query: suitNotice</p><p id="answer">waiting for the host...</p></div>
<script>
QXQuery({request: 'suitNotice&hello from the page',
         onSuccess: function (text) {
           document.getElementById('answer').textContent = 'host answered: ' + text;
           QXQuery({request: 'suitNotice&shown'});
         },
         onFailure: function (code, text) {
           document.getElementById('answer').textContent = 'failed: ' + code + ' ' + text;
           QXQuery({request: 'suitNotice&shown'});
         }});
</script></body></html>)";

}  // namespace

struct BrowserDemo::State {
  Host* host = nullptr;
  bool enabled = false;
  bool started = false;
  bool answered = false;
  bool shown = false;
  bool snapshot = false;
  std::string snapshotPath;
  HMODULE plexor = nullptr;
  CPageServer server;
  HWND window = nullptr;
  IPlexor* browser = nullptr;
  PFN_Uninitialize_Export uninitialize = nullptr;
  PFN_CreateBrowser_Export createBrowser = nullptr;
  PFN_DestroyBrowser_Export destroyBrowser = nullptr;
  PFN_Create_Export create = nullptr;
  PFN_GetMessageHandler_Export getHandler = nullptr;
  PFN_HandleMessageSuccess_Export success = nullptr;

  static State* s_current;

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    State* self = s_current;
    if (self && message == WM_PLEXOR_SUIT_NOTICE) {
      const std::string param = reinterpret_cast<const char*>(wParam);
      const std::string text = reinterpret_cast<const char*>(lParam);
      self->host->Print("qxhost: page notice '" + param + "' (" + text + ")");
      const std::string queryId = text.substr(text.find('&') + 1);
      if (param == "shown") {
        self->shown = true;
        SetTimer(hwnd, kSnapshotTimer, kSnapshotDelay, nullptr);
      } else {
        const std::string data = queryId + "&hello from qxhost";
        self->answered = self->success(self->getHandler(self->browser), data.c_str(), "suitNotice");
      }
      return 0;
    }
    if (self && message == WM_TIMER) {
      KillTimer(hwnd, wParam);
      if (wParam == kSnapshotTimer) {
        self->snapshot = SaveWindowPng(hwnd, self->snapshotPath.c_str()) != FALSE;
        self->host->Print("qxhost: browser snapshot " + self->snapshotPath +
                          (self->snapshot ? "" : " failed"));
      } else {
        self->host->Print("qxhost: the page did not answer in time");
      }
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
};
BrowserDemo::State* BrowserDemo::State::s_current = nullptr;

BrowserDemo::BrowserDemo() : m_state(std::make_unique<State>()) {}

BrowserDemo::~BrowserDemo() {
  Finish();
}

void BrowserDemo::Initialize(Host& host, const std::string& iniPath) {
  State& s = *m_state;
  s.host = &host;
  s.enabled = GetPrivateProfileIntA("BrowserDemo", "Enabled", 0, iniPath.c_str()) != 0;
  if (!s.enabled) return;
  char module[260];
  GetPrivateProfileStringA("BrowserDemo", "Module", "cef/Plexor.dll", module, sizeof module, iniPath.c_str());
  char snapshot[260];
  GetPrivateProfileStringA("BrowserDemo", "Snapshot", "browser.png", snapshot, sizeof snapshot,
                           iniPath.c_str());
  s.snapshotPath = ExecutableFolder() + snapshot;
  HostPlugin* plugin = host.LoadPlugin(module);
  if (!plugin) {
    host.Print(std::string("qxhost: ") + module + " is not installed");
    s.enabled = false;
    return;
  }
  s.plexor = plugin->handle;
  auto initialize = reinterpret_cast<PFN_Initialize_Export>(GetProcAddress(s.plexor, "Initialize_Export"));
  s.uninitialize = reinterpret_cast<PFN_Uninitialize_Export>(GetProcAddress(s.plexor, "Uninitialize_Export"));
  s.createBrowser =
      reinterpret_cast<PFN_CreateBrowser_Export>(GetProcAddress(s.plexor, "CreateBrowser_Export"));
  s.destroyBrowser =
      reinterpret_cast<PFN_DestroyBrowser_Export>(GetProcAddress(s.plexor, "DestroyBrowser_Export"));
  s.create = reinterpret_cast<PFN_Create_Export>(GetProcAddress(s.plexor, "Create_Export"));
  s.getHandler =
      reinterpret_cast<PFN_GetMessageHandler_Export>(GetProcAddress(s.plexor, "GetMessageHandler_Export"));
  s.success = reinterpret_cast<PFN_HandleMessageSuccess_Export>(
      GetProcAddress(s.plexor, "HandleMessageSuccess_Export"));
  if (!initialize || !s.uninitialize || !s.createBrowser || !s.destroyBrowser || !s.create || !s.getHandler ||
      !s.success) {
    host.Print("qxhost: the browser host lacks exports");
    s.enabled = false;
    return;
  }
  s.started = initialize(s.plexor, false);
  host.Print(std::string("qxhost: browser engine ") + (s.started ? "started" : "did not start"));
}

bool BrowserDemo::Start() {
  State& s = *m_state;
  if (!s.enabled || !s.started) return false;
  s.server.AddPage("/", kPage);
  if (!s.server.Start()) {
    s.host->Print("qxhost: the page server did not start");
    return false;
  }
  State::s_current = &s;
  WNDCLASSA wc{};
  wc.lpfnWndProc = State::WndProc;
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);
  s.window = CreateWindowExA(0, kWindowClass, "qxhost browser", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800,
                             500, nullptr, nullptr, nullptr, nullptr);
  s.createBrowser(&s.browser, "demo");
  const std::string url = s.server.Url("/");
  if (!s.window || !s.browser || !s.create(s.browser, s.window, RECT{0, 0, 800, 500}, url.c_str())) {
    s.host->Print("qxhost: the browser window could not be made");
    return false;
  }
  s.host->Print("qxhost: browser \"demo\" opens " + url);
  SetTimer(s.window, kTimeoutTimer, kTimeout, nullptr);
  return true;
}

void BrowserDemo::Finish() {
  State& s = *m_state;
  if (s.browser) s.destroyBrowser(s.browser);
  s.browser = nullptr;
  if (s.window) DestroyWindow(s.window);
  s.window = nullptr;
  if (s.started) s.uninitialize();
  s.started = false;
  s.server.Stop();
  State::s_current = nullptr;
}

bool BrowserDemo::Succeeded() const {
  const State& s = *m_state;
  return !s.enabled || (s.answered && s.shown && s.snapshot);
}

}  // namespace qx
