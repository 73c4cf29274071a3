#pragma once
// The browser engine on Qt WebEngine (Chromium). Qt runs offscreen on an
// engine thread of its own: a QApplication with one off-the-record profile,
// and per browser a QWebEngineView, its page and one QWebChannel whose
// bridge object carries the page's queries, cancels and paint notices. A
// script injected into each main frame defines the query functions.
//
// Calls from other threads are handed to the engine thread through Qt's
// queued invocation; the engine reaches the host's UI thread only by
// posting (and, for page queries, by the handlers' sent messages). Each
// browser's window is a window of ours on the UI thread; the engine copies
// the page's pixels into it after the page paints.
//
// Qt WebEngine starts once per process: after Shutdown, Initialize fails.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/interfaces/browser_engine.h"
#include "libs/platform/unique_handle.h"

class QJsonArray;
class QObject;
class QWebEngineProfile;

namespace qx {

class CQtEngine;
struct QtPageObjects;

// The last picture of a page, 32-bit pixels (0xAARRGGBB), row by row.
struct EngineFrame32 {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint64_t serial = 0;  // counts the pictures taken
};

// How the last main-frame load ended.
struct LoadResult {
  bool finished = false;
  bool succeeded = false;
  int errorCode = 0;    // Chromium's network error (negative) or the HTTP status
  int errorDomain = 0;  // QWebEngineLoadingInfo::ErrorDomain
  std::string url;
};

// One input event of a browser's view window, in its client coordinates.
struct ViewInput {
  enum Kind { MouseDown, MouseUp, MouseMove, Wheel, KeyDown, KeyUp, FocusIn, FocusOut };
  Kind kind = MouseMove;
  int x = 0;
  int y = 0;
  int button = 0;   // the button that went down or up: MK_LBUTTON, MK_RBUTTON or MK_MBUTTON
  int buttons = 0;  // the buttons held after the event (the same bits)
  bool shift = false;
  bool control = false;
  bool alt = false;
  int wheelDelta = 0;   // a multiple of WHEEL_DELTA, positive away from the user
  int virtualKey = 0;   // the key of a key event
  std::u16string text;  // what the key types (may be empty)
  bool repeat = false;  // a held key's repeat
};

class CQtBrowser : public IEngineBrowser, public std::enable_shared_from_this<CQtBrowser> {
 public:
  CQtBrowser(CQtEngine* engine, int id, HWND window, std::shared_ptr<IEngineClient> client);
  ~CQtBrowser() override;

  int GetIdentifier() override { return m_id; }
  HWND GetWindowHandle() override { return m_window; }
  bool CanGoBack() override { return m_canGoBack.load(); }
  bool CanGoForward() override { return m_canGoForward.load(); }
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

  // Any thread.
  EngineFrame32 Frame();
  // Waits until a picture newer than `serial` exists (bounded); false when none came.
  bool WaitForFrame(uint64_t serial, int milliseconds);
  // The page's notices that its picture changed, so far.
  uint64_t PaintNotices() const { return m_paintNotices.load(); }
  LoadResult LastLoad();
  // Waits until a main-frame load has ended (bounded).
  bool WaitForLoad(int milliseconds);
  int64_t RenderProcessId() { return m_renderPid.load(); }
  std::string Title();
  bool IsClosed() { return m_closed.load(); }
  // An event set whenever the title, the last load or the picture changes
  // (auto-reset; owned by the browser).
  HANDLE ChangeEvent() const { return m_changeEvent.Get(); }
  // Right-clicks the page at a point of its view.
  void ContextMenuAt(int x, int y);
  // Context menus the page asked for, and the items the last one kept.
  int ContextMenuCount() { return m_contextMenus.load(); }
  int ContextMenuItemsLeft() { return m_contextMenuItems.load(); }
  // The view window's new size (UI thread).
  void Resize(int width, int height);
  // Hands an input event of the view window to the page (any thread).
  void Input(const ViewInput& input);
  // Engine thread: a key the page left alone goes to the client.
  void UnhandledKey(int virtualKey, char16_t character);

