/*
 * Fetches the language engine through a DLL export looked up by name, asking again on each call.
 */
#include "libs/trading_framework/res_entry.h"

TResEntry* ResEntry() {
  return SingletonOf<TResEntry>();
}

void TResEntry::LanguageEngine(qx::IntfRef<ILingvane>& out) {
  ILingvane** slot = out.Out();
  if (auto fn = GetProcAs<PFN_Lingvane>("Lingvane")) fn(slot);
}

void GetLanguageEngine(qx::IntfRef<ILingvane>& out) {
  ResEntry()->LanguageEngine(out);
}
