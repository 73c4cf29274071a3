#include "modules/browser/qt/qt_engine.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "modules/browser/qt/qt_page_bridge.h"
// Platform headers after Qt's: they define Win32 names as macros.
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/window.h"

namespace qx {

namespace {

const char kViewClass[] = "PlexorEngineView";
const DWORD kShutdownBound = 15000;

std::string ToUtf8(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The script each main frame runs before the page's own: the query
// functions over the channel, and paint notices two frames after the
// document changes (so the compositor has the change when we copy it).
QString PageScript(const EngineSettings& settings) {
  QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channelJs.open(QIODevice::ReadOnly);
  QString script = QString::fromUtf8(channelJs.readAll());
  script += QStringLiteral(R"JS(
(function () {
  var bridge = null, waiting = [], pending = {}, nextId = 1, paintQueued = false;
  function send(f) { if (bridge) f(); else waiting.push(f); }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.qxBridge;
    bridge.answered.connect(function (id, ok, code, text, fin) {
      var q = pending[id];
      if (!q) return;
      if (fin) delete pending[id];
      try {
        if (ok) { if (q.onSuccess) q.onSuccess(text); }
        else if (q.onFailure) q.onFailure(code, text);
      } catch (e) {}
    });
    var w = waiting; waiting = [];
    for (var i = 0; i < w.length; ++i) w[i]();
  });
  window['%1'] = function (o) {
    o = o || {};
    var id = nextId++;
    pending[id] = o;
    var request = String(o.request === undefined ? '' : o.request), persistent = !!o.persistent;
    send(function () { bridge.query(id, request, persistent); });
    return id;
  };
  window['%2'] = function (id) {
    if (!pending[id]) return;
    delete pending[id];
    send(function () { bridge.cancel(id); });
  };
  function notePaint() {
    if (paintQueued) return;
    paintQueued = true;
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      setTimeout(function () { paintQueued = false; send(function () { bridge.painted(); }); }, 0);
    }); });
  }
  new MutationObserver(notePaint).observe(document, {subtree: true, childList: true, attributes: true,
                                                     characterData: true});
  window.addEventListener('load', notePaint);
})();
)JS")
                .arg(QString::fromStdString(settings.queryFunction),
                     QString::fromStdString(settings.cancelFunction));
  return script;
}

WindowOpenDisposition DispositionOf(QWebEngineNewWindowRequest::DestinationType type) {
  switch (type) {
    case QWebEngineNewWindowRequest::InNewTab:
      return WindowOpenDisposition::NewForegroundTab;
    case QWebEngineNewWindowRequest::InNewBackgroundTab:
      return WindowOpenDisposition::NewBackgroundTab;
    case QWebEngineNewWindowRequest::InNewDialog:
      return WindowOpenDisposition::NewPopup;
    case QWebEngineNewWindowRequest::InNewWindow:
      return WindowOpenDisposition::NewWindow;
  }
  return WindowOpenDisposition::Unknown;
}

TerminationStatus StatusOf(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
    case QWebEnginePage::AbnormalTerminationStatus:
      return TerminationStatus::AbnormalTermination;
    case QWebEnginePage::CrashedTerminationStatus:
      return TerminationStatus::ProcessCrashed;
    case QWebEnginePage::KilledTerminationStatus:
      return TerminationStatus::WasKilled;
  }
  return TerminationStatus::AbnormalTermination;
}

// The frame of ours that shows the engine's pictures; it belongs to the
// host's UI thread. GWLP_USERDATA holds a strong reference to the browser
// until the window goes.
LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

struct ViewData {
  std::shared_ptr<CQtBrowser> browser;
};

// Helper processes of the engine that are children of this process.
std::vector<pid_t> EngineHelpers() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    const char state = line[close + 2];
    const pid_t ppid = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
    if (ppid != getpid() || state == 'Z') continue;
    char exe[4096] = {};
    const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    const std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    if (path.size() >= 18 && path.compare(path.size() - 18, 18, "QtWebEngineProcess") == 0)
      out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// Waits (bounded) for a child to end and reaps it; false when it still runs.
bool AwaitChild(pid_t pid, int milliseconds) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, milliseconds);
    close(fd);
  }
  return waitpid(pid, nullptr, WNOHANG) == pid || kill(pid, 0) != 0;
}

