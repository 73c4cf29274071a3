#pragma once
// Window and thread timers. A timer belongs to the thread that set it and
// shows up as WM_TIMER when that thread's queue holds nothing more urgent.
// Timers run on the platform's one tick source (libs/platform/time.h), so a test
// that replaces it drives them: a due timer gives one WM_TIMER however many
// periods were missed, and its next due time stays on the grid of its period
// (set at t, period p: due at t+p, t+2p, ...).

#include "libs/platform/time.h"
#include "libs/platform/types.h"

using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR id, DWORD tickCount);

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

// hwnd must belong to the calling thread. Setting an existing (hwnd, id)
// replaces it. With hwnd NULL a new id is made unless `id` names one of the
// thread's timers. Periods are clamped to USER_TIMER_MINIMUM..MAXIMUM.
QX_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
QX_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id);
