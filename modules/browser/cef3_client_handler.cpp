/*
 * Receives the engine's callbacks for one owner window and keeps the state the UI thread reads:
 * the browser, its window, the page-query router and the handler id. OnAfterCreated fills this
 * state and posts to the owner window; OnBeforeClose takes the router and handler down when the
 * last browser has gone. In between, page queries, navigations and render-process ends go to the
 * router.
 */
#include "modules/browser/cef3_client_handler.h"

#include "libs/platform/message.h"
#include "modules/browser/cef3_message_handler.h"
#include "modules/browser/handler_registry.h"
#include "modules/browser/message_router.h"

CCef3ClientHandler::CCef3ClientHandler(HWND ownerWindow, HWND parentWindow, Config config)
    : m_ownerWindow(ownerWindow), m_parentWindow(parentWindow), m_config(std::move(config)) {}

CCef3ClientHandler::~CCef3ClientHandler() = default;

// Setting the flag and reading the browser under one lock leaves no gap: either the browser is
// found here, or OnAfterCreated sees m_closing and closes it. CloseBrowser runs after the lock is
// released.
void CCef3ClientHandler::MarkClosing() {
  qx::EngineBrowserPtr browser;
  {
    qx::CsLock lock(m_lock);
    m_closing = true;
    browser = m_browser;
  }
  if (browser) browser->CloseBrowser(true);
}

qx::EngineBrowserPtr CCef3ClientHandler::GetBrowser() {
  qx::CsLock lock(m_lock);
  return m_browser;
}

HWND CCef3ClientHandler::GetBrowserWindow() {
  qx::CsLock lock(m_lock);
  return m_browserWindow;
}

int CCef3ClientHandler::GetHandlerId() {
  qx::CsLock lock(m_lock);
  return m_handlerId;
}

std::shared_ptr<qx::CMessageRouter> CCef3ClientHandler::GetRouter() {
  qx::CsLock lock(m_lock);
  return m_router;
}

void CCef3ClientHandler::OnAfterCreated(const qx::EngineBrowserPtr& browser) {
  bool closing = false;
  {
    qx::CsLock lock(m_lock);
    closing = m_closing;
    ++m_browserCount;
    // A browser that arrives while this slot is taken is only counted; the owner does not see it
    // through GetBrowser.
    if (!m_browser) {
      m_browser = browser;
      m_browserWindow = browser->GetWindowHandle();
    }
    if (!m_router) {
      m_router = qx::CMessageRouter::Create();
      m_handler = std::make_shared<CCef3MessageHandler>(m_parentWindow, browser, m_config.aloneTrade,
                                                        m_config.mainWnd, m_config.allowList);
      // The registry supplies the id that the handler and the port are then told, so Add comes
      // first. The router gets a raw pointer; m_handler keeps the object alive behind it.
      m_handlerId = qx::CHandlerRegistry::Instance().Add(m_handler);
      m_handler->SetHandlerId(m_handlerId);
      if (m_config.port) m_config.port->SetHandlerId(m_handlerId);
      m_router->AddHandler(m_handler.get(), false);
    }
  }
  // The owner was destroyed while the engine made the browser: nobody will
  // show or close it, so close it now and post nothing.
  if (closing) {
    browser->CloseBrowser(true);
    return;
  }
  PostMessageA(m_ownerWindow, WM_PLEXOR_BROWSER_CREATED, 0, 0);
}

void CCef3ClientHandler::OnBeforeClose(const qx::EngineBrowserPtr& browser) {
  std::shared_ptr<qx::CMessageRouter> router;
  std::shared_ptr<CCef3MessageHandler> handler;
  int handlerId = 0;
  {
    qx::CsLock lock(m_lock);
    router = m_router;
    if (m_browser == browser) {
      m_browser.reset();
      m_browserWindow = nullptr;
    }
    if (m_browserCount > 0) --m_browserCount;
    // With two browsers open, the first close takes the count from 2 to 1 and keeps router and
    // handler; the second takes it to 0 and ends both. They are held in locals, so the calls below
    // run without m_lock.
    if (m_browserCount == 0) {
      handler = std::move(m_handler);
      handlerId = m_handlerId;
      m_handlerId = 0;
      m_router.reset();
    }
  }
  if (router) router->OnBeforeClose(browser);
  if (handler) {
    if (m_config.port) m_config.port->SetHandlerId(0);
    qx::CHandlerRegistry::Instance().Remove(handlerId);
    // The router is not null here, since OnAfterCreated sets it together with the handler. The
    // local handler keeps the object alive until the router has dropped its raw pointer.
    router->RemoveHandler(handler.get());
  }
}

bool CCef3ClientHandler::OnBeforePopup(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                                       const std::string& targetUrl, qx::WindowOpenDisposition disposition) {
  switch (disposition) {
    case qx::WindowOpenDisposition::NewForegroundTab:
    case qx::WindowOpenDisposition::NewBackgroundTab:
    case qx::WindowOpenDisposition::NewPopup:
    case qx::WindowOpenDisposition::NewWindow:
      // A request for a new tab or window loads in the browser it came from, and true reports it
      // as dealt with.
      browser->LoadURL(targetUrl);
      return true;
    default:
      return false;
  }
}

bool CCef3ClientHandler::OnKeyEvent(const qx::EngineBrowserPtr& browser, const qx::EngineKeyEvent& event) {
  // One Backspace press arrives as several events with character 8; only
  // the raw key-down goes back, so a press is one step.
  if (event.type == qx::KeyEventType::RawKeyDown && event.character == 8) browser->GoBack();
  return false;
}

bool CCef3ClientHandler::OnBeforeBrowse(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                                        const std::string& url) {
  if (std::shared_ptr<qx::CMessageRouter> router = GetRouter()) router->OnBeforeBrowse(browser, frame);
  return false;
}

void CCef3ClientHandler::OnRenderProcessTerminated(const qx::EngineBrowserPtr& browser,
                                                   qx::TerminationStatus status) {
  if (std::shared_ptr<qx::CMessageRouter> router = GetRouter()) router->OnRenderProcessTerminated(browser);
}

void CCef3ClientHandler::OnBeforeContextMenu(const qx::EngineBrowserPtr& browser,
                                             const qx::EngineFrame& frame, std::vector<std::string>& items) {
  items.clear();
}

void CCef3ClientHandler::OnPageQuery(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                                     int64_t pageQueryId, const std::string& request, bool persistent) {
  std::shared_ptr<qx::CMessageRouter> router = GetRouter();
  if (router) {
    router->OnPageQuery(browser, frame, pageQueryId, request, persistent);
  } else {
    // Reached when no router exists, as after the last browser has closed. The query is answered
    // with an error, so the page is not left waiting for a reply.
    browser->SendQueryResponse(frame.id, pageQueryId, false, qx::CMessageRouter::kErrorUnhandled,
                               "browser closing", true);
  }
}

void CCef3ClientHandler::OnPageQueryCancel(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                                           int64_t pageQueryId) {
  if (std::shared_ptr<qx::CMessageRouter> router = GetRouter()) {
    router->OnPageQueryCancel(browser, frame, pageQueryId);
  }
}
