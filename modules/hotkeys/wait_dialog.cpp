/*
 * Runs a countdown dialog: initialisation keeps the label's text as a template and starts a timer,
 * whose ticks redraw the seconds left until the last closes it.
 */
#include "modules/hotkeys/wait_dialog.h"

#include <string>

#include "libs/platform/dialog.h"
#include "libs/platform/window.h"

namespace {
constexpr int kCountControl = 3000;
}

CWaitDialog::CWaitDialog() : qx::CDialog(3001, nullptr) {}

BOOL CWaitDialog::OnInitDialog() {
  qx::CDialog::OnInitDialog();
  // Must come before ShowCount, which overwrites this control and its placeholder.
  GetDlgItemText(kCountControl, m_format);
  SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (m_timer == 0) {
    m_timer = kTimerId;
    m_count = 0;
    ShowCount();
    SetTimer(kTimerId, kTimerPeriod);
  }
  return TRUE;
}

void CWaitDialog::OnTimer(UINT_PTR id) {
  if (id != kTimerId) {
    qx::CDialog::OnTimer(id);
    return;
  }
  // Tests the count before incrementing: with kSeconds at 5, four ticks show 4 to 1 and the fifth
  // closes.
  if (m_count++ == kSeconds - 1) {
    EndDialog(IDCANCEL);
  } else {
    ShowCount();
  }
}

void CWaitDialog::OnDestroy() {
  // Clearing m_timer lets OnInitDialog start a new countdown if this object is shown again.
  if (m_timer != 0) {
    KillTimer(m_timer);
    m_timer = 0;
  }
  m_count = 0;
  qx::CDialog::OnDestroy();
}

// The format's first "%d" becomes the seconds left; the text is never used
// as a printf format.
void CWaitDialog::ShowCount() {
  std::string text = m_format;
  std::string::size_type at = text.find("%d");
  std::string seconds = std::to_string(kSeconds - m_count);
  if (at != std::string::npos) text.replace(at, 2, seconds);
  SetDlgItemText(kCountControl, text.c_str());
}
