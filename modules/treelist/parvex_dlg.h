#pragma once
// The tree-list builder's dialog (resource 102): three buttons run the
// actions on the files of the folder (parvex_tool.h) and show a failure in a
// message box; Enter (button 1) does nothing, Esc and button 2 close it. The
// system menu offers the About box (resource 100).

#include <string>

#include "libs/platform/wnd.h"
#include "modules/treelist/parvex_tool.h"

namespace qx {

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* parent = nullptr);

 protected:
  // Paints the application's icon where the template leaves room for it.
  void OnPaint() override;

 private:
  HICON m_hIcon;  // shared icon of the module; never destroyed
};

class CParvexDlg : public CDialog {
 public:
  // `folder` (GBK) holds the files; `parent` is borrowed (the owner while
  // the dialog runs), none for the program's main window.
  explicit CParvexDlg(std::string folder = ".", CWnd* parent = nullptr);

 protected:
  // Adds the About entry to the system menu.
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
  LRESULT OnQueryDragIcon(WPARAM wParam, LPARAM lParam);

  HICON m_hIcon;  // shared icon of the module; never destroyed
  CParvexTool m_tool;

  QX_DECLARE_MESSAGE_MAP()
};

}  // namespace qx
