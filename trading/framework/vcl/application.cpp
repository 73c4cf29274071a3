/*
 * Holds the pointer to the current application, which starts at an object owned by this module and
 * never deleted; SetApplication stores a pointer without taking ownership.
 */
#include "trading/framework/vcl/application.h"

#include <atomic>

#include "platform/module.h"

namespace qx::vcl {

namespace {
TApplication& ModuleApplication() {
  static TApplication* app = new TApplication;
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
  // Assigned in place, so pointers to the module's object stay valid.
  ModuleApplication() = TApplication();
  g_current.store(&ModuleApplication());
}

}  // namespace qx::vcl
