// The fake engine as an engine module. A test reaches the engine object (to
// drive the page side) through QxFakeEngine.

#include "modules/browser/fake/fake_engine.h"

namespace {
qx::CFakeEngine& Engine() {
  static qx::CFakeEngine engine;
  return engine;
}
}  // namespace

QX_EXPORT qx::IBrowserEngine* QxCreateBrowserEngine() {
  return &Engine();
}

QX_EXPORT qx::CFakeEngine* QxFakeEngine() {
  return &Engine();
}
