/*
 * Passes parser requests to DLL exports looked up by name on each call; `out` is opened through
 * Out() before the lookup, so its old value is gone even when the export is missing.
 */
#include "libs/trading_framework/param_entry.h"

TParamEntry* ParamEntry() {
  return SingletonOf<TParamEntry>();
}

void TParamEntry::DLLParser(const std::string& fileName, qx::IntfRef<IParamParser>& out) {
  IParamParser** slot = out.Out();
  if (auto fn = GetProcAs<PFN_DLLParser>("DLLParser")) fn(slot, fileName.c_str());
}

void TParamEntry::XMLParser(qx::IntfRef<IParamParser>& out) {
  IParamParser** slot = out.Out();
  if (auto fn = GetProcAs<PFN_XMLParser>("XMLParser")) fn(slot);
}

bool TParamEntry::RemoveDLLParser(const std::string& fileName, BYTE flag) {
  auto fn = GetProcAs<PFN_RemoveDLLParser>("RemoveDLLParser");
  return fn != nullptr && fn(fileName.c_str(), flag);
}
