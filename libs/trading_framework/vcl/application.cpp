#include "libs/trading_framework/vcl/application.h"

#include <atomic>
#include <new>

#include "libs/platform/module.h"

namespace qx::vcl {

namespace {
// Lives in the module's own storage and is never destroyed (it is read until
// the very end), so a module that is unloaded leaves nothing on the heap.
TApplication& ModuleApplication() {
  alignas(TApplication) static unsigned char storage[sizeof(TApplication)];
  static TApplication* app = new (storage) TApplication;
  return *app;
}
std::atomic<TApplication*> g_current{&ModuleApplication()};
}  // namespace

std::string TApplication::ExeName() const {
  return m_sExeName.empty() ? qx::ExecutablePath() : m_sExeName;
}

TApplication* Application() {
  return g_current.load();
}

void SetApplication(TApplication* application) {
  g_current.store(application);
}

void ResetApplication() {
  ModuleApplication() = TApplication();
  g_current.store(&ModuleApplication());
}

}  // namespace qx::vcl
