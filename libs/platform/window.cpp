// Window classes, the window table, creation and destruction, window state
// (text, position, visibility, enabled state, focus, longs). Painting is in
// window_paint.cpp.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "libs/platform/error.h"
#include "libs/platform/gdi/draw.h"
#include "libs/platform/gdi/paint_glue.h"
#include "libs/platform/menu.h"
#include "libs/platform/system_classes.h"
#include "libs/platform/time.h"
#include "libs/platform/window_state.h"

namespace qx {

namespace {

// Per thread and used once: CreateWindowExA clears the hook before calling it, so it meets only
// the next window this thread creates.
thread_local CreateHook t_createHook = nullptr;
thread_local void* t_createHookContext = nullptr;

// A class name argument may carry an atom instead of a pointer. Null also passes this test, so
// callers have to deal with null first.
bool IsAtomName(LPCSTR name) {
  return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// Case-insensitive for ASCII letters only; the two bytes of a GBK character
// are compared exactly, so a trail byte is never taken for a letter.
bool EqualNoCase(const std::string& a, const char* b) {
  // Lengths are compared in bytes first, which lets the loop index both strings with one counter.
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // A lead byte takes its trail byte along: 0x81 0x41 and 0x81 0x61 stay different although 0x41
    // and 0x61 are 'A' and 'a'. A lead byte at the very end has no partner and is compared alone.
    if (x >= 0x81 && x <= 0xFE && i + 1 < n) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An atom identifies a class whatever the instance. For a name, the class of the same instance
// wins, then the first CS_GLOBALCLASS one, then the first with that name.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance) {
  if (!name) return nullptr;
  auto& classes = Registry().classes;
  if (IsAtomName(name)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& c : classes) {
      if (c->atom == atom) return c;
    }
    return nullptr;
  }
  // Only remembered during the loop, since a class with the right instance may still follow.
  std::shared_ptr<WindowClass> global, any;
  for (auto& c : classes) {
    if (!EqualNoCase(c->name, name)) continue;
    if (c->instance == instance) return c;
    if ((c->style & CS_GLOBALCLASS) && !global) global = c;
    if (!any) any = c;
  }
  return global ? global : any;
}

// Values go up in steps of 2, which is why the lookup cache drops the lowest bit of a handle.
// After the counter wraps, values of windows that still exist are skipped.
HWND AllocateHandleLocked() {
  auto& reg = Registry();
  for (;;) {
    const uint32_t value = reg.nextHandle;
    reg.nextHandle += 2;
    if (reg.nextHandle < 0x10010) reg.nextHandle = 0x10010;
    if (!reg.windows.count(value)) return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  }
}

// Calls the window's current procedure (it may have been replaced meanwhile).
LRESULT CallCurrentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The procedure is read under the lock but called without it, so it may send messages and call
  // window functions. A window that is gone answers 0, which CreateWindowExA takes as a refused
  // WM_NCCREATE.
  WNDPROC proc = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return InvokeWindowProc(proc, hwnd, message, wParam, lParam);
}

// DestroyWindow refuses any thread but the window's own, so a window of another thread is
// destroyed through a request to its queue.
void RequestDestroy(const std::shared_ptr<ThreadQueue>& owner, HWND hwnd) {
  auto record = std::make_shared<SentMessage>();
  record->hwnd = hwnd;
  record->destroyRequest = true;
  SendToThread(owner, record);
}

// Destroys the windows owned by `hwnd`, each on its own thread.
void DestroyOwnedWindows(HWND hwnd, ThreadQueue* me) {
  // Each window is tried once. Without this set, one that stays in the owned list without being
  // marked as destroying would be picked forever.
  std::unordered_set<HWND> tried;
  // One window per round: its handlers run without the lock and may change the owned list, so the
  // list is scanned again from the start.
  for (;;) {
    HWND next = nullptr;
    std::shared_ptr<ThreadQueue> owner;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      Window* w = FindWindowLocked(hwnd);
      if (!w) return;
      for (HWND o : w->owned) {
        Window* ow = FindWindowLocked(o);
        if (ow && !ow->destroying && !tried.count(o)) {
          next = o;
          owner = ow->queue;
          break;
        }
      }
    }
    if (!next) return;
    tried.insert(next);
    if (owner.get() == me) {
      DestroyWindow(next);
    } else {
      RequestDestroy(owner, next);
    }
  }
}

