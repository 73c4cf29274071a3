#pragma once
// Finding the host's objects and loaded modules through the executable's
// exports QxvGetObject and QxvGetModuleHandle. Each export is looked up at
// most once per module; objects found are borrowed and never released.

#include <string>

#include "libs/platform/types.h"

HMODULE GetHostModule();
HMODULE HostGetModuleHandle(const std::string& moduleFileName);
void* HostGetObject(const char* name, int reserved = 0);

template <class T>
T* HostGetObjectAs(const char* name) {
  return static_cast<T*>(HostGetObject(name, 0));
}
