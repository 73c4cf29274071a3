#pragma once
// Loading modules (ELF shared objects that keep their Windows file names).
//
// Paths may use '\' or '/' and are GBK text (see path.h). A relative name,
// bare ("Scriblet.dll") or with folders ("cef\Plexor.dll", "..\x.dll"), is
// looked for in the executable's folder only (a bare name is also found among
// the modules already loaded); the working folder and the system's library
// path are never searched, so nothing planted there is loaded. Paths that the
// platform returns use '/' and are GBK text.

#include <string>

#include "libs/platform/error.h"
#include "libs/platform/types.h"

QX_EXPORT HMODULE LoadLibraryA(LPCSTR fileName);
QX_EXPORT HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
QX_EXPORT BOOL FreeLibrary(HMODULE module);
QX_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
QX_EXPORT HMODULE GetModuleHandleA(LPCSTR moduleName);
QX_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
#define LoadLibrary LoadLibraryA
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x8

namespace qx {
// The executable's path as GetModuleFileNameA(NULL) reports it (GBK text).
// Tests point it at a file in a temporary installation folder; an empty path
// restores the real one.
QX_API void SetExecutablePath(const std::string& path);
QX_API std::string ExecutablePath();
QX_API std::string ExecutableFolder();  // with a trailing '/'
// The module that contains an address (the executable's handle for the program).
QX_API HMODULE ModuleFromAddress(const void* address);
// Text of the last failed load, for log lines.
QX_API std::string LastLoadError();
}  // namespace qx

// The calling module's own handle (what a DLL gets as its instance handle).
namespace {
[[maybe_unused]] inline HMODULE QxThisModule() {
  static const char anchor = 0;
  return qx::ModuleFromAddress(&anchor);
}
}  // namespace
