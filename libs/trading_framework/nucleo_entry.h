#pragma once
// An entry of the trading client's framework DLLs (dll_entry_base.h): every
// wrapper clears its "out" holder first and leaves it empty, or returns its
// empty value (NULL, 0, false, -1), when the export is missing; none raises.

#include <string>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/dll_entry_base.h"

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

TTradingEntry* TradingEntry();
TNucleonEntry* NucleonEntry();
// QueryItem of the TTradingEntry singleton.
bool GetTradingItem(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out);
