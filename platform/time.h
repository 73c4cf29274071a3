#pragma once
// Tick counts, sleeping and the replaceable clock behind them.

#include "platform/types.h"

QX_EXPORT DWORD GetTickCount();
QX_EXPORT ULONGLONG GetTickCount64();
QX_EXPORT void Sleep(DWORD milliseconds);

namespace qx {
// Milliseconds on a monotonic clock. Tests replace it to run minutes of
// tick-driven behaviour in milliseconds; nullptr restores the real clock.
using TickSource = uint64_t (*)();
QX_API void SetTickSource(TickSource source);
QX_API uint64_t RealTickCount();
}  // namespace qx
