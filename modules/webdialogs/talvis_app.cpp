/*
 * Routes the host's requests to the module's dialogs. GetEntityInstance makes the dialogs,
 * OnMenuMessage sends the address of a command to the user's browser or to a dialog, and
 * PreTranslateMessage offers them the loop's messages. For a page in the browser dialog the order
 * matters: the page name is stored, the main window is asked to show the page, a dialog made
 * meanwhile takes the name, and only then is the address sent to the dialog remembered last. The
 * dialogs free themselves with their windows, so the pointers kept here are borrowed.
 */
#include "modules/webdialogs/talvis_app.h"

#include <cstring>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/browser_engine.h"
#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "modules/webdialogs/dialog_plexor.h"
#include "modules/webdialogs/dialog_seavo_tool.h"
#include "modules/webdialogs/dialog_site_browse.h"
#include "modules/webdialogs/shell_open.h"

namespace {
constexpr char kOwner[] = "public_owner";
constexpr char kSiteBrowsePage[] = "quote_site_browse";

// Opens an address in the user's browser; refused addresses are logged.
void ShellOpen(const std::string& url) {
  if (!ShellOpenWebAddress(url)) QXLOG(LOG_LEVEL_ERROR, "refused to open %s", url.c_str());
}
}  // namespace

qx::IBrowserEngine* GetWebEngine() {
  return HostGetObjectAs<qx::IBrowserEngine>("Plexor.BrowserEngine");
}

BOOL CTalvisApp::InitInstance() {
  QX_CHECK_THREAD(m_thread);
  if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig")) {
    if (ISystemConfig* system = config->GetSystemConfig())
      m_bUseInternalBrowser = system->UseInternalBrowser();
  }
  return TRUE;
}

BOOL CTalvisApp::PreTranslateMessage(MSG* msg) {
  QX_CHECK_THREAD(m_thread);
  if (!msg) return FALSE;
  // A window that declines the message does not end the walk; its registered parents are still
  // asked. Windows not in m_windows are passed over without a call.
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    if (!m_windows.count(h)) continue;
    qx::CWnd* wnd = qx::CWnd::FromHandle(h);
    if (wnd && wnd->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

IBizWindow* CTalvisApp::GetEntityInstance(const char* name, HWND parent) {
  QX_CHECK_THREAD(m_thread);
  if (!name) return nullptr;
  HWND parentWnd = parent && ::IsWindow(parent) ? parent : nullptr;
  if (std::strcmp(name, "WndSiteBrowse") == 0) {
    if (!m_pSiteBrowse) m_pSiteBrowse = new CDialogSiteBrowse;
    CDialogSiteBrowse* dialog = m_pSiteBrowse;
    if (!dialog->GetSafeHwnd() || !::IsWindow(dialog->GetSafeHwnd())) {
      // The flag lives outside the dialog because a Create that fails late can destroy the window
      // and, with it, the object. After that not even a member may be read.
      bool gone = false;
      dialog->WatchLifetime(&gone);
      const BOOL made = dialog->Create(CDialogSiteBrowse::kTemplateId, parentWnd);
      if (gone) return nullptr;  // a window that existed for a while took its object along
      // Taken off before the flag goes out of scope; the dialog lives on and would otherwise keep
      // a pointer into this stack frame.
      dialog->WatchLifetime(nullptr);
      // The dialog without a window stays in m_pSiteBrowse, so the next request calls Create again
      // on the same object.
      if (!made) return static_cast<IBizWindow*>(dialog);
    }
    return static_cast<IBizWindow*>(dialog);
  }
  if (std::strcmp(name, "WndSeavoTool") == 0) {
    auto* dialog = new CDialogSeavoTool;
    bool gone = false;
    dialog->WatchLifetime(&gone);
    if (!dialog->Create(CDialogSeavoTool::kTemplateId, parentWnd)) {
      // This dialog is not remembered anywhere, so one that outlived its failed Create has no
      // other owner and is deleted here.
      if (!gone) delete dialog;
      return nullptr;
    }
    dialog->WatchLifetime(nullptr);
    dialog->ShowWindow(SW_SHOW);
    return static_cast<IBizWindow*>(dialog);
  }
  if (std::strcmp(name, "WndPlexor") == 0) {
    // The name is read but not cleared: two dialogs made in a row without a command between them
    // get the same one.
    auto* dialog = new CDialogPlexor(m_strPendingPage.c_str());
    bool gone = false;
    dialog->WatchLifetime(&gone);
    const BOOL made = dialog->Create(CDialogPlexor::kTemplateId, parentWnd);
    if (gone) return nullptr;
    dialog->WatchLifetime(nullptr);
    if (made) dialog->ShowWindow(SW_SHOW);
    // A dialog whose window could not be made is still handed out.
    m_pPlexor = dialog;
    return static_cast<IBizWindow*>(dialog);
  }
  return nullptr;
}

void CTalvisApp::OnMenuMessage(const char* command, const char* param) {
  QX_CHECK_THREAD(m_thread);
  if (!command) return;
  const std::string text = param ? param : "";
  if (std::strcmp(command, "Talvis.WebPop") == 0) {
    ShellOpen(text);
    return;
  }
  const bool web = std::strcmp(command, "Talvis.Web") == 0;
  const bool plexor = std::strcmp(command, "Talvis.Plexor") == 0;
  if (!web && !plexor) return;
  if (!m_bUseInternalBrowser) {
    // Only the address goes to the browser, never the page name after it.
    ShellOpen(plexor ? TextBeforeSeparator(text) : text);
    return;
  }
  auto* mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  if (!mainWnd) return;
  if (web) {
    mainWnd->ShowPage(kSiteBrowsePage, 1, kOwner, -1);
    // The host may not have made the page (or failed to).
    if (m_pSiteBrowse && m_pSiteBrowse->GetSafeHwnd()) m_pSiteBrowse->OpenUrl(text);
    return;
  }
  // Without character 1 the address is empty and the page name is the whole parameter.
  const bool separated = text.find('\x01') != std::string::npos;
  // Tested separately because TextBeforeSeparator returns the whole text when there is no byte 1,
  // which would make the bare page name "news_page" an address and have it refused below.
  const std::string url = separated ? TextBeforeSeparator(text) : std::string();
  const std::string page = separated ? TextAfterSeparator(text) : text;
  if (!url.empty() && !IsWebAddress(url)) {
    // A script or file address would run in the browser dialog's page.
    QXLOG(LOG_LEVEL_ERROR, "refused to show a page for an address that is not http or https (%zu bytes)",
          url.size());
    return;
  }
  m_strPendingPage = page;
  // Asked before ShowPage, which may make the page and so change the answer. m_pPlexor is read
  // after it, to reach a dialog made during the call.
  const int found = mainWnd->FindPage(page.c_str(), kOwner);
  mainWnd->ShowPage(page.c_str(), 1, kOwner, -1);
  if (found == 0 && m_pPlexor) m_pPlexor->Navigate(url);
}

void CTalvisApp::OnSiteBrowserGone(CDialogSiteBrowse* dialog) {
  QX_CHECK_THREAD(m_thread);
  if (m_pSiteBrowse == dialog) m_pSiteBrowse = nullptr;
}

void CTalvisApp::OnPlexorGone(CDialogPlexor* dialog) {
  QX_CHECK_THREAD(m_thread);
  if (m_pPlexor == dialog) m_pPlexor = nullptr;
}