// Chromium keeps its zygote processes until the browser process exits; the
// engine ends them (its own helpers, by id) when it shuts down.
void EndEngineHelpers() {
  for (pid_t pid : EngineHelpers()) {
    kill(pid, SIGTERM);
    if (!AwaitChild(pid, 3000)) {
      kill(pid, SIGKILL);
      AwaitChild(pid, 3000);
    }
  }
}

}  // namespace

// Copies an engine picture into a window's paint context, top-left aligned.
void PaintEngineFrame(HDC hdc, const EngineFrame32& frame) {
  if (!hdc || frame.width <= 0 || frame.height <= 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = frame.width;
  info.bmiHeader.biHeight = -frame.height;  // top-down rows, as the picture
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(hdc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return;
  }
  // 0xAARRGGBB words are B, G, R, A bytes: the DIB's own order.
  std::memcpy(bits, frame.pixels.data(), frame.pixels.size() * sizeof(uint32_t));
  HDC memory = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(hdc, 0, 0, frame.width, frame.height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
}

namespace {

LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* data = reinterpret_cast<ViewData*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      if (data && data->browser) PaintEngineFrame(hdc, data->browser->Frame());
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      if (data && data->browser) {
        const int w = LOWORD(lParam);
        const int h = HIWORD(lParam);
        data->browser->Resize(w, h);
      }
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      delete data;
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Qt objects of one browser; engine thread only.
struct QtPageObjects {
  QWebEngineView* view = nullptr;
  QWebEnginePage* page = nullptr;
  QWebChannel* channel = nullptr;
  CQtPageBridge* bridge = nullptr;
};

namespace {

class CQtPage : public QWebEnginePage {
 public:
  CQtPage(QWebEngineProfile* profile, std::weak_ptr<CQtBrowser> browser,
          std::shared_ptr<IEngineClient> client)
      : QWebEnginePage(profile), m_browser(std::move(browser)), m_client(std::move(client)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    std::shared_ptr<CQtBrowser> browser = m_browser.lock();
    if (!browser || !m_client) return true;
    EngineFrame frame{isMainFrame ? 1 : 2, isMainFrame, ToUtf8(this->url().toString())};
    return !m_client->OnBeforeBrowse(browser, frame, ToUtf8(url.toString()));
  }

 private:
  std::weak_ptr<CQtBrowser> m_browser;
  std::shared_ptr<IEngineClient> m_client;
};

}  // namespace

// ---------------------------------------------------------------- browser

CQtBrowser::CQtBrowser(CQtEngine* engine, int id, HWND window, std::shared_ptr<IEngineClient> client)
    : m_engine(engine),
      m_id(id),
      m_window(window),
      m_client(std::move(client)),
      m_changeEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

void CQtBrowser::Changed() {
  m_changed.notify_all();
  SetEvent(m_changeEvent.Get());
}

CQtBrowser::~CQtBrowser() = default;

void CQtBrowser::Post(std::function<void(CQtBrowser&)> work) {
  std::weak_ptr<CQtBrowser> weak = weak_from_this();
  m_engine->Invoke([weak, work = std::move(work)] {
    std::shared_ptr<CQtBrowser> self = weak.lock();
    if (self && self->m_objects) work(*self);
  });
}

void CQtBrowser::GoBack() {
  Post([](CQtBrowser& b) { b.m_objects->page->triggerAction(QWebEnginePage::Back); });
}

void CQtBrowser::GoForward() {
  Post([](CQtBrowser& b) { b.m_objects->page->triggerAction(QWebEnginePage::Forward); });
}

void CQtBrowser::Reload() {
  Post([](CQtBrowser& b) { b.m_objects->page->triggerAction(QWebEnginePage::Reload); });
}

void CQtBrowser::StopLoad() {
  Post([](CQtBrowser& b) { b.m_objects->page->triggerAction(QWebEnginePage::Stop); });
}

void CQtBrowser::LoadURL(const std::string& url) {
  Post([url](CQtBrowser& b) { b.m_objects->page->load(QUrl(FromUtf8(url))); });
}

void CQtBrowser::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  Post([code](CQtBrowser& b) { b.m_objects->page->runJavaScript(FromUtf8(code)); });
}

void CQtBrowser::EvaluateJavaScript(const std::string& code, std::function<void(const ScriptResult&)> done) {
  Post([code, done = std::move(done)](CQtBrowser& b) {
    b.m_objects->page->runJavaScript(FromUtf8(code), [done](const QVariant& value) {
      // An exception and undefined both come as an invalid value.
      ScriptResult result;
      result.ok = value.isValid();
      result.isString = value.typeId() == QMetaType::QString;
      if (result.isString) result.text = ToUtf8(value.toString());
      if (done) done(result);
    });
  });
}

void CQtBrowser::CloseBrowser(bool force) {
  Post([](CQtBrowser& b) { b.Close(); });
}

void CQtBrowser::SendQueryResponse(int64_t frameId, int64_t pageQueryId, bool success, int errorCode,
                                   const std::string& text, bool final) {
  Post([=](CQtBrowser& b) {
    Q_EMIT b.m_objects->bridge->answered(static_cast<double>(pageQueryId), success, errorCode, FromUtf8(text),
                                         final);
  });
}

void CQtBrowser::Resize(int width, int height) {
  Post([width, height](CQtBrowser& b) { b.m_objects->view->resize(width, height); });
}

EngineFrame32 CQtBrowser::Frame() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_frame;
}

bool CQtBrowser::WaitForFrame(uint64_t serial, int milliseconds) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return m_frame.serial > serial; });
}

