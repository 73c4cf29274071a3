/*
 * Runs a page in an embedded browser and checks from the window's pixels that the host's answer
 * got drawn. Initialize loads the plug-in and its exports, and Start serves the page and opens it.
 * From there the window procedure drives the run: it answers the first notice, and on the shown
 * notice it posts itself a message, then waits for the picture and saves it. Succeeded reads the
 * flags set on the way. The caller runs the message loop between Start and Finish; both a
 * completed run and the timeout end it with a quit message.
 */
#include "demos/browser_demo.h"

#include <algorithm>

#include "libs/interfaces/cef_manager.h"
#include "libs/platform/gdi/dc.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/sync.h"
#include "libs/platform/time.h"
#include "libs/platform/timer.h"
#include "libs/platform/win32.h"
#include "libs/platform/window.h"
#include "standins/host/host.h"
#include "standins/host/page_server.h"

namespace qx {

namespace {

const char kWindowClass[] = "QxHostBrowserDemo";
const UINT_PTR kTimeoutTimer = 2;
// In milliseconds, counted from the end of Start until the page reports that it shows something;
// kPictureBound takes over from there.
const UINT kTimeout = 60000;
// After the page's notice that it shows the answer: a safety net for the
// engine's picture of it (normally there within a fraction of a second).
const DWORD kPictureBound = 10000;
// Posted to the demo's window once the page says it shows the answer.
const UINT kWmPageShown = WM_APP + 1;
const uint32_t kAnsweredColour = 0x30A050;  // the box once the host answered
const uint32_t kBoxText = 0x202020;

// The page sends a notice, shows the answer, then tells the host it shows it.
const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>qxhost</title>
<style>
body { margin: 0; background: #1f5f9f; color: white; font: 28px sans-serif; }
#box { margin: 40px; padding: 24px; background: #f0c020; color: #202020; border-radius: 8px; }
#box.answered { background: #30a050; }
</style></head>
<body><div id="box"><p>Page query: suitNotice</p><p id="answer">waiting for the host...</p></div>
<script>
QXQuery({request: 'suitNotice&hello from the page',
         onSuccess: function (text) {
           document.getElementById('answer').textContent = 'host answered: ' + text;
           document.getElementById('box').className = 'answered';
           QXQuery({request: 'suitNotice&shown'});
         },
         onFailure: function (code, text) {
           document.getElementById('answer').textContent = 'failed: ' + code + ' ' + text;
           QXQuery({request: 'suitNotice&shown'});
         }});
</script></body></html>)";

bool IsEngineView(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return std::string(name) == "PlexorEngineView";
}

// Failure gives an empty picture of width 0, in which Has and HasTextOn find nothing. The bitmap
// from RenderWindow is owned here and deleted whether or not its pixels could be read.
WindowPicture PictureOf(HWND window) {
  WindowPicture picture;
  HBITMAP bitmap = RenderWindow(window);
  BITMAP size{};
  if (!bitmap || GetObjectA(bitmap, sizeof size, &size) == 0 || size.bmWidth <= 0 || size.bmHeight <= 0) {
    if (bitmap) DeleteObject(bitmap);
    return picture;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size.bmWidth;
  // A negative height asks for rows from the top down, so row y starts at y * width; at 32 bits a
  // pixel the rows need no padding.
  info.bmiHeader.biHeight = -size.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(size.bmWidth) * static_cast<size_t>(size.bmHeight));
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, bitmap, 0, static_cast<UINT>(size.bmHeight), pixels.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(bitmap);
  if (rows != size.bmHeight) return picture;
  // The top byte of a BI_RGB pixel is unused and may hold anything, so it is cleared before
  // colours are compared.
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  picture.width = size.bmWidth;
  picture.height = size.bmHeight;
  picture.rgb = std::move(pixels);
  return picture;
}

}  // namespace

bool WindowPicture::Has(uint32_t colour) const {
  return std::find(rgb.begin(), rgb.end(), colour & 0xFFFFFF) != rgb.end();
}

bool WindowPicture::HasTextOn(uint32_t background, uint32_t text) const {
  const int kNear = 4;
  background &= 0xFFFFFF;
  text &= 0xFFFFFF;
  if (width <= 0 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return false;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    // Starts at -5 so that text at x = 0 is 5 away and does not match before a background pixel
    // was seen. With the last background at x = 10, text at 14 counts and text at 15 does not.
    int lastBackground = -kNear - 1;
    for (int x = 0; x < width; ++x) {
      if (row[x] == background) {
        lastBackground = x;
      } else if (row[x] == text && x - lastBackground <= kNear) {
        return true;
      }
    }
  }
  return false;
}

bool WaitForEnginePicture(Host& host, HWND window, const std::function<bool(const WindowPicture&)>& shows,
                          DWORD bound) {
  if (shows(PictureOf(window))) return true;
  const DWORD start = GetTickCount();
  for (;;) {
    // The engine invalidates a view each time it copies a new picture in;
    // the snapshot's own repaints are sent, not queued, so they do not count.
    bool newPicture = false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit message was meant for the outer loop, so it is put back before leaving.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      // Just noted here: the picture is taken once the queue is empty, after the view has painted,
      // and several paints cost one snapshot.
      if (msg.message == WM_PAINT && IsEngineView(msg.hwnd)) newPicture = true;
      if (host.PreTranslate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (newPicture && shows(PictureOf(window))) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const DWORD spent = GetTickCount() - start;
    if (spent >= bound) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, bound - spent, QS_ALLINPUT);
  }
}

// What the window procedure and the public methods share. The flags answered, shown, pictured and
// snapshot follow the steps of a good run; the browser, the window and the engine are closed by
// Finish.
struct BrowserDemo::State {
  Host* host = nullptr;
  bool enabled = false;
  bool started = false;
  bool answered = false;
  bool shown = false;
  bool pictured = false;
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

