// System-wide hot keys over injected input.

#include "libs/platform/hotkey.h"

#include <mutex>
#include <vector>

#include "libs/platform/error.h"
#include "libs/platform/time.h"
#include "libs/platform/window_state.h"

namespace qx {

namespace {

// Holds the process's registered key combinations in one list and turns a matching key-down into a
// posted WM_HOTKEY. RegisterHotKey and UnregisterHotKey take the kernel lock themselves, while the
// functions ending in Locked work on the same list and need their caller to hold it. A
// registration records its thread even when it has a window, so it can be dropped by either.
constexpr UINT kModifierMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

struct HotKey {
  HWND hwnd;  // NULL: the thread gets WM_HOTKEY
  DWORD threadId;
  int id;
  UINT modifiers;  // without MOD_NOREPEAT
  UINT virtualKey;
  bool noRepeat;
};

// Kernel lock; in registration order.
std::vector<HotKey>& HotKeys() {
  static auto* keys = new std::vector<HotKey>;  // never destroyed: used by threads at exit
  return *keys;
}

}  // namespace

// True means the key-down is used up, even when the target window or thread is already going and
// nothing is posted. The match is exact: Ctrl+Shift (0x0006) does not fire a Ctrl (0x0002)
// registration.
bool TakeHotKeyLocked(UINT virtualKey, UINT modifiers, bool repeat) {
  modifiers &= kModifierMask;
  for (const HotKey& k : HotKeys()) {
    if (k.virtualKey != virtualKey || k.modifiers != modifiers) continue;
    if (repeat && k.noRepeat) return true;
    // Ctrl with key 0x41 gives an lParam of 0x00410002.
    const MSG msg{k.hwnd,         WM_HOTKEY, static_cast<WPARAM>(k.id), MAKELPARAM(modifiers, virtualKey),
                  GetTickCount(), {0, 0}};
    if (k.hwnd) {
      Window* w = FindWindowLocked(k.hwnd);
      if (!w || w->destroying || w->queue->dead) return true;
      PostToQueueLocked(*w->queue, msg);
    } else {
      auto it = Registry().queues.find(k.threadId);
      if (it == Registry().queues.end() || it->second->dead) return true;
      PostToQueueLocked(*it->second, msg);
    }
    return true;
  }
  return false;
}

void RemoveWindowHotKeysLocked(HWND hwnd) {
  std::erase_if(HotKeys(), [hwnd](const HotKey& k) { return k.hwnd == hwnd; });
}

void EndThreadHotKeysLocked(DWORD threadId) {
  std::erase_if(HotKeys(), [threadId](const HotKey& k) { return k.threadId == threadId; });
}

}  // namespace qx

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey) {
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  if (!me || (modifiers & ~(qx::kModifierMask | MOD_NOREPEAT)) || virtualKey > 0xFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  if (hwnd) {
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->queue.get() != me) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return FALSE;
    }
  }
  // MOD_NOREPEAT is no part of the identity, so a combination cannot be registered once with it
  // and once without.
  const UINT combination = modifiers & qx::kModifierMask;
  for (const qx::HotKey& k : qx::HotKeys()) {
    if (k.virtualKey == virtualKey && k.modifiers == combination) {
      SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
      return FALSE;
    }
  }
  qx::HotKeys().push_back(
      qx::HotKey{hwnd, me->threadId, id, combination, virtualKey, (modifiers & MOD_NOREPEAT) != 0});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  if (hwnd) {
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->queue.get() != me) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return FALSE;
    }
  }
  auto& keys = qx::HotKeys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    // Without a window, ids count per thread: two threads may use the same id, and neither can
    // remove the other's.
    if (it->hwnd != hwnd || it->id != id || (!hwnd && (!me || it->threadId != me->threadId))) continue;
    // A reverse iterator's base() lies one past its element, so the step to next(it) makes it
    // point at the element itself.
    keys.erase(std::next(it).base());
    return TRUE;
  }
  SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
  return FALSE;
}
