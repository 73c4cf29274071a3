// The engine module "cef/PlexorEngine.dll": one Qt WebEngine engine for the
// process. It is never unloaded (Qt cannot be), so the object never goes.

#include "modules/browser/qt/qt_engine.h"

QX_EXPORT qx::IBrowserEngine* QxCreateBrowserEngine() {
  static auto* engine = new qx::CQtEngine;
  return engine;
}
