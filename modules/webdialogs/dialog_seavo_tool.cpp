/*
 * Builds a window of two web panes under a row of buttons and passes events between them. The
 * panes report to their parent by window message: addresses and titles are sent, because the text
 * is borrowed for the call, while completions and button states are posted, as they carry no
 * pointer. OnInit creates both panes before it starts the left one; the completion of the left
 * page then leads to a script call whose answer fills the right pane. Addresses from the
 * configuration, the script and new-window requests must pass IsWebAddress before a pane opens
 * them.
 */
#include "modules/webdialogs/dialog_seavo_tool.h"

#include <algorithm>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/shell_open.h"
#include "modules/webdialogs/talvis_app.h"

namespace {
constexpr char kPage[] = "quote_seavo_tool";
constexpr char kOwner[] = "public_owner";
constexpr int kLeftWidth = 160;
}  // namespace

// ---------------------------------------------------------------- panes

BOOL CHtmlViewLeft::Create(HWND parent, DWORD style, UINT id) {
  QX_CHECK_THREAD(m_thread);
  return CWebControl::Create(parent, RECT{0, 0, 0, 0}, id, style, GetWebEngine(), this);
}

// The page counts as ready once the control has a browser; before that CallJScript gives up.
bool CHtmlViewLeft::GetJScript() {
  if (Browser()) return true;
  QXLOG(LOG_LEVEL_ERROR, "Failed to get HTML document COM object");
  return false;
}

bool CHtmlViewLeft::CallJScript(const std::string& name, const std::vector<std::string>& args,
                                ScriptDone done) {
  QX_CHECK_THREAD(m_thread);
  if (!GetJScript()) return false;
  // Wraps the caller's callback so that a failed call is logged here even when done is empty; a
  // caller that passed one still hears of the failure.
  return CallScript(name, args, [done](bool ok, bool isString, const std::string& value) {
    if (!ok) QXLOG(LOG_LEVEL_ERROR, "HtmlView Invoke Error");
    if (done) done(ok, isString, value);
  });
}

// Posts the same message as OnDocumentComplete, so one load can trigger OnLeftComplete more than
// once; m_bIndexLoaded stops the repeats once an address was opened.
void CHtmlViewLeft::OnNavigateComplete(const std::string& url) {
  ::PostMessageA(GetParent(), WM_SEAVO_LEFT_COMPLETE, 0, 0);
}

void CHtmlViewLeft::OnDocumentComplete(const std::string& url, const std::string& title) {
  ::PostMessageA(GetParent(), WM_SEAVO_LEFT_COMPLETE, 0, 0);
}

void CHtmlViewLeft::OnNewWindow(const std::string& url) {
  ::SendMessageA(GetParent(), WM_SEAVO_LEFT_NEWWINDOW, reinterpret_cast<WPARAM>(url.c_str()), 0);
}

BOOL CHtmlViewRight::Create(HWND parent, DWORD style, UINT id) {
  QX_CHECK_THREAD(m_thread);
  if (!CWebControl::Create(parent, RECT{0, 0, 0, 0}, id, style, GetWebEngine(), this)) return FALSE;
  SetSilent(true);
  return TRUE;
}

void CHtmlViewRight::OnNewWindow(const std::string& url) {
  // The link replaces the page in this pane; other kinds of address are dropped without a log
  // entry.
  if (IsWebAddress(url)) Navigate(url);
}

void CHtmlViewRight::OnTitleChange(const std::string& title) {
  ::SendMessageA(GetParent(), WM_SEAVO_RIGHT_TITLE, reinterpret_cast<WPARAM>(title.c_str()), 0);
}

// The flag is stored before the message is posted, so OnRightState reads the newest values however
// many posts are queued. Other commands change nothing and post nothing.
void CHtmlViewRight::OnCommandStateChange(int command, bool enabled) {
  if (command == CSC_NAVIGATEFORWARD) {
    m_bCanGoForward = enabled;
  } else if (command == CSC_NAVIGATEBACK) {
    m_bCanGoBack = enabled;
  } else {
    return;
  }
  ::PostMessageA(GetParent(), WM_SEAVO_RIGHT_STATE, 0, 0);
}

