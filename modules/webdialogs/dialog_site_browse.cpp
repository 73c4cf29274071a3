/*
 * Shows web pages in tabs, one child dialog with its own web control for each. m_pages runs
 * parallel to the tab control's items: AddTab, CloseTab and SetTabText keep index, label and
 * tooltip in step. Closed pages wait hidden in m_freePages and are reset for the next tab. Pages
 * post their events to the owner with their own pointer, which IndexOf checks against m_pages
 * before use. Code that moves the selection must call ShowSelected, which swaps the visible page
 * and sets the back and forward buttons.
 */
#include "modules/webdialogs/dialog_site_browse.h"

#include <memory>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/language.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/controls/tab_control.h"
#include "libs/platform/controls/tooltip.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/menu.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/shell_open.h"
#include "modules/webdialogs/talvis_app.h"
#include "modules/webdialogs/web_text.h"

namespace {
constexpr char kPage[] = "quote_site_browse";
constexpr char kOwner[] = "public_owner";
constexpr char kNewTabText[] = "新选项页";
constexpr char kLoadingText[] = "正在加载...";
constexpr size_t kToolTipBytes = 255;  // a 256-byte tip buffer with its NUL
constexpr UINT kControlId = 1;
}  // namespace

// ---------------------------------------------------------------- page

CHtmlDialogChild::CHtmlDialogChild(CDialogSiteBrowse* owner)
    : qx::CDialog(kTemplateId, nullptr), m_pOwner(owner) {
  m_hInstance = QxThisModule();
}

// Serves both a new page and Reset. Silent mode is set here because it belongs to the control and
// has to be given again to each new one.
void CHtmlDialogChild::MakeControl() {
  RECT rc{};
  GetClientRect(&rc);
  m_control.Create(m_hWnd, rc, kControlId, WS_VISIBLE, GetWebEngine(), this);
  m_control.SetSilent(true);
}

BOOL CHtmlDialogChild::OnInitDialog() {
  qx::CDialog::OnInitDialog();
  GetTalvisApp().AddWindow(m_hWnd);
  MakeControl();
  return TRUE;
}

// Makes a pooled page ready for another tab. The old control is destroyed rather than navigated
// elsewhere, so its history goes with it, and the back and forward flags start at FALSE to match
// the new control.
void CHtmlDialogChild::Reset() {
  QX_CHECK_THREAD(m_thread);
  m_control.DestroyWindow();
  m_nIndex = 0;
  m_strTitle.clear();
  m_strNewWindowUrl.clear();
  m_bCanGoBack = FALSE;
  m_bCanGoForward = FALSE;
  m_strRequestedUrl.clear();
  m_strCurrentUrl.clear();
  MakeControl();
}

void CHtmlDialogChild::Navigate(const std::string& url, DWORD flags) {
  QX_CHECK_THREAD(m_thread);
  m_control.Navigate(url, flags);
}

void CHtmlDialogChild::OnSize(UINT type, int cx, int cy) {
  qx::CDialog::OnSize(type, cx, cy);
  if (m_control.GetSafeHwnd()) m_control.MoveWindow(0, 0, cx, cy);
}

void CHtmlDialogChild::OnDestroy() {
  GetTalvisApp().RemoveWindow(m_hWnd);
  qx::CDialog::OnDestroy();
}

void CHtmlDialogChild::PostNcDestroy() {
  // The object owns itself: AddTab creates it with new and it is freed here, after its window is
  // gone, so nothing else may delete it.
  delete this;
}

// Posted, not sent, so the owner acts after the control's callback has returned. The tab may be
// closed by then, which is why the owner looks the pointer up first.
void CHtmlDialogChild::Report(UINT message) {
  if (m_pOwner && m_pOwner->GetSafeHwnd())
    ::PostMessageA(m_pOwner->GetSafeHwnd(), message, 0, reinterpret_cast<LPARAM>(this));
}

