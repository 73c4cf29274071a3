#pragma once
// An entry of the trading client's framework DLLs (dll_entry_base.h): every
// wrapper clears its "out" holder first and leaves it empty, or returns its
// empty value (NULL, 0, false, -1), when the export is missing; none raises.

#include <string>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/dll_entry_base.h"

// "Param.dll": the parameter parser.
class TParamEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TParamEntry)

 public:
  std::string DLLFileName() const override { return "Param.dll"; }
  void DLLParser(const std::string& fileName, qx::IntfRef<IParamParser>& out);
  void XMLParser(qx::IntfRef<IParamParser>& out);
  bool RemoveDLLParser(const std::string& fileName, BYTE flag);
};

TParamEntry* ParamEntry();
