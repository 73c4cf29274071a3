#pragma once
// An entry of the trading client's framework DLLs (dll_entry_base.h): every
// wrapper clears its "out" holder first and leaves it empty, or returns its
// empty value (NULL, 0, false, -1), when the export is missing; none raises.

#include <string>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/dll_entry_base.h"

// "Resource.dll": the language engine.
class TResEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TResEntry)

 public:
  std::string DLLFileName() const override { return "Resource.dll"; }
  void LanguageEngine(qx::IntfRef<ILingvane>& out);
};

TResEntry* ResEntry();
// The language engine through the TResEntry singleton.
void GetLanguageEngine(qx::IntfRef<ILingvane>& out);