void CHtmlDialogChild::OnDocumentComplete(const std::string& url, const std::string& title) {
  // Only the selected tab's page comes to the front.
  if (m_pOwner && m_pOwner->IsSelectedPage(this)) {
    if (!IsWindowVisible()) ShowWindow(SW_SHOW);
    SetFocus();
  }
  // A page without a title is labelled with its address. The report is only queued here, so the
  // owner handles it after m_strCurrentUrl is set as well.
  m_strTitle = title.empty() ? url : title;
  Report(WM_SITE_PAGE_TITLE);
  m_strCurrentUrl = url;
}

void CHtmlDialogChild::OnNewWindow(const std::string& url) {
  // Kept in the page because the posted message carries only the page pointer.
  m_strNewWindowUrl = url;
  Report(WM_SITE_PAGE_NEWWINDOW);
}

void CHtmlDialogChild::OnCommandStateChange(int command, bool enabled) {
  if (command == CSC_NAVIGATEFORWARD) {
    m_bCanGoForward = enabled;
  } else if (command == CSC_NAVIGATEBACK) {
    m_bCanGoBack = enabled;
  } else {
    return;
  }
  Report(WM_SITE_PAGE_STATE);
}

void CHtmlDialogChild::OnTitleChange(const std::string& title) {
  // An unchanged title posts nothing, which spares rewriting the tab and its tip.
  if (title == m_strTitle) return;
  m_strTitle = title;
  Report(WM_SITE_PAGE_TITLE);
}

BOOL CHtmlDialogChild::PreTranslateMessage(MSG* msg) {
  QX_CHECK_THREAD(m_thread);
  if (DispatchPageKey(msg)) return TRUE;
  // Reached only if the page did not take the key. Esc then concerns the whole browse page in the
  // main window, not just this tab.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    if (auto* mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd")) mainWnd->ShowPage(kPage, 3, kOwner, -1);
    return TRUE;
  }
  return qx::CDialog::PreTranslateMessage(msg);
}

// ---------------------------------------------------------------- dialog

QX_BEGIN_MESSAGE_MAP(CDialogSiteBrowse, CQXBizDialog)
QX_ON_MESSAGE(WM_NOTIFY, &CDialogSiteBrowse::OnNotifyMessage)
QX_ON_MESSAGE(WM_SITE_PAGE_NEWWINDOW, &CDialogSiteBrowse::OnPageNewWindow)
QX_ON_MESSAGE(WM_SITE_PAGE_TITLE, &CDialogSiteBrowse::OnPageTitle)
QX_ON_MESSAGE(WM_SITE_PAGE_STATE, &CDialogSiteBrowse::OnPageState)
QX_END_MESSAGE_MAP()

CDialogSiteBrowse::CDialogSiteBrowse() : CQXBizDialog(kTemplateId, nullptr, TRUE) {}

BOOL CDialogSiteBrowse::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  GetTalvisApp().AddWindow(m_hWnd);
  m_pLanguage = HostGetObjectAs<IMirelle>("Mirelle.CMirelle");
  m_hTab = GetDlgItem(IDC_SITE_TAB);
  if (m_hTab) {
    ::SendMessageA(m_hTab, TCM_SETITEMSIZE, 0, MAKELPARAM(50, 20));
    // TTS_NOPREFIX keeps ampersands in tips as they are; page addresses often hold them, as in
    // "?x=1&y=2".
    m_hToolTip = CreateWindowExA(0, "tooltips_class32", nullptr, TTS_NOPREFIX, 0, 0, 0, 0, m_hTab, nullptr,
                                 nullptr, nullptr);
    if (m_hToolTip) {
      ::SendMessageA(m_hTab, TCM_SETTOOLTIPS, reinterpret_cast<WPARAM>(m_hToolTip), 0);
      ::SendMessageA(m_hToolTip, TTM_ACTIVATE, TRUE, 0);
    }
  }
  RECT rc{};
  GetClientRect(&rc);
  // Places the controls and records the size that AddTab needs for the first page.
  Layout(rc.right - rc.left, rc.bottom - rc.top);
  return TRUE;
}

