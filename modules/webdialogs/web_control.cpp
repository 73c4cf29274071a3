/*
 * Connects a child window on the UI thread to a browser that reports from the engine thread.
 * Create makes the window and then hands the engine a CClient that holds the same Shared block;
 * callbacks meant for the page become Reports in it, and a posted message makes HandleReports turn
 * them into IWebControlEvents calls. Calls towards the browser go through Browser(), which gives
 * nothing before the browser was created and after it closed. OnDestroy sets Shared::window to
 * null under the lock, and from then on the engine side queues nothing more.
 */
#include "modules/webdialogs/web_control.h"

#include "libs/common/text_utils.h"
#include "libs/platform/message.h"
#include "libs/platform/web_address.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/web_text.h"

namespace {

// Posted to the control when reports wait in its queue.
constexpr UINT WM_WEBCONTROL_REPORTS = WM_APP + 0x31;

}  // namespace

// What the engine thread and the control share. `window` is 0 once the
// control is gone; reports then stay unread and go with this object.
struct CWebControl::Shared {
  struct Report {
    enum Kind { AfterCreated, NavigationState, Title, Progress, LoadEnd, NewWindow, Script };
    Report() = default;
    explicit Report(Kind k) : kind(k) {}
    Kind kind = AfterCreated;
    bool flag1 = false;
    bool flag2 = false;
    int number = 0;
    std::string text1;
    std::string text2;
    qx::ScriptResult script;
    std::function<void(const qx::ScriptResult&)> scriptDone;
  };

  // Held just to read or change the fields below. Browser calls and event handlers run after it is
  // released, because they can lead back to code that takes this same non-recursive lock.
  std::mutex lock;
  HWND window = nullptr;         // guarded by lock
  qx::EngineBrowserPtr browser;  // guarded by lock
  std::deque<Report> reports;    // guarded by lock
  bool closed = false;           // guarded by lock; the engine browser closed

  // Only a report that finds the queue empty posts a message, since HandleReports drains the
  // queue: three reports queued before the UI thread runs cost one message. A report added while a
  // handler runs may post one more, which then finds nothing to do.
  void Add(Report report) {
    HWND target = nullptr;
    bool first = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!window) return;
      first = reports.empty();
      reports.push_back(std::move(report));
      target = window;
    }
    if (first) ::PostMessageA(target, WM_WEBCONTROL_REPORTS, 0, 0);
  }
};