LoadResult CQtBrowser::LastLoad() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_load;
}

bool CQtBrowser::WaitForLoad(int milliseconds) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_load.finished; });
}

std::string CQtBrowser::Title() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_title;
}

void CQtBrowser::SetLoad(const LoadResult& result) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_load = result;
  }
  Changed();
}

void CQtBrowser::TakeFrame() {
  if (!m_objects) return;
  const QImage image = m_objects->view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_frame.width = image.width();
    m_frame.height = image.height();
    m_frame.pixels.resize(static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
      std::copy(row, row + image.width(), m_frame.pixels.begin() + static_cast<ptrdiff_t>(y) * image.width());
    }
    ++m_frame.serial;
  }
  Changed();
  InvalidateRect(m_window, nullptr, FALSE);
}

// Engine thread: makes the view, its page and channel, then reports the browser.
void CQtBrowser::Open(const std::string& url, const EngineWindowInfo& info, QWebEngineProfile* profile) {
  std::shared_ptr<CQtBrowser> self = shared_from_this();
  auto* objects = new QtPageObjects;
  objects->view = new QWebEngineView;
  objects->page = new CQtPage(profile, self, m_client);
  objects->view->setPage(objects->page);
  objects->view->setContextMenuPolicy(Qt::CustomContextMenu);
  objects->view->resize(info.bounds.right - info.bounds.left, info.bounds.bottom - info.bounds.top);
  std::weak_ptr<CQtBrowser> weak = self;
  CQtPageBridge::Sink sink;
  sink.query = [weak](qint64 id, const QString& request, bool persistent) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b || !b->m_client) return;
    EngineFrame frame{1, true, ToUtf8(b->m_objects->page->url().toString())};
    b->m_client->OnPageQuery(b, frame, id, ToUtf8(request), persistent);
  };
  sink.cancel = [weak](qint64 id) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b || !b->m_client) return;
    b->m_client->OnPageQueryCancel(b, EngineFrame{1, true, ToUtf8(b->m_objects->page->url().toString())}, id);
  };
  // The compositor may hand Qt the change a little after the page reports
  // it: take the picture now and again shortly after.
  sink.painted = [weak] {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b || !b->m_objects) return;
    b->TakeFrame();
    for (int delay : {50, 200, 600}) {
      QTimer::singleShot(delay, b->m_objects->view, [weak] {
        if (std::shared_ptr<CQtBrowser> later = weak.lock()) later->TakeFrame();
      });
    }
  };
  objects->bridge = new CQtPageBridge(std::move(sink), objects->page);
  objects->channel = new QWebChannel(objects->page);
  objects->channel->registerObject(QStringLiteral("qxBridge"), objects->bridge);
  objects->page->setWebChannel(objects->channel, QWebEngineScript::MainWorld);
  QWebEngineScript script;
  script.setName(QStringLiteral("qx-query"));
  script.setSourceCode(PageScript(m_engine->Settings()));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  objects->page->scripts().insert(script);

  QWebEnginePage* page = objects->page;
  QObject::connect(page, &QWebEnginePage::urlChanged, page, [weak](const QUrl&) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b || !b->m_objects) return;
    b->m_canGoBack = b->m_objects->page->history()->canGoBack();
    b->m_canGoForward = b->m_objects->page->history()->canGoForward();
  });
  QObject::connect(page, &QWebEnginePage::titleChanged, page, [weak](const QString& title) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b) return;
    {
      std::lock_guard<std::mutex> lock(b->m_lock);
      b->m_title = ToUtf8(title);
    }
    if (b->m_client) b->m_client->OnTitleChange(b, ToUtf8(title));
    b->Changed();
  });
  QObject::connect(page, &QWebEnginePage::loadProgress, page, [weak](int percent) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (b && b->m_client) b->m_client->OnProgressChange(b, percent);
  });
  QObject::connect(page, &QWebEnginePage::loadingChanged, page, [weak](const QWebEngineLoadingInfo& info) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b || info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
    LoadResult r;
    r.finished = true;
    r.succeeded = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    r.errorCode = info.errorCode();
    r.errorDomain = static_cast<int>(info.errorDomain());
    r.url = ToUtf8(info.url().toString());
    b->m_canGoBack = b->m_objects->page->history()->canGoBack();
    b->m_canGoForward = b->m_objects->page->history()->canGoForward();
    b->m_renderPid = b->m_objects->page->renderProcessPid();
    b->SetLoad(r);
    if (b->m_client) {
      b->m_client->OnNavigationStateChange(b, b->m_canGoBack.load(), b->m_canGoForward.load());
      b->m_client->OnLoadEnd(b, r.url, ToUtf8(b->m_objects->page->title()), r.succeeded);
    }
    b->TakeFrame();
  });
  QObject::connect(page, &QWebEnginePage::renderProcessPidChanged, page, [weak](qint64 pid) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b) return;
    b->m_renderPid = pid;
    b->Changed();
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [weak](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     std::shared_ptr<CQtBrowser> b = weak.lock();
                     if (!b) return;
                     if (b->m_client) b->m_client->OnRenderProcessTerminated(b, StatusOf(status));
                     b->m_renderPid = 0;
                     b->Changed();
                   });
  QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                   [weak](QWebEngineNewWindowRequest& request) {
                     std::shared_ptr<CQtBrowser> b = weak.lock();
                     if (!b || !b->m_client) return;
                     EngineFrame frame{1, true, ToUtf8(b->m_objects->page->url().toString())};
                     // Not opening the request leaves the page without a new window, which
                     // is also what the default gives: this engine makes no other windows.
                     b->m_client->OnBeforePopup(b, frame, ToUtf8(request.requestedUrl().toString()),
                                                DispositionOf(request.destination()));
                   });
  QObject::connect(objects->view, &QWidget::customContextMenuRequested, objects->view,
                   [weak](const QPoint& pos) {
                     std::shared_ptr<CQtBrowser> b = weak.lock();
                     if (!b || !b->m_client) return;
                     QMenu* standard = b->m_objects->view->createStandardContextMenu();
                     std::vector<std::string> items;
                     for (QAction* action : standard->actions()) {
                       if (!action->isSeparator()) items.push_back(ToUtf8(action->text()));
                     }
                     delete standard;
                     b->m_client->OnBeforeContextMenu(
                         b, EngineFrame{1, true, ToUtf8(b->m_objects->page->url().toString())}, items);
                     b->m_contextMenus.fetch_add(1);
                     b->m_contextMenuItems.store(static_cast<int>(items.size()));
                     b->Changed();
                   });

  m_objects = objects;
  objects->view->show();
  m_client->OnAfterCreated(self);
  if (!url.empty()) objects->page->load(QUrl(FromUtf8(url)));
}