BOOL CDialogSiteBrowse::OnBizInit() {
  IBizOwnerHub* hub = m_pOwner ? m_pOwner->GetHub() : nullptr;
  if (hub) {
    hub->RegisterNotify(kLinkageWebUrl, this);
    // Remembered only once registered; PostNcDestroy uses it to undo the registration on the same
    // hub.
    m_pHub = hub;
  }
  CQXBizDialog::OnBizInit();
  return TRUE;
}

BOOL CDialogSiteBrowse::OnLinkageMsg(ILinkageParam* param) {
  if (!param) return 0;
  if (param->GetMsgId() == kLinkageWebUrl) OpenUrl(param->GetString("web_url"));
  // A message with another id, or one whose address was refused, gets 1 as well.
  return 1;
}

IMainWnd* CDialogSiteBrowse::MainWnd() {
  return m_pMainWnd ? m_pMainWnd : HostGetObjectAs<IMainWnd>("IMainWnd");
}

bool CDialogSiteBrowse::OpenUrl(const std::string& url) {
  QX_CHECK_THREAD(m_thread);
  if (!IsWebAddress(url)) {
    QXLOG(LOG_LEVEL_ERROR, "refused to open %s", url.c_str());
    return false;
  }
  for (size_t i = 0; i < m_pages.size(); ++i) {
    // Compared with the address first asked for, not with where the page has moved since. A
    // repeated request brings its tab forward without reloading it.
    if (m_pages[i]->m_strRequestedUrl == url) {
      ::SendMessageA(m_hTab, TCM_SETCURSEL, i, 0);
      ShowSelected();
      return true;
    }
  }
  if (AddTab(kLoadingText) < 0) return false;
  // AddTab leaves the new tab selected, so this index is the new page's.
  const int selected = Selected();
  if (selected < 0) return false;
  CHtmlDialogChild* page = m_pages[static_cast<size_t>(selected)];
  page->m_strRequestedUrl = url;
  // Requests opened here stay out of the history and the cache; links opened from a page pass 0
  // instead.
  page->Navigate(url, navNoHistory | navNoReadFromCache | navNoWriteToCache);
  ShowSelected();
  return true;
}

int CDialogSiteBrowse::AddTab(const std::string& text) {
  if (!m_hTab) return -1;
  CHtmlDialogChild* page = nullptr;
  if (!m_freePages.empty()) {
    page = m_freePages.back();
    m_freePages.pop_back();
    page->Reset();
  } else {
    page = new CHtmlDialogChild(this);
    if (!page->Create(CHtmlDialogChild::kTemplateId, m_hWnd)) return -1;  // freed with its window
  }
  const int index = static_cast<int>(m_pages.size());
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  // A placeholder for the insertion only: SetTabText below puts in the real text together with the
  // tip. The string is a local copy because pszText takes a writable buffer.
  std::string label = kNewTabText;
  item.pszText = label.data();
  const int inserted =
      static_cast<int>(::SendMessageA(m_hTab, TCM_INSERTITEMA, index, reinterpret_cast<LPARAM>(&item)));
  if (inserted < 0) {
    // The tab control refused the item. The page goes to the pool hidden, so it can be used again
    // and m_pages still matches the tabs.
    page->ShowWindow(SW_HIDE);
    m_freePages.push_back(page);
    return -1;
  }
  page->m_nIndex = index;
  // Must come before SetTabText and ShowSelected, which both check the index against m_pages.
  m_pages.push_back(page);
  RECT rc{};
  // The first page takes its place from the last layout: under the 25-pixel bar, or from the top
  // when the width is 24 or less. Later pages copy the first one's rectangle, turned from screen
  // to client coordinates. With the dialog's client origin at screen (100, 50), a page at (100,
  // 75) lands at (0, 25).
  if (index == 0) {
    rc = m_cx > 24 ? RECT{0, 25, m_cx, m_cy} : RECT{0, 0, m_cx, m_cy};
  } else {
    ::GetWindowRect(m_pages[0]->GetSafeHwnd(), &rc);
    POINT topLeft{rc.left, rc.top};
    ::ScreenToClient(m_hWnd, &topLeft);
    rc = RECT{topLeft.x, topLeft.y, topLeft.x + (rc.right - rc.left), topLeft.y + (rc.bottom - rc.top)};
  }
  page->MoveWindow(rc);
  ::SendMessageA(m_hTab, TCM_SETCURSEL, index, 0);
  SetTabText(index, text);
  ShowSelected();
  return index;
}