// WM_DESTROY to the window, then to its children of this thread, in that
// order; children of other threads are destroyed by their own threads.
// `tree` collects the windows that get WM_NCDESTROY afterwards.
void SendDestroyMessages(HWND hwnd, ThreadQueue* me, std::vector<HWND>* tree) {
  // Parents enter the list before their children; DestroyWindow walks it backwards.
  tree->push_back(hwnd);
  CallCurrentProc(hwnd, WM_DESTROY, 0, 0);
  // The children are sorted into copies under the lock, because the messages below run handlers
  // that may change w->children.
  std::vector<HWND> mine;
  std::vector<std::pair<HWND, std::shared_ptr<ThreadQueue>>> foreign;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) return;
    for (HWND c : w->children) {
      Window* cw = FindWindowLocked(c);
      if (!cw || cw->destroying) continue;
      if (cw->queue.get() == me) {
        // Marked before any sibling's handler runs, so that a handler calling DestroyWindow on
        // this child gets FALSE and the child is not destroyed twice.
        MarkDestroyingLocked(*cw);
        mine.push_back(c);
      } else {
        foreign.emplace_back(c, cw->queue);
      }
    }
  }
  for (auto& [child, owner] : foreign) RequestDestroy(owner, child);
  for (HWND child : mine) {
    DestroyOwnedWindows(child, me);
    SendDestroyMessages(child, me, tree);
  }
}

// The front of a sibling list is the top of the stack. With siblings A, B, C, putting C after A
// gives A, C, B. Nothing happens when the parent or the entry is not found.
void ReorderLocked(Window& w, HWND insertAfter) {
  std::vector<HWND>* siblings = nullptr;
  if (w.parent) {
    Window* p = FindWindowLocked(w.parent);
    if (p) siblings = &p->children;
  } else if (!(w.style & WS_CHILD)) {
    siblings = &Registry().topLevel;
  }
  if (!siblings) return;
  auto it = std::find(siblings->begin(), siblings->end(), w.hwnd);
  if (it == siblings->end()) return;
  siblings->erase(it);
  if (insertAfter == HWND_BOTTOM) {
    siblings->push_back(w.hwnd);
    return;
  }
  // Searched only after the erase, which invalidates iterators. A window placed after itself is
  // therefore not found and goes to the top.
  auto after = std::find(siblings->begin(), siblings->end(), insertAfter);
  // HWND_TOPMOST and HWND_NOTOPMOST act like HWND_TOP: the list has no separate topmost group. An
  // `insertAfter` that is not a sibling also means the top.
  if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST ||
      after == siblings->end()) {
    siblings->insert(siblings->begin(), w.hwnd);
  } else {
    siblings->insert(after + 1, w.hwnd);
  }
}

// Takes the focus away when it lies in `hwnd` or below; returns the window
// that had it (it gets WM_KILLFOCUS from the caller).
HWND DropFocusInTreeLocked(ThreadQueue* me, HWND hwnd) {
  if (!me || !me->focus) return nullptr;
  // IsChildLocked looks through all levels, so a focused grandchild loses the focus as well.
  if (me->focus != hwnd && !IsChildLocked(hwnd, me->focus)) return nullptr;
  HWND old = me->focus;
  me->focus = nullptr;
  return old;
}

