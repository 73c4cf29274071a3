#include "libs/common/host_lookup.h"

#include <atomic>
#include <mutex>

#include "libs/interfaces/host_exports.h"
#include "libs/platform/win32.h"

namespace {

// Per-module caches. The first lookups may race between the loading thread
// and connector threads, so they are atomic and resolved under one lock.
std::atomic<HMODULE> g_hHostModule{nullptr};
std::mutex g_lookupLock;
bool g_bModuleHandleLooked = false;
bool g_bObjectLooked = false;
std::atomic<PFN_QxvGetModuleHandle> g_pfnGetModuleHandle{nullptr};
std::atomic<PFN_QxvGetObject> g_pfnGetObject{nullptr};

}  // namespace

HMODULE GetHostModule() {
  HMODULE h = g_hHostModule.load();
  if (h) return h;
  // The executable's own handle; no detour through its path, which could be
  // longer than any fixed buffer.
  h = GetModuleHandleA(nullptr);
  if (h) g_hHostModule.store(h);
  return h;
}

HMODULE HostGetModuleHandle(const std::string& moduleFileName) {
  HMODULE host = GetHostModule();
  if (!host) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lookupLock);
    if (!g_bModuleHandleLooked) {
      g_bModuleHandleLooked = true;
      g_pfnGetModuleHandle.store(
          reinterpret_cast<PFN_QxvGetModuleHandle>(GetProcAddress(host, "QxvGetModuleHandle")));
    }
  }
  PFN_QxvGetModuleHandle fn = g_pfnGetModuleHandle.load();
  return fn ? fn(moduleFileName.c_str()) : nullptr;
}

void* HostGetObject(const char* name, int reserved) {
  HMODULE host = GetHostModule();
  if (!host) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lookupLock);
    if (!g_bObjectLooked) {
      g_bObjectLooked = true;
      g_pfnGetObject.store(reinterpret_cast<PFN_QxvGetObject>(GetProcAddress(host, "QxvGetObject")));
    }
  }
  PFN_QxvGetObject fn = g_pfnGetObject.load();
  return fn ? fn(name, reserved) : nullptr;
}