// Label and tip are set together but differ: the tab shows what TabText makes of the text, while
// the tip is limited by kToolTipBytes. An index without a page is ignored.
void CDialogSiteBrowse::SetTabText(int index, const std::string& text) {
  if (!m_hTab || index < 0 || index >= static_cast<int>(m_pages.size())) return;
  std::string shown = TabText(text);
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = shown.data();
  ::SendMessageA(m_hTab, TCM_SETITEMA, index, reinterpret_cast<LPARAM>(&item));
  if (!m_hToolTip) return;
  std::string tip = GbkPrefixBytes(text, kToolTipBytes);
  TOOLINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = m_hTab;
  // Tool ids are the tab index plus one, so tab 0 has tool 1. RefreshToolRect and CloseTab rely on
  // the same numbering.
  info.uId = static_cast<UINT_PTR>(index + 1);
  info.lpszText = tip.data();
  // A second structure takes the query's result, so the new text in info stays intact for the
  // update.
  TOOLINFOA existing{};
  existing.cbSize = sizeof existing;
  existing.hwnd = m_hTab;
  existing.uId = info.uId;
  if (::SendMessageA(m_hToolTip, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&existing))) {
    // Tabs have one width: the tool keeps its rectangle.
    ::SendMessageA(m_hToolTip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&info));
  } else {
    ::SendMessageA(m_hTab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&info.rect));
    ::SendMessageA(m_hToolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
  }
}

// A tool is a fixed rectangle inside the tab control, so after a layout change it has to be given
// its tab's new position.
void CDialogSiteBrowse::RefreshToolRect(int index) {
  if (!m_hToolTip) return;
  TOOLINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = m_hTab;
  info.uId = static_cast<UINT_PTR>(index + 1);
  ::SendMessageA(m_hTab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&info.rect));
  ::SendMessageA(m_hToolTip, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&info));
}

int CDialogSiteBrowse::CloseTab(int index) {
  QX_CHECK_THREAD(m_thread);
  const int count = static_cast<int>(m_pages.size());
  if (index < 0 || index >= count) return -1;
  // The neighbour is shown before the tab goes. Of three tabs, closing the selected tab 1 selects
  // 2, which becomes 1 after the deletion; closing the selected tab 2 selects 1, as there is none
  // to its right.
  if (index == Selected() && count > 1) {
    ::SendMessageA(m_hTab, TCM_SETCURSEL, index + 1 < count ? index + 1 : index - 1, 0);
    ShowSelected();
  }
  CHtmlDialogChild* page = m_pages[static_cast<size_t>(index)];
  page->ShowWindow(SW_HIDE);
  // Matters when the only tab closes: ShowSelected has not run then, and m_pShown must not name a
  // pooled page.
  if (m_pShown == page) m_pShown = nullptr;
  m_pages.erase(m_pages.begin() + index);
  m_freePages.push_back(page);
  ::SendMessageA(m_hTab, TCM_DELETEITEM, index, 0);
  if (m_hToolTip) {
    // The last tool has no tab any more.
    TOOLINFOA last{};
    last.cbSize = sizeof last;
    last.hwnd = m_hTab;
    // Ids ran from 1 to the old count, so with three tabs tool 3 goes, whichever tab was closed.
    // The remaining tools take over the shifted texts below.
    last.uId = static_cast<UINT_PTR>(count);
    ::SendMessageA(m_hToolTip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&last));
  }
  // Pages after the gap moved down by one, so their stored index, label and tip are written again
  // under the new number. Pages before it keep theirs.
  for (int i = index; i < static_cast<int>(m_pages.size()); ++i) {
    m_pages[static_cast<size_t>(i)]->m_nIndex = i;
    SetTabText(i, m_pages[static_cast<size_t>(i)]->m_strTitle);
  }
  // ShowSelected sets these buttons only when there is a page, so with the last tab gone they are
  // disabled here.
  if (m_pages.empty()) {
    ::EnableWindow(GetDlgItem(IDC_WEB_BACK), FALSE);
    ::EnableWindow(GetDlgItem(IDC_WEB_FORWARD), FALSE);
  }
  return index;
}

