#pragma once
// One embedded browser: a child window of class "Plexor" in the caller's
// window, and in it the engine's browser window, which the engine makes
// asynchronously. A URL given before the engine reports the browser waits as
// the pending URL and loads when the client posts WM_PLEXOR_BROWSER_CREATED.
//
// Every call and the window procedure run on the thread that created the
// window (the host's UI thread). The object is deleted by Destroy.

#include <memory>
#include <string>

#include "libs/interfaces/cef_manager.h"
#include "libs/platform/thread_checker.h"
#include "libs/platform/types.h"

class CCef3ClientHandler;
class IMainWnd;
namespace qx {
class IBrowserEngine;
class COriginAllowList;
class CMessageHandlerPort;
}  // namespace qx

class CPlexor : public IPlexor {
 public:
  void Destroy() override { delete this; }
};

class CCef3Browser : public CPlexor {
 public:
  struct Context {
    HINSTANCE instance = nullptr;
    qx::IBrowserEngine* engine = nullptr;  // borrowed; NULL when not running
    bool aloneTrade = false;
    IMainWnd* mainWnd = nullptr;                // borrowed, may be NULL
    qx::COriginAllowList* allowList = nullptr;  // borrowed
  };
  explicit CCef3Browser(const Context& context);
  ~CCef3Browser() override;

  bool Create(HWND parent, RECT rect, const char* url) override;
  bool SetBounds(RECT rect) override;
  bool Navigate(const char* url) override;
  bool SetVisible(bool visible) override;
  bool CanGoBack() override;
  void GoBack() override;
  bool CanGoForward() override;
  void GoForward() override;
  void Reload() override;
  void StopLoad() override;
  ICefMessageHandler* GetMessageHandler() override;
  void Destroy() override;

  HWND GetWindow() const { return m_window; }
  const std::string& GetPendingUrl() const { return m_pendingUrl; }
  std::shared_ptr<CCef3ClientHandler> GetClient() const { return m_client; }

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void FitBrowserWindow();

  bool m_created = false;
  const Context m_context;
  HWND m_parent = nullptr;
  HWND m_window = nullptr;
  std::string m_pendingUrl;
  std::shared_ptr<CCef3ClientHandler> m_client;
  std::shared_ptr<qx::CMessageHandlerPort> m_port;
  qx::ThreadChecker m_thread;
};
