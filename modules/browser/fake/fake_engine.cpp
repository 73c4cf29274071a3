/*
 * Imitates a browser engine in memory, with real windows but no page content, so that its events
 * can be driven by hand. The engine has a thread of its own with a message loop; Post queues a
 * task for it, and RunOnEngine also waits for the task to finish. Browser calls such as LoadURL
 * are posted, whereas the Page... methods act as the page and call the client on the engine
 * thread. Creations, loads and script answers can be held back and released later. The engine's
 * lock guards its queues and settings, each browser's lock its own records, and client callbacks
 * run with neither held.
 */
#include "modules/browser/fake/fake_engine.h"

#include <algorithm>

#include "libs/platform/message.h"
#include "libs/platform/thread.h"
#include "libs/platform/window.h"

namespace qx {

namespace {

// Only a wake-up signal: the work itself waits in m_tasks, and Post sends one such message for
// each task.
const UINT kRunTasks = WM_APP + 1;
// In milliseconds, so 10 seconds.
const DWORD kWaitBound = 10000;
const char kViewClass[] = "FakeEngineView";

LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETFOCUS) {
    // Null until Create has stored the browser, so focus gained earlier is not counted. The raw
    // pointer stays valid after closing because the engine keeps its browsers in m_browsers.
    if (auto* browser = reinterpret_cast<CFakeBrowser*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA))) {
      browser->FocusCountIncrement();
    }
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

// Waits for the handle while still serving messages sent from other threads. With a plain wait, an
// engine thread calling SendMessage to a window of the waiting thread would block, and both would
// stand still. The time limit starts afresh after each sent message.
bool WaitHandlingSent(HANDLE handle, DWORD milliseconds) {
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, milliseconds, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) return true;
    // The result is WAIT_OBJECT_0 for the handle and one more for a sent message; anything else is
    // a timeout or an error.
    if (r != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    // PeekMessageA delivers the waiting sent messages as a side effect. PM_NOREMOVE leaves posted
    // messages in the queue for the caller's own loop.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// ---------------------------------------------------------------- browser

CFakeBrowser::CFakeBrowser(CFakeEngine* engine, int id, std::shared_ptr<IEngineClient> client)
    : m_engine(engine), m_id(id), m_client(std::move(client)) {}

HWND CFakeBrowser::GetWindowHandle() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_window;
}

bool CFakeBrowser::CanGoBack() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_index > 0;
}

bool CFakeBrowser::CanGoForward() {
  std::lock_guard<std::mutex> lock(m_lock);
  // With three entries and index 1 both directions are open; at index 2 there is nothing ahead.
  return m_index + 1 < static_cast<int>(m_history.size());
}

void CFakeBrowser::GoBack() {
  // Find turns the raw pointer into a shared one that the task holds, so the browser lives until
  // the task has run. Find takes the engine's lock, so none of these calls may be made with that
  // lock held.
  m_engine->Post([self = m_engine->Find(this)] {
    if (self) self->Navigate("", -1);
  });
}

void CFakeBrowser::GoForward() {
  m_engine->Post([self = m_engine->Find(this)] {
    if (self) self->Navigate("", +1);
  });
}

void CFakeBrowser::Reload() {
  m_engine->Post([self = m_engine->Find(this)] {
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->m_lock);
      // Counts the request even if the client refuses the reload or there is no page to load
      // again.
      ++self->m_reloads;
    }
    self->Navigate("", 0);
  });
}

void CFakeBrowser::StopLoad() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only counted: a load that is being held stays held and can still complete.
  ++m_stops;
}

void CFakeBrowser::LoadURL(const std::string& url) {
  m_engine->Post([self = m_engine->Find(this), url] {
    if (self) self->Navigate(url, 1);
  });
}

void CFakeBrowser::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The script is recorded at once on the caller's thread and not run; Scripts returns the record.
  m_scripts.push_back(FakeScript{code, scriptUrl, startLine});
}

