#pragma once
// The host program's exports, which modules find through the executable.
// The host includes this header where it defines them, so a definition with
// another signature does not compile.

#include "libs/platform/types.h"

extern "C" {

// A host object by name, or "<Module>.<Object>": the service object a loaded
// plug-in's GetServiceObject gives; NULL when there is none. Borrowed: never
// released by the caller.
void* QxvGetObject(const char* name, int reserved);
// A module the host loaded, by file name (case ignored); NULL when it has not.
HMODULE QxvGetModuleHandle(const char* moduleFileName);

}  // extern "C"

// Their types for GetProcAddress.
using PFN_QxvGetObject = decltype(&QxvGetObject);
using PFN_QxvGetModuleHandle = decltype(&QxvGetModuleHandle);
