#pragma once
// CWebControl: the web browser control that the web dialogs' pages show,
// over the browser engine of the browser host ("Plexor.BrowserEngine").
// The control is a child window of its page; the engine's view is a child
// of the control, kept at its size.
//
// Threads: the control is made, called and destroyed on its window's (the
// host's UI) thread. The engine reports on its own thread; those reports are
// queued and handled on the control's thread as its events, in order, and
// a report that arrives after the control is gone is dropped. New-window
// requests are always cancelled (the page decides where the address goes)
// and context menus are never shown.
//
// Texts the control takes and gives are GBK; the engine's are UTF-8.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/browser_engine.h"
#include "libs/platform/wnd.h"

// Navigation flags.
constexpr DWORD navNoHistory = 0x02;
constexpr DWORD navNoReadFromCache = 0x04;
constexpr DWORD navNoWriteToCache = 0x08;

// Command-state commands.
constexpr int CSC_NAVIGATEFORWARD = 1;
constexpr int CSC_NAVIGATEBACK = 2;

// What a control reports to its page, on the control's thread. Each handler
// may destroy the control's page (and the control).
// Tab, Enter and the arrow keys in a dialog that shows pages go straight to
// the focused window (the page), not to the dialog's navigation: true when
// `msg` is one of them, now dispatched.
bool DispatchPageKey(MSG* msg);

class IWebControlEvents {
 public:
  virtual void OnNavigateComplete(const std::string& url) {}
  // The top-level document at `url` completed, with its title.
  virtual void OnDocumentComplete(const std::string& url, const std::string& title) {}
  // The page asked for a new window at `url`; none opened.
  virtual void OnNewWindow(const std::string& url) {}
  virtual void OnCommandStateChange(int command, bool enabled) {}
  virtual void OnTitleChange(const std::string& title) {}
  virtual void OnProgressChange(int percent) {}

 protected:
  ~IWebControlEvents() = default;
};

class CWebControl : public qx::CWnd {
 public:
  CWebControl();
  ~CWebControl() override;

  // Makes the control's window and starts its engine browser. `engine` may
  // be NULL (the control then stays empty); both are borrowed for the
  // control's life.
  BOOL Create(HWND parent, const RECT& rect, UINT id, DWORD style, qx::IBrowserEngine* engine,
              IWebControlEvents* events);
  // Loads an http or https address (any other is ignored); before the
  // engine's browser exists the last address given waits for it. The flags are accepted; the engine loads the
  // address fresh from the network each time it is asked.
  void Navigate(const std::string& url, DWORD flags = 0);
  void GoBack();
  void GoForward();
  void Refresh();
  // Script errors never show boxes with this engine; kept as a setting.
  void SetSilent(bool silent) { m_silent = silent; }
  bool IsSilent() const { return m_silent; }
  // Calls the page script's function `name` with string arguments; `done`
  // runs later on this thread (never after the control is gone) with
  // whether the call succeeded, whether it gave a string, and the string.
  using ScriptDone = std::function<void(bool ok, bool isString, const std::string& value)>;
  // False at once when there is no engine browser yet (nothing is called).
  bool CallScript(const std::string& name, const std::vector<std::string>& args, ScriptDone done);
  // The engine browser, NULL until it exists.
  qx::EngineBrowserPtr Browser() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;

 private:
  struct Shared;
  class CClient;
  void HandleReports();
  void FitView();

  std::shared_ptr<Shared> m_shared;
  IWebControlEvents* m_events = nullptr;  // borrowed
  bool m_silent = false;
  std::shared_ptr<bool> m_alive;  // false once the control's window is going
  std::string m_pendingUrl;       // waits for the engine browser
};
