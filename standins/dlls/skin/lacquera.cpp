// The skin engine stand-in "Lacquera.dll": skins change nothing on Linux, so
// it only remembers what it was asked, for the tests and the host to read.

#include <mutex>
#include <string>

#include "libs/interfaces/skin_engine.h"
#include "standins/dlls/skin/lacquera_probe.h"

namespace {

std::mutex g_lock;
std::string g_calls;  // guarded by g_lock

void Note(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls += line;
  g_calls += '\n';
}

}  // namespace

QX_EXPORT BOOL Lacquera_LoadSkinResourceFromFolder(const char* folder) {
  Note(std::string("load ") + (folder ? folder : "(null)"));
  return folder ? TRUE : FALSE;
}

QX_EXPORT void UnstallLacquera() {
  Note("unload");
}

QX_EXPORT BOOL Lacquera_Init(HWND dialog, int mode) {
  Note("init " + std::string(dialog ? "window" : "(null)") + " " + std::to_string(mode));
  return dialog ? TRUE : FALSE;
}

QX_EXPORT BOOL Lacquera_SubclassWindow(HWND control, const char* skinName) {
  Note("subclass " + std::string(control ? "window" : "(null)") + " " + (skinName ? skinName : "(null)"));
  return control && skinName ? TRUE : FALSE;
}

QX_EXPORT int LacqueraStandin_TakeCalls(char* buffer, int size) {
  std::lock_guard<std::mutex> hold(g_lock);
  const int needed = static_cast<int>(g_calls.size());
  if (buffer && size > 0) {
    const int n = needed < size - 1 ? needed : size - 1;
    g_calls.copy(buffer, static_cast<size_t>(n));
    buffer[n] = '\0';
    g_calls.clear();
  }
  return needed;
}