int CDialogSiteBrowse::Selected() const {
  if (!m_hTab) return -1;
  return static_cast<int>(::SendMessageA(m_hTab, TCM_GETCURSEL, 0, 0));
}

bool CDialogSiteBrowse::IsSelectedPage(const CHtmlDialogChild* page) const {
  QX_CHECK_THREAD(m_thread);
  const int selected = Selected();
  return selected >= 0 && selected < static_cast<int>(m_pages.size()) &&
         m_pages[static_cast<size_t>(selected)] == page;
}

// Takes any index, including the -1 that stands for no selection or no hit, and returns null when
// no page is there.
CHtmlDialogChild* CDialogSiteBrowse::Page(int index) const {
  QX_CHECK_THREAD(m_thread);
  return index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[static_cast<size_t>(index)]
                                                                : nullptr;
}

void CDialogSiteBrowse::ShowSelected() {
  const int selected = Selected();
  CHtmlDialogChild* page = Page(selected);
  CHtmlDialogChild* previous = m_pShown;
  m_pShown = page;
  if (page) {
    page->ShowWindow(SW_SHOW);
    ::EnableWindow(GetDlgItem(IDC_WEB_BACK), page->m_bCanGoBack);
    ::EnableWindow(GetDlgItem(IDC_WEB_FORWARD), page->m_bCanGoForward);
    page->SetFocus();
  }
  // Hidden after the new page has the focus, so that the focus never has
  // to be looked for among all the pages.
  if (previous && previous != page) previous->ShowWindow(SW_HIDE);
}

// Compares pointer values only, so a late message from a closed tab is recognised without touching
// the page it names.
int CDialogSiteBrowse::IndexOf(LPARAM page) const {
  for (size_t i = 0; i < m_pages.size(); ++i) {
    if (reinterpret_cast<LPARAM>(m_pages[i]) == page) return static_cast<int>(i);
  }
  return -1;
}

LRESULT CDialogSiteBrowse::OnPageNewWindow(WPARAM, LPARAM lParam) {
  const int index = IndexOf(lParam);
  if (index < 0) return 0;
  const std::string url = m_pages[static_cast<size_t>(index)]->m_strNewWindowUrl;
  if (!IsWebAddress(url)) {
    QXLOG(LOG_LEVEL_ERROR, "refused to open %s", url.c_str());
    return 0;
  }
  // Unlike OpenUrl, this adds a tab even if the address is already open in another. The address
  // serves as the label until the page reports a title.
  const int added = AddTab(url);
  if (added < 0) return 0;
  CHtmlDialogChild* page = m_pages[static_cast<size_t>(added)];
  page->m_strRequestedUrl = url;
  page->Navigate(url, 0);
  ShowSelected();
  return 0;
}

LRESULT CDialogSiteBrowse::OnPageTitle(WPARAM, LPARAM lParam) {
  const int index = IndexOf(lParam);
  if (index >= 0) SetTabText(index, m_pages[static_cast<size_t>(index)]->m_strTitle);
  return 0;
}

