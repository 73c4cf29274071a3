#pragma once
// Loading of the quote SDK "k8sdk.dll" and binding of its thirteen exports
// by name. A loader owns the library from a successful Load until the next
// Load or its end; each export stays NULL when the library lacks it.

#include <string>

#include "libs/interfaces/k8sdk.h"
#include "libs/platform/types.h"

class CDllLoader {
 public:
  CDllLoader() = default;
  virtual ~CDllLoader();
  CDllLoader(const CDllLoader&) = delete;
  CDllLoader& operator=(const CDllLoader&) = delete;

  // Frees a library held before, then loads `path`; true when one is held.
  bool Load(const std::string& path);
  // OnUnload, then frees the library (nothing when none is held).
  void Unload();
  bool IsLoaded() const { return m_bLoaded; }
  HMODULE Module() const { return m_hModule; }

 protected:
  virtual void OnLoad() {}
  virtual void OnUnload() = 0;

 private:
  bool m_bLoaded = false;
  HMODULE m_hModule = nullptr;
};

// The exports, in binding order.
struct K8SdkExports {
  PFN_K8GetSdkVersion pfnGetSdkVersion = nullptr;
  PFN_K8CreateSessionOptions pfnCreateSessionOptions = nullptr;
  PFN_K8CreateSession pfnCreateSession = nullptr;
  PFN_K8CreateVelocimetry pfnCreateVelocimetry = nullptr;
  PFN_K8GetErrorStringByErrorNo pfnGetErrorStringByErrorNo = nullptr;
  PFN_K8StartSetCallback pfnStartSetCallback = nullptr;
  PFN_K8StartAllSessions pfnStartAllSessions = nullptr;
  PFN_K8StopAllSessions pfnStopAllSessions = nullptr;
  PFN_K8SetK8DataPath pfnSetK8DataPath = nullptr;
  PFN_K8SetK8LogPath pfnSetK8LogPath = nullptr;
  PFN_K8SetSdkParamPath pfnSetSdkParamPath = nullptr;
  PFN_K8SetInitAutoConnectFlag pfnSetInitAutoConnectFlag = nullptr;
  PFN_K8SetProxyOptions pfnSetProxyOptions = nullptr;
};

class CK8SDKDllLoader final : public CDllLoader {
 public:
  ~CK8SDKDllLoader() override;

  const K8SdkExports& Exports() const { return m_exports; }
  // Whether the six exports the engine calls are all bound.
  bool HasEngineExports() const;

 protected:
  void OnLoad() override;
  void OnUnload() override;

 private:
  K8SdkExports m_exports;
};
