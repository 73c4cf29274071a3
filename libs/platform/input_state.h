#pragma once
// Internal to the platform library: the input queued for a thread and the
// calls through which message retrieval, windows, hooks and hot keys reach
// the input code. Kernel lock as said per function.

#include <cstdint>
#include <memory>
#include <string>

#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

struct MSG;

namespace qx {

struct ThreadQueue;
struct Window;

// One injected key or mouse event waiting in a thread's input queue.
// Plain data, made whole by who queues it (the ring leaves its room
// unset); small, since bursts of input queue many of them.
struct InputEvent {
  uint32_t seq;  // process-wide order (wraps)
  UINT message;  // WM_KEYDOWN ... WM_SYSKEYUP, WM_MOUSEMOVE, WM_xBUTTONDOWN/UP, WM_MOUSEWHEEL
  DWORD wParam;  // keys: the virtual key (VK_PACKET with the character above); wheel: the turn
  DWORD lParam;  // keys: the Win32 bits (repeat, scan code, extended, context, previous, transition)
  DWORD time;
  int16_t x, y;     // the cursor, screen coordinates
  uint32_t target;  // mouse: the window found when the event was queued (handles fit 32 bits)

  POINT Point() const { return POINT{x, y}; }
  HWND Target() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(target)); }
};

// The input queue of a thread: a ring that keeps its room, since input
// comes in bursts and leaves in order (removals from the middle are rare).
class InputQueue {
 public:
  bool empty() const { return m_size == 0; }
  size_t size() const { return m_size; }
  InputEvent& operator[](size_t i) { return m_ring[(m_head + i) & (m_capacity - 1)]; }
  const InputEvent& operator[](size_t i) const { return m_ring[(m_head + i) & (m_capacity - 1)]; }
  InputEvent& back() { return (*this)[m_size - 1]; }
  void push_back(const InputEvent& e) {
    if (m_size == m_capacity) Grow();
    (*this)[m_size++] = e;
  }
  // Removes the event at `i`; later events move up by one.
  void erase(size_t i) {
    if (i == 0) {
      m_head = (m_head + 1) & (m_capacity - 1);
    } else {
      for (size_t k = i; k + 1 < m_size; ++k) (*this)[k] = (*this)[k + 1];
    }
    --m_size;
  }
  void clear() { m_head = m_size = 0; }

 private:
  void Grow() {
    const size_t capacity = m_capacity ? 2 * m_capacity : 1024;
    std::unique_ptr<InputEvent[]> bigger(new InputEvent[capacity]);
    for (size_t k = 0; k < m_size; ++k) bigger[k] = (*this)[k];
    m_ring = std::move(bigger);
    m_capacity = capacity;
    m_head = 0;
  }

  std::unique_ptr<InputEvent[]> m_ring;  // m_capacity events, a power of two
  size_t m_capacity = 0;
  size_t m_head = 0;
  size_t m_size = 0;
};

// The last button-down read by a thread, for double clicks.
struct ClickRecord {
  UINT message = 0;  // WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN; 0 for none
  HWND hwnd = nullptr;
  DWORD time = 0;
  POINT pt{};
};

// An input event turned into its message, between the queue and the caller.
struct PendingInput {
  MSG* msg = nullptr;  // filled in
  uint32_t seq = 0;
  bool key = false;
  bool captured = false;  // the mouse went to the capture window
};

// Kernel lock held: whether input the retrieval filter allows is queued.
bool HasInputLocked(ThreadQueue& q, UINT kinds, UINT min, UINT max, HWND filter);
// Kernel lock held: the next input event the filter allows, as its message
// for the window it goes to now (events without a window are dropped on the
// way). With `remove` the event leaves the queue and the thread's key state
// and double-click record follow it.
bool TakeInputLocked(ThreadQueue& q, UINT kinds, UINT min, UINT max, HWND filter, bool remove,
                     PendingInput* out);
// Lock not held: the keyboard hooks for a key; WM_MOUSEACTIVATE (with the
// activation) and WM_SETCURSOR for the mouse. False when the message went:
// swallowed by a hook, eaten by the activation or its window gone.
bool FinishInput(ThreadQueue& q, const PendingInput& pending, bool remove);

// Whether the key types a character in some key state (no lock needed).
bool MayTypeChars(WPARAM wParam);
// Kernel lock held: the characters (GBK bytes) that TranslateMessage posts
// for a key-down of the thread, by its key state; empty for none.
std::string TypedCharsLocked(const ThreadQueue& q, WPARAM wParam, bool sys);

// Kernel lock held: the window leaves the thread's focus, active window,
// capture and the foreground; its hot keys go.
void ForgetInputWindowLocked(ThreadQueue& q, HWND hwnd);
// Kernel lock held: the thread's queue is ending.
void EndThreadInputLocked(ThreadQueue& q);

// Whether ShowWindow's command activates the window.
bool ActivatingShowCommand(int command);
// Lock not held. A top-level window was shown or placed: it becomes the
// active window when it is visible, enabled and the calling thread's.
void ActivateShownWindow(HWND hwnd);
// Lock not held; on the window's thread. The window is being hidden or
// destroyed: when it is the active window another one is activated; when it
// has the focus the focus goes to its parent.
void LeaveInputWindow(HWND hwnd, bool destroying);

// Lock not held: DefWindowProc for WM_ACTIVATE, WM_MOUSEACTIVATE,
// WM_SETCURSOR, WM_MOUSEWHEEL, WM_CANCELMODE and WM_NCHITTEST.
LRESULT DefInputProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Hooks (hook.cpp). Lock not held.
// Runs the chain of `id` for the calling thread; 0 when there is none.
LRESULT CallHooks(int id, int code, WPARAM wParam, LPARAM lParam);
// Runs the low-level keyboard chain for an injected key; true: swallowed.
bool CallLowLevelKeyboardHooks(WPARAM message, const void* info);
// Whether any low-level keyboard hook is installed (read without a lock).
bool HasLowLevelKeyboardHooks();
// Kernel lock held: the thread's hooks and the hooks it installed go.
void EndThreadHooksLocked(DWORD threadId);

// Menus (menu.cpp). Kernel lock held: the window's system menu goes.
void DropSystemMenuLocked(HWND hwnd);

// Hot keys (hotkey.cpp). Kernel lock held.
// Whether the key-down belongs to a hot key (WM_HOTKEY is then posted
// unless it is a repeat of a MOD_NOREPEAT combination).
bool TakeHotKeyLocked(UINT virtualKey, UINT modifiers, bool repeat);
void RemoveWindowHotKeysLocked(HWND hwnd);
void EndThreadHotKeysLocked(DWORD threadId);

}  // namespace qx