// Common part of RegisterClassA and RegisterClassExA; returns the new atom, or 0 with the last
// error set.
ATOM RegisterClassRecord(UINT style, WNDPROC proc, int wndExtra, HINSTANCE instance, LPCSTR name,
                         HBRUSH background, HCURSOR cursor) {
  // The null and atom tests must come before *name, since an atom is not an address that can be
  // read.
  if (!name || IsAtomName(name) || !*name || !proc || wndExtra < 0 || wndExtra > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  auto& reg = Registry();
  for (auto& c : reg.classes) {
    // The same name may be registered by different instances, unless either the old or the new
    // class is global.
    if (EqualNoCase(c->name, name) && (c->instance == instance || ((c->style | style) & CS_GLOBALCLASS))) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->atom = reg.nextAtom++;
  // The counter is 16 bits wide. Restarting it on overflow keeps 0 from being handed out, as 0
  // means failure.
  if (reg.nextAtom == 0) reg.nextAtom = 0xC000;
  c->style = style;
  c->proc = proc;
  c->wndExtra = wndExtra;
  c->instance = instance;
  c->background = background;
  c->cursor = cursor;
  reg.classes.push_back(c);
  return c->atom;
}

}  // namespace

WindowRegistry& Registry() {
  static WindowRegistry* registry = new WindowRegistry;  // never destroyed: used by threads at exit
  return *registry;
}

// The pointer is valid only while the kernel lock is held; once it is released, another thread may
// finalize and free the window.
Window* FindWindowLocked(HWND hwnd) {
  if (!hwnd) return nullptr;
  WindowRegistry& reg = Registry();
  const auto key = reinterpret_cast<uintptr_t>(hwnd);
  // A small cache in front of the map. Handles that share a slot displace each other, and a miss
  // in the map is not stored.
  WindowRegistry::Found& slot = reg.recent[(key >> 1) % std::size(reg.recent)];
  if (slot.hwnd == hwnd) return slot.window;
  auto it = reg.windows.find(key);
  if (it == reg.windows.end()) return nullptr;
  slot = WindowRegistry::Found{hwnd, it->second.get()};
  return slot.window;
}

// A window is not its own child. Only parent links are followed, so a popup does not count as a
// child of its owner.
bool IsChildLocked(HWND parent, HWND hwnd) {
  if (!parent) return false;
  Window* w = FindWindowLocked(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return true;
    w = FindWindowLocked(w->parent);
  }
  return false;
}

// WS_VISIBLE must be set on the window and on each ancestor: a visible button in a hidden dialog
// is not visible.
bool IsVisibleLocked(const Window& w) {
  for (const Window* p = &w; p; p = p->parent ? FindWindowLocked(p->parent) : nullptr) {
    if (!(p->style & WS_VISIBLE)) return false;
  }
  return true;
}

// Takes the window out of every list that names it, without sending messages. The kernel lock must
// be held, and `w` must not be used after the call.
void FinalizeWindowLocked(Window& w) {
  // A second call must not lower the class's window count again.
  if (w.dead) return;
  w.dead = true;
  const HWND hwnd = w.hwnd;
  auto& reg = Registry();
  // A copy, because each nested call erases its window from w.children or w.owned.
  std::vector<HWND> left = w.children;
  left.insert(left.end(), w.owned.begin(), w.owned.end());
  for (HWND c : left) {
    if (Window* cw = FindWindowLocked(c)) FinalizeWindowLocked(*cw);
  }
  if (Window* p = FindWindowLocked(w.parent)) std::erase(p->children, hwnd);
  if (Window* o = FindWindowLocked(w.owner)) std::erase(o->owned, hwnd);
  std::erase(reg.topLevel, hwnd);
  // In the recursion this can be the queue of a thread other than the calling one.
  ThreadQueue& q = *w.queue;
  std::erase(q.windows, hwnd);
  ClearPaintLocked(w);
  RemoveWindowTimersLocked(q, hwnd);
  ErasePostedLocked(q, hwnd);
  if (q.focus == hwnd) q.focus = nullptr;
  ForgetInputWindowLocked(q, hwnd);
  // Makes every thread drop the facts it remembers, which may describe this window.
  WindowsChangedLocked();
  // UnregisterClassA succeeds only once this count is back to 0.
  --w.cls->windowCount;
  w.cppObject = nullptr;
  DropWindowSurface(hwnd);
  // The cache holds a raw pointer, so the slot has to be emptied before the map lets the window
  // go.
  WindowRegistry::Found& slot = reg.recent[(reinterpret_cast<uintptr_t>(hwnd) >> 1) % std::size(reg.recent)];
  if (slot.hwnd == hwnd) slot = WindowRegistry::Found{};
  reg.windows.erase(reinterpret_cast<uintptr_t>(hwnd));  // last: may free w
}

void SetCreateHook(CreateHook hook, void* context) {
  t_createHook = hook;
  t_createHookContext = context;
}

void* GetWindowCppObject(HWND hwnd) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  Window* w = FindWindowLocked(hwnd);
  return w ? w->cppObject : nullptr;
}

namespace {
// The facts of one window per thread, readable without the lock for as long as their version
// equals WindowsVersion().
thread_local WindowFacts t_facts;
}  // namespace

// Allocated once and not freed, like the registry, so threads still running at exit can read it.
std::atomic<uint64_t>& WindowsVersion() {
  static std::atomic<uint64_t>* version = new std::atomic<uint64_t>(1);
  return *version;
}

void WindowsChangedLocked() {
  // One counter for all windows: a change to any of them makes all remembered facts stale. The
  // release order pairs with the acquire load in FactsOf.
  WindowsVersion().fetch_add(1, std::memory_order_release);
}