void CQtBrowser::Close() {
  if (!m_objects || m_closed.exchange(true)) return;
  std::shared_ptr<CQtBrowser> self = shared_from_this();
  std::shared_ptr<IEngineClient> client = std::move(m_client);
  if (client) client->OnBeforeClose(self);
  QtPageObjects* objects = m_objects;
  m_objects = nullptr;
  delete objects->view;  // the page has no parent: the view does not own it
  delete objects->page;  // the channel and bridge are its children
  delete objects;
  m_engine->Forget(this);
  Changed();
}

void CQtBrowser::ContextMenuAt(int x, int y) {
  Post([x, y](CQtBrowser& b) {
    QWidget* target = b.m_objects->view->focusProxy() ? b.m_objects->view->focusProxy() : b.m_objects->view;
    const QPointF pos(x, y);
    QMouseEvent press(QEvent::MouseButtonPress, pos, target->mapToGlobal(pos), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, target->mapToGlobal(pos), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
  });
}

// ---------------------------------------------------------------- engine

CQtEngine::CQtEngine() = default;

CQtEngine::~CQtEngine() {
  Shutdown();
}

int CQtEngine::ExecuteProcess(const std::vector<std::string>& args, EngineAppKind app) {
  // Qt WebEngine starts its own helper program; this process is never
  // started as one, but a "--type=" switch still means it must end.
  for (const std::string& a : args) {
    if (a.rfind("--type=", 0) == 0) return 0;
  }
  return -1;
}

bool CQtEngine::Initialize(const EngineSettings& settings) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_everStarted) return false;
    m_everStarted = true;
  }
  m_settings = settings;
  // Our windows have no screen: Qt always renders offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (settings.noSandbox) {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  } else {
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  }
  if (settings.remoteDebuggingPort > 0) {
    setenv("QTWEBENGINE_REMOTE_DEBUGGING",
           ("127.0.0.1:" + std::to_string(settings.remoteDebuggingPort)).c_str(), 1);
  } else {
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  }
  if (!settings.highDpi) setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);

  m_ended.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  m_thread = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(m_lock);
  m_started.wait(lock, [&] { return m_startDone; });
  return m_startOk;
}

