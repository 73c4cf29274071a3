#pragma once
// CWaitDialog: the modal dialog (template 3001) shown by the quick hide. It
// counts down from 5 once a second and closes itself on the fifth tick.

#include <string>

#include "libs/platform/wnd.h"

class CWaitDialog : public qx::CDialog {
 public:
  CWaitDialog();

  static constexpr UINT_PTR kTimerId = 16;
  static constexpr UINT kTimerPeriod = 1000;  // ms
  static constexpr int kSeconds = 5;

 protected:
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;

 private:
  void ShowCount();

  std::string m_format;  // control 3000's text, with one %d
  UINT_PTR m_timer = 0;  // 0 when no timer runs
  int m_count = 0;
};
