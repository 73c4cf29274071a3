/*
 * Runs Qt WebEngine on its own thread and shows its offscreen pages in windows of the host.
 * CQtEngine::Initialize starts that thread; CreateBrowser makes a window on the caller's thread
 * and queues CQtBrowser::Open. Input travels from ViewProc through Post to Deliver. Pictures
 * return through TakeFrame, which stores a frame under m_lock and invalidates the window, so that
 * WM_PAINT copies it. Page queries come from an injected script over a web channel to RunQuery and
 * are answered by SendQueryResponse. Qt objects stay on the engine thread, and browsers must close
 * before the profile and Qt go.
 */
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
#include <QFocusEvent>
#include <QImage>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLoggingCategory>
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
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "modules/browser/qt/qt_page_bridge.h"
// Platform headers after Qt's: they define Win32 names as macros.
#include "libs/platform/codepage.h"
#include "libs/platform/dialog.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/window.h"

namespace qx {

namespace {

const char kViewClass[] = "PlexorEngineView";
// Milliseconds. It bounds a single wait in the loop of Shutdown, and the count starts again after
// a sent message was served.
const DWORD kShutdownBound = 15000;

// The size is passed along, so a NUL inside the text does not cut it short.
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
  // Qt's own channel script goes first because it defines QWebChannel, which the code appended
  // below uses as soon as it runs.
  QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channelJs.open(QIODevice::ReadOnly);
  QString script = QString::fromUtf8(channelJs.readAll());
  // Calls made before the channel is up wait in a list and run in order once it is. Ids start at
  // 1, which leaves 0 free for "no query" in RunQuery. The arg call applies to this literal alone,
  // so a percent sign in the channel script is left as it is, and both names are put in at once,
  // so the first name's text is not searched for %2.
  script += QStringLiteral(R"JS(
(function () {
  var bridge = null, waiting = [], pending = {}, nextId = 1, paintQueued = false;
  function send(f) { if (bridge) f(); else waiting.push(f); }
  function answer(id, ok, code, text, fin) {
    var q = pending[id];
    if (!q) return;
    if (fin) delete pending[id];
    try {
      if (ok) { if (q.onSuccess) q.onSuccess(text); }
      else if (q.onFailure) q.onFailure(code, text);
    } catch (e) {}
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.qxBridge;
    bridge.answered.connect(answer);
    var w = waiting; waiting = [];
    for (var i = 0; i < w.length; ++i) w[i]();
  });
  window['%1'] = function (o) {
    o = o || {};
    var id = nextId++;
    pending[id] = o;
    var request = String(o.request === undefined ? '' : o.request), persistent = !!o.persistent;
    send(function () {
      // Answers the host gave while the call ran come back as its result.
      bridge.query(id, request, persistent, function (r) {
        for (var i = 0; r && i + 3 < r.length; i += 4) answer(id, r[i], r[i + 1], r[i + 2], r[i + 3]);
      });
    });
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
  // A title is not drawn in the page: its changes need no new picture.
  function inTitle(node) {
    for (; node; node = node.parentNode) if (node.nodeName === 'TITLE') return true;
    return false;
  }
  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; ++i) if (!inTitle(records[i].target)) { notePaint(); return; }
  }).observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  window.addEventListener('load', notePaint);
})();
)JS")
                .arg(QString::fromStdString(settings.queryFunction),
                     QString::fromStdString(settings.cancelFunction));
  return script;
}

// InNewDialog becomes NewPopup and InNewTab the foreground tab. A value outside the four cases
// falls through to Unknown, and having no default label lets the compiler warn when Qt adds one.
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

// A normal end also becomes AbnormalTermination, so the client cannot tell the two apart by the
// status. The failure line on stderr is left out for a normal end, since that handler tests Qt's
// own value.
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

// Qt's start-up diagnostics are not the system's lines: the note that the
// application object lives on the engine thread (a module cannot make it on
// the process's main thread), the sandbox being off where Chromium cannot
// run it, the default runtime folder Qt takes, and the graphics notes of an
// offscreen run without a GPU. Debug and
// information messages (the engine's tables among them) are dropped; any
// other message shows as one line.
const char* const kStartupNotes[] = {"QApplication was not created in the main() thread",
                                     "Sandboxing disabled by user", "XDG_RUNTIME_DIR not set, defaulting to",
                                     "WebEngineContext used before", "No suitable graphics backend found"};

// The fatal test stands before the list of notes, so a fatal message is shown even if it contains
// one of them. The notes are matched as parts of the text, because Qt may put more words around
// them.
bool IsQuietQtMessage(QtMsgType type, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return true;
  if (type == QtFatalMsg) return false;
  for (const char* note : kStartupNotes) {
    if (text.contains(QLatin1String(note))) return true;
  }
  return false;
}

void QtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // A page's own console is not ours to print either.
  if (context.category && std::strcmp(context.category, "js") == 0) return;
  if (IsQuietQtMessage(type, text)) return;
  // simplified() turns line breaks and runs of blanks into single spaces, which keeps a message of
  // several lines on one line of output.
  std::string line = ToUtf8(text.simplified());
  std::fprintf(stderr, "PlexorEngine: Qt: %s\n", line.c_str());
}

