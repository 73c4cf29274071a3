#pragma once
// The browser engine under "cef/Plexor.dll": a narrow interface of our own
// that an engine module implements (the Qt WebEngine backend
// "cef/PlexorEngine.dll", or a test's fake engine). The module exports
// QxCreateBrowserEngine, which returns its one engine object; the object
// belongs to the module and stays valid while the module is loaded.
//
// Threads: the engine runs its own thread. Every IEngineClient callback runs
// on that thread. IBrowserEngine::CreateBrowser is called on the host's UI
// thread; IEngineBrowser may be called from any thread and hands the work
// over to the engine thread (its answers are the state last reported by the
// engine). Nothing here throws.
//
// Strings are UTF-8. Page queries arrive with the page's own request id;
// the answer names it again through IEngineBrowser::SendQueryResponse.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

namespace qx {

// Where a page asks a new page to open.
enum class WindowOpenDisposition {
  Unknown,
  CurrentTab,
  SingletonTab,
  NewForegroundTab,
  NewBackgroundTab,
  NewPopup,
  NewWindow,
  SaveToDisk,
  OffTheRecord,
  IgnoreAction,
};

enum class KeyEventType { RawKeyDown, KeyDown, KeyUp, Char };

enum class TerminationStatus { AbnormalTermination, WasKilled, ProcessCrashed, OutOfMemory };

// The application object a process runs with: the renderer's for a process
// started with "--type=renderer", the browser's for every other.
enum class EngineAppKind { Browser, Renderer };

struct EngineSettings {
  bool noSandbox = false;
  bool multiThreadedMessageLoop = false;
  int remoteDebuggingPort = 0;  // 0: off; else listening on 127.0.0.1 only
  bool highDpi = false;
  std::string queryFunction;   // page function that sends a query ("QXQuery")
  std::string cancelFunction;  // page function that cancels one ("QXQueryCancel")
};

struct EngineWindowInfo {
  HWND parent = nullptr;  // the engine's window is a child of it
  RECT bounds{};          // in the parent's client coordinates
  DWORD style = 0;
};

// A frame as the engine saw it when it reported an event.
struct EngineFrame {
  int64_t id = 0;
  bool isMain = false;
  std::string url;  // the document's committed address
};

struct EngineKeyEvent {
  KeyEventType type = KeyEventType::RawKeyDown;
  int windowsKeyCode = 0;
  char16_t character = 0;
};

// The completion value of a script run for its result.
struct ScriptResult {
  bool ok = false;        // false: the script threw (or the page went away)
  bool isString = false;  // whether the value was a string
  std::string text;       // the string's text (UTF-8); empty for other values
};

class IEngineBrowser {
 public:
  virtual ~IEngineBrowser() = default;
  virtual int GetIdentifier() = 0;
  // The engine's child window; it may belong to another thread, and may
  // already be gone (handles are never reused).
  virtual HWND GetWindowHandle() = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
  // Loads an address in the main frame.
  virtual void LoadURL(const std::string& url) = 0;
  virtual void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) = 0;
  // Runs `code` in the main frame for its value, which `done` gets on the
  // engine thread. When the browser closes first, `done` may never run.
  virtual void EvaluateJavaScript(const std::string& code, std::function<void(const ScriptResult&)> done) = 0;
  // Closes the browser; IEngineClient::OnBeforeClose follows on the engine thread.
  virtual void CloseBrowser(bool force) = 0;
  // Answers the page query `pageQueryId` of frame `frameId`: its success
  // callback with `text`, or its failure callback with `errorCode` and
  // `text`. `final` false keeps a persistent query open for more answers.
  virtual void SendQueryResponse(int64_t frameId, int64_t pageQueryId, bool success, int errorCode,
                                 const std::string& text, bool final) = 0;
};

using EngineBrowserPtr = std::shared_ptr<IEngineBrowser>;

// Callbacks of one browser, on the engine thread. The engine keeps the
// client until OnBeforeClose has returned.
class IEngineClient {
 public:
  virtual ~IEngineClient() = default;
  virtual void OnAfterCreated(const EngineBrowserPtr& browser) = 0;
  virtual void OnBeforeClose(const EngineBrowserPtr& browser) = 0;
  // True cancels the new page.
  virtual bool OnBeforePopup(const EngineBrowserPtr& browser, const EngineFrame& frame,
                             const std::string& targetUrl, WindowOpenDisposition disposition) = 0;
  // A key the page did not handle. True: handled here.
  virtual bool OnKeyEvent(const EngineBrowserPtr& browser, const EngineKeyEvent& event) = 0;
  // A frame is about to navigate. True cancels the navigation.
  virtual bool OnBeforeBrowse(const EngineBrowserPtr& browser, const EngineFrame& frame,
                              const std::string& url) = 0;
  virtual void OnRenderProcessTerminated(const EngineBrowserPtr& browser, TerminationStatus status) = 0;
  // The page's context menu, as item labels; what is left is shown.
  virtual void OnBeforeContextMenu(const EngineBrowserPtr& browser, const EngineFrame& frame,
                                   std::vector<std::string>& items) = 0;
  // The page called the query function, or its cancel function.
  virtual void OnPageQuery(const EngineBrowserPtr& browser, const EngineFrame& frame, int64_t pageQueryId,
                           const std::string& request, bool persistent) = 0;
  virtual void OnPageQueryCancel(const EngineBrowserPtr& browser, const EngineFrame& frame,
                                 int64_t pageQueryId) = 0;
  // Progress of the main frame, for clients that show it (the web dialogs'
  // pages); the defaults ignore them. After each main-frame navigation:
  // whether the browser can go back and forward now.
  virtual void OnNavigationStateChange(const EngineBrowserPtr& browser, bool canGoBack, bool canGoForward) {}
  // The page's title changed.
  virtual void OnTitleChange(const EngineBrowserPtr& browser, const std::string& title) {}
  // Loading progress of the main frame, 0 to 100.
  virtual void OnProgressChange(const EngineBrowserPtr& browser, int percent) {}
  // The main frame's document at `url` finished loading (or failed), with
  // its title (may be empty).
  virtual void OnLoadEnd(const EngineBrowserPtr& browser, const std::string& url, const std::string& title,
                         bool succeeded) {}
};

class IBrowserEngine {
 public:
  // Runs a sub-process's work when `args` says this process is one (a
  // "--type=" switch) and returns its exit code; -1 in the main process.
  virtual int ExecuteProcess(const std::vector<std::string>& args, EngineAppKind app) = 0;
  // Starts the engine thread. False when the engine cannot start.
  virtual bool Initialize(const EngineSettings& settings) = 0;
  // Closes what is still open and ends the engine thread and its helper
  // processes. Called on the host's UI thread, which keeps handling messages
  // sent to it meanwhile.
  virtual void Shutdown() = 0;
  // Starts creating a browser (on the UI thread that owns info.parent);
  // OnAfterCreated follows on the engine thread. False when it cannot start.
  virtual bool CreateBrowser(const EngineWindowInfo& info, const std::string& url,
                             const std::shared_ptr<IEngineClient>& client) = 0;

 protected:
  ~IBrowserEngine() = default;
};

}  // namespace qx

// The engine module's one export.
using PFN_QxCreateBrowserEngine = qx::IBrowserEngine* (*)();
