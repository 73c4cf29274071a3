// LoadLibrary and friends over dlopen.

#include "libs/platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "libs/platform/error.h"
#include "libs/platform/path.h"

namespace qx {
namespace {

// Never destroyed, so calls made while statics are torn down at exit still find a valid mutex.
std::mutex& PathLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Empty means that no override is set. It is read and written only under PathLock.
std::string& OverridePath() {
  static std::string* p = new std::string;
  return *p;
}
// Kept per thread, so a failed load on another thread cannot replace it. A later successful load
// does not clear it.
thread_local std::string t_lastLoadError;

// The executable's file-system path.
std::string NativeExecutablePath() {
  char buf[4096];
  // readlink adds no terminator; asking for one byte less than the buffer leaves room for it at
  // buf[n].
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  return buf;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HMODULE MainHandle() {
  // Opened once and never closed, so the handle stays valid and other functions can recognise the
  // program by comparing with it.
  static void* h = dlopen(nullptr, RTLD_NOW);
  return static_cast<HMODULE>(h);
}

// Path of a loaded object matching `name` (a full file-system path, or a bare
// file name compared without case), or empty.
std::string FindLoadedObject(const std::string& name, bool bare) {
  struct Ctx {
    const std::string* name;
    bool bare;
    std::string found;
  } ctx{&name, bare, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* c = static_cast<Ctx*>(data);
        // The main program is normally listed with an empty name, so callers have to check for it
        // themselves.
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        std::string path = info->dlpi_name;
        bool match = c->bare ? CompareNoCase(PathFileName(path), *c->name) == 0 : path == *c->name;
        if (match) {
          c->found = path;
          // A nonzero result ends the walk, so the first match is the one returned.
          return 1;
        }
        return 0;
      },
      &ctx);
  return ctx.found;
}

}  // namespace

void SetExecutablePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(PathLock());
  // Stored with '/' separators but still as GBK text, so ExecutablePath can return it without
  // converting it.
  OverridePath() = NativePath(path);
}

std::string ExecutablePath() {
  {
    std::lock_guard<std::mutex> guard(PathLock());
    if (!OverridePath().empty()) return OverridePath();
  }
  return FromNativePath(NativeExecutablePath());
}

// Keeps the trailing '/', so that a relative name can be appended directly. Empty when the
// executable's path is unknown.
std::string ExecutableFolder() {
  return PathFolder(ExecutablePath());
}

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
  // The executable's own objects map to the program handle.
  static const void* mainBase = [] {
    Dl_info self{};
    // main is found only if the executable exports it; otherwise mainBase stays null and matches
    // no object.
    void* sym = dlsym(dlopen(nullptr, RTLD_NOW), "main");
    if (sym && dladdr(sym, &self)) return static_cast<const void*>(self.dli_fbase);
    return static_cast<const void*>(nullptr);
  }();
  if (info.dli_fbase == mainBase) return MainHandle();
  void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return MainHandle();
  dlclose(h);  // NOLOAD took a reference; the object stays loaded
  return static_cast<HMODULE>(h);
}

std::string LastLoadError() {
  return t_lastLoadError;
}

}  // namespace qx

HMODULE LoadLibraryA(LPCSTR fileName) {
  return LoadLibraryExA(fileName, nullptr, 0);
}

// Builds a full path and opens it: "Scriblet" becomes "Scriblet.dll", then gets the executable's
// folder in front. Only a bare name without a file there falls back to the modules already loaded.
// Each success takes a reference that FreeLibrary gives back. The handle and flags parameters are
// ignored.
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE, DWORD) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = qx::NativePath(fileName);
  // Decided before the folder is put in front, which would add a '/' to the name.
  bool bare = path.find('/') == std::string::npos;
  // A name without an extension gets ".dll", as on Windows; a trailing dot means none.
  std::string file = qx::PathFileName(path);
  // Only the final component counts: "v1.2\Plexor" becomes "v1.2/Plexor.dll", and "Plexor."
  // becomes "Plexor".
  if (file.find('.') == std::string::npos) {
    path += ".dll";
  } else if (!file.empty() && file.back() == '.') {
    path.pop_back();
  }
  // Relative names start in the executable's folder, never in the working
  // folder or a library path, so nothing planted there can be loaded.
  std::string folder = qx::ExecutableFolder();
  // With an empty folder a bare name would reach dlopen without a '/', and dlopen would then
  // search the library path.
  if (path[0] != '/' && folder.empty()) {
    qx::t_lastLoadError = path + ": the executable's folder is unknown";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string candidate;
  std::string given = path[0] == '/' ? path : folder + path;
  if (DWORD code = qx::ToNativePath(given.c_str(), candidate); code != ERROR_SUCCESS) {
    qx::t_lastLoadError = path + ": not a valid file name";
    SetLastError(code);
    return nullptr;
  }
  if (bare && !qx::FileExists(candidate)) {
    // A module of that name already loaded from elsewhere.
    std::string name;
    // The names of loaded objects are UTF-8 while path is GBK, so it is converted before the
    // comparison.
    qx::ConvertPathName(path.c_str(), name);
    candidate = qx::FindLoadedObject(name, true);
    if (candidate.empty()) {
      qx::t_lastLoadError = path + ": not found in " + qx::ExecutableFolder();
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  // RTLD_NOW reports unresolved symbols here instead of at the first call; RTLD_LOCAL keeps the
  // module's symbols from resolving those of modules loaded later.
  void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // Read once into a variable, because dlerror clears its text and a second call would return
    // null.
    const char* err = dlerror();
    qx::t_lastLoadError = err ? err : "unknown error";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(h);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // MainHandle hands out one shared handle without taking a reference for each caller, so there is
  // none to give back.
  if (module == qx::MainHandle()) return TRUE;
  return dlclose(module) == 0;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(module, procName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

// The executable is tried before ".dll" is added, since a program's name may lack an extension:
// for "/opt/app/Tool", "tool" gives the main handle and is not looked up as "tool.dll".
HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return qx::MainHandle();
  std::string path = qx::NativePath(moduleName);
  std::string exe = qx::ExecutablePath();
  bool bare = path.find('/') == std::string::npos;
  if (path == exe || (bare && qx::CompareNoCase(path, qx::PathFileName(exe)) == 0)) return qx::MainHandle();
  if (bare && qx::PathFileName(path).find('.') == std::string::npos) path += ".dll";
  // A bare name is compared with loaded modules' file names; a path is
  // found as LoadLibraryA finds it.
  std::string native;
  DWORD code =
      bare ? qx::ConvertPathName(path.c_str(), native)
           : qx::ToNativePath((path[0] == '/' ? path : qx::ExecutableFolder() + path).c_str(), native);
  // Compared with the real path too, because exe may be the override set by SetExecutablePath.
  if (code == ERROR_SUCCESS && !bare && native == qx::NativeExecutablePath()) return qx::MainHandle();
  std::string loaded = code == ERROR_SUCCESS ? qx::FindLoadedObject(native, bare) : std::string();
  if (loaded.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* h = dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  dlclose(h);  // no reference is taken, as on Windows
  return static_cast<HMODULE>(h);
}

// Returns the length without the terminator. A path that does not fit is cut and terminated, and
// size is returned: with size 8 and a path of 12 bytes, 7 bytes and a zero are written and the
// result is 8.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path;
  if (!module || module == qx::MainHandle()) {
    path = qx::ExecutablePath();
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // An empty name in the link map stands for the main program.
    path = *map->l_name ? qx::FromNativePath(map->l_name) : qx::ExecutablePath();
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
