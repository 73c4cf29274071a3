#pragma once
// Tick counts, sleeping and the one clock behind every time-out.
//
// GetTickCount, the time-outs of waits (WaitForSingleObject,
// WaitForMultipleObjects, MsgWaitForMultipleObjects, GetMessage's timer
// waits), Sleep and timers all run on one tick source: by default the real
// monotonic clock. Tests replace it to run minutes of time-outs in
// milliseconds: after moving a replacement forward they call
// TickSourceAdvanced, which wakes every wait with a time-out so that it reads
// the clock again. A wait in progress when the source is replaced keeps the
// time it had left, counted on the new source.
// The tick source is read with the platform's kernel lock held: a replacement
// must not wait on, set or create kernel objects.

#include "libs/platform/types.h"

// A calendar date and time of day, as Windows gives it.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1-12
  WORD wDayOfWeek;  // 0 Sunday - 6
  WORD wDay;        // 1-31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// The wall clock in the local time zone (not the tick source).
QX_EXPORT void GetLocalTime(LPSYSTEMTIME time);

QX_EXPORT DWORD GetTickCount();
QX_EXPORT ULONGLONG GetTickCount64();
// Does not handle messages sent to the thread. Sleep(0) yields.
QX_EXPORT void Sleep(DWORD milliseconds);

namespace qx {
// Milliseconds on a monotonic clock; nullptr restores the real clock.
using TickSource = uint64_t (*)();
QX_API void SetTickSource(TickSource source);
// True while a replacement source is set.
QX_API bool TickSourceReplaced();
// Wakes every wait with a time-out (and every message wait on a timer) so
// that it checks the clock again. A replacement source calls it after it
// moves forward; the real clock needs no call.
QX_API void TickSourceAdvanced();
QX_API uint64_t RealTickCount();

// For tests that drive a replacement source: blocks until the thread
// `threadId` is blocked in a wait with a time-out and has read the clock since
// the last TickSourceAdvanced, so that the next advance counts for that wait.
// Gives up after `realBoundMs` of real time (false): a frozen replacement
// cannot bound it.
QX_API bool AwaitTimedWait(DWORD threadId, DWORD realBoundMs);
}  // namespace qx