// One line for a failure of the engine that a user may need to know of.
void ReportFailure(const std::string& what) {
  std::fprintf(stderr, "PlexorEngine: %s\n", what.c_str());
}

// Helper processes of the engine that are children of this process.
std::vector<pid_t> EngineHelpers() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    // Entries that are not processes, such as "self", give 0 from atoi and are skipped below.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold a ')', so the last one is sought.
    // In "812 (QtWebEngineProc) S 790 ..." it is at 20: the state is at 22 and the parent id
    // starts at 24.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    const char state = line[close + 2];
    const pid_t ppid = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
    // A process in state Z has already ended, so there is nothing left to signal.
    if (ppid != getpid() || state == 'Z') continue;
    char exe[4096] = {};
    // readlink adds no terminating NUL, so the path is built from the returned length; a failure
    // gives -1 and so an empty path, which the name test rejects.
    const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    const std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    // 18 is the length of "QtWebEngineProcess". The end of the full path is compared because the
    // name in the stat line is cut to 15 characters.
    if (path.size() >= 18 && path.compare(path.size() - 18, 18, "QtWebEngineProcess") == 0)
      out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// Waits (bounded) for a child to end and reaps it; false when it still runs.
bool AwaitChild(pid_t pid, int milliseconds) {
  // A process descriptor becomes readable when its process ends, so poll can wait for it with a
  // time limit. If the descriptor cannot be had, there is no wait and the state is just checked
  // once.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, milliseconds);
    close(fd);
  }
  // waitpid with WNOHANG reaps the child if it has ended. The kill with signal 0 sends nothing; it
  // fails when the id is gone, for instance because the child was reaped elsewhere, and that
  // counts as ended too.
  return waitpid(pid, nullptr, WNOHANG) == pid || kill(pid, 0) != 0;
}

// Chromium keeps its zygote processes until the browser process exits; the
// engine ends them (its own helpers, by id) when it shuts down.
void EndEngineHelpers() {
  // SIGTERM first, with up to 3 seconds to leave, then SIGKILL for one that stayed. The helpers
  // are handled one after another, so the waits add up.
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
  // An empty frame, as before the first picture is taken, draws nothing. The caller must keep
  // pixels.size() equal to width times height, because the copy below goes by the vector's size.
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
    // The bitmap is deleted here because a section without its bits is of no use and would
    // otherwise stay allocated.
    if (bitmap) DeleteObject(bitmap);
    return;
  }
  // 0xAARRGGBB words are B, G, R, A bytes: the DIB's own order.
  std::memcpy(bits, frame.pixels.data(), frame.pixels.size() * sizeof(uint32_t));
  // Rows of 32-bit pixels need no padding in a DIB, which is why one memcpy could fill it. To be
  // drawn, the bitmap must be selected into a memory context.
  HDC memory = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(hdc, 0, 0, frame.width, frame.height, memory, 0, 0, SRCCOPY);
  // The old object goes back first: a bitmap that is still selected into a context cannot be
  // deleted.
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
}

namespace {

bool Held(int virtualKey) {
  // The high bit of GetKeyState means the key is down. The state is that of the messages this
  // thread has taken so far, so it fits the message now being handled.
  return (GetKeyState(virtualKey) & 0x8000) != 0;
}

// A mouse message's point, buttons and modifier keys.
ViewInput MouseInput(UINT message, WPARAM wParam, LPARAM lParam) {
  ViewInput in;
  in.x = GET_X_LPARAM(lParam);
  in.y = GET_Y_LPARAM(lParam);
  // wParam carries buttons and modifier keys together. With Shift and the left button held it is
  // 0x0005: the mask keeps 1 for the left button, and the test of MK_SHIFT (4) sets shift.
  in.buttons = static_cast<int>(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON));
  in.shift = (wParam & MK_SHIFT) != 0;
  in.control = (wParam & MK_CONTROL) != 0;
  // Mouse messages have no flag for Alt, so it is asked from the keyboard state.
  in.alt = Held(VK_MENU);
  // The button that changed comes from the message itself, since on a release wParam no longer
  // contains it.
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      in.button = MK_LBUTTON;
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      in.button = MK_RBUTTON;
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      in.button = MK_MBUTTON;
      break;
    default:
      break;
  }
  return in;
}

// Key messages carry no modifier flags, so the three are read from the keyboard state at this
// moment.
ViewInput KeyInput(ViewInput::Kind kind, int virtualKey) {
  ViewInput in;
  in.kind = kind;
  in.virtualKey = virtualKey;
  in.shift = Held(VK_SHIFT);
  in.control = Held(VK_CONTROL);
  in.alt = Held(VK_MENU);
  return in;
}

ViewInput FocusInput(ViewInput::Kind kind) {
  ViewInput in;
  in.kind = kind;
  return in;
}

// The characters of WM_CHAR bytes (GBK).
std::u16string TypedText(const std::string& bytes) {
  // A two-byte character arrives as two WM_CHAR messages, so its bytes must be joined before they
  // are converted: D6 D0 becomes the one character U+4E2D, while either byte alone would not.
  return bytes.empty() ? std::u16string() : MultiByteToUtf16(CP_GBK, bytes);
}

LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages sent while CreateWindowExA still runs and again after WM_NCDESTROY, so the
  // cases below test it before use.
  auto* data = reinterpret_cast<ViewData*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      // Frame() returns a copy made under the browser's lock, so the engine thread can store the
      // next picture while this one is drawn.
      if (data && data->browser) PaintEngineFrame(hdc, data->browser->Frame());
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased: the picture covers it, and clearing first would make each
      // repaint flicker.
      return 1;
    case WM_SIZE:
      if (data && data->browser) {
        const int w = LOWORD(lParam);
        const int h = HIWORD(lParam);
        data->browser->Resize(w, h);
      }
      return 0;
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message of a window. The slot is emptied before the data goes, so
      // that no later read finds a dead pointer; the delete gives up the window's hold on the
      // browser.
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      delete data;
      return 0;
    case WM_SETFOCUS:
      // The browser window posts WM_SETFOCUS when it gets the focus: take
      // it, so that the keys come here.
      if (GetFocus() != hwnd) {
        // SetFocus sends this window a WM_SETFOCUS of its own, and in that one GetFocus() is hwnd.
        // Returning here keeps the page from getting FocusIn twice.
        SetFocus(hwnd);
        return 0;
      }
      if (data && data->browser) data->browser->Input(FocusInput(ViewInput::FocusIn));
      return 0;
    case WM_KILLFOCUS:
      if (data && data->browser) data->browser->Input(FocusInput(ViewInput::FocusOut));
      return 0;
    case WM_GETDLGCODE:
      // The page moves its own focus with Tab and the arrows and takes the characters.
      return DLGC_WANTTAB | DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_MOUSEMOVE: {
      if (!data || !data->browser) return 0;
      const bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
      const bool up = message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
      if (down) {
        // The capture keeps moves and the release coming here when the pointer is dragged out of
        // the window, as in selecting text.
        if (GetFocus() != hwnd) SetFocus(hwnd);
        SetCapture(hwnd);
      }
      ViewInput in = MouseInput(message, wParam, lParam);
      in.kind = down ? ViewInput::MouseDown : up ? ViewInput::MouseUp : ViewInput::MouseMove;
      // Released once no button remains down: if left and right were pressed and left goes up, the
      // capture stays until right does too.
      if (up && in.buttons == 0 && GetCapture() == hwnd) ReleaseCapture();
      data->browser->Input(in);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      if (!data || !data->browser) return 0;
      // Unlike the other mouse messages, the wheel message has screen coordinates, so they are
      // converted before MouseInput reads them as a point of the view.
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd, &pt);
      // The high word of wParam is the wheel distance. Just the low word, with buttons and
      // modifiers, goes to MouseInput.
      ViewInput in = MouseInput(message, GET_KEYSTATE_WPARAM(wParam), MAKELPARAM(pt.x, pt.y));
      in.kind = ViewInput::Wheel;
      in.wheelDelta = GET_WHEEL_DELTA_WPARAM(wParam);
      data->browser->Input(in);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      if (!data || !data->browser) return DefWindowProcA(hwnd, message, wParam, lParam);
      const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      ViewInput in = KeyInput(down ? ViewInput::KeyDown : ViewInput::KeyUp, static_cast<int>(wParam));
      // Bit 30 of lParam says that the key was already down before this message, which is how a
      // held key shows.
      in.repeat = down && (lParam & (1L << 30)) != 0;
      // What the key types was queued by TranslateMessage just before this
      // key was dispatched: one event carries both, as the page expects.
      if (down) {
        std::string typed;
        MSG next;
        // Taking the messages out of the queue also keeps the WM_CHAR case below from typing the
        // same characters a second time.
        while (PeekMessageA(&next, hwnd, WM_CHAR, WM_CHAR, PM_REMOVE))
          typed += static_cast<char>(next.wParam);
        in.text = TypedText(typed);
      }
      data->browser->Input(in);
      // System keys go on to the default procedure as well, which handles Alt combinations such as
      // the one that closes a window.
      if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP)
        return DefWindowProcA(hwnd, message, wParam, lParam);
      return 0;
    }
    case WM_CHAR: {
      // A character without its key (sent or posted by itself): typed as a
      // press of no known key.
      if (!data || !data->browser) return 0;
      std::string typed(1, static_cast<char>(wParam));
      MSG next;
      while (PeekMessageA(&next, hwnd, WM_CHAR, WM_CHAR, PM_REMOVE)) typed += static_cast<char>(next.wParam);
      // Virtual key 0 matches nothing in QtKeyOf's table, so Deliver names the key by its text.
      // The press is followed by a release to leave no key held in the page. Characters that were
      // queued together are typed as one press.
      ViewInput in = KeyInput(ViewInput::KeyDown, 0);
      in.text = TypedText(typed);
      data->browser->Input(in);
      in.kind = ViewInput::KeyUp;
      data->browser->Input(in);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Qt objects of one browser; engine thread only.
struct QtPageObjects {
  QWidget* host = nullptr;  // the view's parent, which gets the keys the page left alone
  QWebEngineView* view = nullptr;
  QWebEnginePage* page = nullptr;
  QWebChannel* channel = nullptr;
  CQtPageBridge* bridge = nullptr;
};

namespace {

// Qt's key for a Windows virtual key; Qt::Key_unknown for one it lacks.
int QtKeyOf(int vk, const std::u16string& text, bool shift) {
  // Letters and digits have the same codes on both sides, their ASCII values, so they pass
  // through.
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  // Both sides number the function keys in sequence: VK_F5 is 4 past VK_F1 and gives Qt::Key_F1 +
  // 4, which is Key_F5.
  if (vk >= VK_F1 && vk <= VK_F12) return Qt::Key_F1 + (vk - VK_F1);
  // Keypad digits become plain digits here; Deliver adds the keypad modifier that tells them
  // apart.
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return Qt::Key_0 + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_BACK:
      return Qt::Key_Backspace;
    case VK_TAB:
      // Qt has a separate key for Shift+Tab, and the move to the previous field depends on it.
      return shift ? Qt::Key_Backtab : Qt::Key_Tab;
    case VK_RETURN:
      return Qt::Key_Return;
    case VK_ESCAPE:
      return Qt::Key_Escape;
    case VK_SPACE:
      return Qt::Key_Space;
    case VK_PRIOR:
      return Qt::Key_PageUp;
    case VK_NEXT:
      return Qt::Key_PageDown;
    case VK_END:
      return Qt::Key_End;
    case VK_HOME:
      return Qt::Key_Home;
    case VK_LEFT:
      return Qt::Key_Left;
    case VK_UP:
      return Qt::Key_Up;
    case VK_RIGHT:
      return Qt::Key_Right;
    case VK_DOWN:
      return Qt::Key_Down;
    case VK_INSERT:
      return Qt::Key_Insert;
    case VK_DELETE:
      return Qt::Key_Delete;
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
      return Qt::Key_Shift;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
      return Qt::Key_Control;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
      return Qt::Key_Alt;
    case VK_CAPITAL:
      return Qt::Key_CapsLock;
    case VK_MULTIPLY:
      return Qt::Key_Asterisk;
    case VK_ADD:
      return Qt::Key_Plus;
    case VK_SUBTRACT:
      return Qt::Key_Minus;
    case VK_DECIMAL:
      return Qt::Key_Period;
    case VK_DIVIDE:
      return Qt::Key_Slash;
    default:
      break;
  }
  // Punctuation keys: Qt names them by their ASCII character.
  if (text.size() == 1 && text[0] > 0x20 && text[0] < 0x7F) {
    const char16_t c = text[0];
    // Qt's letter keys are the capitals, so 'a' (0x61) becomes 0x41, while ';' stays 0x3B. This
    // serves characters that came without a virtual key too.
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  }
  return Qt::Key_unknown;
}

// The Windows virtual key of a Qt key the page left alone.
int VirtualKeyOf(const QKeyEvent& event) {
  // Deliver stores the Windows key in the native field, so an event that comes back with it needs
  // no table. The mapping below is for events without one, and 0 stands for a key it does not
  // cover.
  if (event.nativeVirtualKey() != 0) return static_cast<int>(event.nativeVirtualKey());
  const int key = event.key();
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    default:
      return 0;
  }
}

