// Solvane.dll: the algorithmic trading plug-in's exports.

#include "modules/trading/solvane_exports.h"

#include "libs/common/export_guard.h"
#include "libs/trading_framework/singleton.h"

void ClearSingletons() {
  qx::GuardExportVoid("ClearSingletons", [] { FreeAllSingletons(); });
}
