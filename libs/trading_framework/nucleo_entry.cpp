/*
 * Fetches trading objects from DLL exports by interface and function number. GetTradingItem goes
 * through the singleton's QueryItem, which calls ItemByID and then asks the object itself for the
 * interface.
 */
#include "libs/trading_framework/nucleo_entry.h"

TTradingEntry* TradingEntry() {
  return SingletonOf<TTradingEntry>();
}

TNucleonEntry* NucleonEntry() {
  return SingletonOf<TNucleonEntry>();
}

void TTradingEntry::ItemByID(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out) {
  // Out() is taken before the lookup so that the holder is cleared even when the export is
  // missing.
  IInterface** slot = out.Out();
  if (auto fn = GetProcAs<PFN_ItemByID>("ItemByID")) fn(slot, &iid, functionNo);
}

bool TTradingEntry::QueryItem(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out) {
  out.Reset();
  qx::IntfRef<IInterface> item;
  ItemByID(iid, functionNo, item);
  if (!item) return false;
  // Success needs both the found code and a non-empty pointer.
  return item->QueryInterface(iid, reinterpret_cast<void**>(out.Out())) == qx::kIntfFound && out;
}

void TNucleonEntry::AccountMngIntf(qx::IntfRef<IInterface>& out) {
  IInterface** slot = out.Out();
  if (auto fn = GetProcAs<PFN_AccountMngIntf>("AccountMngIntf")) fn(slot);
}

bool GetTradingItem(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out) {
  return TradingEntry()->QueryItem(iid, functionNo, out);
}
