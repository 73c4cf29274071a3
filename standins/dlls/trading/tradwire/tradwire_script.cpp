#include "standins/dlls/trading/tradwire/tradwire_script.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qx::tradwire {

namespace {

struct ScriptEntry {
  int skip;
  int result;
  std::string error;
};

// Module statics go with the module: nothing of them outlives an unload.
std::mutex g_lock;
std::map<std::string, ScriptEntry> g_scripts;  // guarded by g_lock
// Each thread's last error. Not a thread_local: the module is unloaded while
// threads that called it live on, and the leak checker then trips over the
// unloaded module's thread storage at exit.
std::map<std::thread::id, std::string> g_lastErrors;  // guarded by g_lock

}  // namespace

int Fail(const std::string& error) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_lastErrors[std::this_thread::get_id()] = error;
  return -1;
}

const char* LastError() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_lastErrors[std::this_thread::get_id()].c_str();
}

bool Scripted(const char* function, int* result) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_scripts.find(function);
  if (it == g_scripts.end()) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  *result = it->second.result;
  g_lastErrors[std::this_thread::get_id()] = it->second.error;
  g_scripts.erase(it);
  return true;
}

void Script(const char* function, int skip, int result, const char* error) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_scripts[function] = ScriptEntry{skip, result, error != nullptr ? error : ""};
}

void ClearScripts() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_scripts.clear();
}

}  // namespace qx::tradwire