 private:
  friend class CQtEngine;
  // Engine thread.
  void Open(const std::string& url, const EngineWindowInfo& info, QWebEngineProfile* profile);
  void Close();
  void TakeFrame();
  void SetLoad(const LoadResult& result);
  void Post(std::function<void(CQtBrowser&)> work);
  void Changed();
  void Deliver(const ViewInput& input);  // engine thread
  // Engine thread: hands a page query to the client; the answers given
  // before it returns come back (flat, as the page's query call returns them).
  QJsonArray RunQuery(int64_t pageQueryId, const std::string& request, bool persistent);

  CQtEngine* const m_engine;
  const int m_id;
  const HWND m_window;
  std::shared_ptr<IEngineClient> m_client;  // engine thread
  QtPageObjects* m_objects = nullptr;       // engine thread
  std::atomic<bool> m_canGoBack{false};
  std::atomic<bool> m_canGoForward{false};
  std::atomic<bool> m_closed{false};
  std::atomic<int64_t> m_renderPid{0};
  std::atomic<int> m_contextMenus{0};
  std::atomic<int> m_contextMenuItems{-1};
  std::atomic<uint64_t> m_paintNotices{0};

  UniqueHandle m_changeEvent;
  std::mutex m_lock;
  std::condition_variable m_changed;
  EngineFrame32 m_frame;  // guarded by m_lock
  LoadResult m_load;      // guarded by m_lock
  std::string m_title;    // guarded by m_lock

  // The page query the engine thread is handing to the client, and the
  // answers given meanwhile (from any thread): they return with the query
  // call instead of a queued hop to the engine thread and a signal each.
  struct HeldAnswer {
    bool success = false;
    int errorCode = 0;
    std::string text;
    bool final = false;
  };
  std::mutex m_answerLock;
  int64_t m_runningQuery = 0;             // guarded by m_answerLock; 0 when none
  std::vector<HeldAnswer> m_heldAnswers;  // guarded by m_answerLock
};

class CQtEngine : public IBrowserEngine {
 public:
  CQtEngine();
  ~CQtEngine();

  int ExecuteProcess(const std::vector<std::string>& args, EngineAppKind app) override;
  bool Initialize(const EngineSettings& settings) override;
  void Shutdown() override;
  bool CreateBrowser(const EngineWindowInfo& info, const std::string& url,
                     const std::shared_ptr<IEngineClient>& client) override;

  std::vector<std::shared_ptr<CQtBrowser>> Browsers();
  EngineSettings Settings() const { return m_settings; }

  // Runs `work` on the engine thread (queued); false when it is not running.
  bool Invoke(std::function<void()> work);
  // The engine's profile, for pages made on the engine thread beside the
  // browsers (benchmarks); NULL when the engine is not running.
  QWebEngineProfile* Profile();

 private:
  friend class CQtBrowser;
  void Run();  // the engine thread
  std::shared_ptr<CQtBrowser> Find(CQtBrowser* browser);
  void Forget(CQtBrowser* browser);

  EngineSettings m_settings;
  std::thread m_thread;
  UniqueHandle m_ended;  // set when the engine thread is done with Qt

  std::mutex m_lock;
  std::condition_variable m_started;
  bool m_startDone = false;                             // guarded by m_lock
  bool m_startOk = false;                               // guarded by m_lock
  bool m_everStarted = false;                           // guarded by m_lock
  QObject* m_context = nullptr;                         // guarded by m_lock; lives on the engine thread
  QWebEngineProfile* m_profile = nullptr;               // guarded by m_lock; lives on the engine thread
  std::vector<std::shared_ptr<CQtBrowser>> m_browsers;  // guarded by m_lock
  int m_nextId = 1;                                     // guarded by m_lock
};

}  // namespace qx