// The view's parent: Qt WebEngine hands a key the page did not handle to it.
class CQtViewHost : public QWidget {
 public:
  // A weak reference: the browser's objects include this widget, and a strong one would let the
  // widget keep its own browser alive.
  explicit CQtViewHost(std::weak_ptr<CQtBrowser> browser) : m_browser(std::move(browser)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    std::shared_ptr<CQtBrowser> browser = m_browser.lock();
    if (!browser) return;
    const QString text = event->text();
    char16_t character = text.isEmpty() ? 0 : static_cast<char16_t>(text.at(0).unicode());
    // Deliver removes the Backspace character before it sends the key, so it is put back here for
    // the client.
    if (character == 0 && event->key() == Qt::Key_Backspace) character = 8;
    browser->UnhandledKey(VirtualKeyOf(*event), character);
  }

 private:
  std::weak_ptr<CQtBrowser> m_browser;
};

class CQtPage : public QWebEnginePage {
 public:
  CQtPage(QWebEngineProfile* profile, std::weak_ptr<CQtBrowser> browser,
          std::shared_ptr<IEngineClient> client)
      : QWebEnginePage(profile), m_browser(std::move(browser)), m_client(std::move(client)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    std::shared_ptr<CQtBrowser> browser = m_browser.lock();
    if (!browser || !m_client) return true;
    // The main frame gets id 1 and subframes share id 2. The address in the frame is the page's
    // present one, from this->url(); the parameter of the same name is where it wants to go.
    EngineFrame frame{isMainFrame ? 1 : 2, isMainFrame, ToUtf8(this->url().toString())};
    // The client's true means "stop this navigation" while Qt's true means "go on", hence the
    // negation. Without a browser or client the navigation is let through.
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

// Wakes both kinds of waiters: threads blocked in WaitForFrame or WaitForLoad, and one that waits
// on the event handle. The event resets itself, so a signal releases a single waiter. Store the
// new state before calling this.
void CQtBrowser::Changed() {
  m_changed.notify_all();
  SetEvent(m_changeEvent.Get());
}

CQtBrowser::~CQtBrowser() = default;

// The way from other threads to the Qt objects. The queued work holds a weak reference, so it does
// not prolong the browser's life, and it is dropped when the browser is gone, not yet opened or
// already closed. Callers get no word of a drop. Work runs in the order it was queued.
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

// done runs later, on the engine thread. If Post drops the work, it is not called, so a caller
// must not wait for it without a limit.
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

// Closing is queued even when asked for on the engine thread. A client may therefore call this
// from a callback: the Qt objects last until that callback has returned.
void CQtBrowser::CloseBrowser(bool force) {
  Post([](CQtBrowser& b) { b.Close(); });
}

// Lets a client answer while OnPageQuery still runs. Such answers are collected by
// SendQueryResponse and go back as the result of the page's call, in flat groups of four: one
// success with text "ok" is [true, 0, "ok", true]. The page script walks the list in steps of
// four. An empty list means that answers will come later by signal.
QJsonArray CQtBrowser::RunQuery(int64_t pageQueryId, const std::string& request, bool persistent) {
  {
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_runningQuery = pageQueryId;
    m_heldAnswers.clear();
  }
  EngineFrame frame{1, true, ToUtf8(m_objects->page->url().toString())};
  // Called without m_answerLock, since the client may answer from inside this call and
  // SendQueryResponse takes that same lock.
  m_client->OnPageQuery(shared_from_this(), frame, pageQueryId, request, persistent);
  std::vector<HeldAnswer> held;
  {
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_runningQuery = 0;
    // The id is cleared and the answers are taken in one locked step. An answer from another
    // thread is thus either in this list or sent by signal, not lost in between.
    held.swap(m_heldAnswers);
  }
  QJsonArray result;
  for (const HeldAnswer& a : held) {
    result.append(a.success);
    result.append(a.errorCode);
    result.append(FromUtf8(a.text));
    result.append(a.final);
  }
  return result;
}

void CQtBrowser::SendQueryResponse(int64_t frameId, int64_t pageQueryId, bool success, int errorCode,
                                   const std::string& text, bool final) {
  {
    std::lock_guard<std::mutex> lock(m_answerLock);
    // Held just for the query now running; an answer to an older one goes out by signal. Frame id
    // 1 is the main frame, the one frame that gets the query script.
    if (m_runningQuery != 0 && m_runningQuery == pageQueryId && frameId == 1) {
      m_heldAnswers.push_back(HeldAnswer{success, errorCode, text, final});
      return;
    }
  }
  Post([=](CQtBrowser& b) {
    // The id travels as a double, the number type of JavaScript, which is exact up to 2 to the
    // power 53.
    Q_EMIT b.m_objects->bridge->answered(static_cast<double>(pageQueryId), success, errorCode, FromUtf8(text),
                                         final);
  });
}

void CQtBrowser::Resize(int width, int height) {
  Post([width, height](CQtBrowser& b) {
    // No layout joins the two widgets, so both must be resized or the view would keep its old
    // size.
    b.m_objects->host->resize(width, height);
    b.m_objects->view->resize(width, height);
  });
}

void CQtBrowser::Input(const ViewInput& input) {
  Post([input](CQtBrowser& b) { b.Deliver(input); });
}

// Engine thread: the event as Qt's widget of the page takes it from a
// window system.
void CQtBrowser::Deliver(const ViewInput& in) {
  QWebEngineView* view = m_objects->view;
  // The web view passes its focus to an inner widget that takes the page's input, so events must
  // go there. The view itself serves while there is no such widget.
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  Qt::KeyboardModifiers modifiers;
  if (in.shift) modifiers |= Qt::ShiftModifier;
  if (in.control) modifiers |= Qt::ControlModifier;
  if (in.alt) modifiers |= Qt::AltModifier;
  const auto qtButtons = [](int bits) {
    Qt::MouseButtons buttons;
    if (bits & MK_LBUTTON) buttons |= Qt::LeftButton;
    if (bits & MK_RBUTTON) buttons |= Qt::RightButton;
    if (bits & MK_MBUTTON) buttons |= Qt::MiddleButton;
    return buttons;
  };
  const QPointF pos(in.x, in.y);
  switch (in.kind) {
    case ViewInput::FocusIn: {
      m_objects->host->activateWindow();
      view->setFocus(Qt::OtherFocusReason);
      // Offscreen, Qt may not count our window as active: tell the page directly.
      if (!target->hasFocus()) {
        QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(target, &focus);
      }
      return;
    }
    case ViewInput::FocusOut: {
      // Asked before clearFocus, after which the answer would be false in either case. If the
      // widget had the focus, Qt sends the event itself, and a second one would tell the page
      // twice.
      const bool had = target->hasFocus();
      view->clearFocus();
      if (!had) {
        QFocusEvent focus(QEvent::FocusOut, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(target, &focus);
      }
      return;
    }
    case ViewInput::MouseDown:
    case ViewInput::MouseUp:
    case ViewInput::MouseMove: {
      const QEvent::Type type = in.kind == ViewInput::MouseDown ? QEvent::MouseButtonPress
                                : in.kind == ViewInput::MouseUp ? QEvent::MouseButtonRelease
                                                                : QEvent::MouseMove;
      const Qt::MouseButton button = in.button == MK_LBUTTON   ? Qt::LeftButton
                                     : in.button == MK_RBUTTON ? Qt::RightButton
                                     : in.button == MK_MBUTTON ? Qt::MiddleButton
                                                               : Qt::NoButton;
      // Qt wants the button that changed and the buttons that are down as separate values; on a
      // release the second no longer contains the first.
      QMouseEvent event(type, pos, target->mapToGlobal(pos), button, qtButtons(in.buttons), modifiers);
      QCoreApplication::sendEvent(target, &event);
      return;
    }
    case ViewInput::Wheel: {
      // Windows counts 120 for one notch and Qt's angle is in eighths of a degree, where 120 is
      // the usual 15 degree notch, so the distance passes unchanged. The empty point says that
      // there is no distance in pixels.
      QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, in.wheelDelta),
                        qtButtons(in.buttons), modifiers, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(target, &event);
      return;
    }
    case ViewInput::KeyDown:
    case ViewInput::KeyUp: {
      QString text = QString::fromUtf16(in.text.data(), static_cast<qsizetype>(in.text.size()));
      // Of the control characters only Enter and Tab type something; a
      // Backspace or Esc with its character counts as handled by the page,
      // so that the host would never see the keys the page leaves alone.
      if (text.size() == 1 && (text[0] < QChar(0x20) || text[0] == QChar(0x7F)) && text[0] != QChar('\r') &&
          text[0] != QChar('\t')) {
        // Only the text goes; the key stays. Backspace is then sent as Key_Backspace without its
        // character 0x08.
        text.clear();
      }
      int key = QtKeyOf(in.virtualKey, in.text, in.shift);
      // A typed character that the table cannot name, such as U+4E2D, serves as its own key code,
      // so the event does not go out as an unknown key.
      if (key == Qt::Key_unknown && in.text.size() == 1) key = in.text[0];
      // The range runs from 0x60 to 0x6F and so covers the keypad's digits and its operators.
      if (in.virtualKey >= VK_NUMPAD0 && in.virtualKey <= VK_DIVIDE) modifiers |= Qt::KeypadModifier;
      QKeyEvent event(in.kind == ViewInput::KeyDown ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers,
                      0, static_cast<quint32>(in.virtualKey), 0, text, in.repeat);
      QCoreApplication::sendEvent(target, &event);
      return;
    }
  }
}

// Reached on the engine thread from the view's parent widget. After Close there is no client and
// the key is dropped.
void CQtBrowser::UnhandledKey(int virtualKey, char16_t character) {
  if (!m_client) return;
  std::shared_ptr<CQtBrowser> self = shared_from_this();
  m_client->OnKeyEvent(self, EngineKeyEvent{KeyEventType::RawKeyDown, virtualKey, character});
}

EngineFrame32 CQtBrowser::Frame() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_frame;
}

// Take the serial from Frame(), cause a change, then wait with that number: with 3, the wait ends
// at serial 4 or later, and at once if it is already there. False means the time ran out. Must not
// run on the engine thread, which makes the pictures and would block itself.
bool CQtBrowser::WaitForFrame(uint64_t serial, int milliseconds) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return m_frame.serial > serial; });
}

