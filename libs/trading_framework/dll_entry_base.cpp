/*
 * Finds a DLL's exports by name through a loader function that the client itself exports. GetProc
 * runs the whole path: LoadDLL takes the loader from GetLoaderModule's module and stores the
 * handle, then GetProcAddr searches it.
 */
#include "libs/trading_framework/dll_entry_base.h"

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/system_const.h"

HMODULE TDLLEntryBase::GetLoaderModule() const {
  QX_CHECK_THREAD(m_thread);
  TSystemConst* paths = SystemConst();
  const std::string ambrel = paths->AppPath() + "Ambrel.dll";
  if (HMODULE loaded = GetModuleHandleA(ambrel.c_str())) return loaded;
  return GetModuleHandleA(paths->AppExeName().c_str());
}

HMODULE TDLLEntryBase::LoadDLL(const std::string& fileName) {
  QX_CHECK_THREAD(m_thread);
  auto loader = reinterpret_cast<PFN_LoadLibraryEx>(GetProcAddr(GetLoaderModule(), "LoadLibraryEx"));
  // A loader that returns NULL replaces an earlier handle too, so the lookup then fails.
  if (loader != nullptr) m_hHandle = loader(fileName.c_str());
  return m_hHandle;
}

FARPROC TDLLEntryBase::GetProcAddr(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return GetProcAddress(module, name);
}

FARPROC TDLLEntryBase::GetProc(const char* name) {
  QX_CHECK_THREAD(m_thread);
  return GetProcAddr(LoadDLL(DLLFileName()), name);
}
