#pragma once
// CDlgGrivan: the holder window "WndGrivan" (template 1000), a business
// dialog that deletes itself when its window is destroyed.

#include "plugins/diagram/bizdialog/qx_biz_dialog.h"

class CDlgGrivan : public CQXBizDialog {
 public:
  CDlgGrivan() : CQXBizDialog(kTemplateId, nullptr, TRUE) {}
  static constexpr UINT kTemplateId = 1000;

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
};