void CQtEngine::Run() {
  int argc = 1;
  char arg0[] = "qxhost";
  char* argv[] = {arg0, nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    auto* profile = new QWebEngineProfile;  // off the record: nothing kept on disk
    auto* context = new QObject;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_context = context;
      m_profile = profile;
      m_startDone = true;
      m_startOk = true;
    }
    m_started.notify_all();
    QApplication::exec();
    // Shutdown: close what is left, then the profile, then Qt.
    for (const std::shared_ptr<CQtBrowser>& b : Browsers()) b->Close();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_context = nullptr;
      m_profile = nullptr;
    }
    delete context;
    delete profile;
  }
  SetEvent(m_ended.Get());
}

bool CQtEngine::Invoke(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_context) return false;
  return QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void CQtEngine::Shutdown() {
  if (!m_thread.joinable()) return;
  Invoke([] { QCoreApplication::quit(); });
  // The engine thread may be sending to this thread meanwhile.
  HANDLE ended = m_ended.Get();
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &ended, FALSE, kShutdownBound, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  m_thread.join();
  EndEngineHelpers();
}

bool CQtEngine::CreateBrowser(const EngineWindowInfo& info, const std::string& url,
                              const std::shared_ptr<IEngineClient>& client) {
  if (!client) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_context) return false;
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = ViewProc;
  wc.lpszClassName = kViewClass;
  RegisterClassA(&wc);
  const RECT& b = info.bounds;
  HWND window = CreateWindowExA(0, kViewClass, "", info.style, b.left, b.top, b.right - b.left,
                                b.bottom - b.top, info.parent, nullptr, nullptr, nullptr);
  if (!window) return false;
  std::shared_ptr<CQtBrowser> browser;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    browser = std::make_shared<CQtBrowser>(this, m_nextId++, window, client);
    m_browsers.push_back(browser);
  }
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ViewData{browser}));
  const bool queued = Invoke([this, browser, url, info] { browser->Open(url, info, Profile()); });
  if (!queued) {
    DestroyWindow(window);
    Forget(browser.get());
  }
  return queued;
}

QWebEngineProfile* CQtEngine::Profile() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_profile;
}

std::vector<std::shared_ptr<CQtBrowser>> CQtEngine::Browsers() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_browsers;
}

void CQtEngine::Forget(CQtBrowser* browser) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_browsers.erase(
      std::remove_if(m_browsers.begin(), m_browsers.end(),
                     [browser](const std::shared_ptr<CQtBrowser>& b) { return b.get() == browser; }),
      m_browsers.end());
}

}  // namespace qx
