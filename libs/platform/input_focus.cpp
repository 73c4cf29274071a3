// Focus and activation: the focus window and active window of each thread,
// the foreground window, and the messages that tell windows of changes.

#include <algorithm>
#include <memory>
#include <mutex>

#include "libs/platform/error.h"
#include "libs/platform/input_internal.h"
#include "libs/platform/thread.h"
#include "libs/platform/window_state.h"

namespace qx {

namespace {

// Keeps a focus window and an active window for each thread in its ThreadQueue, and one foreground
// window in Global(). Changes are stored under the kernel lock and the messages go out after it is
// released, because a handler may call back in here; so the state is looked at again after a send.
// SetFocus activates the top-level window first, ActivateWindow ends by dropping a focus left
// outside the active window, and SetForegroundWindow hands the activation to the thread that owns
// the window. Registry().topLevel runs from the topmost window down.
void BringToTopLocked(HWND hwnd) {
  auto& top = Registry().topLevel;
  auto it = std::find(top.begin(), top.end(), hwnd);
  if (it == top.end() || it == top.begin()) return;
  top.erase(it);
  top.insert(top.begin(), hwnd);
}

// Call without the kernel lock, after me->focus is stored. The loss is told before the gain; a
// WM_KILLFOCUS handler can move the focus again, and then GetFocus() no longer gives `now` and
// WM_SETFOCUS is left out.
void SendFocusChange(HWND old, HWND now) {
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(now), 0);
  if (now && GetFocus() == now) SendMessageA(now, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// Takes the focus away when it is not inside the active window.
void KeepFocusInActive(ThreadQueue* me) {
  HWND old = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    HWND focus = AliveOrNullLocked(me->focus);
    if (!focus) return;
    HWND active = AliveOrNullLocked(me->active);
    // A focus on the active window or on a child below it stays. Without an active window any
    // focus is dropped.
    if (active && RootLocked(focus) == active) return;
    old = focus;
    me->focus = nullptr;
  }
  SendFocusChange(old, nullptr);
}

// The window that takes over from the active window `leaving`: its owner,
// else the thread's topmost other visible, enabled top-level window.
HWND SuccessorLocked(ThreadQueue* me, HWND leaving) {
  // Takes null, so lookups can be passed straight in. Windows owned by `leaving` are passed over
  // along with `leaving` itself.
  auto usable = [&](Window* w) {
    return w && !w->destroying && w->queue.get() == me && !(w->style & WS_CHILD) && (w->style & WS_VISIBLE) &&
           !(w->style & WS_DISABLED) && w->hwnd != leaving && w->owner != leaving;
  };
  Window* gone = FindWindowLocked(leaving);
  if (gone && usable(FindWindowLocked(gone->owner))) return gone->owner;
  for (HWND h : Registry().topLevel) {
    if (usable(FindWindowLocked(h))) return h;
  }
  return nullptr;
}

}  // namespace

HWND ActivateWindow(HWND top, WORD how) {
  ThreadQueue* me = CurrentQueue(true);
  if (!me) return nullptr;
  HWND old = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    if (top) {
      Window* w = FindWindowLocked(top);
      if (!w || w->destroying || w->queue.get() != me || (w->style & WS_CHILD)) return nullptr;
    }
    old = AliveOrNullLocked(me->active);
    GlobalInput& g = Global();
    if (top) {
      // Done even when `top` is already active: it is raised and made foreground again, but the
      // return below spares it a second round of messages.
      g.foreground = top;
      BringToTopLocked(top);
    } else if (g.foreground == old) {
      // With no new window, the foreground is given up just when this thread's active window held
      // it; another thread's foreground window stays.
      g.foreground = nullptr;
    }
    if (old == top) return old;
    me->active = top;
  }
  if (old) {
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
  }
  // A handler of the deactivation messages may have activated something else; `top` is then told
  // nothing.
  if (top && GetActiveWindow() == top) {
    const bool minimized = (GetWindowLongA(top, GWL_STYLE) & static_cast<LONG>(WS_MINIMIZE)) != 0;
    SendMessageA(top, WM_NCACTIVATE, TRUE, 0);
    // Low word the way of activation, high word the minimized flag: WA_ACTIVE (1) on a minimized
    // window gives 0x00010001.
    SendMessageA(top, WM_ACTIVATE, MAKEWPARAM(how, minimized ? 1 : 0), reinterpret_cast<LPARAM>(old));
  }
  KeepFocusInActive(me);
  return old;
}

