/*
 * Builds the title and body of the update question in traditional or simplified Chinese, chosen
 * anew at each call, and shows them in a yes/no message box.
 */
#include "updater/ask_user_dlg.h"

#include <utility>

#include "platform/locale.h"
#include "platform/msgbox.h"

namespace {

bool Traditional() {
  return GetSystemDefaultLangID() == 3076;
}

}  // namespace

CAskUserDlg::CAskUserDlg(HWND parent, std::string updateText, std::string question)
    : m_hParent(parent), m_strUpdateText(std::move(updateText)), m_strQuestion(std::move(question)) {}

std::string CAskUserDlg::Title() const {
  return Traditional() ? "檢測到可升級版本" : "检测到可升级版本";
}

std::string CAskUserDlg::Body() const {
  // Nothing is put between the two texts, so the update text must bring its own closing line
  // break.
  return std::string(Traditional() ? "升級日誌：" : "升级日志：") + "\r\n" + m_strUpdateText + m_strQuestion;
}

int CAskUserDlg::DoModal() {
  const std::string title = Title();
  const std::string body = Body();
  // Any result but IDYES counts as no, including IDCANCEL.
  return MessageBoxA(m_hParent, body.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES ? IDYES
                                                                                                  : IDNO;
}
