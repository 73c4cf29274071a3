/*
 * Hosts a browser window inside a business dialog and answers the page's trade ticket query. The
 * constructor gets the browser from the manager, OnInitDialog creates its window, OnSize keeps it
 * filling the dialog, and the destructor hands it back. Without a manager or browser the dialog
 * still opens, and Navigate returns false. A ticket query arrives as a window message with two
 * ids; it ends in a command to the main window or in a cancel answer through an export of the
 * browser host.
 */
#include "modules/webdialogs/dialog_plexor.h"

#include <cstdio>
#include <cstdlib>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/trade_object.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/talvis_app.h"
#include "modules/webdialogs/web_control.h"

namespace {
constexpr char kOwner[] = "public_owner";
constexpr char kTicketCommand[] = "Ostrand.GetTradeTicket";
constexpr char kTicketName[] = "GetTradeTicket";

// The browser host's answer export for handlers known by id.
PFN_HandleMessageFailure_Export FailureExport() {
  // Looked up at each call; null when the module handle or the export isn't found, and the caller
  // then sends no answer.
  HMODULE plexor = HostGetModuleHandle("Plexor.dll");
  return plexor ? reinterpret_cast<PFN_HandleMessageFailure_Export>(
                      GetProcAddress(plexor, "HandleMessageFailure_Export"))
                : nullptr;
}
}  // namespace

QX_BEGIN_MESSAGE_MAP(CDialogPlexor, CQXBizDialog)
QX_ON_MESSAGE(WM_PLEXOR_TRADE_TICKET, &CDialogPlexor::OnTradeTicket)
QX_END_MESSAGE_MAP()

CDialogPlexor::CDialogPlexor(const char* browserName) : CQXBizDialog(kTemplateId, nullptr, TRUE) {
  m_pManager = HostGetObjectAs<ICefManager>("Plexor.CefManager");
  if (m_pManager) m_pManager->CreateBrowser(&m_pBrowser, browserName ? browserName : "");
}

CDialogPlexor::~CDialogPlexor() {
  if (m_pManager && m_pBrowser) m_pManager->DestroyBrowser(m_pBrowser);
  m_pBrowser = nullptr;
}

BOOL CDialogPlexor::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  GetTalvisApp().AddWindow(m_hWnd);
  RECT rc{};
  // The starting size comes from the parent's client area and stays empty without a parent; OnSize
  // later fits the browser to the dialog.
  if (HWND parent = ::GetParent(m_hWnd)) ::GetClientRect(parent, &rc);
  if (m_pBrowser) {
    m_pBrowser->Create(m_hWnd, rc, "");
    // OnSize can run before the browser window exists; this flag keeps it from setting bounds
    // until then.
    m_bCreated = TRUE;
  }
  return TRUE;
}

bool CDialogPlexor::Navigate(const std::string& url) {
  QX_CHECK_THREAD(m_thread);
  return m_pBrowser && m_pBrowser->Navigate(url.c_str());
}

BOOL CDialogPlexor::PreTranslateMessage(MSG* msg) {
  QX_CHECK_THREAD(m_thread);
  if (msg && msg->hwnd && ::IsChild(m_hWnd, msg->hwnd) && DispatchPageKey(msg)) return TRUE;
  return CQXBizDialog::PreTranslateMessage(msg);
}

void CDialogPlexor::OnSize(UINT type, int cx, int cy) {
  CQXBizDialog::OnSize(type, cx, cy);
  if (m_bCreated && m_pBrowser) m_pBrowser->SetBounds(RECT{0, 0, cx, cy});
}

void CDialogPlexor::OnDestroy() {
  GetTalvisApp().RemoveWindow(m_hWnd);
  CQXBizDialog::OnDestroy();
}

void CDialogPlexor::PostNcDestroy() {
  // Told while this object still exists, since the base call may free it.
  GetTalvisApp().OnPlexorGone(this);
  CQXBizDialog::PostNcDestroy();
}

// Host objects that are missing leave the query pending (the page's cancel
// or its next navigation ends it).
LRESULT CDialogPlexor::OnTradeTicket(WPARAM wParam, LPARAM lParam) {
  const int handlerId = static_cast<int>(wParam);
  const int queryId = static_cast<int>(lParam);
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  ISystemConfig* system = config ? config->GetSystemConfig() : nullptr;
  if (!system) return 0;
  const std::string objectName = system->GetTradeObjectName();
  auto* login = HostGetObjectAs<IDoLogin>(objectName.c_str());
  auto* trade = login ? dynamic_cast<ITransferMsgHQJY20*>(login) : nullptr;
  if (!trade) return 0;
  auto* mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  if (!mainWnd) return 0;
  const int index = trade->IsLoggedIn(1) ? -1 : 1;
  const int shown = mainWnd->ShowPage(system->GetTradePageName().c_str(), 3, kOwner, index);
  char text[32];
  // Handler 7 and query 42 give "7&42"; two ints of at most 11 characters each, the '&' and the
  // NUL need 24 bytes, so 32 hold them.
  std::snprintf(text, sizeof text, "%d&%d", handlerId, queryId);
  if (shown) {
    const std::string command = kTicketCommand;
    // Splits at the dot: "Ostrand" becomes the first argument and "GetTradeTicket" the second.
    const size_t dot = command.find('.');
    mainWnd->ExecuteCommand(command.substr(0, dot).c_str(), command.substr(dot + 1).c_str(), text);
    return 0;
  }
  // The page hears at once that it was cancelled: the handler is the one
  // the browser host registered under the id, never an address.
  const std::string data = std::to_string(queryId) + "&cancel";
  if (PFN_HandleMessageFailure_Export fail = FailureExport()) {
    if (!fail(CefHandlerFromId(handlerId), data.c_str(), kTicketName))
      QXLOG(LOG_LEVEL_ERROR, "no page query handler %d", handlerId);
  }
  return 0;
}