void CFakeBrowser::EvaluateJavaScript(const std::string& code,
                                      std::function<void(const ScriptResult&)> done) {
  m_engine->Post([engine = m_engine, self = m_engine->Find(this), code, done = std::move(done)] {
    // For a closed browser `done` is not called.
    if (!self || self->IsClosed()) return;
    {
      // This lock must be released before AnswerScript, which takes it again; std::mutex cannot be
      // locked twice by one thread.
      std::lock_guard<std::mutex> lock(engine->m_lock);
      if (engine->m_holdScripts) {
        engine->m_heldScripts.push_back(CFakeEngine::HeldScript{self, code, done});
        return;
      }
    }
    engine->AnswerScript(self, code, done);
  });
}

void CFakeBrowser::CloseBrowser(bool force) {
  // The close happens later on the engine thread, and `force` makes no difference to it.
  m_engine->Post([engine = m_engine, self = m_engine->Find(this)] {
    if (self) engine->Close(self);
  });
}

void CFakeBrowser::SendQueryResponse(int64_t frameId, int64_t pageQueryId, bool success, int errorCode,
                                     const std::string& text, bool final) {
  m_engine->Post([self = m_engine->Find(this), frameId, pageQueryId, success, errorCode, text, final] {
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->m_lock);
    auto it = self->m_queries.find(pageQueryId);
    // An answer must name both the query and the frame that asked; otherwise it is ignored.
    if (it == self->m_queries.end() || it->second.frameId != frameId) return;
    FakePageQuery& q = it->second;
    // Once a query has ended, further answers are only counted. Two successes with final false and
    // one with final true leave three texts and the state Succeeded; a fourth answer raises
    // answersAfterEnd to 1.
    if (q.state != FakePageQuery::State::Pending) {
      ++q.answersAfterEnd;
      return;
    }
    if (success) {
      q.successes.push_back(text);
      if (final) q.state = FakePageQuery::State::Succeeded;
    } else {
      // A failure ends the query whatever `final` says.
      q.state = FakePageQuery::State::Failed;
      q.errorCode = errorCode;
      q.errorText = text;
    }
  });
}

// Engine thread. step: +1 forward (or a new address), -1 back, 0 reload.
void CFakeBrowser::Navigate(const std::string& url, int step) {
  std::string target;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closed) return;
    if (!url.empty()) {
      target = url;
    } else {
      const int to = m_index + step;
      // A step beyond either end of the history does nothing, and neither does a reload before the
      // first page, when the index is negative.
      if (to < 0 || to >= static_cast<int>(m_history.size())) return;
      target = m_history[static_cast<size_t>(to)];
    }
  }
  EngineFrame main{CFakeEngine::kMainFrameId, true, CurrentUrl()};
  std::shared_ptr<IEngineClient> client = m_client;
  FakeBrowserPtr self = m_engine->Find(this);
  // Asked before the history changes, so a refused navigation leaves no trace. `main` still
  // carries the old page's address. No lock is held, because the client may call back into the
  // browser.
  if (client && client->OnBeforeBrowse(self, main, target)) return;
  bool canGoBack = false;
  bool canGoForward = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!url.empty()) {
      // A new address drops the entries ahead of the current one. With A, B, C at index 1, loading
      // D cuts the list to A, B and then gives A, B, D at index 2.
      m_history.resize(static_cast<size_t>(m_index + 1));
      m_history.push_back(url);
      m_index = static_cast<int>(m_history.size()) - 1;
    } else {
      m_index += step;
    }
    canGoBack = m_index > 0;
    canGoForward = m_index + 1 < static_cast<int>(m_history.size());
  }
  if (client) client->OnNavigationStateChange(self, canGoBack, canGoForward);
  m_engine->LoadStarted(self, target);
}

std::vector<std::string> CFakeBrowser::History() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_history;
}

int CFakeBrowser::HistoryIndex() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_index;
}

std::string CFakeBrowser::CurrentUrl() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_index >= 0 ? m_history[static_cast<size_t>(m_index)] : std::string();
}

int CFakeBrowser::ReloadCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_reloads;
}

int CFakeBrowser::StopCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stops;
}

std::vector<std::string> CFakeBrowser::Evaluations() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_evaluations;
}

std::vector<FakeScript> CFakeBrowser::Scripts() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_scripts;
}

bool CFakeBrowser::IsClosed() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_closed;
}

FakePageQuery CFakeBrowser::Query(int64_t pageQueryId) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_queries.find(pageQueryId);
  // An unknown id gives a default record. The result is a copy, so later answers do not show in
  // it.
  return it == m_queries.end() ? FakePageQuery{} : it->second;
}