// The mark is never taken back. From here on DestroyWindow returns FALSE, FindWindowA passes the
// window over, and it accepts no new children or owned windows.
void MarkDestroyingLocked(Window& w) {
  w.destroying = true;
  WindowsChangedLocked();  // posters that remember the window look again
}

void RememberFactsLocked(const Window& w) {
  HWND parent = nullptr;
  if (w.style & WS_CHILD) parent = w.parent;
  if (w.style & WS_POPUP) parent = w.owner;
  // The version is stored together with the facts under the lock, so any later change shows as a
  // different number.
  t_facts = WindowFacts{
      w.hwnd, WindowsVersion().load(std::memory_order_acquire), w.proc, w.cppObject, parent, w.queue.get()};
}

// Repeated questions about the same window are answered without the lock; otherwise the facts are
// read afresh and remembered. For an unknown window *out is left unchanged.
bool FactsOf(HWND hwnd, WindowFacts* out) {
  if (hwnd && t_facts.hwnd == hwnd && t_facts.version == WindowsVersion().load(std::memory_order_acquire)) {
    *out = t_facts;
    return true;
  }
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  RememberFactsLocked(*w);
  *out = t_facts;
  return true;
}

// *parent is set in every case, to null when the window is unknown.
void* GetWindowCppObjectAndParent(HWND hwnd, HWND* parent) {
  WindowFacts facts;
  *parent = nullptr;
  if (!FactsOf(hwnd, &facts)) return nullptr;
  *parent = facts.parent;
  return facts.object;
}

namespace {
// A single slot per thread that passes an object from SetDispatchedObject to the next
// TakeDispatchedObject for the same window.
struct DispatchedObject {
  HWND hwnd = nullptr;
  void* object = nullptr;
};
thread_local DispatchedObject t_dispatched;
}  // namespace

void SetDispatchedObject(HWND hwnd, void* object) {
  t_dispatched = DispatchedObject{hwnd, object};
}

// Empties the slot, so an object is taken once at most. True can come with a null object; false
// means that nothing was stored for this window.
bool TakeDispatchedObject(HWND hwnd, void** object) {
  if (!hwnd || t_dispatched.hwnd != hwnd) return false;
  *object = t_dispatched.object;
  t_dispatched = DispatchedObject{};
  return true;
}

void SetWindowCppObject(HWND hwnd, void* object) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  if (Window* w = FindWindowLocked(hwnd)) w->cppObject = object;
  // The remembered facts include the object pointer and would otherwise keep the old one.
  WindowsChangedLocked();
}

}  // namespace qx

using qx::KernelLock;

// ---------------------------------------------------------------- classes

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return qx::RegisterClassRecord(wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance, wc->lpszClassName,
                                 wc->hbrBackground, wc->hCursor);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  // cbSize must match exactly, or the structure's layout is not the one read below.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return qx::RegisterClassRecord(wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance, wc->lpszClassName,
                                 wc->hbrBackground, wc->hCursor);
}