// The engine's callbacks of one control's browser (engine thread).
class CWebControl::CClient : public qx::IEngineClient {
 public:
  explicit CClient(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

  void OnAfterCreated(const qx::EngineBrowserPtr& browser) override {
    bool gone = false;
    {
      // Storing the browser and reading the window under one lock pairs with OnDestroy. If this
      // block runs first, OnDestroy finds the browser and closes it; if OnDestroy ran first, the
      // null window is seen here.
      std::lock_guard<std::mutex> hold(m_shared->lock);
      m_shared->browser = browser;
      gone = m_shared->window == nullptr;
    }
    // The control went before its browser came: nobody else closes it.
    if (gone) {
      browser->CloseBrowser(true);
      return;
    }
    m_shared->Add(Shared::Report(Shared::Report::AfterCreated));
  }
  void OnBeforeClose(const qx::EngineBrowserPtr& browser) override {
    // The pointer itself stays in Shared; the flag is what makes Browser() answer null and keeps
    // OnDestroy from closing the browser again.
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->closed = true;
  }
  bool OnBeforePopup(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                     const std::string& targetUrl, qx::WindowOpenDisposition disposition) override {
    Shared::Report r(Shared::Report::NewWindow);
    r.text1 = targetUrl;
    m_shared->Add(std::move(r));
    // True cancels the popup in the engine; the address still reaches the page through the report
    // queued above.
    return true;
  }
  bool OnKeyEvent(const qx::EngineBrowserPtr&, const qx::EngineKeyEvent&) override { return false; }
  bool OnBeforeBrowse(const qx::EngineBrowserPtr&, const qx::EngineFrame&, const std::string&) override {
    return false;
  }
  void OnRenderProcessTerminated(const qx::EngineBrowserPtr&, qx::TerminationStatus) override {}
  void OnBeforeContextMenu(const qx::EngineBrowserPtr&, const qx::EngineFrame&,
                           std::vector<std::string>& items) override {
    items.clear();
  }
  void OnPageQuery(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame, int64_t pageQueryId,
                   const std::string&, bool) override {
    // These pages have no page queries: the query fails at once.
    browser->SendQueryResponse(frame.id, pageQueryId, false, -1, "not supported", true);
  }
  void OnPageQueryCancel(const qx::EngineBrowserPtr&, const qx::EngineFrame&, int64_t) override {}
  void OnNavigationStateChange(const qx::EngineBrowserPtr&, bool canGoBack, bool canGoForward) override {
    Shared::Report r(Shared::Report::NavigationState);
    r.flag1 = canGoBack;
    r.flag2 = canGoForward;
    m_shared->Add(std::move(r));
  }
  void OnTitleChange(const qx::EngineBrowserPtr&, const std::string& title) override {
    Shared::Report r(Shared::Report::Title);
    r.text1 = title;
    m_shared->Add(std::move(r));
  }
  void OnProgressChange(const qx::EngineBrowserPtr&, int percent) override {
    Shared::Report r(Shared::Report::Progress);
    r.number = percent;
    m_shared->Add(std::move(r));
  }
  void OnLoadEnd(const qx::EngineBrowserPtr&, const std::string& url, const std::string& title,
                 bool succeeded) override {
    Shared::Report r(Shared::Report::LoadEnd);
    r.text1 = url;
    r.text2 = title;
    r.flag1 = succeeded;
    m_shared->Add(std::move(r));
  }

 private:
  std::shared_ptr<Shared> m_shared;
};

CWebControl::CWebControl() : m_shared(std::make_shared<Shared>()), m_alive(std::make_shared<bool>(true)) {}

CWebControl::~CWebControl() {
  *m_alive = false;
  // Done here and not left to the base destructor, because virtual calls such as OnDestroy still
  // reach this class while its own destructor runs.
  if (m_hWnd) DestroyWindow();
}

BOOL CWebControl::Create(HWND parent, const RECT& rect, UINT id, DWORD style, qx::IBrowserEngine* engine,
                         IWebControlEvents* events) {
  m_events = events;
  // A control made again (after its window was destroyed) starts afresh.
  m_shared = std::make_shared<Shared>();
  // The old flag was set to false for good by the earlier OnDestroy. A client of the earlier
  // browser likewise keeps the old Shared, whose window is null, so its late reports cannot reach
  // the new window.
  m_alive = std::make_shared<bool>(true);
  m_pendingUrl.clear();
  if (!CreateEx(0, nullptr, "", style | WS_CHILD, rect, parent, id)) return FALSE;
  {
    // The window must be set before CreateBrowser: OnAfterCreated takes a null window as a control
    // that is gone and closes the new browser.
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->window = m_hWnd;
  }
  if (engine) {
    qx::EngineWindowInfo info;
    info.parent = m_hWnd;
    // The bounds are relative to the control, so only the size of `rect` counts: (10, 20, 310,
    // 220) becomes (0, 0, 300, 200).
    info.bounds = RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top};
    info.style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    engine->CreateBrowser(info, "", std::make_shared<CClient>(m_shared));
  }
  return TRUE;
}

qx::EngineBrowserPtr CWebControl::Browser() const {
  std::lock_guard<std::mutex> hold(m_shared->lock);
  return m_shared->closed ? nullptr : m_shared->browser;
}

void CWebControl::Navigate(const std::string& url, DWORD flags) {
  // Every page of the dialogs is an http or https page, whoever asks.
  if (!qx::IsWebAddress(url)) return;
  const std::string utf8 = WebGbkToUtf8(url);  // `url` may be m_pendingUrl itself
  if (qx::EngineBrowserPtr browser = Browser()) {
    // The browser can exist before its AfterCreated report is handled. Clearing the waiting
    // address keeps that report from loading an older page over this one.
    m_pendingUrl.clear();
    browser->LoadURL(utf8);
  } else {
    m_pendingUrl = url;
  }
}

void CWebControl::GoBack() {
  if (qx::EngineBrowserPtr browser = Browser()) browser->GoBack();
}

void CWebControl::GoForward() {
  if (qx::EngineBrowserPtr browser = Browser()) browser->GoForward();
}

void CWebControl::Refresh() {
  if (qx::EngineBrowserPtr browser = Browser()) browser->Reload();
}

// `name` goes into the code as it stands, while each argument becomes a string literal: f with two
// arguments gives f(literal,literal). When this returns false, `done` never runs.
bool CWebControl::CallScript(const std::string& name, const std::vector<std::string>& args, ScriptDone done) {
  qx::EngineBrowserPtr browser = Browser();
  if (!browser) return false;
  std::string code = name + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) code += ',';
    code += qx::JsStringLiteral(WebGbkToUtf8(args[i]));
  }
  code += ")";
  // Held weakly, so that a script still waiting for its answer does not keep the queue alive.
  std::weak_ptr<Shared> weak = m_shared;
  // The answer comes on the engine thread; it is handed to this thread as a
  // report, and dropped with the queue when the control is gone.
  auto answer = std::make_shared<ScriptDone>(std::move(done));
  browser->EvaluateJavaScript(code, [weak, answer](const qx::ScriptResult& result) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    Shared::Report r(Shared::Report::Script);
    r.script = result;
    // Runs later, from HandleReports on the control's thread. A result that is not a string is
    // passed on as empty text, and an empty `done` is allowed.
    r.scriptDone = [answer](const qx::ScriptResult& res) {
      if (*answer) (*answer)(res.ok, res.isString, res.isString ? WebUtf8ToGbk(res.text) : std::string());
    };
    shared->Add(std::move(r));
  });
  return true;
}

