#pragma once
// CDialogSeavoTool: the assistant window of the frame (page
// "quote_seavo_tool"): a tool bar, the index pane on the left and the
// content pane on the right. The left pane loads the assistant's address
// from the system configuration; once it has loaded, the window calls its
// page's script function "getIndex" and opens the answer in the right pane,
// once. Links in the left pane open in the right pane, links in the right
// pane in place. Only http and https addresses open.
//
// Host UI thread only; the window frees itself with its window.

#include <string>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/platform/thread_checker.h"
#include "modules/webdialogs/web_control.h"

// Messages from the panes to the window.
constexpr UINT WM_SEAVO_LEFT_COMPLETE = WM_APP + 0x111;   // posted: the left pane completed
constexpr UINT WM_SEAVO_LEFT_NEWWINDOW = WM_APP + 0x112;  // sent: wParam -> target address
constexpr UINT WM_SEAVO_RIGHT_TITLE = WM_APP + 0x113;     // sent: wParam -> title text
constexpr UINT WM_SEAVO_RIGHT_STATE = WM_APP + 0x114;     // posted: back/forward state changed

constexpr int IDC_SEAVO_BACK = 4001;
constexpr int IDC_SEAVO_FORWARD = 4002;
constexpr int IDC_SEAVO_RELOAD = 4003;
constexpr int IDC_SEAVO_CLOSE = 4004;
constexpr int IDC_SEAVO_TITLE = 4005;
constexpr UINT IDC_SEAVO_LEFT = 100;
constexpr UINT IDC_SEAVO_RIGHT = 101;

// The index pane.
class CHtmlViewLeft : public CWebControl, private IWebControlEvents {
 public:
  BOOL Create(HWND parent, DWORD style, UINT id);
  // Calls the page script's function by name with string arguments; `done`
  // gets the answer on this thread (see CWebControl::CallScript). False,
  // logged, when the page is not there yet.
  bool CallJScript(const std::string& name, const std::vector<std::string>& args, ScriptDone done);

 private:
  bool GetJScript();
  void OnNavigateComplete(const std::string& url) override;
  void OnDocumentComplete(const std::string& url, const std::string& title) override;
  void OnNewWindow(const std::string& url) override;

  qx::ThreadChecker m_thread;
};

// The content pane.
class CHtmlViewRight : public CWebControl, private IWebControlEvents {
 public:
  BOOL Create(HWND parent, DWORD style, UINT id);
  BOOL m_bCanGoForward = FALSE;
  BOOL m_bCanGoBack = FALSE;

 private:
  void OnNewWindow(const std::string& url) override;
  void OnTitleChange(const std::string& title) override;
  void OnCommandStateChange(int command, bool enabled) override;

  qx::ThreadChecker m_thread;
};

class CDialogSeavoTool : public CQXBizDialog {
 public:
  static constexpr UINT kTemplateId = 4003;
  CDialogSeavoTool();
  ~CDialogSeavoTool() override;

  BOOL m_bIndexLoaded = FALSE;
  CHtmlViewLeft* m_pLeft = nullptr;    // owned
  CHtmlViewRight* m_pRight = nullptr;  // owned

  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnBizInit() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;

  LRESULT OnLeftComplete(WPARAM wParam, LPARAM lParam);
  LRESULT OnLeftNewWindow(WPARAM wParam, LPARAM lParam);
  LRESULT OnRightTitle(WPARAM wParam, LPARAM lParam);
  LRESULT OnRightState(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  BOOL OnInit();
  void Close();
  // The right pane opens an address (http and https only).
  void OpenRight(const std::string& url);

  qx::ThreadChecker m_thread;
};
