// A module that links the framework units, built twice under two names to
// show that each module keeps its own singletons.

#include "libs/platform/types.h"
#include "libs/trading_framework/system_const.h"

QX_EXPORT void* QxTestSystemConst() {
  return SystemConst();
}

QX_EXPORT void QxTestClearSingletons() {
  FreeAllSingletons();
}