// ---------------------------------------------------------------- window

QX_BEGIN_MESSAGE_MAP(CDialogSeavoTool, CQXBizDialog)
QX_ON_MESSAGE(WM_SEAVO_LEFT_COMPLETE, &CDialogSeavoTool::OnLeftComplete)
QX_ON_MESSAGE(WM_SEAVO_LEFT_NEWWINDOW, &CDialogSeavoTool::OnLeftNewWindow)
QX_ON_MESSAGE(WM_SEAVO_RIGHT_TITLE, &CDialogSeavoTool::OnRightTitle)
QX_ON_MESSAGE(WM_SEAVO_RIGHT_STATE, &CDialogSeavoTool::OnRightState)
QX_END_MESSAGE_MAP()

CDialogSeavoTool::CDialogSeavoTool() : CQXBizDialog(kTemplateId, nullptr, TRUE) {}

CDialogSeavoTool::~CDialogSeavoTool() {
  delete m_pLeft;
  delete m_pRight;
}

BOOL CDialogSeavoTool::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  GetTalvisApp().AddWindow(m_hWnd);
  return TRUE;
}

BOOL CDialogSeavoTool::OnBizInit() {
  // The panes are built before the base class runs its own step, and their result is what the
  // caller gets.
  const BOOL ok = OnInit();
  CQXBizDialog::OnBizInit();
  return ok;
}

BOOL CDialogSeavoTool::OnInit() {
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_BORDER;
  // Each pane is made only if absent, so another call after a failure retries just the missing
  // one.
  if (!m_pLeft) {
    m_pLeft = new CHtmlViewLeft;
    if (!m_pLeft->Create(m_hWnd, style, IDC_SEAVO_LEFT)) {
      delete m_pLeft;
      m_pLeft = nullptr;
      QXLOG(LOG_LEVEL_ERROR, "远帆助手 左侧网页创建失败");
    }
  }
  if (!m_pRight) {
    m_pRight = new CHtmlViewRight;
    if (!m_pRight->Create(m_hWnd, style, IDC_SEAVO_RIGHT)) {
      delete m_pRight;
      m_pRight = nullptr;
      QXLOG(LOG_LEVEL_ERROR, "远帆助手 右侧网页创建失败");
    }
  }
  if (!m_pLeft || !m_pRight) return FALSE;
  RECT rc{};
  GetClientRect(&rc);
  // An earlier OnSize returned without placing anything for lack of panes, so the layout is run by
  // hand once both exist.
  OnSize(SIZE_RESTORED, rc.right - rc.left, rc.bottom - rc.top);
  if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig")) {
    if (ISystemConfig* system = config->GetSystemConfig()) {
      const std::string url = system->GetSeavoToolUrl();
      // An empty address is skipped silently; one that isn't a web address is logged and not
      // opened.
      if (IsWebAddress(url)) {
        m_pLeft->Navigate(url);
      } else if (!url.empty()) {
        QXLOG(LOG_LEVEL_ERROR, "refused to open %s", url.c_str());
      }
    }
  }
  return TRUE;
}

void CDialogSeavoTool::OpenRight(const std::string& url) {
  if (!m_pRight) return;
  if (!IsWebAddress(url)) {
    QXLOG(LOG_LEVEL_ERROR, "refused to open %s", url.c_str());
    return;
  }
  m_pRight->Navigate(url);
}

// The index address comes from the left page's script, asynchronously: the
// call is made here and the right pane opens it when the answer comes. Until
// an answer names an address, every completion of the left pane asks again.
LRESULT CDialogSeavoTool::OnLeftComplete(WPARAM, LPARAM) {
  if (m_bIndexLoaded || !m_pLeft) return 0;
  m_pLeft->CallJScript("getIndex", {}, [this](bool ok, bool isString, const std::string& value) {
    // Several calls may be pending at once; the first good answer wins and later ones stop here.
    if (!ok || m_bIndexLoaded) return;
    if (!isString || value.empty()) {
      QXLOG(LOG_LEVEL_ERROR, "getIndex gave no address");
      return;
    }
    if (!IsWebAddress(value)) {
      QXLOG(LOG_LEVEL_ERROR, "refused to open %s", value.c_str());
      return;
    }
    m_pRight->Navigate(value);
    m_bIndexLoaded = TRUE;
  });
  return 0;
}

