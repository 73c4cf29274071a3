// Window and thread timers on the replaceable tick clock.

#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "libs/platform/error.h"
#include "libs/platform/time.h"
#include "libs/platform/window_state.h"

namespace qx {

// Takes the matching timer with the earliest due time; on a tie the one set first wins, because
// the comparison is strict. Without `remove` the timer stays due and the next call finds it again.
// The kernel lock must be held.
bool TakeDueTimerLocked(ThreadQueue& q, HWND filter, uint64_t now, bool remove, MSG* out) {
  Timer* next = nullptr;
  for (Timer& t : q.timers) {
    if (t.due > now || !HwndFilterMatchLocked(filter, t.hwnd)) continue;
    if (!next || t.due < next->due) next = &t;
  }
  if (!next) return false;
  *out = MSG{next->hwnd, WM_TIMER, next->id, reinterpret_cast<LPARAM>(next->proc), static_cast<DWORD>(now),
             {0, 0}};
  if (remove) {
    // Missed periods collapse into this one message; the grid is kept.
    const uint64_t missed = (now - next->due) / next->interval;
    // Due 100, interval 50, now 230: missed is 2 and the new due time is 250, the first grid point
    // after now. The interval is never 0, because SetTimer clamps it.
    next->due += (missed + 1) * next->interval;
  }
  return true;
}

// Milliseconds until the next matching timer: 0 when one is already due, INFINITE when none
// matches.
DWORD TimerWaitLocked(const ThreadQueue& q, HWND filter, uint64_t now) {
  uint64_t wait = INFINITE;
  for (const Timer& t : q.timers) {
    if (!HwndFilterMatchLocked(filter, t.hwnd)) continue;
    wait = std::min<uint64_t>(wait, t.due > now ? t.due - now : 0);
  }
  return static_cast<DWORD>(std::min<uint64_t>(wait, INFINITE));
}

void RemoveWindowTimersLocked(ThreadQueue& q, HWND hwnd) {
  std::erase_if(q.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

// WM_TIMER carries the procedure in lParam. This finds it again only while a timer with the same
// window, id and procedure exists, so a message left over from a killed timer yields null.
TIMERPROC FindTimerProcLocked(const ThreadQueue& q, HWND hwnd, UINT_PTR id, TIMERPROC proc) {
  for (const Timer& t : q.timers) {
    if (t.hwnd == hwnd && t.id == id && t.proc == proc) return proc;
  }
  return nullptr;
}

}  // namespace qx

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  qx::ThreadQueue* q = qx::CurrentQueue(true);
  if (!q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An elapse of 0 becomes 10 ms, which also keeps the division in TakeDueTimerLocked away from
  // zero.
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const uint64_t now = GetTickCount64();
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  if (hwnd) {
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Only the window's own thread may set its timers, since they live in that thread's queue.
    if (w->queue.get() != q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // A window timer with id 0 is stored under 0 but reported as 1, because a return of 0 means
  // failure.
  const UINT_PTR result = hwnd ? (id ? id : 1) : id;
  for (qx::Timer& t : q->timers) {
    // Setting an existing timer starts its grid afresh from now. A thread timer with id 0 never
    // matches here: it asks for a new id.
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.interval = elapse;
      t.due = now + elapse;
      t.proc = proc;
      return result;
    }
  }
  if (!hwnd) {
    auto inUse = [q](UINT_PTR candidate) {
      return std::any_of(q->timers.begin(), q->timers.end(),
                         [candidate](const qx::Timer& t) { return !t.hwnd && t.id == candidate; });
    };
    // Skips 0 and ids still in use, which matters once the counter has wrapped.
    do {
      id = q->nextThreadTimerId++;
    } while (id == 0 || inUse(id));
  }
  q->timers.push_back(qx::Timer{hwnd, id, elapse, now + elapse, proc});
  return hwnd ? result : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  qx::ThreadQueue* q = qx::CurrentQueue(false);
  if (q) {
    std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
    // Only the calling thread's timers are searched; another thread's timer counts as not found.
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const qx::Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != q->timers.end()) {
      q->timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

void GetLocalTime(LPSYSTEMTIME out) {
  if (!out) return;
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  const time_t seconds = now.tv_sec;
  // tm_year counts from 1900 and tm_mon from 0, hence the additions below.
  localtime_r(&seconds, &local);
  *out = SYSTEMTIME{static_cast<WORD>(local.tm_year + 1900), static_cast<WORD>(local.tm_mon + 1),
                    static_cast<WORD>(local.tm_wday),        static_cast<WORD>(local.tm_mday),
                    static_cast<WORD>(local.tm_hour),        static_cast<WORD>(local.tm_min),
                    static_cast<WORD>(local.tm_sec),         static_cast<WORD>(now.tv_usec / 1000)};
}
