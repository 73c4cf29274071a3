#pragma once
// Internal to the platform library: the input queued for a thread and the
// calls through which message retrieval, windows, hooks and hot keys reach
// the input code. Kernel lock as said per function.

#include <cstdint>
#include <string>

#include "platform/geometry.h"
#include "platform/types.h"

struct MSG;

namespace qx {

struct ThreadQueue;
struct Window;

// One injected key or mouse event waiting in a thread's input queue.
struct InputEvent {
  uint64_t seq = 0;   // process-wide order
  UINT message = 0;   // WM_KEYDOWN ... WM_SYSKEYUP, WM_MOUSEMOVE, WM_xBUTTONDOWN/UP, WM_MOUSEWHEEL
  WPARAM wParam = 0;  // keys: the virtual key (VK_PACKET with the character above); wheel: the turn
  LPARAM lParam = 0;  // keys: the Win32 bits (repeat, scan code, extended, context, previous, transition)
  POINT pt{};         // the cursor, screen coordinates
  DWORD time = 0;
  HWND target = nullptr;  // mouse: the window found when the event was queued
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
  uint64_t seq = 0;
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
