#pragma once
// Per-thread last-error value.

#include "libs/platform/types.h"

QX_EXPORT DWORD GetLastError();
QX_EXPORT void SetLastError(DWORD code);

namespace qx {
// Maps an errno value to the nearest Win32 error code.
QX_API DWORD Win32ErrorFromErrno(int err);
}  // namespace qx