int CFakeBrowser::FocusCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_focusCount;
}

void CFakeBrowser::FocusCountIncrement() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_focusCount;
}

RECT CFakeBrowser::WindowRect() {
  RECT rc{};
  if (HWND w = GetWindowHandle()) GetWindowRect(w, &rc);
  return rc;
}

// ---------------------------------------------------------------- engine

CFakeEngine::CFakeEngine() = default;

CFakeEngine::~CFakeEngine() {
  // Ends the engine thread before the members it uses are destroyed.
  Shutdown();
}

int CFakeEngine::ExecuteProcess(const std::vector<std::string>& args, EngineAppKind app) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_app = app;
  for (const std::string& a : args) {
    // Any "--type=" argument makes this a helper process with exit code 0; otherwise -1 tells the
    // caller to go on and start the engine.
    if (a.rfind("--type=", 0) == 0) return 0;
  }
  return -1;
}

bool CFakeEngine::Initialize(const EngineSettings& settings) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Kept even if the start is refused below, so Settings shows what was asked for.
    m_settings = settings;
    if (!m_initResult || m_running) return false;
    m_running = true;
    m_liveAtShutdown = 0;
  }
  UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  struct Start {
    CFakeEngine* engine;
    HANDLE ready;
  };
  Start start{this, ready.Get()};
  m_thread.Reset(CreateThread(nullptr, 0, &CFakeEngine::EngineThreadProc, &start, 0, &m_threadId));
  if (!m_thread || WaitForSingleObject(ready.Get(), kWaitBound) != WAIT_OBJECT_0) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
    return false;
  }
  return true;
}

DWORD WINAPI CFakeEngine::EngineThreadProc(LPVOID param) {
  // Must keep the same fields in the same order as Start in Initialize, since the pointer arrives
  // here untyped.
  struct Start {
    CFakeEngine* engine;
    HANDLE ready;
  };
  auto* start = static_cast<Start*>(param);
  CFakeEngine* engine = start->engine;
  MSG msg;
  // The queue has to exist before the ready event is set: PostThreadMessageA fails for a thread
  // that has none, and a task's wake-up would be lost.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
  WNDCLASSA wc{};
  wc.lpfnWndProc = ViewProc;
  wc.lpszClassName = kViewClass;
  RegisterClassA(&wc);
  SetEvent(start->ready);
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // Thread messages belong to no window, so DispatchMessageA would have nowhere to deliver them.
    if (msg.hwnd == nullptr && msg.message == kRunTasks) {
      // One task per message: a task runs in its place among the messages
      // posted to the engine's windows, so a Flush also waits for those
      // posted before it.
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(engine->m_lock);
        if (engine->m_tasks.empty()) continue;
        task = std::move(engine->m_tasks.front());
        engine->m_tasks.pop_front();
      }
      // Runs without the lock, since tasks take it themselves and may post further tasks.
      task();
      continue;
    }
    DispatchMessageA(&msg);
  }
  return 0;
}

void CFakeEngine::Post(std::function<void()> task) {
  DWORD threadId = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // With the engine stopped the task is dropped without notice; RunOnEngine returns false in
    // that case.
    if (!m_running) return;
    m_tasks.push_back(std::move(task));
    threadId = m_threadId;
  }
  PostThreadMessageA(threadId, kRunTasks, 0, 0);
}

bool CFakeEngine::RunOnEngine(const std::function<void()>& task) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return false;
  }
  // Shared with the task, so the event still exists if the wait times out and the task runs
  // afterwards. Do not call this on the engine thread: it would wait for a task that only it can
  // run, until the limit expires.
  auto done = std::make_shared<UniqueHandle>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Post([task, done] {
    task();
    SetEvent(done->Get());
  });
  return WaitHandlingSent(done->Get(), kWaitBound);
}

