/*
 * Puts the tool's actions behind a dialog. Button clicks arrive in OnCommand, which runs the
 * matching CParvexTool action to its end and passes the result to ShowActionResult. OnInitDialog
 * adds the system-menu entry that OnSysCommand later answers with a modal CAboutDlg.
 */
#include "modules/treelist/parvex_dlg.h"

#include "libs/platform/controls/button.h"
#include "libs/platform/gdi/dc.h"
#include "libs/platform/icon.h"
#include "libs/platform/menu.h"
#include "libs/platform/module.h"
#include "modules/treelist/parvex_resource.h"

namespace qx {

CAboutDlg::CAboutDlg(CWnd* parent)
    : CDialog(IDD_ABOUTBOX, parent),
      m_hIcon(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))) {}

void CAboutDlg::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  // Dialog units, which MapDialogRect turns into pixels, so the icon follows the dialog's font
  // size.
  RECT at{11, 17, 0, 0};
  MapDialogRect(m_hWnd, &at);
  if (m_hIcon) DrawIcon(dc, at.left, at.top, m_hIcon);
  EndPaint(m_hWnd, &paint);
}

QX_BEGIN_MESSAGE_MAP(CParvexDlg, CDialog)
QX_ON_MESSAGE(WM_SYSCOMMAND, &CParvexDlg::OnSysCommand)
QX_ON_MESSAGE(WM_QUERYDRAGICON, &CParvexDlg::OnQueryDragIcon)
QX_END_MESSAGE_MAP()

CParvexDlg::CParvexDlg(std::string folder, CWnd* parent)
    : CDialog(IDD_PARVEX_DIALOG, parent),
      m_hIcon(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_tool(std::move(folder)) {}

BOOL CParvexDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  char about[128];
  // FALSE yields this window's own copy of the menu, so the additions stay with this dialog.
  HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE);
  if (systemMenu && LoadStringA(nullptr, IDS_ABOUTBOX, about, sizeof about) > 0) {
    AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, about);
  }
  return TRUE;
}

void CParvexDlg::OnOK() {}

BOOL CParvexDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_BUTTON1:
        ShowActionResult(m_hWnd, m_tool.BuildTreeList());
        return TRUE;
      case IDC_BUTTON2:
        ShowActionResult(m_hWnd, m_tool.RewriteYearGuide());
        return TRUE;
      case IDC_BUTTON3:
        ShowActionResult(m_hWnd, m_tool.StartClient());
        return TRUE;
    }
  }
  // Ids 1 and 2 take this path too, so Esc still reaches the base class.
  return CDialog::OnCommand(wParam, lParam);
}

LRESULT CParvexDlg::OnSysCommand(WPARAM wParam, LPARAM) {
  // The mask drops the low four bits: 0x0013 becomes 0x0010 and still matches.
  if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
    return 0;
  }
  return Default();
}

LRESULT CParvexDlg::OnQueryDragIcon(WPARAM, LPARAM) {
  return reinterpret_cast<LRESULT>(m_hIcon);
}

}  // namespace qx
