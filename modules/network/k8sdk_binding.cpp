/*
 * Loads the SDK library and keeps its function pointers in step with it. Load frees what was held,
 * loads the new file and calls OnLoad, where the subclass fills its table of exports by name.
 * Unload runs the other way: OnUnload empties the table while the library is still mapped, then
 * the library is freed.
 */
#include "modules/network/k8sdk_binding.h"

#include "libs/platform/module.h"

CDllLoader::~CDllLoader() {
  // The subclass is gone by now: only the library is freed.
  if (m_hModule) FreeLibrary(m_hModule);
}

bool CDllLoader::Load(const std::string& path) {
  Unload();
  m_bLoaded = false;
  if (path.empty()) return false;
  m_hModule = LoadLibraryA(path.c_str());
  if (m_hModule) {
    // Runs before the flag is set, so IsLoaded turns true only once the names have been looked up.
    OnLoad();
    m_bLoaded = true;
  }
  return m_hModule != nullptr;
}

void CDllLoader::Unload() {
  if (!m_hModule) return;
  OnUnload();
  FreeLibrary(m_hModule);
  m_hModule = nullptr;
  m_bLoaded = false;
}

CK8SDKDllLoader::~CK8SDKDllLoader() {
  // Must happen here: in the base destructor the override of OnUnload can no longer be reached.
  Unload();
}

namespace {

template <class Pfn>
void Bind(HMODULE module, const char* name, Pfn& out) {
  // GetProcAddress yields NULL for a missing name, so an incomplete library still loads;
  // HasEngineExports finds the gap.
  out = reinterpret_cast<Pfn>(GetProcAddress(module, name));
}

}  // namespace

void CK8SDKDllLoader::OnLoad() {
  HMODULE module = Module();
  Bind(module, "GetSdkVersion", m_exports.pfnGetSdkVersion);
  Bind(module, "CreateSessionOptions", m_exports.pfnCreateSessionOptions);
  Bind(module, "CreateSession", m_exports.pfnCreateSession);
  Bind(module, "CreateVelocimetry", m_exports.pfnCreateVelocimetry);
  Bind(module, "GetErrorStringByErrorNo", m_exports.pfnGetErrorStringByErrorNo);
  Bind(module, "StartSetCallback", m_exports.pfnStartSetCallback);
  Bind(module, "StartAllSessions", m_exports.pfnStartAllSessions);
  Bind(module, "StopAllSessions", m_exports.pfnStopAllSessions);
  Bind(module, "SetK8DataPath", m_exports.pfnSetK8DataPath);
  Bind(module, "SetK8LogPath", m_exports.pfnSetK8LogPath);
  Bind(module, "SetSdkParamPath", m_exports.pfnSetSdkParamPath);
  Bind(module, "SetInitAutoConnectFlag", m_exports.pfnSetInitAutoConnectFlag);
  Bind(module, "SetProxyOptions", m_exports.pfnSetProxyOptions);
}

void CK8SDKDllLoader::OnUnload() {
  // The bindings point into the library that goes now.
  m_exports = K8SdkExports();
}

bool CK8SDKDllLoader::HasEngineExports() const {
  const K8SdkExports& e = m_exports;
  // The other seven may be NULL, so test them before a call.
  return e.pfnCreateSessionOptions && e.pfnCreateSession && e.pfnStartSetCallback && e.pfnStartAllSessions &&
         e.pfnStopAllSessions && e.pfnSetProxyOptions;
}