void CFakeEngine::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return;
  }
  RunOnEngine([this] {
    std::vector<FakeBrowserPtr> open;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (auto& b : m_browsers) {
        // IsClosed takes the browser's lock inside the engine's. Taking the two in the opposite
        // order elsewhere could deadlock.
        if (!b->IsClosed()) open.push_back(b);
      }
      m_liveAtShutdown = open.size();
      m_held.clear();
      m_heldLoads.clear();
      m_heldScripts.clear();
    }
    // Done after the lock is released, because Close calls the client, which may call the engine
    // again. The quit message comes last, so the windows are destroyed while their thread still
    // runs.
    for (auto& b : open) Close(b);
    PostQuitMessage(0);
  });
  WaitHandlingSent(m_thread.Get(), kWaitBound);
  std::lock_guard<std::mutex> lock(m_lock);
  // m_running stays true until the wait for the thread is over, since Post needs it for the
  // closing task. Tasks that did not get their turn are then discarded.
  m_running = false;
  m_tasks.clear();
  m_thread.Reset();
}

bool CFakeEngine::CreateBrowser(const EngineWindowInfo& info, const std::string& url,
                                const std::shared_ptr<IEngineClient>& client) {
  Creation creation{info, url, client};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // True means only that the request was accepted. The browser itself arrives through
    // OnAfterCreated.
    if (!m_running || !m_createResult || !client) return false;
    if (m_hold) {
      m_held.push_back(std::move(creation));
      return true;
    }
  }
  Post([this, creation] { Create(creation); });
  return true;
}

void CFakeEngine::Create(const Creation& creation) {
  FakeBrowserPtr browser;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    browser = std::make_shared<CFakeBrowser>(this, m_nextBrowserId++, creation.client);
    m_browsers.push_back(browser);
  }
  const RECT& b = creation.info.bounds;
  // The window starts hidden even if the style asks for WS_VISIBLE, so showing it is left to the
  // client. Edges become a size here: left 10 and right 110 give a width of 100.
  HWND window =
      CreateWindowExA(0, kViewClass, "", creation.info.style & ~WS_VISIBLE, b.left, b.top, b.right - b.left,
                      b.bottom - b.top, creation.info.parent, nullptr, nullptr, nullptr);
  if (window) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(browser.get()));
  {
    std::lock_guard<std::mutex> lock(browser->m_lock);
    browser->m_window = window;
  }
  // The client gets the browser before the first navigation, so it already knows it when
  // OnBeforeBrowse is called. This happens even if the window could not be created.
  creation.client->OnAfterCreated(browser);
  if (!creation.url.empty()) browser->Navigate(creation.url, 1);
}

void CFakeEngine::Close(const FakeBrowserPtr& browser) {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(browser->m_lock);
    // Test and set under one lock, so a second close does nothing and OnBeforeClose is called
    // once.
    if (browser->m_closed) return;
    browser->m_closed = true;
    window = browser->m_window;
  }
  // Moving the client out ends the browser's hold on it and silences later page events, which
  // check m_client for null. m_client is not guarded by the lock, so use it on the engine thread
  // only.
  std::shared_ptr<IEngineClient> client = std::move(browser->m_client);
  if (client) client->OnBeforeClose(browser);
  // The window may already be gone together with its parent. DestroyWindow has to run on the
  // thread that created the window, which is the engine thread.
  if (window && IsWindow(window)) DestroyWindow(window);
}

FakeBrowserPtr CFakeEngine::Find(CFakeBrowser* browser) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& b : m_browsers) {
    if (b.get() == browser) return b;
  }
  return nullptr;
}

EngineSettings CFakeEngine::Settings() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_settings;
}

EngineAppKind CFakeEngine::LastApp() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_app;
}

bool CFakeEngine::IsRunning() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_running;
}

size_t CFakeEngine::LiveAtShutdown() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_liveAtShutdown;
}

void CFakeEngine::SetInitializeResult(bool ok) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_initResult = ok;
}

void CFakeEngine::SetCreateResult(bool ok) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_createResult = ok;
}

void CFakeEngine::HoldCreation(bool hold) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Turning the hold off does not release creations already held; ReleaseCreations does that.
  m_hold = hold;
}

void CFakeEngine::ReleaseCreations() {
  std::deque<Creation> held;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Swapped out first because Post takes the same lock. The creations keep their order and go
    // ahead even if the hold is still on.
    held.swap(m_held);
  }
  for (Creation& c : held) Post([this, c] { Create(c); });
  Flush();
}

size_t CFakeEngine::HeldCreations() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_held.size();
}

