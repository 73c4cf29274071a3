/*
 * Sends trace text to the debug DLL's interface. DebugTrace keeps the singleton's address in an
 * atomic pointer and asks for the singleton again when that pointer is NULL, which it is after the
 * entry's destructor has run.
 */
#include "libs/trading_framework/debug_entry.h"

#include <atomic>

namespace {
// The TDebugEntry that DebugTrace uses; cleared when that entry goes.
std::atomic<TDebugEntry*> g_pDebugEntry{nullptr};
}  // namespace

TDebugEntry* DebugEntry() {
  return SingletonOf<TDebugEntry>();
}

TDebugEntry::TDebugEntry() {
  if (auto fn = GetProcAs<PFN_GetDebugIntf>("GetDebugIntf")) fn(m_debugIntf.Out());
  if (auto fn = GetProcAs<PFN_GetTcpDebugIntf>("GetTcpDebugIntf")) fn(m_tcpDebugIntf.Out());
}

TDebugEntry::~TDebugEntry() {
  TDebugEntry* self = this;
  // Clears the pointer only if it still names this entry; another entry's address stays.
  g_pDebugEntry.compare_exchange_strong(self, nullptr);
}

void TDebugEntry::Trace(const std::string& text, const std::string& detail) {
  if (m_debugIntf) m_debugIntf->Trace(text.c_str(), detail.c_str());
}

void DebugTrace(const std::string& text, const std::string& detail) {
  TDebugEntry* entry = g_pDebugEntry.load();
  if (entry == nullptr) {
    entry = DebugEntry();
    g_pDebugEntry.store(entry);
  }
  entry->Trace(text, detail);
}