LoadResult CQtBrowser::LastLoad() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_load;
}

// A failed load counts as finished too; look at LastLoad for the outcome. Like WaitForFrame, it
// must be called from a thread other than the engine's.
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
  // Called after the lock is released, so that a woken waiter can take it at once.
  Changed();
}

void CQtBrowser::TakeFrame() {
  // The delayed calls from Open may come after Close has removed the objects.
  if (!m_objects) return;
  // ARGB32 gives one 32-bit word for a pixel, the layout that PaintEngineFrame copies into its
  // bitmap.
  const QImage image = m_objects->view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_frame.width = image.width();
    m_frame.height = image.height();
    m_frame.pixels.resize(static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
      // An image row may have padding at its end, so rows are copied one by one into a vector
      // without gaps. At 800 pixels wide, row 2 starts at word 1600.
      const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
      std::copy(row, row + image.width(), m_frame.pixels.begin() + static_cast<ptrdiff_t>(y) * image.width());
    }
    // Raised under the same lock as the pixels, so a reader that sees the new number also gets the
    // new picture.
    ++m_frame.serial;
  }
  Changed();
  // The frame is stored before the window is told to repaint, because WM_PAINT fetches it through
  // Frame(). FALSE leaves the background alone.
  InvalidateRect(m_window, nullptr, FALSE);
}