std::vector<FakeBrowserPtr> CFakeEngine::Browsers() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_browsers;
}

size_t CFakeEngine::LiveBrowsers() {
  size_t n = 0;
  // Browsers returns a copy, so the engine's lock is not held while each browser's lock is taken.
  for (auto& b : Browsers()) n += b->IsClosed() ? 0 : 1;
  return n;
}

EngineFrame CFakeEngine::FrameOf(const FakeBrowserPtr& browser, int64_t frameId,
                                 const std::string& frameUrl) {
  // For the main frame the address comes from the history and frameUrl is ignored. CurrentUrl
  // takes the browser's lock, so callers must not hold it.
  if (frameId == kMainFrameId) return EngineFrame{kMainFrameId, true, browser->CurrentUrl()};
  return EngineFrame{frameId, false, frameUrl};
}

int64_t CFakeEngine::PageQuery(const FakeBrowserPtr& browser, const std::string& request, bool persistent,
                               int64_t frameId, const std::string& frameUrl) {
  int64_t id = 0;
  RunOnEngine([&] {
    std::shared_ptr<IEngineClient> client = browser->m_client;
    // The id stays 0 if the browser has closed or the engine is not running.
    if (!client) return;
    {
      std::lock_guard<std::mutex> lock(browser->m_lock);
      id = browser->m_nextQueryId++;
      FakePageQuery q;
      q.id = id;
      q.frameId = frameId;
      q.persistent = persistent;
      // Recorded before the client is told, so an answer finds the query. Answers arrive as posted
      // tasks, so the query may still be pending when this method returns.
      browser->m_queries[id] = q;
    }
    client->OnPageQuery(browser, FrameOf(browser, frameId, frameUrl), id, request, persistent);
  });
  return id;
}

void CFakeEngine::PageCancel(const FakeBrowserPtr& browser, int64_t pageQueryId) {
  RunOnEngine([&] {
    std::shared_ptr<IEngineClient> client = browser->m_client;
    int64_t frameId = kMainFrameId;
    {
      std::lock_guard<std::mutex> lock(browser->m_lock);
      auto it = browser->m_queries.find(pageQueryId);
      // An id the browser does not know is not reported to the client.
      if (it == browser->m_queries.end()) return;
      frameId = it->second.frameId;
      // The page dropped its callbacks: later answers count as late ones.
      it->second.state = FakePageQuery::State::Failed;
      it->second.errorText = "cancelled by the page";
    }
    if (client) client->OnPageQueryCancel(browser, FrameOf(browser, frameId, ""), pageQueryId);
  });
}

void CFakeEngine::PageNavigate(const FakeBrowserPtr& browser, const std::string& url, int64_t frameId) {
  RunOnEngine([&] {
    if (frameId == kMainFrameId) {
      browser->Navigate(url, 1);
      return;
    }
    std::shared_ptr<IEngineClient> client = browser->m_client;
    // In a subframe only the client's hook is called: its verdict is not used and the history
    // stays as it is.
    if (client) client->OnBeforeBrowse(browser, FrameOf(browser, frameId, ""), url);
  });
}

bool CFakeEngine::PagePopup(const FakeBrowserPtr& browser, const std::string& url,
                            WindowOpenDisposition disposition) {
  bool cancelled = false;
  RunOnEngine([&] {
    std::shared_ptr<IEngineClient> client = browser->m_client;
    if (client)
      cancelled = client->OnBeforePopup(browser, FrameOf(browser, kMainFrameId, ""), url, disposition);
  });
  Flush();  // a redirected load runs as a task of its own
  return cancelled;
}

void CFakeEngine::PageKeyPress(const FakeBrowserPtr& browser, int keyCode, char16_t character) {
  RunOnEngine([&] {
    std::shared_ptr<IEngineClient> client = browser->m_client;
    if (!client) return;
    for (KeyEventType type : {KeyEventType::RawKeyDown, KeyEventType::Char, KeyEventType::KeyUp}) {
      // One key press gives three events in this order, all with the same key code and character.
      client->OnKeyEvent(browser, EngineKeyEvent{type, keyCode, character});
    }
  });
  Flush();
}

