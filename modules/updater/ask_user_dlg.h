#pragma once
// The question before an update: a modal dialog (template 130 of this
// module's resources, in the variant of the default language) showing the
// update text in a read-only edit (1003, black on white) and the question
// (1007), answered with "是" (1004, IDYES) or "否" (1005, IDNO). Enter,
// Escape and Ctrl+Break do not close it.

#include <string>

#include "libs/platform/wnd.h"

class CAskUserDlg : public qx::CDialog {
 public:
  enum { IDD = 130 };
  static constexpr int kUpdateText = 1003;
  static constexpr int kQuestion = 1007;
  static constexpr int kYes = 1004;
  static constexpr int kNo = 1005;

  // Modal to `parent` (NULL: no owner).
  CAskUserDlg(HWND parent, std::string updateText, std::string question);

  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnCtlColorStatic(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  std::string m_strUpdateText;
  std::string m_strQuestion;
};
