#pragma once
// CDialogSiteBrowse: the terminal's tabbed site browser (page
// "quote_site_browse"): back, forward, reload and close buttons, a tab strip
// with a tooltip per tab, and one page (CHtmlDialogChild) per tab. Closed
// pages are kept hidden in a pool and reused, reset, by the next tab. It
// opens addresses from the "Talvis.Web" command and the linkage message
// 1010 ("web_url"); only http and https addresses open.
//
// Pages report to the dialog with private messages (posted; wParam unused,
// lParam the page). A report is honoured only while its page still shows a
// tab, so the reports of a tab closed while it was loading are dropped.
//
// Host UI thread only. The dialog and its pages free themselves with their
// windows.

#include <string>
#include <vector>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/platform/thread_checker.h"
#include "modules/webdialogs/web_control.h"

class IMirelle;
class CDialogSiteBrowse;

// Messages from a page to the site browser.
constexpr UINT WM_SITE_PAGE_NEWWINDOW = WM_APP + 0x101;  // open the page's new-window address
constexpr UINT WM_SITE_PAGE_TITLE = WM_APP + 0x102;      // the page's title changed
constexpr UINT WM_SITE_PAGE_STATE = WM_APP + 0x103;      // its back/forward state changed

// Control ids of the site browser.
constexpr int IDC_SITE_TAB = 4000;
constexpr int IDC_WEB_BACK = 4001;
constexpr int IDC_WEB_FORWARD = 4002;
constexpr int IDC_WEB_RELOAD = 4003;
constexpr int IDC_WEB_CLOSE = 4004;
// Commands of the tab menu.
constexpr UINT ID_TAB_CLOSE = 4828;
constexpr UINT ID_TAB_RELOAD = 4829;
constexpr UINT ID_TAB_BACK = 4830;
constexpr UINT ID_TAB_FORWARD = 4831;

// One page of the site browser: a dialog holding the web control.
class CHtmlDialogChild : public qx::CDialog, private IWebControlEvents {
 public:
  static constexpr UINT kTemplateId = 4002;
  explicit CHtmlDialogChild(CDialogSiteBrowse* owner);

  // Back to the state of a new page, with a new web control (its history
  // gone): used when the page is taken from the pool.
  void Reset();
  void Navigate(const std::string& url, DWORD flags);
  void GoBack() {
    QX_CHECK_THREAD(m_thread);
    m_control.GoBack();
  }
  void GoForward() {
    QX_CHECK_THREAD(m_thread);
    m_control.GoForward();
  }
  CWebControl& Control() { return m_control; }

  int m_nIndex = 0;
  std::string m_strTitle;
  std::string m_strNewWindowUrl;
  BOOL m_bCanGoBack = FALSE;
  BOOL m_bCanGoForward = FALSE;
  std::string m_strRequestedUrl;
  std::string m_strCurrentUrl;

  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  BOOL OnInitDialog() override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;
  void PostNcDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void MakeControl();
  void Report(UINT message);
  // IWebControlEvents
  void OnDocumentComplete(const std::string& url, const std::string& title) override;
  void OnNewWindow(const std::string& url) override;
  void OnCommandStateChange(int command, bool enabled) override;
  void OnTitleChange(const std::string& title) override;

  CDialogSiteBrowse* m_pOwner;  // borrowed: the parent dialog
  CWebControl m_control;
  qx::ThreadChecker m_thread;
};

class CDialogSiteBrowse : public CQXBizDialog {
 public:
  static constexpr UINT kTemplateId = 4001;
  static constexpr int kLinkageWebUrl = 1010;
  CDialogSiteBrowse();

  // Selects the tab already showing the address, or opens it in a new tab.
  // Addresses other than http and https are refused (false).
  bool OpenUrl(const std::string& url);
  // Closes tab i as the tab menu does; -1 for an index outside the tabs.
  int CloseTab(int index);
  bool IsSelectedPage(const CHtmlDialogChild* page) const;

  // Views for the module's tests.
  int TabCount() const { return static_cast<int>(m_pages.size()); }
  int PoolSize() const { return static_cast<int>(m_freePages.size()); }
  CHtmlDialogChild* Page(int index) const;
  HWND ToolTip() const { return m_hToolTip; }

 protected:
  BOOL OnInitDialog() override;
  BOOL OnBizInit() override;
  BOOL OnLinkageMsg(ILinkageParam* param) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;
  void PostNcDestroy() override;

  LRESULT OnNotifyMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnPageNewWindow(WPARAM wParam, LPARAM lParam);
  LRESULT OnPageTitle(WPARAM wParam, LPARAM lParam);
  LRESULT OnPageState(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  int AddTab(const std::string& text);
  // The tab's text and its tooltip (tabs have one width: no other tab moves).
  void SetTabText(int index, const std::string& text);
  void ShowSelected();
  void ShowTabMenu();
  void Layout(int cx, int cy);
  void RefreshToolRect(int index);
  int Selected() const;
  int IndexOf(LPARAM page) const;
  void ClosePage();
  IMainWnd* MainWnd();

  std::vector<CHtmlDialogChild*> m_pages;      // one per tab; freed with their windows
  std::vector<CHtmlDialogChild*> m_freePages;  // closed pages, hidden, for reuse
  CHtmlDialogChild* m_pShown = nullptr;        // the page now shown
  HWND m_hTab = nullptr;
  HWND m_hToolTip = nullptr;
  IMirelle* m_pLanguage = nullptr;  // borrowed
  IBizOwnerHub* m_pHub = nullptr;   // borrowed; where 1010 was registered
  int m_cx = 0;
  int m_cy = 0;
  qx::ThreadChecker m_thread;
};