std::vector<std::string> CFakeEngine::PageContextMenu(const FakeBrowserPtr& browser) {
  std::vector<std::string> items{"Back", "Forward", "Reload", "View page source"};
  RunOnEngine([&] {
    std::shared_ptr<IEngineClient> client = browser->m_client;
    // The client edits `items` in place while the caller waits, so the returned list is what is
    // left of the default menu.
    if (client) client->OnBeforeContextMenu(browser, FrameOf(browser, kMainFrameId, ""), items);
  });
  return items;
}

void CFakeEngine::KillRenderer(const FakeBrowserPtr& browser) {
  RunOnEngine([&] {
    {
      std::lock_guard<std::mutex> lock(browser->m_lock);
      for (auto& [id, q] : browser->m_queries) {
        // Queries that have ended keep their outcome. The pending ones fail before the client
        // hears of the loss, so answers it sends from then on count as late.
        if (q.state == FakePageQuery::State::Pending) {
          q.state = FakePageQuery::State::Failed;
          q.errorText = "renderer gone";
        }
      }
    }
    std::shared_ptr<IEngineClient> client = browser->m_client;
    if (client) client->OnRenderProcessTerminated(browser, TerminationStatus::WasKilled);
  });
}

void CFakeEngine::LoadStarted(const FakeBrowserPtr& browser, const std::string& url) {
  if (!browser) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_holdLoads) {
      // The history has already moved on by now; only the events that end the load are delayed
      // until CompleteLoads.
      m_heldLoads.emplace_back(browser, url);
      return;
    }
  }
  EndLoad(browser, url);
}

void CFakeEngine::EndLoad(const FakeBrowserPtr& browser, const std::string& url) {
  std::shared_ptr<IEngineClient> client = browser->m_client;
  // A held load may outlive its browser; no events are sent for it then.
  if (!client || browser->IsClosed()) return;
  std::string title;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Looked up when the load ends, so a title set while the load is held still counts. Without
    // one, OnTitleChange is skipped and OnLoadEnd gets an empty title.
    auto it = m_titles.find(url);
    if (it != m_titles.end()) title = it->second;
  }
  client->OnProgressChange(browser, 100);
  if (!title.empty()) client->OnTitleChange(browser, title);
  client->OnLoadEnd(browser, url, title, true);
}

void CFakeEngine::AnswerScript(const FakeBrowserPtr& browser, const std::string& code,
                               const std::function<void(const ScriptResult&)>& done) {
  {
    std::lock_guard<std::mutex> lock(browser->m_lock);
    browser->m_evaluations.push_back(code);
  }
  ScriptResult result;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The script text must match exactly. Unknown code gives a default ScriptResult, and the
    // evaluation is recorded either way.
    auto it = m_scriptResults.find(code);
    if (it != m_scriptResults.end()) result = it->second;
  }
  if (done) done(result);
}

void CFakeEngine::HoldScripts(bool hold) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_holdScripts = hold;
}

size_t CFakeEngine::ReleaseScripts() {
  std::deque<HeldScript> held;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    held.swap(m_heldScripts);
  }
  RunOnEngine([&] {
    // All held scripts are answered in one task, in the order they were asked.
    for (HeldScript& h : held) AnswerScript(h.browser, h.code, h.done);
  });
  return held.size();
}

void CFakeEngine::SetPageTitle(const std::string& url, const std::string& title) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_titles[url] = title;
}

void CFakeEngine::HoldLoads(bool hold) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_holdLoads = hold;
}

size_t CFakeEngine::CompleteLoads() {
  std::deque<std::pair<FakeBrowserPtr, std::string>> held;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    held.swap(m_heldLoads);
  }
  RunOnEngine([&] {
    for (auto& [browser, url] : held) EndLoad(browser, url);
  });
  // Counts the loads taken from the queue, including those of browsers closed in the meantime.
  return held.size();
}

void CFakeEngine::PageTitle(const FakeBrowserPtr& browser, const std::string& title) {
  RunOnEngine([&] {
    std::shared_ptr<IEngineClient> client = browser->m_client;
    // Changes the title without a load, as a page's own script would; the titles set by
    // SetPageTitle are not touched.
    if (client) client->OnTitleChange(browser, title);
  });
}

void CFakeEngine::SetScriptResult(const std::string& code, const ScriptResult& result) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_scriptResults[code] = result;
}

}  // namespace qx
