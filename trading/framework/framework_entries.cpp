/*
 * Calls the exports of the framework DLLs by name through singletons, one entry class for each
 * group of exports. The wrappers ask GetProcAs for their export on each call and turn a missing
 * one into an empty result, while the debug entry binds its two interfaces once, in its
 * constructor. The free functions at the end fetch an entry and forward to it. DebugTrace alone
 * also keeps the entry's pointer, in g_pDebugEntry, which the entry's destructor clears.
 */
#include "trading/framework/framework_entries.h"

#include "trading/framework/contnr_list.h"
#include "trading/framework/vcl/control.h"

namespace {
// The TDebugEntry that DebugTrace uses; cleared when that entry goes.
std::atomic<TDebugEntry*> g_pDebugEntry{nullptr};
}  // namespace

TResEntry* ResEntry() {
  return SingletonOf<TResEntry>();
}
TParamEntry* ParamEntry() {
  return SingletonOf<TParamEntry>();
}
TAmbrelEntry* AmbrelEntry() {
  return SingletonOf<TAmbrelEntry>();
}
TTradingEntry* TradingEntry() {
  return SingletonOf<TTradingEntry>();
}
// A singleton of its own, although TTradingEntry names the same Nucleo.dll as its file.
TNucleonEntry* NucleonEntry() {
  return SingletonOf<TNucleonEntry>();
}
TPlatixEntry* PlatixEntry() {
  return SingletonOf<TPlatixEntry>();
}
TDebugEntry* DebugEntry() {
  return SingletonOf<TDebugEntry>();
}

// ---------------------------------------------------------------------------

void TResEntry::LanguageEngine(qx::IntfRef<ILingvane>& out) {
  // Out() comes before the lookup so that the holder is emptied even when the export is missing;
  // called inside the if, it would leave the old interface in place.
  ILingvane** slot = out.Out();
  if (auto fn = GetProcAs<PFN_Lingvane>("Lingvane")) fn(slot);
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
  // False stands both for a missing export and for the DLL's own refusal.
  return fn != nullptr && fn(fileName.c_str(), flag);
}

// ---------------------------------------------------------------------------

TAmbrelEntry::~TAmbrelEntry() {
  // Runs before the TDLLEntryBase destructor, so the list goes while the base part of this entry
  // still exists.
  FreeSingleton(TContnrCompList::Class());
}

// Shared body of the inline wrappers in the header. The export name can differ from the method's:
// ServiceCheckIntf asks for "DoServiceCheckIntf".
void TAmbrelEntry::Service(const char* exportName, qx::IntfRef<IInterface>& out) {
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
  // Drops the old interface before the control is looked up, not only when the result is assigned.
  out.Reset();
  out = qx::QueryIntf<IAmbrel>(BizForm());
}

// ---------------------------------------------------------------------------

void TTradingEntry::ItemByID(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out) {
  IInterface** slot = out.Out();
  if (auto fn = GetProcAs<PFN_ItemByID>("ItemByID")) fn(slot, &iid, functionNo);
}

bool TTradingEntry::QueryItem(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out) {
  out.Reset();
  // ItemByID hands back a plain IInterface, so the object is held here first and then asked for
  // `iid`. The local reference goes on return, and `out` keeps the one that QueryInterface gave.
  qx::IntfRef<IInterface> item;
  ItemByID(iid, functionNo, item);
  if (!item) return false;
  // The last test turns a reported success with a null pointer into false.
  return item->QueryInterface(iid, reinterpret_cast<void**>(out.Out())) == qx::kIntfFound && out;
}

void TNucleonEntry::AccountMngIntf(qx::IntfRef<IInterface>& out) {
  IInterface** slot = out.Out();
  if (auto fn = GetProcAs<PFN_AccountMngIntf>("AccountMngIntf")) fn(slot);
}

// ---------------------------------------------------------------------------

int TPlatixEntry::MessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner) {
  auto fn = GetProcAs<PFN_PlatixMessageBox>("MessageBox");
  // -1 is no button id, so callers can tell a missing export from an answer.
  return fn != nullptr ? fn(text.c_str(), caption.c_str(), flags, owner) : -1;
}

bool TPlatixEntry::ProtocolConfirm(const std::string& pagePath, HWND owner) {
  auto fn = GetProcAs<PFN_ProtocolConfirm>("ProtocolConfirm");
  return fn != nullptr && fn(owner, pagePath.c_str());
}

// ---------------------------------------------------------------------------

TDebugEntry::TDebugEntry() {
  // A holder left empty here stays empty for the life of the entry, since nothing binds it again.
  if (auto fn = GetProcAs<PFN_GetDebugIntf>("GetDebugIntf")) fn(m_debugIntf.Out());
  if (auto fn = GetProcAs<PFN_GetTcpDebugIntf>("GetTcpDebugIntf")) fn(m_tcpDebugIntf.Out());
}

TDebugEntry::~TDebugEntry() {
  // A failed exchange writes the current pointer into its first argument, hence the local copy.
  // The exchange clears the pointer only when it names this entry.
  TDebugEntry* self = this;
  g_pDebugEntry.compare_exchange_strong(self, nullptr);
}

void TDebugEntry::Trace(const std::string& text, const std::string& detail) {
  if (m_debugIntf) m_debugIntf->Trace(text.c_str(), detail.c_str());
}

// ---------------------------------------------------------------------------

void GetLanguageEngine(qx::IntfRef<ILingvane>& out) {
  ResEntry()->LanguageEngine(out);
}

bool GetTradingItem(const TGUID& iid, int functionNo, qx::IntfRef<IInterface>& out) {
  return TradingEntry()->QueryItem(iid, functionNo, out);
}

int PlatixMessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner) {
  return PlatixEntry()->MessageBox(text, caption, flags, owner);
}

void DebugTrace(const std::string& text, const std::string& detail) {
  TDebugEntry* entry = g_pDebugEntry.load();
  // Null before the first trace and again after the entry was freed; in both cases the pointer
  // comes from DebugEntry() anew.
  if (entry == nullptr) {
    entry = DebugEntry();
    g_pDebugEntry.store(entry);
  }
  entry->Trace(text, detail);
}
