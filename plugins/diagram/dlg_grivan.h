#pragma once
// CDlgGrivan: the holder window "WndGrivan" (template 1000), a business
// dialog that deletes itself when its window is destroyed. It shows the
// diagrams its initialisation texts name ("Diagrams": "Module.Class" items
// separated by ','), side by side, each made by the module's diagram factory
// with its own market-data subscription, and requests their data.

#include <vector>

#include "plugins/diagram/bizdialog/qx_biz_dialog.h"

class IDiagram;

class CDlgGrivan : public CQXBizDialog {
 public:
  CDlgGrivan() : CQXBizDialog(kTemplateId, nullptr, TRUE) {}
  static constexpr UINT kTemplateId = 1000;

  BOOL OnBizInit() override;

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;

 private:
  void LayOut();
  std::vector<IDiagram*> m_diagrams;  // held from the factory until the window goes
};
