// A plug-in built for the host tests: records its life cycle in a host object
// it finds through the executable's QxvGetObject export.
#include <string>
#include <vector>

#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/host_exports.h"
#include "libs/platform/win32.h"

namespace {

struct Echo {
  int value = 7;
} g_echo;

void* FindHostObject(const char* name) {
  char path[MAX_PATH];
  if (!GetModuleFileNameA(nullptr, path, sizeof path)) return nullptr;
  HMODULE exe = GetModuleHandleA(path);
  auto get = reinterpret_cast<PFN_QxvGetObject>(GetProcAddress(exe, "QxvGetObject"));
  return get ? get(name, 0) : nullptr;
}

void Record(const std::string& event) {
  auto* events = static_cast<std::vector<std::string>*>(FindHostObject("Test.Recorder"));
  if (events) events->push_back(event);
}

}  // namespace

QX_EXPORT void* TestFindHostObject(const char* name) {
  return FindHostObject(name);
}

QX_EXPORT int InitEntity() {
  Record("InitEntity");
  return 1;
}

QX_EXPORT int UninitEntity() {
  Record("UninitEntity");
  return 1;
}

QX_EXPORT int OnFrameNotify(int code) {
  Record("OnFrameNotify " + std::to_string(code));
  return 1;
}

QX_EXPORT void* GetServiceObject(const char* name, int) {
  return name && std::string(name) == "Echo" ? &g_echo : nullptr;
}

// Takes WM_USER + 5 and lets everything else through.
QX_EXPORT int DLLPreTranslateMsg(MSG* msg) {
  Record("PreTranslate " + std::to_string(msg->message));
  return msg->message == WM_USER + 5 ? 1 : 0;
}