LRESULT CDialogSiteBrowse::OnPageState(WPARAM, LPARAM lParam) {
  const int index = IndexOf(lParam);
  // A page in the background keeps its flags, and ShowSelected applies them when its tab is
  // chosen.
  if (index < 0 || index != Selected()) return 0;
  CHtmlDialogChild* page = m_pages[static_cast<size_t>(index)];
  ::EnableWindow(GetDlgItem(IDC_WEB_BACK), page->m_bCanGoBack);
  ::EnableWindow(GetDlgItem(IDC_WEB_FORWARD), page->m_bCanGoForward);
  return 0;
}

LRESULT CDialogSiteBrowse::OnNotifyMessage(WPARAM wParam, LPARAM lParam) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!header || header->hwndFrom != m_hTab) return Default();
  // The tab control sends this when the user changes the selection but not for TCM_SETCURSEL, so
  // code that sets the selection itself calls ShowSelected afterwards.
  if (header->code == TCN_SELCHANGE) {
    ShowSelected();
    return 0;
  }
  if (header->code == static_cast<UINT>(NM_RCLICK)) {
    ShowTabMenu();
    return 1;
  }
  return Default();
}

void CDialogSiteBrowse::ShowTabMenu() {
  if (!m_pLanguage || !m_hTab) return;
  POINT cursor{};
  ::GetCursorPos(&cursor);
  TCHITTESTINFO hit{};
  hit.pt = cursor;
  ::ScreenToClient(m_hTab, &hit.pt);
  // The menu acts on the tab under the cursor, selected or not. A click beside the tabs gives -1,
  // for which Page returns null and no menu opens.
  const int index = static_cast<int>(::SendMessageA(m_hTab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  CHtmlDialogChild* page = Page(index);
  if (!page) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuA(menu, MF_STRING | (page->m_bCanGoBack ? 0 : MF_GRAYED), ID_TAB_BACK,
              m_pLanguage->GetString(ID_TAB_BACK).c_str());
  AppendMenuA(menu, MF_STRING | (page->m_bCanGoForward ? 0 : MF_GRAYED), ID_TAB_FORWARD,
              m_pLanguage->GetString(ID_TAB_FORWARD).c_str());
  AppendMenuA(menu, MF_STRING, ID_TAB_CLOSE, m_pLanguage->GetString(ID_TAB_CLOSE).c_str());
  AppendMenuA(menu, MF_STRING, ID_TAB_RELOAD, m_pLanguage->GetString(ID_TAB_RELOAD).c_str());
  // Taken before the menu runs its message loop: the shared flag outlives the dialog, so it can be
  // read even when this object is gone.
  const std::shared_ptr<const bool> alive = AliveToken();
  const UINT command = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_VERPOSANIMATION, cursor.x, cursor.y, 0, m_hWnd, nullptr));
  DestroyMenu(menu);
  // The menu's loop may have closed the whole page (this dialog is then
  // gone) or tabs: find the page again.
  if (!*alive) return;
  const int now = IndexOf(reinterpret_cast<LPARAM>(page));
  if (now < 0) return;
  // Dismissing the menu gives command 0, which falls to the default. Closing uses the index found
  // again above, since tabs may have shifted while the menu was open.
  switch (command) {
    case ID_TAB_BACK:
      page->GoBack();
      break;
    case ID_TAB_FORWARD:
      page->GoForward();
      break;
    case ID_TAB_CLOSE:
      CloseTab(now);
      break;
    case ID_TAB_RELOAD:
      // Loads the last address that completed, which may differ from the one the tab was opened
      // with.
      page->Navigate(page->m_strCurrentUrl, 0);
      break;
    default:
      break;
  }
}

void CDialogSiteBrowse::ClosePage() {
  if (IMainWnd* mainWnd = MainWnd()) mainWnd->ShowPage(kPage, 3, kOwner, -1);
}

