/*
 * Shows the two texts given to the constructor and ends with IDYES or IDNO. The texts are held as
 * members until OnInitDialog, because the controls exist only once the dialog window does.
 */
#include "modules/updater/ask_user_dlg.h"

#include <utility>

#include "libs/platform/controls/button.h"
#include "libs/platform/gdi/dc.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/keys.h"
#include "libs/platform/module.h"

QX_BEGIN_MESSAGE_MAP(CAskUserDlg, qx::CDialog)
QX_ON_MESSAGE(WM_CTLCOLORSTATIC, &CAskUserDlg::OnCtlColorStatic)
QX_END_MESSAGE_MAP()

CAskUserDlg::CAskUserDlg(HWND parent, std::string updateText, std::string question)
    : qx::CDialog(IDD, nullptr), m_strUpdateText(std::move(updateText)), m_strQuestion(std::move(question)) {
  m_hInstance = QxThisModule();
  m_hWndParent = parent;
}

BOOL CAskUserDlg::OnInitDialog() {
  qx::CDialog::OnInitDialog();
  SetDlgItemText(kUpdateText, m_strUpdateText.c_str());
  SetDlgItemText(kQuestion, m_strQuestion.c_str());
  return TRUE;
}

// Enter, Escape and Ctrl+Break never reach the dialog's keyboard handling,
// so only the two buttons end the dialog.
BOOL CAskUserDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN &&
      (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_CANCEL)) {
    // TRUE reports the key as handled, so no later step turns it into a button press or a cancel.
    return TRUE;
  }
  return qx::CDialog::PreTranslateMessage(msg);
}

BOOL CAskUserDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == kYes) {
      EndDialog(IDYES);
      // Returning here keeps the base class from handling a click that has already ended the
      // dialog.
      return TRUE;
    }
    if (LOWORD(wParam) == kNo) {
      EndDialog(IDNO);
      return TRUE;
    }
  }
  return qx::CDialog::OnCommand(wParam, lParam);
}

// The update text is drawn black on white; the other controls keep the
// dialog's colours.
LRESULT CAskUserDlg::OnCtlColorStatic(WPARAM wParam, LPARAM lParam) {
  // Windows sends WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT, for a read-only edit, so the update text
  // arrives here together with the real labels.
  if (::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != kUpdateText) return Default();
  auto dc = reinterpret_cast<HDC>(wParam);
  SetBkColor(dc, RGB(255, 255, 255));
  SetTextColor(dc, RGB(0, 0, 0));
  // The brush fills the area around the characters, while SetBkColor covers only what lies behind
  // them. A stock brush need not be deleted.
  return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}