// Engine thread: makes the view, its page and channel, then reports the browser.
void CQtBrowser::Open(const std::string& url, const EngineWindowInfo& info, QWebEngineProfile* profile) {
  std::shared_ptr<CQtBrowser> self = shared_from_this();
  auto* objects = new QtPageObjects;
  objects->host = new CQtViewHost(self);
  objects->view = new QWebEngineView(objects->host);
  // Made without a parent, so deleting the view does not delete it; Close does that separately.
  objects->page = new CQtPage(profile, self, m_client);
  objects->view->setPage(objects->page);
  // With this policy Qt emits a signal in place of opening its own menu; the handler at the end of
  // this method uses it.
  objects->view->setContextMenuPolicy(Qt::CustomContextMenu);
  objects->host->resize(info.bounds.right - info.bounds.left, info.bounds.bottom - info.bounds.top);
  objects->view->resize(info.bounds.right - info.bounds.left, info.bounds.bottom - info.bounds.top);
  // The callbacks below hold this weak reference. A strong one in a Qt object would keep the
  // browser alive for as long as the page exists.
  std::weak_ptr<CQtBrowser> weak = self;
  CQtPageBridge::Sink sink;
  sink.query = [weak](qint64 id, const QString& request, bool persistent) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b || !b->m_client) return QJsonArray();
    return b->RunQuery(id, ToUtf8(request), persistent);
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
    ++b->m_paintNotices;
    b->TakeFrame();
    for (int delay : {50, 200, 600}) {
      // The view is the timer's context object, so a pending shot is cancelled when the view is
      // deleted. One notice leads to up to four pictures: now and after 50, 200 and 600 ms.
      QTimer::singleShot(delay, b->m_objects->view, [weak] {
        if (std::shared_ptr<CQtBrowser> later = weak.lock()) later->TakeFrame();
      });
    }
  };
  objects->bridge = new CQtPageBridge(std::move(sink), objects->page);
  objects->channel = new QWebChannel(objects->page);
  // The name must be the one the page script reads from channel.objects.
  objects->channel->registerObject(QStringLiteral("qxBridge"), objects->bridge);
  // The channel and the script must share the main world: the script needs the channel's transport
  // object, and the page must see the two query functions.
  objects->page->setWebChannel(objects->channel, QWebEngineScript::MainWorld);
  QWebEngineScript script;
  script.setName(QStringLiteral("qx-query"));
  script.setSourceCode(PageScript(m_engine->Settings()));
  // At document creation the functions exist before the page's own scripts can call them.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  // Subframes get no query functions, which is why queries are reported with frame id 1.
  script.setRunsOnSubFrames(false);
  objects->page->scripts().insert(script);

  QWebEnginePage* page = objects->page;
  QObject::connect(page, &QWebEnginePage::urlChanged, page, [weak](const QUrl&) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (!b || !b->m_objects) return;
    // The history belongs to the engine thread, so its two answers are copied into members here
    // and again at the end of a load.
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
    // Called after the lock is released, so the client may ask for Title() and get the new one.
    if (b->m_client) b->m_client->OnTitleChange(b, ToUtf8(title));
    b->Changed();
  });
  QObject::connect(page, &QWebEnginePage::loadProgress, page, [weak](int percent) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    if (b && b->m_client) b->m_client->OnProgressChange(b, percent);
  });
  QObject::connect(page, &QWebEnginePage::loadingChanged, page, [weak](const QWebEngineLoadingInfo& info) {
    std::shared_ptr<CQtBrowser> b = weak.lock();
    // Success, failure and a stopped load all count as an end; just the start is passed over.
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
    // The result is stored before the client hears of it, so LastLoad is up to date inside the
    // callbacks. A waiter may wake before the picture is taken at the end of this handler; for the
    // picture, wait on the frame serial.
    b->SetLoad(r);
    // A load stopped or replaced before it ended has no error code: not a failure.
    if (!r.succeeded && info.status() == QWebEngineLoadingInfo::LoadFailedStatus && r.errorCode != 0) {
      // An HTTP error's text is the engine's error page; the status says it.
      const bool http = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
      // An HTTP failure reads like "(HTTP status 404)", and another one like "(error -105, ...)"
      // with the engine's text after the number.
      ReportFailure("page not loaded: " + r.url + (http ? " (HTTP status " : " (error ") +
                    std::to_string(r.errorCode) + (http ? "" : ", " + ToUtf8(info.errorString())) + ")");
    }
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
                     // The client is told of a normal end too; just the line on stderr is for the
                     // others.
                     if (status != QWebEnginePage::NormalTerminationStatus) {
                       const char* how = status == QWebEnginePage::CrashedTerminationStatus  ? "crashed"
                                         : status == QWebEnginePage::KilledTerminationStatus ? "was killed"
                                                                                             : "failed";
                       const std::string url =
                           b->m_objects ? ToUtf8(b->m_objects->page->url().toString()) : "";
                       ReportFailure("the renderer of " + url + " " + how);
                     }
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
                     // The standard menu is built to learn its entries and is deleted again
                     // without being shown. Separators are left out of the list.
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

  // Set once everything is connected. From here on, work queued through Post is carried out
  // instead of dropped.
  m_objects = objects;
  objects->host->show();
  // Comes before the first load, so the client knows the browser before it is asked about a
  // navigation. An empty address loads nothing.
  m_client->OnAfterCreated(self);
  if (!url.empty()) objects->page->load(QUrl(FromUtf8(url)));
}

void CQtBrowser::Close() {
  // Makes a second call harmless. A browser that was not opened returns before the flag is set.
  if (!m_objects || m_closed.exchange(true)) return;
  std::shared_ptr<CQtBrowser> self = shared_from_this();
  // The client is moved out first, so handlers that run during the teardown find none and do
  // nothing. OnBeforeClose still comes while the Qt objects exist.
  std::shared_ptr<IEngineClient> client = std::move(m_client);
  if (client) client->OnBeforeClose(self);
  QtPageObjects* objects = m_objects;
  // Cleared before the deletes, because handlers and queued work test this pointer and must not
  // reach widgets that are half gone.
  m_objects = nullptr;
  delete objects->host;  // and the view with it; the page has no parent: the view does not own it
  delete objects->page;  // the channel and bridge are its children
  delete objects;
  // Drops the engine's reference. self keeps this object alive to the end of the method, even if
  // that was the last other one.
  m_engine->Forget(this);
  Changed();
}

// Sends a right press and release at a point of the view, as a user's click would. On the release
// no button is down any more, hence NoButton there.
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

// Returns 0 when the process should end at once and -1 when it should go on as the host.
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
    // One start per engine object: after a shutdown, too, a second call gives false.
    if (m_everStarted) return false;
    m_everStarted = true;
  }
  m_settings = settings;
  // Our windows have no screen: Qt always renders offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt reads these variables while it starts, so they must be set before the thread is created.
  // The opposite case removes the variable, so that a value inherited from the surroundings does
  // not override the settings.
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

  // Made before the thread, which sets it as its last act. It is a manual-reset event and so stays
  // set once the engine has ended.
  m_ended.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  m_thread = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(m_lock);
  // Holds the caller until Run has published the context and profile, so CreateBrowser can be used
  // as soon as this returns true.
  m_started.wait(lock, [&] { return m_startDone; });
  return m_startOk;
}