BOOL CDialogSiteBrowse::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    // Null when no tab is open; the buttons then do nothing but still count as handled.
    CHtmlDialogChild* page = Page(Selected());
    switch (LOWORD(wParam)) {
      case IDC_WEB_BACK:
        if (page) page->GoBack();
        return TRUE;
      case IDC_WEB_FORWARD:
        if (page) page->GoForward();
        return TRUE;
      case IDC_WEB_RELOAD:
        if (page) page->Navigate(page->m_strCurrentUrl, 0);
        return TRUE;
      case IDC_WEB_CLOSE:
        ClosePage();
        return TRUE;
      default:
        break;
    }
  }
  return CQXBizDialog::OnCommand(wParam, lParam);
}

BOOL CDialogSiteBrowse::PreTranslateMessage(MSG* msg) {
  QX_CHECK_THREAD(m_thread);
  // The tools are added without TTF_SUBCLASS, so the tooltip learns of mouse movement only through
  // messages relayed to it. It does not consume them, and normal handling goes on.
  if (m_hToolTip) ::SendMessageA(m_hToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
  return CQXBizDialog::PreTranslateMessage(msg);
}

void CDialogSiteBrowse::Layout(int cx, int cy) {
  m_cx = cx;
  m_cy = cy;
  auto move = [this](int id, int x, int y, int w, int h) {
    if (HWND item = GetDlgItem(id)) ::MoveWindow(item, x, y, w, h, TRUE);
  };
  RECT pageRect{};
  // At a width of 400 the tab strip spans 95 to 365 and the close button starts at 370, with the
  // page below the 25-pixel bar. At 24 or less the bar's controls shrink to nothing and the page
  // takes the whole area.
  if (cx > 24) {
    move(IDC_WEB_BACK, 5, 0, 25, 25);
    move(IDC_WEB_FORWARD, 35, 0, 25, 25);
    move(IDC_WEB_RELOAD, 65, 0, 25, 25);
    move(IDC_SITE_TAB, 95, 0, cx - 130, 25);
    move(IDC_WEB_CLOSE, cx - 30, 0, 25, 25);
    pageRect = RECT{0, 25, cx, cy};
  } else {
    for (int id : {IDC_WEB_BACK, IDC_WEB_FORWARD, IDC_WEB_RELOAD, IDC_SITE_TAB, IDC_WEB_CLOSE})
      move(id, 0, 0, 0, 0);
    pageRect = RECT{0, 0, cx, cy};
  }
  // Background tabs are sized too, because ShowSelected only shows a page and AddTab copies the
  // first page's rectangle. Pooled pages get their place when AddTab takes them up again.
  for (CHtmlDialogChild* page : m_pages) page->MoveWindow(pageRect);
  for (int i = 0; i < static_cast<int>(m_pages.size()); ++i) RefreshToolRect(i);
}

void CDialogSiteBrowse::OnSize(UINT type, int cx, int cy) {
  CQXBizDialog::OnSize(type, cx, cy);
  Layout(cx, cy);
}

void CDialogSiteBrowse::OnDestroy() {
  GetTalvisApp().RemoveWindow(m_hWnd);
  // The pages are child windows: they go with this one and free themselves.
  m_pages.clear();
  // Both lists are emptied before the child windows go, so neither holds a page that has deleted
  // itself.
  m_freePages.clear();
  m_pShown = nullptr;
  if (m_hToolTip && ::IsWindow(m_hToolTip)) ::DestroyWindow(m_hToolTip);
  m_hToolTip = nullptr;
  CQXBizDialog::OnDestroy();
}

void CDialogSiteBrowse::PostNcDestroy() {
  // The hub and the application hold this object's pointer, so both are told before the base class
  // finishes the teardown.
  if (m_pHub) m_pHub->UnregisterNotify(kLinkageWebUrl, this);
  m_pHub = nullptr;
  GetTalvisApp().OnSiteBrowserGone(this);
  CQXBizDialog::PostNcDestroy();
}
