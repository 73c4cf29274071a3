#pragma once
// An entry of the trading client's framework DLLs (dll_entry_base.h): every
// wrapper clears its "out" holder first and leaves it empty, or returns its
// empty value (NULL, 0, false, -1), when the export is missing; none raises.

#include <string>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/dll_entry_base.h"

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

TDebugEntry* DebugEntry();
// Traces through the TDebugEntry singleton, which it keeps until that
// singleton is freed.
void DebugTrace(const std::string& text, const std::string& detail);
