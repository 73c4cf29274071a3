#pragma once
// The entries of the trading client's framework DLLs. Each DLL is reached
// through one singleton entry that finds the DLL's exports by name through
// the loader export "LoadLibraryEx" of Ambrel.dll (when Ambrel.dll of the
// application folder is loaded), else of the executable, and wraps each
// export in a method that gives an empty result when it is missing.
//
// The loader is asked again on every lookup, and its answer kept in Handle;
// when the loader export itself is missing, Handle keeps its last value (NULL
// at first, so the lookup fails). Entries never unload their DLLs: the DLLs
// belong to the client. They are used on the UI thread.

#include <string>

#include "libs/platform/module.h"
#include "libs/platform/thread_checker.h"
#include "libs/trading_framework/singleton.h"

class TDLLEntryBase : public TSingleton {
 public:
  // The DLL's file name ("Resource.dll"); the base has none.
  virtual std::string DLLFileName() const { return std::string(); }

  // Ambrel.dll of the application folder when it is loaded (it is never
  // loaded here), else the executable.
  HMODULE GetLoaderModule() const;
  HMODULE LoadDLL(const std::string& fileName);
  // NULL for a NULL module.
  static FARPROC GetProcAddr(HMODULE module, const char* name);
  // The DLL's export of that name, or NULL.
  FARPROC GetProc(const char* name);
  template <typename F>
  F GetProcAs(const char* name) {
    return reinterpret_cast<F>(GetProc(name));
  }
  HMODULE Handle() const { return m_hHandle; }

 protected:
  qx::ThreadChecker m_thread;  // the entry's lookups

 private:
  HMODULE m_hHandle = nullptr;
};