// ------------------------------------------------------------ internal interface

bool ActivatingShowCommand(int command) {
  return command != SW_HIDE && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
         command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE;
}

void ActivateShownWindow(HWND hwnd) {
  ThreadQueue* me = CurrentQueue(false);
  if (!me) return;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w || w->destroying || w->queue.get() != me || (w->style & WS_CHILD) || !(w->style & WS_VISIBLE) ||
        (w->style & WS_DISABLED) || (w->exStyle & WS_EX_NOACTIVATE)) {
      return;
    }
  }
  ActivateWindow(hwnd, WA_ACTIVE);
}

void LeaveInputWindow(HWND hwnd, bool destroying) {
  ThreadQueue* me = CurrentQueue(false);
  if (!me) return;
  bool wasActive = false;
  bool hadFocus = false;
  HWND parent = nullptr;
  HWND successor = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w || w->queue.get() != me) return;
    wasActive = me->active == hwnd;
    // Chosen while the window can still be looked up, since its owner is read from its entry. Null
    // when no window qualifies, and the call below then leaves the thread without an active
    // window.
    if (wasActive) successor = SuccessorLocked(me, hwnd);
    hadFocus = !destroying && me->focus == hwnd;
    if (w->style & WS_CHILD) parent = w->parent;
  }
  if (wasActive) ActivateWindow(successor, WA_ACTIVE);
  // The activation above may have moved the focus already, so it is checked again. A top-level
  // window has a null `parent`, which clears the focus.
  if (hadFocus && GetFocus() == hwnd) SetFocus(parent);
}

}  // namespace qx

using qx::KernelLock;

// ---------------------------------------------------------------- focus and activation

HWND SetFocus(HWND hwnd) {
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  if (!me) return nullptr;
  HWND previous = nullptr;
  HWND top = nullptr;
  bool activate = false;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    previous = qx::AliveOrNullLocked(me->focus);
    if (hwnd) {
      qx::Window* w = qx::FindWindowLocked(hwnd);
      if (!w || w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->queue.get() != me) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // A disabled window anywhere up the parent chain refuses the focus, without setting a last
      // error.
      for (qx::Window* p = w; p; p = qx::FindWindowLocked(p->parent)) {
        if (p->style & WS_DISABLED) return nullptr;
      }
      if (hwnd == previous) return previous;
      top = qx::RootLocked(hwnd);
      activate = me->active != top;
    }
  }
  if (activate) {
    qx::ActivateWindow(top, WA_ACTIVE);
    if (!IsWindow(hwnd)) return nullptr;
  }
  HWND old = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    if (hwnd && !qx::AliveLocked(hwnd)) return nullptr;
    old = qx::AliveOrNullLocked(me->focus);
    // The activation may have put the focus here already. The caller still gets `previous`, read
    // before it, not the window it has just reached.
    if (old == hwnd) return previous;
    me->focus = hwnd;
  }
  qx::SendFocusChange(old, hwnd);
  return previous;
}

HWND GetFocus() {
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  if (!me) return nullptr;
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  return qx::FindWindowLocked(me->focus) ? me->focus : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  if (!me) return nullptr;
  if (hwnd) {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (w->queue.get() != me || (w->style & (WS_CHILD | WS_DISABLED))) return nullptr;
  }
  return qx::ActivateWindow(hwnd, WA_ACTIVE);
}

HWND GetActiveWindow() {
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  if (!me) return nullptr;
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  return qx::AliveOrNullLocked(me->active);
}

BOOL SetForegroundWindow(HWND hwnd) {
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  HWND top = nullptr;
  std::shared_ptr<qx::ThreadQueue> owner;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::RootLocked(qx::FindWindowLocked(hwnd));
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    top = w->hwnd;
    qx::Global().foreground = top;
    qx::BringToTopLocked(top);
    if (w->queue.get() != me) owner = w->queue;
  }
  if (!owner) {
    qx::ActivateWindow(top, WA_ACTIVE);
    return TRUE;
  }
  // The lambda holds the handle, not a Window pointer; ActivateWindow looks it up again on the
  // other thread and refuses it if it has gone. TRUE is returned without waiting for that.
  qx::PostCallToThread(owner, [top]() -> LRESULT {
    qx::ActivateWindow(top, WA_ACTIVE);
    return 0;
  });
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  return qx::AliveOrNullLocked(qx::Global().foreground);
}