LRESULT CWebControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WEBCONTROL_REPORTS) {
    HandleReports();
    return 0;
  }
  return qx::CWnd::WindowProc(message, wParam, lParam);
}

// One report at a time: an event handler may destroy the page and with it
// this control, after which nothing of it is touched.
void CWebControl::HandleReports() {
  // These local copies outlive the control if a handler deletes it. If a handler makes the control
  // again, the old flag stays false and this loop ends without touching the new queue.
  std::shared_ptr<bool> alive = m_alive;
  std::shared_ptr<Shared> shared = m_shared;
  for (;;) {
    if (!*alive) return;
    Shared::Report r;
    {
      // The report is moved out so that its handler runs without the lock; a handler that calls
      // Navigate would otherwise block on it in Browser().
      std::lock_guard<std::mutex> hold(shared->lock);
      if (shared->reports.empty() || !shared->window) return;
      r = std::move(shared->reports.front());
      shared->reports.pop_front();
    }
    switch (r.kind) {
      case Shared::Report::AfterCreated:
        // A resize that came before the browser existed found no view to fit, so the size is
        // applied now.
        FitView();
        // Navigate takes a reference and clears m_pendingUrl, hence the copy.
        if (!m_pendingUrl.empty()) Navigate(std::string(m_pendingUrl));
        break;
      case Shared::Report::NavigationState:
        if (m_events) m_events->OnCommandStateChange(CSC_NAVIGATEFORWARD, r.flag2);
        // The first event may have destroyed the control, so `*alive` has to be tested before the
        // member m_events is read.
        if (*alive && m_events) m_events->OnCommandStateChange(CSC_NAVIGATEBACK, r.flag1);
        break;
      case Shared::Report::Title:
        if (m_events) m_events->OnTitleChange(WebUtf8ToGbk(r.text1));
        break;
      case Shared::Report::Progress:
        if (m_events) m_events->OnProgressChange(r.number);
        break;
      case Shared::Report::LoadEnd:
        if (m_events) m_events->OnNavigateComplete(WebUtf8ToGbk(r.text1));
        // One load report gives two events, navigation first; the flag is tested again between
        // them.
        if (*alive && m_events) m_events->OnDocumentComplete(WebUtf8ToGbk(r.text1), WebUtf8ToGbk(r.text2));
        break;
      case Shared::Report::NewWindow:
        if (m_events) m_events->OnNewWindow(WebUtf8ToGbk(r.text1));
        break;
      case Shared::Report::Script:
        if (r.scriptDone) r.scriptDone(r.script);
        break;
    }
  }
}

void CWebControl::FitView() {
  qx::EngineBrowserPtr browser = Browser();
  // There is no view before the browser is created or after it closes, and a handle may belong to
  // a window already destroyed; in these cases nothing is moved.
  HWND view = browser ? browser->GetWindowHandle() : nullptr;
  if (!view || !IsWindow(view)) return;
  RECT rc{};
  GetClientRect(&rc);
  ::SetWindowPos(view, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWebControl::OnSize(UINT type, int cx, int cy) {
  qx::CWnd::OnSize(type, cx, cy);
  FitView();
}

// The engine browser closes with the control; reports still on their way
// are dropped.
void CWebControl::OnDestroy() {
  *m_alive = false;
  qx::EngineBrowserPtr browser;
  {
    // Clearing the window and taking the browser is one step, so OnAfterCreated sees the control
    // either wholly present or gone. CloseBrowser waits until the lock is released, because
    // OnBeforeClose takes it too.
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->window = nullptr;
    m_shared->reports.clear();
    browser = m_shared->closed ? nullptr : m_shared->browser;
  }
  if (browser) browser->CloseBrowser(true);
  qx::CWnd::OnDestroy();
}

// Only key-down messages are taken. After true the caller must not process `msg` again, or the key
// would act twice.
bool DispatchPageKey(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return false;
  switch (msg->wParam) {
    case VK_TAB:
    case VK_RETURN:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
      ::TranslateMessage(msg);
      ::DispatchMessageA(msg);
      return true;
    default:
      return false;
  }
}