void CQtEngine::Run() {
  // QApplication keeps references to argc and argv as long as it lives, so they stand outside the
  // block that holds it.
  int argc = 1;
  char arg0[] = "qxhost";
  char* argv[] = {arg0, nullptr};
  // Must be set before the application object exists; Qt WebEngine needs the shared contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QLoggingCategory::setFilterRules(
      QStringLiteral("qt.webenginecontext.debug=false\nqt.webenginecontext.info=false"));
  // Installed before the application is made, to catch its start-up messages, and put back after
  // it is destroyed.
  QtMessageHandler previous = qInstallMessageHandler(&QtMessage);
  {
    QApplication app(argc, argv);
    // Closing the last browser must not end the event loop; Shutdown ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    auto* profile = new QWebEngineProfile;  // off the record: nothing kept on disk
    // Lives on this thread, so work that Invoke aims at it runs here.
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
      // From here on Invoke and CreateBrowser refuse. The pointer is cleared under the lock before
      // the object is deleted, so no other thread can still post to it.
      m_context = nullptr;
      m_profile = nullptr;
    }
    delete context;
    delete profile;
  }
  qInstallMessageHandler(previous);
  // Set after Qt is gone, so a thread that sees the event finds little left to wait for in join.
  SetEvent(m_ended.Get());
}

