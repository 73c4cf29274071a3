// Solvane.dll: the algorithmic trading plug-in's exports.

#include "trading/framework/solvane_exports.h"

#include "common/export_guard.h"
#include "trading/framework/singleton.h"

void ClearSingletons() {
  qx::GuardExportVoid("ClearSingletons", [] { FreeAllSingletons(); });
}