LRESULT CDialogSeavoTool::OnLeftNewWindow(WPARAM wParam, LPARAM) {
  // The text is borrowed from the sender until this handler returns; OpenRight works on its own
  // std::string copy.
  if (wParam) OpenRight(reinterpret_cast<const char*>(wParam));
  return 0;
}

LRESULT CDialogSeavoTool::OnRightTitle(WPARAM wParam, LPARAM) {
  std::string title = wParam ? reinterpret_cast<const char*>(wParam) : "";
  // Real question marks go too: "a?b" is shown as "a b".
  std::replace(title.begin(), title.end(), '?', ' ');
  SetDlgItemText(IDC_SEAVO_TITLE, title.c_str());
  return 0;
}

LRESULT CDialogSeavoTool::OnRightState(WPARAM, LPARAM) {
  if (!m_pRight) return 0;
  ::EnableWindow(GetDlgItem(IDC_SEAVO_FORWARD), m_pRight->m_bCanGoForward);
  ::EnableWindow(GetDlgItem(IDC_SEAVO_BACK), m_pRight->m_bCanGoBack);
  return 0;
}

void CDialogSeavoTool::Close() {
  if (m_pMainWnd) m_pMainWnd->ShowPage(kPage, 3, kOwner, -1);
}

BOOL CDialogSeavoTool::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_SEAVO_BACK:
        if (m_pRight) m_pRight->GoBack();
        return TRUE;
      case IDC_SEAVO_FORWARD:
        if (m_pRight) m_pRight->GoForward();
        return TRUE;
      case IDC_SEAVO_RELOAD:
        if (m_pRight) m_pRight->Refresh();
        return TRUE;
      case IDC_SEAVO_CLOSE:
        Close();
        return TRUE;
      default:
        break;
    }
  }
  return CQXBizDialog::OnCommand(wParam, lParam);
}

BOOL CDialogSeavoTool::PreTranslateMessage(MSG* msg) {
  QX_CHECK_THREAD(m_thread);
  // The page gets keys first, so an Esc that it takes doesn't close the window.
  if (DispatchPageKey(msg)) return TRUE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    Close();
    return TRUE;
  }
  return CQXBizDialog::PreTranslateMessage(msg);
}

void CDialogSeavoTool::OnSize(UINT type, int cx, int cy) {
  CQXBizDialog::OnSize(type, cx, cy);
  // Sizes can arrive before the panes exist or after their windows are gone.
  if (!m_pLeft || !m_pRight || !::IsWindow(m_pLeft->GetSafeHwnd()) || !::IsWindow(m_pRight->GetSafeHwnd()))
    return;
  auto move = [this](int id, int x, int y, int w, int h) {
    if (HWND item = GetDlgItem(id)) ::MoveWindow(item, x, y, w, h, TRUE);
  };
  // With a client area of 800 by 600, the close button starts at 770 and the title spans 90 to
  // 770. Below the 25-pixel bar the left pane is 160 by 575 and the right one 640 by 575.
  move(IDC_SEAVO_BACK, 5, 0, 25, 25);
  move(IDC_SEAVO_FORWARD, 35, 0, 25, 25);
  move(IDC_SEAVO_RELOAD, 65, 0, 25, 25);
  move(IDC_SEAVO_CLOSE, cx - 30, 0, 25, 25);
  move(IDC_SEAVO_TITLE, 90, 0, cx - 120, 25);
  m_pLeft->MoveWindow(0, 25, kLeftWidth, cy - 25);
  m_pRight->MoveWindow(kLeftWidth, 25, cx - kLeftWidth, cy - 25);
}

void CDialogSeavoTool::OnDestroy() {
  GetTalvisApp().RemoveWindow(m_hWnd);
  CQXBizDialog::OnDestroy();
}
