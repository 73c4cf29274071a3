/*
 * Calls the exports of the container DLL by name, looking one up through GetProcAs on each call,
 * and turns the container's window into its control and then into IAmbrel.
 */
#include "libs/trading_framework/ambrel_entry.h"

#include "libs/trading_framework/contnr_list.h"
#include "libs/trading_framework/vcl/control.h"

TAmbrelEntry* AmbrelEntry() {
  return SingletonOf<TAmbrelEntry>();
}

TAmbrelEntry::~TAmbrelEntry() {
  FreeSingleton(TContnrCompList::Class());
}

void TAmbrelEntry::Service(const char* exportName, qx::IntfRef<IInterface>& out) {
  // Out() comes before the lookup, so the holder is cleared even when the export is missing.
  IInterface** slot = out.Out();
  if (auto fn = GetProcAs<PFN_ContainerService>(exportName)) fn(slot);
}

void* TAmbrelEntry::LoadAmbrel(void* p) {
  auto fn = GetProcAs<PFN_LoadAmbrel>("LoadAmbrel");
  return fn != nullptr ? fn(p) : nullptr;
}

HWND TAmbrelEntry::BizHWND() {
  auto fn = GetProcAs<PFN_DLLAmbrel>("DLLAmbrel");
  return fn != nullptr ? fn(nullptr) : nullptr;
}

IInterface* TAmbrelEntry::BizForm() {
  return qx::vcl::FindControlInterface(BizHWND());
}

void TAmbrelEntry::AmbrelIntf(qx::IntfRef<IAmbrel>& out) {
  out.Reset();
  out = qx::QueryIntf<IAmbrel>(BizForm());
}
