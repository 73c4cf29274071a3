#pragma once
// The exports of Solvane.dll, the algorithmic trading plug-in, which runs in
// the trading client's own plug-in framework.

#include "libs/platform/types.h"

// Frees every singleton of the module (see singleton.h).
QX_EXPORT void ClearSingletons();
