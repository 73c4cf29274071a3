/*
 * Takes one extra load reference on the module itself and never gives it back; the main program
 * needs none.
 */
#include "modules/network/module_pin.h"

#include <mutex>

#include "libs/platform/module.h"

void PinModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE self = QxThisModule();
    if (!self || self == GetModuleHandleA(nullptr)) return;
    char path[4096];
    if (GetModuleFileNameA(self, path, sizeof path)) LoadLibraryA(path);
  });
}
