#pragma once
// The question before an update: the update text and the question under the
// title "检测到可升级版本" ("檢測到可升級版本" on a system whose default
// language is 3076), answered "是" (IDYES) or "否" (IDNO). Modal to `parent`.
// Shown as a message box for now: its answer source (a user, or the one a
// test or the stand-in host sets) gives the answer.

#include <string>

#include "platform/types.h"

class CAskUserDlg {
 public:
  CAskUserDlg(HWND parent, std::string updateText, std::string question);
  // IDYES or IDNO.
  int DoModal();

  // The texts as shown: the title and the body (label, update text, question).
  std::string Title() const;
  std::string Body() const;

 private:
  HWND m_hParent;
  std::string m_strUpdateText;
  std::string m_strQuestion;
};
