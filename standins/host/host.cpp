/*
 * Loads DLLs, looks up plug-in exports by name and answers modules that ask for an object by name
 * or a module handle by file name. A plug-in is loaded, recorded in a HostPlugin, then started
 * with InitEntity; UnloadAll undoes this in reverse. The object map and the plug-in list have
 * separate locks, and FindObject never holds both at once. Service lookups and message hooks run
 * on copied function pointers, after the plug-in lock is released.
 */
#include "standins/host/host.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "libs/interfaces/host_exports.h"
#include "libs/platform/win32.h"

namespace qx {
namespace {

// The mutex and the map below are made on first use and never freed, so static constructors and
// destructors can use them in whatever order they run.
std::mutex& ObjectLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, void*>& Objects() {
  static auto* objects = new std::map<std::string, void*>;
  return *objects;
}

std::string ModuleNameOf(const std::string& file) {
  std::string name = PathFileName(file);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

Host& Host::Instance() {
  static Host* host = new Host;
  return *host;
}

void Host::RegisterObject(const std::string& name, void* object) {
  std::lock_guard<std::mutex> guard(ObjectLock());
  // A second registration under the same name replaces the first; the old object is not deleted.
  Objects()[name] = object;
}

void Host::UnregisterObject(const std::string& name) {
  std::lock_guard<std::mutex> guard(ObjectLock());
  Objects().erase(name);
}

void* Host::FindObject(const char* name) {
  if (!name) return nullptr;
  {
    std::lock_guard<std::mutex> guard(ObjectLock());
    auto it = Objects().find(name);
    if (it != Objects().end()) return it->second;
  }
  std::string full = name;
  // The first dot splits: "Corvel.Quote.Main" asks plug-in "Corvel" for "Quote.Main". A registered
  // object with the full name has already won above.
  size_t dot = full.find('.');
  if (dot == std::string::npos) return nullptr;
  PFN_GetServiceObject get = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(pluginLock_);
    // FindPlugin takes pluginLock_ again, which works because the mutex is recursive.
    HostPlugin* plugin = FindPlugin(full.substr(0, dot));
    if (plugin) get = plugin->getServiceObject;
  }
  // Called without the lock: the module may look up host objects itself.
  return get ? get(full.substr(dot + 1).c_str(), 0) : nullptr;
}

HMODULE Host::FindModule(const char* fileName) {
  if (!fileName) return nullptr;
  std::string wanted = PathFileName(NativePath(fileName));
  std::lock_guard<std::recursive_mutex> guard(pluginLock_);
  for (const auto& p : plugins_) {
    if (CompareNoCase(PathFileName(NativePath(p.file)), wanted) == 0) return p.handle;
  }
  return nullptr;
}

HostPlugin* Host::AddModule(const std::string& file, bool entity) {
  HMODULE h = LoadLibraryA(file.c_str());
  if (!h) {
    Print("qxhost: cannot load " + file + ": " + LastLoadError());
    return nullptr;
  }
  HostPlugin p;
  p.file = file;
  p.name = ModuleNameOf(file);
  p.handle = h;
  p.entity = entity;
  // For a preloaded DLL these pointers stay null, as they do for an export the DLL lacks, so
  // callers test a pointer before using it.
  if (entity) {
    p.initEntity = reinterpret_cast<PFN_InitEntity>(GetProcAddress(h, "InitEntity"));
    p.uninitEntity = reinterpret_cast<PFN_UninitEntity>(GetProcAddress(h, "UninitEntity"));
    p.onFrameNotify = reinterpret_cast<PFN_OnFrameNotify>(GetProcAddress(h, "OnFrameNotify"));
    p.getServiceObject = reinterpret_cast<PFN_GetServiceObject>(GetProcAddress(h, "GetServiceObject"));
    p.getEntityInstance = reinterpret_cast<PFN_GetEntityInstance>(GetProcAddress(h, "GetEntityInstance"));
    p.onMenuMessage = reinterpret_cast<PFN_OnMenuMessage>(GetProcAddress(h, "OnMenuMessage"));
    p.preTranslateMsg = reinterpret_cast<PFN_DLLPreTranslateMsg>(GetProcAddress(h, "DLLPreTranslateMsg"));
  }
  std::lock_guard<std::recursive_mutex> guard(pluginLock_);
  plugins_.push_back(p);
  return &plugins_.back();
}

bool Host::Preload(const std::string& file) {
  return AddModule(file, false) != nullptr;
}

HostPlugin* Host::LoadPlugin(const std::string& file) {
  HostPlugin* added = AddModule(file, true);
  // The record is already in the list and no lock is held, so the module can be looked up while it
  // initialises. The result is only logged: the plug-in stays loaded whatever it is.
  if (added && added->initEntity) {
    int r = added->initEntity();
    Print("qxhost: " + file + " InitEntity -> " + std::to_string(r));
  }
  return added;
}

HostPlugin* Host::FindPlugin(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(pluginLock_);
  for (auto& p : plugins_) {
    if (CompareNoCase(p.name, name) == 0) return &p;
  }
  return nullptr;
}

void Host::PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A message that a plug-in took is neither translated nor dispatched, so a key press taken
    // here produces no WM_CHAR.
    if (PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

std::string ReadIniText(const char* section, const std::string& key, const std::string& fallback,
                        const std::string& iniPath) {
  // Longer values are cut to 1023 characters and the ending zero.
  char buffer[1024];
  GetPrivateProfileStringA(section, key.c_str(), fallback.c_str(), buffer, sizeof buffer, iniPath.c_str());
  return buffer;
}

bool Host::PreTranslate(MSG& msg) {
  std::vector<PFN_DLLPreTranslateMsg> hooks;
  {
    std::lock_guard<std::recursive_mutex> guard(pluginLock_);
    for (const auto& p : plugins_) {
      if (p.preTranslateMsg) hooks.push_back(p.preTranslateMsg);
    }
  }
  // Hooks run in load order, and the first that returns nonzero keeps the message from the later
  // ones.
  for (auto hook : hooks) {
    if (hook(&msg)) return true;
  }
  return false;
}

int Host::RunUiLoop() {
  return RunMessageLoop([this](MSG& msg) { return PreTranslate(msg); });
}

void Host::NotifyFrame(int code) {
  for (auto& p : plugins_) {
    if (p.entity && p.onFrameNotify) {
      int r = p.onFrameNotify(code);
      Print("qxhost: " + p.file + " OnFrameNotify(" + std::to_string(code) + ") -> " + std::to_string(r));
    }
  }
}

void Host::UnloadAll() {
  // All UninitEntity calls finish before the first FreeLibrary, so a plug-in can still call into
  // other modules while it shuts down.
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
    if (it->entity && it->uninitEntity) {
      int r = it->uninitEntity();
      Print("qxhost: " + it->file + " UninitEntity -> " + std::to_string(r));
    }
  }
  for (;;) {
    HostPlugin p;
    {
      std::lock_guard<std::recursive_mutex> guard(pluginLock_);
      if (plugins_.empty()) break;
      // The record leaves the list before the DLL is freed, so lookups made meanwhile, even from
      // the DLL's own detach code, no longer find it.
      p = plugins_.back();
      plugins_.pop_back();
    }
    FreeLibrary(p.handle);
    Print("qxhost: unloaded " + p.file);
  }
}

void Host::SetOutput(std::function<void(const std::string&)> out) {
  out_ = std::move(out);
}

void Host::Print(const std::string& line) {
  if (out_) {
    out_(line);
  } else {
    printf("%s\n", line.c_str());
    fflush(stdout);
  }
}

}  // namespace qx

QX_EXPORT void* QxvGetObject(const char* name, int reserved) {
  // No exception may cross into the calling module; it sees the same null as for an unknown name.
  try {
    return qx::Host::Instance().FindObject(name);
  } catch (...) {
    return nullptr;
  }
}

QX_EXPORT HMODULE QxvGetModuleHandle(const char* moduleFileName) {
  try {
    return qx::Host::Instance().FindModule(moduleFileName);
  } catch (...) {
    return nullptr;
  }
}
