#pragma once
// A deterministic browser engine for tests. It runs one engine thread with a
// message queue of its own (tasks arrive as thread messages), makes each
// browser's window there as a child of the given parent, and keeps a
// history list per browser. Tests drive the page side (queries, cancels,
// navigation, pop-ups, keys, context menu, renderer death) and can hold
// browser creation back to provoke races.
//
// Test controls are called on the test's (UI) thread. The ones that act on
// the engine thread wait until it has run them, handling messages sent to
// the calling thread meanwhile, so everything the engine posted to the UI
// thread is queued when they return.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/browser_engine.h"
#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"

namespace qx {

class CFakeEngine;

// A page query as the page sees it.
struct FakePageQuery {
  enum class State { Pending, Succeeded, Failed };
  int64_t id = 0;
  int64_t frameId = 0;
  bool persistent = false;
  State state = State::Pending;
  std::vector<std::string> successes;  // every success answer that reached the page
  int errorCode = 0;
  std::string errorText;
  int answersAfterEnd = 0;  // answers that came after the query ended (no effect)
};

struct FakeScript {
  std::string code;
  std::string scriptUrl;
  int startLine = 0;
};

class CFakeBrowser : public IEngineBrowser {
 public:
  CFakeBrowser(CFakeEngine* engine, int id, std::shared_ptr<IEngineClient> client);

  int GetIdentifier() override { return m_id; }
  HWND GetWindowHandle() override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void GoBack() override;
  void GoForward() override;
  void Reload() override;
  void StopLoad() override;
  void LoadURL(const std::string& url) override;
  void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) override;
  void EvaluateJavaScript(const std::string& code, std::function<void(const ScriptResult&)> done) override;
  void CloseBrowser(bool force) override;
  void SendQueryResponse(int64_t frameId, int64_t pageQueryId, bool success, int errorCode,
                         const std::string& text, bool final) override;

  // Test views of the state (any thread).
  std::vector<std::string> History();
  int HistoryIndex();
  std::string CurrentUrl();
  int ReloadCount();
  int StopCount();
  std::vector<FakeScript> Scripts();
  // Scripts run for their value, in order.
  std::vector<std::string> Evaluations();
  bool IsClosed();
  FakePageQuery Query(int64_t pageQueryId);
  // Messages the browser's window received (WM_SETFOCUS, WM_SIZE).
  int FocusCount();
  void FocusCountIncrement();
  RECT WindowRect();

 private:
  friend class CFakeEngine;
  // Engine thread.
  void Navigate(const std::string& url, int historyStep);

  CFakeEngine* const m_engine;
  const int m_id;
  std::shared_ptr<IEngineClient> m_client;  // engine thread; dropped after OnBeforeClose

  std::mutex m_lock;
  HWND m_window = nullptr;                     // guarded by m_lock
  std::vector<std::string> m_history;          // guarded by m_lock
  int m_index = -1;                            // guarded by m_lock
  int m_reloads = 0;                           // guarded by m_lock
  int m_stops = 0;                             // guarded by m_lock
  bool m_closed = false;                       // guarded by m_lock
  std::vector<FakeScript> m_scripts;           // guarded by m_lock
  std::vector<std::string> m_evaluations;      // guarded by m_lock
  std::map<int64_t, FakePageQuery> m_queries;  // guarded by m_lock
  int64_t m_nextQueryId = 100;                 // guarded by m_lock
  int m_focusCount = 0;                        // guarded by m_lock
};

using FakeBrowserPtr = std::shared_ptr<CFakeBrowser>;

class CFakeEngine : public IBrowserEngine {
 public:
  static constexpr int64_t kMainFrameId = 1;

  CFakeEngine();
  ~CFakeEngine();

  // IBrowserEngine
  int ExecuteProcess(const std::vector<std::string>& args, EngineAppKind app) override;
  bool Initialize(const EngineSettings& settings) override;
  void Shutdown() override;
  bool CreateBrowser(const EngineWindowInfo& info, const std::string& url,
                     const std::shared_ptr<IEngineClient>& client) override;

  // What the engine was given.
  EngineSettings Settings();
  EngineAppKind LastApp();
  bool IsRunning();
  // Browsers still open when Shutdown ran.
  size_t LiveAtShutdown();

  // Results the engine gives.
  void SetInitializeResult(bool ok);
  void SetCreateResult(bool ok);
  // Held creations wait until released (in order).
  void HoldCreation(bool hold);
  void ReleaseCreations();
  size_t HeldCreations();

  std::vector<FakeBrowserPtr> Browsers();  // every browser made, in order
  size_t LiveBrowsers();

  // Runs `task` on the engine thread and waits for it (bounded); false when
  // the engine is not running or the wait ran out.
  bool RunOnEngine(const std::function<void()>& task);
  // Waits until every task queued so far has run.
  bool Flush() {
    return RunOnEngine([] {});
  }

