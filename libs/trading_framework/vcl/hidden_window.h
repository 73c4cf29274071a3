#pragma once
// Hidden windows whose messages go to a method: the way framework objects
// receive posted replies and notifications on the UI thread.
//
//   m_hWnd = qx::vcl::AllocateHWnd([this](qx::vcl::TMessage& m) { WndProc(m); });
//   ...
//   qx::vcl::DeallocateHWnd(m_hWnd);
//
// The method sees every message, WM_NCDESTROY excepted; what it does not
// handle it passes to DefaultWindowMessage. The window belongs to the calling
// thread and must be deallocated on it.

#include <functional>

#include "libs/platform/window.h"
#include "libs/trading_framework/vcl/object.h"

namespace qx::vcl {

using TWndMethod = std::function<void(TMessage& message)>;

// NULL when the window cannot be made.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND hwnd);
// The system's default handling of the message for that window.
void DefaultWindowMessage(HWND hwnd, TMessage& message);

}  // namespace qx::vcl