// `className` may be a name or an atom. Lookup follows FindClassLocked, so a class of another
// instance can be found when this instance has none of that name.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  auto c = qx::FindClassLocked(className, instance);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Windows still in the table keep their class registered.
  if (c->windowCount > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::erase(qx::Registry().classes, c);
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // One byte is kept for the terminator: "Button" with a bufferSize of 4 gives "But" and returns
  // 3.
  const size_t n = std::min(w->cls->name.size(), static_cast<size_t>(bufferSize - 1));
  std::memcpy(buffer, w->cls->name.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// ---------------------------------------------------------------- creation and destruction

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The window belongs to the calling thread. Its procedure gets WM_NCCREATE, WM_CREATE, WM_SIZE
  // and WM_MOVE in this order, and the window is shown only after them.
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  if (!me) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  qx::EnsureSystemClasses();
  // CW_USEDEFAULT in x or width also replaces y or height; no default place or size is worked out,
  // both become 0.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = height = 0;
  // Keeps the rectangle from having its right or bottom edge before the left or top one.
  width = std::max(width, 0);
  height = std::max(height, 0);
  HWND hwnd = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    auto cls = qx::FindClassLocked(className, instance);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    qx::Window* above = nullptr;
    if (style & WS_CHILD) {
      if (!parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
      }
      above = qx::FindWindowLocked(parent);
    } else if (parent) {
      // The owner of a top-level window is a top-level window.
      above = qx::FindWindowLocked(parent);
      while (above && above->parent) above = qx::FindWindowLocked(above->parent);
    }
    // A null `above` with a parent given means the handle was unknown.
    if (parent && (!above || above->destroying)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto w = std::make_shared<qx::Window>();
    hwnd = qx::AllocateHandleLocked();
    w->hwnd = hwnd;
    w->queue = qx::CurrentQueueShared(false);
    w->cls = cls;
    w->proc = cls->proc;
    // Starts hidden even when WS_VISIBLE was asked for. ShowWindow at the end sets the bit, and
    // would do nothing but activate if it were already set.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->rect = RECT{x, y, x + width, y + height};
    w->instance = instance;
    // Extra bytes start as zeros, so reading one before it is set gives 0.
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    auto& reg = qx::Registry();
    if (style & WS_CHILD) {
      w->parent = above->hwnd;
      // For a child window the menu argument carries the control id.
      w->id = reinterpret_cast<LONG_PTR>(menu);
      above->children.push_back(hwnd);  // at the bottom: siblings stack in creation order
    } else {
      if (above) {
        w->owner = above->hwnd;
        above->owned.push_back(hwnd);
      }
      // A new top-level window goes to the front, on top of the others, unlike a new child.
      reg.topLevel.insert(reg.topLevel.begin(), hwnd);
    }
    // From here to the emplace the window enters the count and lists that FinalizeWindowLocked
    // takes it out of again.
    ++cls->windowCount;
    me->windows.push_back(hwnd);
    reg.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(w));
  }
  if (qx::t_createHook) {
    // Copied and cleared before the call, so windows created inside the hook or by the handlers
    // below do not meet it again.
    qx::CreateHook hook = qx::t_createHook;
    void* context = qx::t_createHookContext;
    qx::SetCreateHook(nullptr, nullptr);
    hook(hwnd, context);
  }
  // Style and parent are passed as the caller gave them: WS_VISIBLE is still set, and the parent
  // is not replaced by its top-level window.
  CREATESTRUCTA cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  // A refusal here skips WM_DESTROY: the window gets WM_NCDESTROY only and is then removed.
  if (!qx::CallCurrentProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      if (qx::Window* w = qx::FindWindowLocked(hwnd)) qx::MarkDestroyingLocked(*w);
    }
    qx::CallCurrentProc(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    if (qx::Window* w = qx::FindWindowLocked(hwnd)) qx::FinalizeWindowLocked(*w);
    return nullptr;
  }
  // By now the window counts as created, so -1 takes it through the full destruction with
  // WM_DESTROY.
  if (qx::CallCurrentProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The WM_CREATE handler may have destroyed the window itself.
  if (!IsWindow(hwnd)) return nullptr;
  qx::CallCurrentProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  qx::CallCurrentProc(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  // The size, move and show handlers could have destroyed it too, so the handle is checked once
  // more.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Works in stages: mark the window, destroy what it owns, give up input and focus, send WM_DESTROY
// from the top down, then WM_NCDESTROY from the bottom up, removing each window after its message.
// The lock is released whenever a procedure runs.
BOOL DestroyWindow(HWND hwnd) {
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  HWND lostFocus = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Handlers must run on the window's own thread, so other threads are turned away.
    if (w->queue.get() != me) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Reached when a handler calls DestroyWindow again during destruction; the last error is not
    // set.
    if (w->destroying) return FALSE;
    qx::MarkDestroyingLocked(*w);
  }
  qx::DestroyOwnedWindows(hwnd, me);
  qx::LeaveInputWindow(hwnd, true);
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    lostFocus = qx::DropFocusInTreeLocked(me, hwnd);
    // Hidden by clearing the bit alone; WM_SHOWWINDOW is not sent.
    if (qx::Window* w = qx::FindWindowLocked(hwnd)) w->style &= ~WS_VISIBLE;
  }
  // Sent before WM_DESTROY, while the tree is still complete.
  if (lostFocus) qx::CallCurrentProc(lostFocus, WM_KILLFOCUS, 0, 0);
  std::vector<HWND> tree;
  qx::SendDestroyMessages(hwnd, me, &tree);
  // Children come before their parents: a tree of parent, child, grandchild is finished as
  // grandchild, child, parent.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    qx::CallCurrentProc(*it, WM_NCDESTROY, 0, 0);
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    // Looked up again after the handler, which ran without the lock.
    if (qx::Window* w = qx::FindWindowLocked(*it)) qx::FinalizeWindowLocked(*w);
  }
  return TRUE;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // An atom in place of the title is not a string and leaves the text empty.
      if (cs && cs->lpszName && !qx::IsAtomName(cs->lpszName)) {
        std::lock_guard<qx::KernelMutex> lock(KernelLock());
        if (qx::Window* w = qx::FindWindowLocked(hwnd)) w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_CLOSE:
      // A window that wants to refuse closing has to handle WM_CLOSE and not pass it on.
      DestroyWindow(hwnd);
      return 0;
    case WM_ACTIVATE:
    case WM_MOUSEACTIVATE:
    case WM_SETCURSOR:
    case WM_MOUSEWHEEL:
    case WM_CANCELMODE:
    case WM_NCHITTEST:
      return qx::DefInputProc(hwnd, message, wParam, lParam);
    case WM_SETTEXT: {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      qx::Window* w = qx::FindWindowLocked(hwnd);
      if (!w) return FALSE;
      // A null text clears the title.
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char*>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      qx::Window* w = qx::FindWindowLocked(hwnd);
      // wParam is the buffer size with the terminator, so at most wParam - 1 bytes are copied. An
      // unknown window gives an empty string.
      const size_t n = w ? std::min(w->text.size(), static_cast<size_t>(wParam - 1)) : 0;
      if (n) std::memcpy(buffer, w->text.data(), n);
      buffer[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      qx::Window* w = qx::FindWindowLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT: {
      // Painting nothing still has to go through this pair: as in Win32, it marks the window as
      // painted so that WM_PAINT does not keep coming.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      // Fills with the class background brush; without one nothing is erased.
      HBRUSH brush = nullptr;
      RECT client{};
      {
        std::lock_guard<qx::KernelMutex> lock(KernelLock());
        qx::Window* w = qx::FindWindowLocked(hwnd);
        if (!w) return 0;
        brush = w->cls->background;
        // Windows have no frame here: the client area has the full size of the window rectangle,
        // moved to 0,0.
        client = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
      }
      // 0 tells the sender that the background was not erased.
      if (!brush || !wParam) return 0;
      return FillRect(reinterpret_cast<HDC>(wParam), &client, brush) ? 1 : 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      RECT r{};
      {
        std::lock_guard<qx::KernelMutex> lock(KernelLock());
        qx::Window* w = qx::FindWindowLocked(hwnd);
        if (!w) return 0;
        // Read from the window and not from `pos`, so the messages below report the rectangle in
        // force now.
        r = w->rect;
      }
      // SetWindowPos adds SWP_NOSIZE and SWP_NOMOVE when nothing changed, so a call that leaves
      // the rectangle alone sends neither message.
      if (!(pos->flags & SWP_NOSIZE)) {
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
      }
      if (!(pos->flags & SWP_NOMOVE)) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
      return 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of wParam are not part of the command and are masked off before
      // comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
      if ((wParam & 0xFFF0) == SC_KEYMENU && lParam == ' ') qx::TrackSystemMenu(hwnd);
      return 0;
    case WM_SYSCHAR:
      // Alt+Space opens the system menu.
      if (wParam == ' ') SendMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, ' ');
      return 0;
    default:
      return 0;
  }
}

// Runs the given procedure, not the window's current one. A replacement procedure uses it to pass
// messages on to the one that SetWindowLongPtrA returned.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return qx::InvokeWindowProc(proc, hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- queries

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  // A window remains one during its own WM_NCDESTROY; it leaves the table right after.
  return qx::FindWindowLocked(hwnd) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  return qx::IsChildLocked(parent, hwnd) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // WS_CHILD is tested first. A top-level window without WS_POPUP reports null even when it has an
  // owner, and no error is set.
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

// Reads the sibling lists, whose order is the stacking order: GW_CHILD and GW_HWNDFIRST give the
// topmost window, GW_HWNDNEXT the one below.
HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  // For a child the owner is null, not its parent.
  if (relation == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->owner;
  const std::vector<HWND>* siblings = nullptr;
  if (w->style & WS_CHILD) {
    if (qx::Window* p = qx::FindWindowLocked(w->parent)) siblings = &p->children;
  } else {
    siblings = &qx::Registry().topLevel;
  }
  if (!siblings || siblings->empty()) return nullptr;
  auto it = std::find(siblings->begin(), siblings->end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST:
      return siblings->front();
    case GW_HWNDLAST:
      return siblings->back();
    case GW_HWNDNEXT:
      // The end of the list gives null without setting an error.
      return it == siblings->end() || it + 1 == siblings->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == siblings->end() || it == siblings->begin() ? nullptr : *(it - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// *processId is written only on success and is this process's own id, since the table holds only
// its windows.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->queue->threadId;
}

// Searches top-level windows from the top down, so the topmost match wins. A null argument matches
// anything. The stored text is compared, without asking the window's procedure.
HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  for (HWND h : qx::Registry().topLevel) {
    qx::Window* w = qx::FindWindowLocked(h);
    if (!w || w->destroying) continue;
    if (className) {
      if (qx::IsAtomName(className)) {
        if (w->cls->atom != static_cast<ATOM>(reinterpret_cast<uintptr_t>(className))) continue;
      } else if (!qx::EqualNoCase(w->cls->name, className)) {
        continue;
      }
    }
    if (windowName && !qx::EqualNoCase(w->text, windowName)) continue;
    return h;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// ---------------------------------------------------------------- state

BOOL ShowWindow(HWND hwnd, int command) {
  // Every command but SW_HIDE shows the window; beyond that, the command only decides about
  // activation. The return value is the earlier visibility, not success.
  const bool show = command != SW_HIDE;
  bool was = false;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was = (w->style & WS_VISIBLE) != 0;
  }
  if (show == was) {
    // An already visible window gets no WM_SHOWWINDOW but can still be activated.
    if (show && qx::ActivatingShowCommand(command)) qx::ActivateShownWindow(hwnd);
    return was ? TRUE : FALSE;
  }
  // Sent before the style changes, so the handler still sees the old visibility.
  SendMessageA(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    // Looked up again: the handler may have destroyed the window.
    if (qx::Window* w = qx::FindWindowLocked(hwnd)) {
      if (show) {
        w->style |= WS_VISIBLE;
        // The children appear together with the window, so the whole tree needs painting.
        qx::InvalidateTreeLocked(*w);
      } else {
        w->style &= ~WS_VISIBLE;
      }
    }
  }
  if (!show) {
    qx::LeaveInputWindow(hwnd, false);
  } else if (qx::ActivatingShowCommand(command)) {
    qx::ActivateShownWindow(hwnd);
  }
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  // Takes the ancestors into account, unlike the value ShowWindow returns.
  return w && qx::IsVisibleLocked(*w) ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call, so FALSE is not necessarily a failure.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  HWND lostFocus = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Nothing to do when the state already fits: a disabled window with enable FALSE compares true
    // with true. No message is sent then.
    if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      // The focus is the owner thread's, whichever thread disables.
      lostFocus = qx::DropFocusInTreeLocked(w->queue.get(), hwnd);
    }
  }
  // SendMessageA and not a direct call, because the focused window may belong to another thread.
  if (lostFocus) SendMessageA(lostFocus, WM_KILLFOCUS, 0, 0);
  SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  // Looks at the window's own bit only; a disabled parent does not count.
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Works in two steps. `pos` is filled and shown to the window in WM_WINDOWPOSCHANGING, whose
// handler may edit it; the edited copy is then applied and reported in WM_WINDOWPOSCHANGED.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS pos{hwnd, insertAfter, x, y, std::max(cx, 0), std::max(cy, 0), flags};
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Filling in the current values lets the handler see real numbers and lets the step below
    // apply `pos` without special cases.
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  if (!(flags & SWP_NOSENDCHANGING))
    SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    // The handler may have destroyed the window.
    if (!w) return FALSE;
    const RECT old = w->rect;
    // Clamped a second time, since the handler may have put a negative size into `pos`.
    const RECT now{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
    const bool moved = now.left != old.left || now.top != old.top;
    const bool sized =
        now.right - now.left != old.right - old.left || now.bottom - now.top != old.bottom - old.top;
    w->rect = now;
    // These flags tell DefWindowProcA which of WM_MOVE and WM_SIZE to leave out, even when the
    // caller asked for both but the rectangle stayed the same.
    if (!moved) pos.flags |= SWP_NOMOVE;
    if (!sized) pos.flags |= SWP_NOSIZE;
    if (!(pos.flags & SWP_NOZORDER)) qx::ReorderLocked(*w, pos.hwndInsertAfter);
    // Unlike ShowWindow, this changes visibility without sending WM_SHOWWINDOW.
    if ((pos.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      qx::InvalidateTreeLocked(*w);
    } else if (pos.flags & SWP_HIDEWINDOW) {
      w->style &= ~WS_VISIBLE;
    }
    // Only a change of size marks the window for painting here; a plain move does not.
    if (sized && !(pos.flags & SWP_NOREDRAW)) qx::InvalidateAllLocked(*w);
  }
  if (pos.flags & SWP_HIDEWINDOW) {
    qx::LeaveInputWindow(hwnd, false);
  } else if (!(pos.flags & SWP_NOACTIVATE)) {
    // Without SWP_NOACTIVATE even a plain move asks for activation, which is why MoveWindow passes
    // that flag.
    qx::ActivateShownWindow(hwnd);
  }
  SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

// The null insertAfter has no effect because SWP_NOZORDER is set.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w || !rect) {
    // A bad window is reported in preference to a null rectangle.
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = w->rect;
  // Rectangles are stored relative to the parent, so each ancestor's corner is added. A child at
  // 5,5 in a window at 100,50 comes out at 105,55.
  for (qx::Window* p = qx::FindWindowLocked(w->parent); p; p = qx::FindWindowLocked(p->parent)) {
    OffsetRect(rect, p->rect.left, p->rect.top);
  }
  return TRUE;
}

// The left and top are always 0, so right and bottom are the width and height.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w || !rect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// ---------------------------------------------------------------- text and longs

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The window's own procedure stores the text and its answer becomes the result, so a control can
  // treat its text in its own way.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) return 0;
  // Leaves a valid empty string even when the window is gone or its procedure writes nothing.
  buffer[0] = '\0';
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(
      SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(bufferSize), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The window's procedure gives the length, in bytes and without the terminator.
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Returns the previous value. 0 can be an old value as well as a failure, and success leaves the
// last error alone, so a caller that must tell them apart clears it first.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // A window must keep a procedure, so null is refused before anything changes.
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      // Threads remember the procedure in their facts and must read the new one.
      qx::WindowsChangedLocked();
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      // The style decides which window the remembered facts give as the parent.
      qx::WindowsChangedLocked();
      // Turning WS_VISIBLE on this way marks the tree for painting, but sends no message.
      if ((w->style & WS_VISIBLE) && !(old & WS_VISIBLE)) qx::InvalidateTreeLocked(*w);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    default:
      // The whole value must fit: with 16 extra bytes and 8-byte values, offsets 0 to 8 are
      // accepted. The sign test comes first because the cast would turn a negative index into a
      // huge one.
      if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        // memcpy, because the offset need not be aligned.
        std::memcpy(&old, w->extra.data() + index, sizeof old);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
      }
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      // The parent of a child, otherwise the owner, whatever the style bits say now.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    default:
      // The same bounds as in SetWindowLongPtrA.
      if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR value = 0;
        std::memcpy(&value, w->extra.data() + index, sizeof value);
        return value;
      }
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

namespace {
// These values are pointers, which do not fit a 32-bit LONG, so the LONG calls below refuse them.
bool IsPointerIndex(int index) {
  return index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT;
}

// The window's extra bytes for a LONG at `index`, or NULL (last error set).
// Kernel lock held.
BYTE* ExtraLongLocked(HWND hwnd, int index) {
  qx::Window* w = qx::FindWindowLocked(hwnd);
  // `index` must not be negative, which both callers check: the cast would wrap and could pass the
  // bound.
  if (!w || static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
    SetLastError(w ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<BYTE*>(w->extra.data()) + index;
}
}  // namespace

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  if (IsPointerIndex(index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // Extra bytes are handled here and not forwarded, because only 4 bytes may be touched: the wide
  // call would overwrite the 4 that follow.
  if (index >= 0) {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    BYTE* extra = ExtraLongLocked(hwnd, index);
    if (!extra) return 0;
    LONG old = 0;
    std::memcpy(&old, extra, sizeof old);
    std::memcpy(extra, &value, sizeof value);
    return old;
  }
  // Styles are widened without a sign, so 0x80000000 stays 0x80000000 and does not fill the upper
  // half with ones. Other values keep their sign, so -1 stays -1.
  LONG_PTR wide = index == GWL_STYLE || index == GWL_EXSTYLE
                      ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                      : static_cast<LONG_PTR>(value);
  // The old value is cut to its low 32 bits.
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, wide));
}

LONG GetWindowLongA(HWND hwnd, int index) {
  if (IsPointerIndex(index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // Reads 4 bytes only, so two neighbouring LONGs can be kept in 8 extra bytes.
  if (index >= 0) {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    BYTE* extra = ExtraLongLocked(hwnd, index);
    if (!extra) return 0;
    LONG value = 0;
    std::memcpy(&value, extra, sizeof value);
    return value;
  }
  // A user data value wider than 32 bits loses its upper half here; GetWindowLongPtrA returns it
  // whole.
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}
