/*
 * Runs one engine browser inside a native child window. Create makes the window, and its WM_CREATE
 * handler builds the client and asks the engine for a browser. The engine reports that browser
 * later on its own thread; the client then posts a message that brings control back here to load
 * the waiting URL and fit the browser. The window map ties each handle to its object from
 * WM_NCCREATE to WM_DESTROY. Destroy deletes the object, so no call may follow it.
 */
#include "modules/browser/cef3_browser.h"

#include <map>
#include <mutex>

#include "libs/interfaces/browser_engine.h"
#include "libs/platform/web_address.h"
#include "libs/platform/window.h"
#include "modules/browser/cef3_client_handler.h"
#include "modules/browser/handler_registry.h"
#include "modules/browser/text_convert.h"

#ifndef COLOR_WINDOW
#define COLOR_WINDOW 5
#endif

namespace {

const char kClassName[] = "Plexor";

// Window -> browser, for the window procedure; each entry is used on its
// window's thread only, the lock keeps the map itself whole.
std::mutex g_windowMapLock;
std::map<HWND, CCef3Browser*>& WindowMap() {
  static std::map<HWND, CCef3Browser*> map;  // guarded by g_windowMapLock
  return map;
}

// The lock is released on return, before the caller runs OnMessage: handling a message can send
// more messages into WndProc, and a thread must not lock a std::mutex twice.
CCef3Browser* FindBrowser(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_windowMapLock);
  auto it = WindowMap().find(hwnd);
  return it == WindowMap().end() ? nullptr : it->second;
}

struct CreateParams {
  CCef3Browser* browser;
};

}  // namespace

CCef3Browser::CCef3Browser(const Context& context)
    : m_context(context), m_port(std::make_shared<qx::CMessageHandlerPort>()) {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &CCef3Browser::WndProc;
  wc.hInstance = context.instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);  // a repeated registration fails harmlessly
}

CCef3Browser::~CCef3Browser() = default;

// True means the window exists; the browser itself follows later. m_created never goes back to
// false, so an object whose browser has started refuses a second Create.
bool CCef3Browser::Create(HWND parent, RECT rect, const char* url) {
  QX_CHECK_THREAD(m_thread);
  if (!parent || !IsWindow(parent) || m_created || !m_context.engine) return false;
  // Only http and https addresses load: a script or file address would run
  // in the page this browser shows (which may be an allowed trade page).
  if (url && *url && !qx::IsWebAddress(url)) return false;
  // A window left without a browser by an earlier failed start goes first.
  if (m_window && IsWindow(m_window)) DestroyWindow(m_window);
  m_window = nullptr;
  m_client.reset();
  m_parent = parent;
  CreateParams params{this};
  // WM_NCCREATE and WM_CREATE are handled inside this call, so params may live on the stack, and
  // m_window is still null meanwhile. A rect of 10, 20, 810, 620 gives a window of 800 by 600.
  HWND hwnd = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                              rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                              nullptr, m_context.instance, &params);
  if (!hwnd) return false;
  m_window = hwnd;
  // Stored only now because WM_CREATE clears the pending URL on success: set earlier, it would go
  // to the engine there instead of waiting for WM_PLEXOR_BROWSER_CREATED. That message is posted,
  // so it is handled after this line.
  if (url) m_pendingUrl = url;
  return true;
}

bool CCef3Browser::SetBounds(RECT rect) {
  QX_CHECK_THREAD(m_thread);
  if (!m_window || !IsWindow(m_window)) return false;
  return MoveWindow(m_window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE) !=
         FALSE;
}

bool CCef3Browser::Navigate(const char* url) {
  QX_CHECK_THREAD(m_thread);
  if (!m_created || !m_client || !url || !qx::IsWebAddress(url)) return false;
  m_pendingUrl = url;
  // Null until the engine has reported the browser. The call then returns false, yet the URL stays
  // pending and loads later, unless a newer Navigate replaces it.
  qx::EngineBrowserPtr browser = m_client->GetBrowser();
  if (!browser) return false;
  browser->LoadURL(qx::GbkToUtf8(m_pendingUrl));
  m_pendingUrl.clear();
  return true;
}

bool CCef3Browser::SetVisible(bool visible) {
  QX_CHECK_THREAD(m_thread);
  if (!m_window || !IsWindow(m_window)) return false;
  return ShowWindow(m_window, visible ? SW_SHOW : SW_HIDE) != FALSE;
}

bool CCef3Browser::CanGoBack() {
  QX_CHECK_THREAD(m_thread);
  // A local strong reference: the browser object outlives this call even if the engine thread
  // drops the client's own in OnBeforeClose meanwhile.
  qx::EngineBrowserPtr browser = m_client ? m_client->GetBrowser() : nullptr;
  return m_created && browser && browser->CanGoBack();
}