// True means queued, not done. The lock covers both the test and the post, so the context cannot
// be deleted between them. The queued form matters on the engine thread as well: the work runs
// later without m_lock, which Profile and Forget take themselves.
bool CQtEngine::Invoke(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_context) return false;
  return QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void CQtEngine::Shutdown() {
  // Covers an engine that was not started and a second call, such as the one from the destructor.
  // The engine thread must not call this, since it would wait for itself.
  if (!m_thread.joinable()) return;
  Invoke([] { QCoreApplication::quit(); });
  // The engine thread may be sending to this thread meanwhile.
  HANDLE ended = m_ended.Get();
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &ended, FALSE, kShutdownBound, QS_SENDMESSAGE);
    // Goes on only when a message sent from another thread is waiting; the end event, the time
    // limit and an error all leave the loop.
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    // Peeking lets the sent message be handled, while PM_NOREMOVE leaves posted ones in the queue.
    // Without it the engine thread could wait for an answer from this thread while this thread
    // waits for it.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  m_thread.join();
  // Comes after the join, because the engine needs its helpers until Qt has been taken down.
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
  // Repeated for each browser; the result is ignored because registering a class that already
  // exists just fails.
  RegisterClassA(&wc);
  const RECT& b = info.bounds;
  // Made on the calling thread, which then owns the window and must run its messages. It comes
  // before the browser because the constructor takes the window. A size message sent during
  // creation finds no data yet; Open takes the size from the bounds instead.
  HWND window = CreateWindowExA(0, kViewClass, "", info.style, b.left, b.top, b.right - b.left,
                                b.bottom - b.top, info.parent, nullptr, nullptr, nullptr);
  if (!window) return false;
  std::shared_ptr<CQtBrowser> browser;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    browser = std::make_shared<CQtBrowser>(this, m_nextId++, window, client);
    m_browsers.push_back(browser);
  }
  // The window now shares ownership of the browser until WM_NCDESTROY deletes this record.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ViewData{browser}));
  // The lambda holds a strong reference, so the browser lives until Open has run. Work posted
  // before then comes later in the queue and finds the page ready.
  const bool queued = Invoke([this, browser, url, info] { browser->Open(url, info, Profile()); });
  if (!queued) {
    // Destroying the window deletes its ViewData, and Forget removes the list entry, so the local
    // pointer is then the last reference.
    DestroyWindow(window);
    Forget(browser.get());
  }
  // True says that opening was queued; the client learns of the finished browser through
  // OnAfterCreated.
  return queued;
}

QWebEngineProfile* CQtEngine::Profile() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_profile;
}

// Returns a copy, so Run can close the browsers in a loop while Close removes them from the list
// through Forget.
std::vector<std::shared_ptr<CQtBrowser>> CQtEngine::Browsers() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_browsers;
}

// Compares addresses alone and does nothing for a browser that is not in the list.
void CQtEngine::Forget(CQtBrowser* browser) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_browsers.erase(
      std::remove_if(m_browsers.begin(), m_browsers.end(),
                     [browser](const std::shared_ptr<CQtBrowser>& b) { return b.get() == browser; }),
      m_browsers.end());
}

}  // namespace qx
