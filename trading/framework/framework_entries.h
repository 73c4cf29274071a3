#pragma once
// The entries of the framework DLLs (see dll_entry_base.h): one singleton per
// DLL. Every wrapper clears its "out" holder first and leaves it empty, or
// returns its empty value (NULL, 0, false, -1), when the export is missing;
// none raises.

#include <atomic>
#include <string>

#include "interfaces/trading_client.h"
// Declares MessageBox as a macro; included here so that every user of this
// header sees TPlatixEntry's method under the same name.
#include "platform/msgbox.h"
#include "trading/framework/dll_entry_base.h"

// "Resource.dll": the language engine.
class TResEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TResEntry)

 public:
  std::string DLLFileName() const override { return "Resource.dll"; }
  void LanguageEngine(qx::IntfRef<ILingvane>& out);
};

// "Param.dll": the parameter parser.
class TParamEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TParamEntry)

 public:
  std::string DLLFileName() const override { return "Param.dll"; }
  void DLLParser(const std::string& fileName, qx::IntfRef<IParamParser>& out);
  void XMLParser(qx::IntfRef<IParamParser>& out);
  bool RemoveDLLParser(const std::string& fileName, BYTE flag);
};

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

// "Nucleo.dll": trading-request objects.
class TTradingEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TTradingEntry)

 public:
  std::string DLLFileName() const override { return "Nucleo.dll"; }
  // A trading-request object for that interface and function number.
  void ItemByID(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out);
  // True when the object made for the function supports `iid`; `out` then
  // holds that interface (a T* for the T whose IID it is).
  bool QueryItem(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out);
};

// "Nucleo.dll": the account manager.
class TNucleonEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TNucleonEntry)

 public:
  std::string DLLFileName() const override { return "Nucleo.dll"; }
  void AccountMngIntf(qx::IntfRef<IInterface>& out);
};

// "Platix.dll": message boxes and protocol pages.
class TPlatixEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TPlatixEntry)

 public:
  std::string DLLFileName() const override { return "Platix.dll"; }
  // The button pressed (IDYES = 6); -1 without the export.
  int MessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner);
  bool ProtocolConfirm(const std::string& pagePath, HWND owner);
};

// "Debug.dll": debug output, bound when the entry is made.
class TDebugEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TDebugEntry)

 public:
  TDebugEntry();
  ~TDebugEntry() override;
  std::string DLLFileName() const override { return "Debug.dll"; }
  // Nothing when the debug interface was not obtained.
  void Trace(const std::string& text, const std::string& detail);
  bool HasDebugIntf() const { return static_cast<bool>(m_debugIntf); }
  bool HasTcpDebugIntf() const { return static_cast<bool>(m_tcpDebugIntf); }

 private:
  qx::IntfRef<IDebug> m_debugIntf;
  qx::IntfRef<ITcpDebug> m_tcpDebugIntf;
};

TResEntry* ResEntry();
TParamEntry* ParamEntry();
TAmbrelEntry* AmbrelEntry();
TTradingEntry* TradingEntry();
TNucleonEntry* NucleonEntry();
TPlatixEntry* PlatixEntry();
TDebugEntry* DebugEntry();

// Module shortcuts.
void GetLanguageEngine(qx::IntfRef<ILingvane>& out);
bool GetTradingItem(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out);
int PlatixMessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner);
// Traces through the TDebugEntry singleton, which it keeps until that
// singleton is freed.
void DebugTrace(const std::string& text, const std::string& detail);