  // The page side. `frameId` kMainFrameId is the main frame; another id is a
  // sub-frame at `frameUrl`.
  int64_t PageQuery(const FakeBrowserPtr& browser, const std::string& request, bool persistent = false,
                    int64_t frameId = kMainFrameId, const std::string& frameUrl = "");
  void PageCancel(const FakeBrowserPtr& browser, int64_t pageQueryId);
  // A link or a script navigates the frame (the main frame adds history).
  void PageNavigate(const FakeBrowserPtr& browser, const std::string& url, int64_t frameId = kMainFrameId);
  // True when the client cancelled the pop-up.
  bool PagePopup(const FakeBrowserPtr& browser, const std::string& url, WindowOpenDisposition disposition);
  // One unhandled key press as a real engine reports it: raw key-down, char
  // and key-up, each with the character.
  void PageKeyPress(const FakeBrowserPtr& browser, int keyCode, char16_t character);
  // The items left of the default menu.
  std::vector<std::string> PageContextMenu(const FakeBrowserPtr& browser);
  // The render process ends; open page queries die with it.
  void KillRenderer(const FakeBrowserPtr& browser);

  // Loading. Each main-frame navigation reports the back/forward state at
  // once, then its load: progress 100, the title (when the page has one)
  // and the load's end. Held loads end only when the test completes them.
  void SetPageTitle(const std::string& url, const std::string& title);
  void HoldLoads(bool hold);
  // Ends the held loads (in order); returns how many there were.
  size_t CompleteLoads();
  // The page changes its title.
  void PageTitle(const FakeBrowserPtr& browser, const std::string& title);
  // What a script run for its value gives (by its exact code); without an
  // entry it throws (ok false).
  void SetScriptResult(const std::string& code, const ScriptResult& result);
  // Held scripts answer only when released, even when their browser closed
  // meanwhile (the answer was on its way); returns how many there were.
  void HoldScripts(bool hold);
  size_t ReleaseScripts();

 private:
  friend class CFakeBrowser;
  struct Creation {
    EngineWindowInfo info;
    std::string url;
    std::shared_ptr<IEngineClient> client;
  };
  static DWORD WINAPI EngineThreadProc(LPVOID param);
  void Post(std::function<void()> task);
  void Create(const Creation& creation);      // engine thread
  void Close(const FakeBrowserPtr& browser);  // engine thread
  // Engine thread: a main-frame load of `url` has started.
  void LoadStarted(const FakeBrowserPtr& browser, const std::string& url);
  void EndLoad(const FakeBrowserPtr& browser, const std::string& url);
  // Engine thread: answers a script run for its value.
  void AnswerScript(const FakeBrowserPtr& browser, const std::string& code,
                    const std::function<void(const ScriptResult&)>& done);
  EngineFrame FrameOf(const FakeBrowserPtr& browser, int64_t frameId, const std::string& frameUrl);
  FakeBrowserPtr Find(CFakeBrowser* browser);

  std::mutex m_lock;
  EngineSettings m_settings;                            // guarded by m_lock
  EngineAppKind m_app = EngineAppKind::Browser;         // guarded by m_lock
  bool m_initResult = true;                             // guarded by m_lock
  bool m_createResult = true;                           // guarded by m_lock
  bool m_hold = false;                                  // guarded by m_lock
  bool m_running = false;                               // guarded by m_lock
  std::deque<Creation> m_held;                          // guarded by m_lock
  std::deque<std::function<void()>> m_tasks;            // guarded by m_lock
  std::vector<FakeBrowserPtr> m_browsers;               // guarded by m_lock
  std::map<int64_t, std::string> m_frameUrls;           // guarded by m_lock (sub-frames)
  size_t m_liveAtShutdown = 0;                          // guarded by m_lock
  std::map<std::string, std::string> m_titles;          // guarded by m_lock (url -> title)
  std::map<std::string, ScriptResult> m_scriptResults;  // guarded by m_lock
  bool m_holdLoads = false;                             // guarded by m_lock
  bool m_holdScripts = false;                           // guarded by m_lock
  struct HeldScript {
    FakeBrowserPtr browser;
    std::string code;
    std::function<void(const ScriptResult&)> done;
  };
  std::deque<HeldScript> m_heldScripts;                            // guarded by m_lock
  std::deque<std::pair<FakeBrowserPtr, std::string>> m_heldLoads;  // guarded by m_lock
  int m_nextBrowserId = 1;                                         // guarded by m_lock
  DWORD m_threadId = 0;
  UniqueHandle m_thread;
};

// Waits for `handle`, handling messages sent to the calling thread
// meanwhile; false when `milliseconds` pass first.
bool WaitHandlingSent(HANDLE handle, DWORD milliseconds);

}  // namespace qx
