/*
 * Looks up six SDK exports through the host into one static table, which the getters read without
 * a lock, so BindQ9Sdk must finish before other threads call them.
 */
#include "modules/network/q9sdk_binding.h"

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/platform/module.h"

namespace {
// Filled while the module loads, read only afterwards.
Q9SdkFunctions g_q9sdk;
}  // namespace

bool BindQ9Sdk() {
  // Drops earlier addresses first, so a failed module lookup leaves six NULLs and no stale
  // pointers.
  g_q9sdk = Q9SdkFunctions{};
  HMODULE sdk = HostGetModuleHandle("q9sdk.dll");
  if (!sdk) {
    QXLOG(LOG_LEVEL_ERROR, "加载q9sdk.dll失败！");
    return false;
  }
  g_q9sdk.pfnGetVersionInfo = GetProcAddress(sdk, "GetVersionInfo");
  g_q9sdk.pfnNewConfig = GetProcAddress(sdk, "NewConfig");
  g_q9sdk.pfnNewConnection = GetProcAddress(sdk, "NewConnection");
  g_q9sdk.pfnNewESBMessage = GetProcAddress(sdk, "NewESBMessage");
  g_q9sdk.pfnNewPacker = GetProcAddress(sdk, "NewPacker");
  g_q9sdk.pfnNewUnPacker = GetProcAddress(sdk, "NewUnPacker");
  // A partial table is kept: with only NewPacker missing, this returns false, yet
  // GetQ9NewESBMessage still returns the bound NewESBMessage.
  if (!g_q9sdk.pfnGetVersionInfo || !g_q9sdk.pfnNewConfig || !g_q9sdk.pfnNewConnection ||
      !g_q9sdk.pfnNewESBMessage || !g_q9sdk.pfnNewPacker || !g_q9sdk.pfnNewUnPacker) {
    QXLOG(LOG_LEVEL_ERROR, "加载q9sdk.dll导出函数失败！");
    return false;
  }
  return true;
}

const Q9SdkFunctions& GetQ9SdkFunctions() {
  return g_q9sdk;
}

bool IsQ9SdkBound() {
  return g_q9sdk.pfnGetVersionInfo && g_q9sdk.pfnNewConfig && g_q9sdk.pfnNewConnection &&
         g_q9sdk.pfnNewESBMessage && g_q9sdk.pfnNewPacker && g_q9sdk.pfnNewUnPacker;
}

PFN_Q9NewESBMessage GetQ9NewESBMessage() {
  FARPROC function = g_q9sdk.pfnNewESBMessage;
  // A late lookup leaves the table unchanged, so IsQ9SdkBound stays false even when it succeeds;
  // the result is NULL if it fails too.
  if (!function) {
    // Not kept: the host may unload what it loaded late.
    if (HMODULE sdk = HostGetModuleHandle("q9sdk.dll")) function = GetProcAddress(sdk, "NewESBMessage");
  }
  return reinterpret_cast<PFN_Q9NewESBMessage>(function);
}
