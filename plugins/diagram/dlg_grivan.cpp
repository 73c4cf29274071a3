#include "plugins/diagram/dlg_grivan.h"

#include "plugins/diagram/grivan_app.h"

BOOL CDlgGrivan::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  GetGrivanApp().AddWindow(m_hWnd);
  return TRUE;
}

void CDlgGrivan::OnDestroy() {
  GetGrivanApp().RemoveWindow(m_hWnd);
  CQXBizDialog::OnDestroy();
}
