#pragma once
// Internal to the input code (input.cpp, input_focus.cpp): the process-wide
// input state and the window lookups both use. Kernel lock held unless said
// otherwise.

#include "libs/platform/window_state.h"

namespace qx {

constexpr UINT kDefaultDoubleClickTime = 500;

// Process-wide input state. Kernel lock.
struct GlobalInput {
  BYTE keys[256] = {};  // asynchronous key state: 0x80 down, 0x01 toggled
  POINT cursor{};
  HWND foreground = nullptr;
  UINT doubleClickTime = kDefaultDoubleClickTime;
  uint32_t nextSeq = 1;
};

GlobalInput& Global();

bool AliveLocked(HWND hwnd);
HWND AliveOrNullLocked(HWND hwnd);
// The top-level window above a window (itself for a top-level window).
Window* RootLocked(Window* w);
HWND RootLocked(HWND hwnd);

// Lock not held. Makes `top` (a top-level window of the calling thread, or
// NULL) the thread's active window; returns the previous one.
HWND ActivateWindow(HWND top, WORD how);

}  // namespace qx
