#pragma once
// An entry of the trading client's framework DLLs (dll_entry_base.h): every
// wrapper clears its "out" holder first and leaves it empty, or returns its
// empty value (NULL, 0, false, -1), when the export is missing; none raises.

#include <string>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/dll_entry_base.h"

// "Ambrel.dll": the business container.
class TAmbrelEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TAmbrelEntry)

 public:
  ~TAmbrelEntry() override;  // frees the TContnrCompList singleton
  std::string DLLFileName() const override { return "Ambrel.dll"; }

  void RegIntf(qx::IntfRef<IInterface>& out) { Service("RegIntf", out); }
  void RegMaiDanIntf(qx::IntfRef<IInterface>& out) { Service("RegMaiDanIntf", out); }
  void RegExtIntf(qx::IntfRef<IInterface>& out) { Service("RegExtIntf", out); }
  void OpenKeyboard(qx::IntfRef<IInterface>& out) { Service("OpenKeyboard", out); }
  void DoSiteMngIntf(qx::IntfRef<IInterface>& out) { Service("DoSiteMngIntf", out); }
  void DoChangeCodesIntf(qx::IntfRef<IInterface>& out) { Service("DoChangeCodesIntf", out); }
  void StrategyTradeIntf(qx::IntfRef<IInterface>& out) { Service("StrategyTradeIntf", out); }
  void ServiceCheckIntf(qx::IntfRef<IInterface>& out) { Service("DoServiceCheckIntf", out); }
  void* LoadAmbrel(void* p);
  // The container's window ("DLLAmbrel"), or NULL.
  HWND BizHWND();
  // The control that owns that window (borrowed), or NULL.
  IInterface* BizForm();
  // IAmbrel of that control; empty without the control or the interface.
  void AmbrelIntf(qx::IntfRef<IAmbrel>& out);

 private:
  void Service(const char* exportName, qx::IntfRef<IInterface>& out);
};

TAmbrelEntry* AmbrelEntry();