void CCef3Browser::GoBack() {
  QX_CHECK_THREAD(m_thread);
  qx::EngineBrowserPtr browser = m_client ? m_client->GetBrowser() : nullptr;
  if (m_created && browser) browser->GoBack();
}

bool CCef3Browser::CanGoForward() {
  QX_CHECK_THREAD(m_thread);
  qx::EngineBrowserPtr browser = m_client ? m_client->GetBrowser() : nullptr;
  return m_created && browser && browser->CanGoForward();
}

void CCef3Browser::GoForward() {
  QX_CHECK_THREAD(m_thread);
  qx::EngineBrowserPtr browser = m_client ? m_client->GetBrowser() : nullptr;
  if (m_created && browser) browser->GoForward();
}

void CCef3Browser::Reload() {
  QX_CHECK_THREAD(m_thread);
  qx::EngineBrowserPtr browser = m_client ? m_client->GetBrowser() : nullptr;
  if (m_created && browser) browser->Reload();
}

void CCef3Browser::StopLoad() {
  QX_CHECK_THREAD(m_thread);
  qx::EngineBrowserPtr browser = m_client ? m_client->GetBrowser() : nullptr;
  if (m_created && browser) browser->StopLoad();
}

// Null until the engine has reported a browser, and again once the last one has closed and the
// handler id is 0. The caller gets no ownership of the port.
ICefMessageHandler* CCef3Browser::GetMessageHandler() {
  QX_CHECK_THREAD(m_thread);
  if (!m_client || m_client->GetHandlerId() == 0) return nullptr;
  return m_port.get();
}

void CCef3Browser::Destroy() {
  QX_CHECK_THREAD(m_thread);
  // Marked first, so that a browser still being made is closed on arrival. DestroyWindow then
  // sends WM_DESTROY before it returns, which removes the map entry before the object is deleted.
  if (m_client) m_client->MarkClosing();
  if (m_window && IsWindow(m_window)) DestroyWindow(m_window);
  m_window = nullptr;
  delete this;
}

void CCef3Browser::FitBrowserWindow() {
  HWND browserWindow = m_client ? m_client->GetBrowserWindow() : nullptr;
  if (!browserWindow) return;
  RECT rc{};
  GetClientRect(m_window, &rc);
  SetWindowPos(browserWindow, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CCef3Browser::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* params = cs ? static_cast<CreateParams*>(cs->lpCreateParams) : nullptr;
    if (params && params->browser) {
      std::lock_guard<std::mutex> lock(g_windowMapLock);
      // Registered here because WM_CREATE comes next and must reach OnMessage. The guard ends with
      // this block, so FindBrowser below can take the lock again.
      WindowMap()[hwnd] = params->browser;
    }
  } else if (message == WM_DESTROY) {
    std::lock_guard<std::mutex> lock(g_windowMapLock);
    WindowMap().erase(hwnd);
    return 0;
  }
  CCef3Browser* browser = FindBrowser(hwnd);
  if (!browser) return DefWindowProcA(hwnd, message, wParam, lParam);
  return browser->OnMessage(hwnd, message, wParam, lParam);
}

LRESULT CCef3Browser::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      CCef3ClientHandler::Config config;
      config.aloneTrade = m_context.aloneTrade;
      config.mainWnd = m_context.mainWnd;
      config.allowList = m_context.allowList;
      config.port = m_port;
      m_client = std::make_shared<CCef3ClientHandler>(hwnd, m_parent, std::move(config));
      qx::EngineWindowInfo info;
      info.parent = hwnd;
      GetClientRect(hwnd, &info.bounds);
      info.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
      if (!m_context.engine ||
          !m_context.engine->CreateBrowser(info, qx::GbkToUtf8(m_pendingUrl), m_client)) {
        return -2;  // the window stays, without a browser
      }
      m_pendingUrl.clear();
      m_created = true;
      return 0;
    }
    case WM_SIZE:
      FitBrowserWindow();
      return 0;
    case WM_SETFOCUS:
      if (HWND browserWindow = m_client ? m_client->GetBrowserWindow() : nullptr) {
        PostMessageA(browserWindow, WM_SETFOCUS, wParam, 0);
      }
      return 0;
    case WM_COMMAND:
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn, but the pair marks the area as painted; without it Windows would keep
      // sending WM_PAINT.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      if (qx::EngineBrowserPtr browser = m_client ? m_client->GetBrowser() : nullptr) {
        browser->CloseBrowser(true);
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEWHEEL: {
      RECT rc{};
      GetWindowRect(hwnd, &rc);
      // The wheel position and GetWindowRect both use screen coordinates, so they compare
      // directly. The macros keep the sign, as a monitor left of the primary one gives negative
      // values.
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (PtInRect(&rc, pt)) return 0;
      return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case WM_PLEXOR_BROWSER_CREATED: {
      // Navigate stores its argument as the pending URL: hand it a copy.
      const std::string url = m_pendingUrl;
      if (!url.empty()) Navigate(url.c_str());
      FitBrowserWindow();
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}
