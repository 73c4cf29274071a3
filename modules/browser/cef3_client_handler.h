#pragma once
// The engine client of one browser window: life span, pop-ups, keys,
// navigation, render-process end and context menu, and the page-query
// router with its handler. Callbacks run on the engine thread; the owner
// window (on the host's UI thread) reads the browser through the accessors,
// each of which takes m_lock and hands out a strong reference.
//
// The client never touches its owner object: the owner may be destroyed
// while the engine still creates or closes the browser. It reaches the owner
// window only by posting messages (handles are never reused, so a post to a
// destroyed window fails harmlessly).

#include <memory>
#include <string>

#include "libs/interfaces/browser_engine.h"
#include "libs/platform/sync.h"

class CCef3MessageHandler;
class IMainWnd;
namespace qx {
class CMessageRouter;
class COriginAllowList;
class CMessageHandlerPort;
}  // namespace qx

// Message the client posts to the owner window when a browser was created.
#define WM_PLEXOR_BROWSER_CREATED (WM_USER + 1)

class CCef3ClientHandler : public qx::IEngineClient, public std::enable_shared_from_this<CCef3ClientHandler> {
 public:
  struct Config {
    bool aloneTrade = false;
    IMainWnd* mainWnd = nullptr;                    // borrowed, may be NULL
    qx::COriginAllowList* allowList = nullptr;      // borrowed
    std::shared_ptr<qx::CMessageHandlerPort> port;  // told the handler's id
  };
  CCef3ClientHandler(HWND ownerWindow, HWND parentWindow, Config config);
  ~CCef3ClientHandler();

  // UI thread: the owner is going away. A browser that exists is closed; one
  // still being created is closed as soon as the engine reports it.
  void MarkClosing();

  qx::EngineBrowserPtr GetBrowser();
  HWND GetBrowserWindow();
  // The current handler's registry id, or 0.
  int GetHandlerId();
  std::shared_ptr<qx::CMessageRouter> GetRouter();

  // qx::IEngineClient
  void OnAfterCreated(const qx::EngineBrowserPtr& browser) override;
  void OnBeforeClose(const qx::EngineBrowserPtr& browser) override;
  bool OnBeforePopup(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                     const std::string& targetUrl, qx::WindowOpenDisposition disposition) override;
  bool OnKeyEvent(const qx::EngineBrowserPtr& browser, const qx::EngineKeyEvent& event) override;
  bool OnBeforeBrowse(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                      const std::string& url) override;
  void OnRenderProcessTerminated(const qx::EngineBrowserPtr& browser, qx::TerminationStatus status) override;
  void OnBeforeContextMenu(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                           std::vector<std::string>& items) override;
  void OnPageQuery(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame, int64_t pageQueryId,
                   const std::string& request, bool persistent) override;
  void OnPageQueryCancel(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                         int64_t pageQueryId) override;

 private:
  const HWND m_ownerWindow;
  const HWND m_parentWindow;
  const Config m_config;

  qx::CriticalSection m_lock;
  qx::EngineBrowserPtr m_browser;                  // guarded by m_lock
  HWND m_browserWindow = nullptr;                  // guarded by m_lock
  std::shared_ptr<qx::CMessageRouter> m_router;    // guarded by m_lock
  std::shared_ptr<CCef3MessageHandler> m_handler;  // guarded by m_lock
  int m_handlerId = 0;                             // guarded by m_lock
  int m_browserCount = 0;                          // guarded by m_lock
  bool m_closing = false;                          // guarded by m_lock
};