  // The window procedure gets no object pointer, so Start leaves the state here and Finish clears
  // it. One demo can run at a time.
  static State* s_current;

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    State* self = s_current;
    if (self && message == WM_PLEXOR_SUIT_NOTICE) {
      const std::string param = reinterpret_cast<const char*>(wParam);
      const std::string text = reinterpret_cast<const char*>(lParam);
      self->host->Print("qxhost: page notice '" + param + "' (" + text + ")");
      // The query id follows the first '&'. Without one, npos + 1 wraps to 0 and the whole text is
      // taken.
      const std::string queryId = text.substr(text.find('&') + 1);
      if (param == "shown") {
        // The engine thread waits for this message's answer: take the
        // picture only after returning.
        self->shown = true;
        PostMessageA(hwnd, kWmPageShown, 0, 0);
      } else {
        const std::string data = queryId + "&hello from qxhost";
        self->answered = self->success(self->getHandler(self->browser), data.c_str(), "suitNotice");
      }
      return 0;
    }
    if (self && message == kWmPageShown) {
      // Must go first: the wait below handles messages itself, and a timeout firing there would
      // end the run.
      KillTimer(hwnd, kTimeoutTimer);
      self->pictured = WaitForEnginePicture(
          *self->host, hwnd, [](const WindowPicture& p) { return p.HasTextOn(kAnsweredColour, kBoxText); },
          kPictureBound);
      if (!self->pictured) {
        self->host->Print("qxhost: the engine's picture did not show the answer within " +
                          std::to_string(kPictureBound) + " ms; snapshot taken anyway");
      }
      // Saved even when the picture check failed; Succeeded is still false then, because pictured
      // is.
      self->snapshot = SaveWindowPng(hwnd, self->snapshotPath.c_str()) != FALSE;
      self->host->Print("qxhost: browser snapshot " + self->snapshotPath + (self->snapshot ? "" : " failed"));
      PostQuitMessage(0);
      return 0;
    }
    if (self && message == WM_TIMER && wParam == kTimeoutTimer) {
      KillTimer(hwnd, wParam);
      self->host->Print("qxhost: the page did not answer in time");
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
    // With enabled off, Succeeded returns true, so a missing plug-in leaves the scenario out; an
    // engine that does not start keeps enabled set and counts as a failure.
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
  // Set before the window exists, because CreateWindowExA already sends messages to WndProc.
  State::s_current = &s;
  WNDCLASSA wc{};
  wc.lpfnWndProc = State::WndProc;
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);
  s.window = CreateWindowExA(0, kWindowClass, "qxhost browser", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800,
                             500, nullptr, nullptr, nullptr, nullptr);
  s.createBrowser(&s.browser, "demo");
  const std::string url = s.server.Url("/");
  // On failure whatever was made stays in the state for Finish to close.
  if (!s.window || !s.browser || !s.create(s.browser, s.window, RECT{0, 0, 800, 500}, url.c_str())) {
    s.host->Print("qxhost: the browser window could not be made");
    return false;
  }
  s.host->Print("qxhost: browser \"demo\" opens " + url);
  SetTimer(s.window, kTimeoutTimer, kTimeout, nullptr);
  return true;
}

// The order matters: the browser goes before the window it lives in, and both before the engine
// stops. s_current is cleared last, since DestroyWindow still calls WndProc. The handles are
// reset, so the destructor's call after an explicit Finish closes nothing twice.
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
  return !s.enabled || (s.answered && s.shown && s.pictured && s.snapshot);
}

}  // namespace qx
