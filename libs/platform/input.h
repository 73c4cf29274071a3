#pragma once
// Keyboard and mouse input: the focus, the active and foreground windows,
// mouse capture, key state and the cursor; and input injection (SendInput
// and the qx:: helpers below), with which tests and the stand-in host press
// keys and click as a user would.
//
// Injected input goes where a user's goes on Windows. SendInput runs the
// low-level keyboard hooks (WH_KEYBOARD_LL, each on the thread that
// installed it), updates the asynchronous key state and the cursor, turns
// the key-down of a registered hot key into WM_HOTKEY, and queues the event
// for one thread: keys for the thread of the foreground window, mouse events
// for the thread whose window holds the capture or lies under the cursor.
// The thread reads the event after its posted messages, and the window is
// chosen then: keys go to the focus window, or as WM_SYSKEYDOWN/WM_SYSKEYUP
// to the active window when nothing has the focus; mouse messages go to the
// capture window, else to the window under the cursor. Hidden windows are
// passed over; a disabled child passes the mouse to its parent, a disabled
// top-level window drops it; a Static without SS_NOTIFY and a group box let
// it through to what lies below them (WM_NCHITTEST is not sent). Reading a
// key updates the thread's key state (GetKeyState) and runs the thread's
// WH_KEYBOARD hooks, which may swallow it. Reading a button-down on a window
// of an inactive top-level window sends WM_MOUSEACTIVATE and activates it;
// mouse messages outside a capture send WM_SETCURSOR first. Consecutive
// mouse moves queued for one thread are merged into the last one.
//
// While Ctrl is up, Alt itself, F10 and any key going down or up while Alt
// is down come as WM_SYSKEYDOWN/WM_SYSKEYUP; with Alt down the context bit
// (29) of lParam is set.
//
// A second button-down within the double-click time (on the platform's tick
// source) and distance, on the same window with the same button, arrives as
// WM_xBUTTONDBLCLK when the window's class has CS_DBLCLKS. WM_MOUSEWHEEL goes
// to the window under the cursor (or the capture); DefWindowProc hands it on
// to the parent.
//
// There is no screen: the cursor moves in a virtual screen of 1920 x 1080
// pixels (GetSystemMetrics), to which MOUSEEVENTF_ABSOLUTE coordinates are
// scaled. The keyboard layout is US English; VK_PACKET carries any other
// character, which TranslateMessage gives as GBK bytes, one WM_CHAR each.
//
// Activation: each thread has one active top-level window, which gets
// WM_NCACTIVATE and WM_ACTIVATE; activating a window makes it the process's
// foreground window and puts it on top. Showing a top-level window
// activates it (except SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE);
// hiding or destroying the active window activates its owner, else the
// thread's next visible enabled top-level window. SetFocus activates the
// top-level window of the window it focuses; DefWindowProc's WM_ACTIVATE
// gives the focus to the activated window, and the focus never stays in a
// window that is not active.

#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4

#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1

// Mouse message wParam flags.
#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u
#define WHEEL_DELTA 120
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<short>(HIWORD(w)))
#define GET_KEYSTATE_WPARAM(w) (LOWORD(w))

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_SWAPBUTTON 23
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXDRAG 68
#define SM_CYDRAG 69

#define INPUT_MOUSE 0u
#define INPUT_KEYBOARD 1u
#define INPUT_HARDWARE 2u

#define KEYEVENTF_EXTENDEDKEY 0x0001u
#define KEYEVENTF_KEYUP 0x0002u
#define KEYEVENTF_UNICODE 0x0004u
#define KEYEVENTF_SCANCODE 0x0008u

#define MOUSEEVENTF_MOVE 0x0001u
#define MOUSEEVENTF_LEFTDOWN 0x0002u
#define MOUSEEVENTF_LEFTUP 0x0004u
#define MOUSEEVENTF_RIGHTDOWN 0x0008u
#define MOUSEEVENTF_RIGHTUP 0x0010u
#define MOUSEEVENTF_MIDDLEDOWN 0x0020u
#define MOUSEEVENTF_MIDDLEUP 0x0040u
#define MOUSEEVENTF_WHEEL 0x0800u
#define MOUSEEVENTF_VIRTUALDESK 0x4000u
#define MOUSEEVENTF_ABSOLUTE 0x8000u

struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;  // the wheel's turn (a multiple of WHEEL_DELTA, signed)
  DWORD dwFlags;
  DWORD time;  // 0: now, on the platform's tick source
  ULONG_PTR dwExtraInfo;
};

struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;  // the character with KEYEVENTF_UNICODE
  DWORD dwFlags;
  DWORD time;  // 0: now
  ULONG_PTR dwExtraInfo;
};

struct HARDWAREINPUT {
  DWORD uMsg;
  WORD wParamL;
  WORD wParamH;
};

struct INPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
  };
};
using LPINPUT = INPUT*;

// Focus is kept per thread; only an enabled window (with all its parents)
// of the calling thread can take it. Returns the previous focus.
QX_EXPORT HWND SetFocus(HWND hwnd);
QX_EXPORT HWND GetFocus();
// A top-level window of the calling thread; NULL deactivates. Returns the
// previous active window; NULL (nothing changes) for a child window, a
// disabled window or another thread's.
QX_EXPORT HWND SetActiveWindow(HWND hwnd);
QX_EXPORT HWND GetActiveWindow();
// Activates the top-level window of `hwnd` on its own thread (later, when
// that is another thread) and makes it the foreground window at once.
QX_EXPORT BOOL SetForegroundWindow(HWND hwnd);
QX_EXPORT HWND GetForegroundWindow();

// Capture is kept per thread; the window that loses it gets
// WM_CAPTURECHANGED with the new one in lParam. Returns the previous capture.
QX_EXPORT HWND SetCapture(HWND hwnd);
QX_EXPORT BOOL ReleaseCapture();
QX_EXPORT HWND GetCapture();

// The calling thread's key state as of the last input message it read:
// bit 15 down, bit 0 toggled (Caps Lock). Mouse buttons are VK_LBUTTON,
// VK_RBUTTON and VK_MBUTTON; VK_SHIFT, VK_CONTROL and VK_MENU are down when
// either side is.
QX_EXPORT SHORT GetKeyState(int virtualKey);
// The state as input was injected, whatever has been read: bit 15 down.
QX_EXPORT SHORT GetAsyncKeyState(int virtualKey);

QX_EXPORT BOOL ScreenToClient(HWND hwnd, LPPOINT point);
QX_EXPORT BOOL ClientToScreen(HWND hwnd, LPPOINT point);
// The deepest visible, enabled window under a screen point, as the mouse
// finds it.
QX_EXPORT HWND WindowFromPoint(POINT point);

QX_EXPORT BOOL GetCursorPos(LPPOINT point);
// Moves the cursor; the window under it gets WM_MOUSEMOVE as for a user's move.
QX_EXPORT BOOL SetCursorPos(int x, int y);
QX_EXPORT UINT GetDoubleClickTime();
// 0 restores the default of 500 ms.
QX_EXPORT BOOL SetDoubleClickTime(UINT milliseconds);
QX_EXPORT int GetSystemMetrics(int index);

// Injects the events in order; returns how many were taken (all of them, or
// 0 with ERROR_INVALID_PARAMETER for a wrong size or type). May be called on
// any thread; it waits while low-level hooks of other threads run, at most
// 1000 ms each on the tick source. A thread that got input and has more than
// 4096 events unread holds the injecting thread up until it is down to 1024,
// as long as it reads: a reader that reads nothing for 5 ms (real time) is
// not waited for, nor is the injecting thread itself.
QX_EXPORT UINT SendInput(UINT count, LPINPUT inputs, int size);

namespace qx {
// Shorthands for SendInput, as a user presses keys and moves the mouse.
// A key down (or up) as a keyboard gives it; a second down is a repeat.
QX_API void InjectKey(BYTE virtualKey, bool down);
// Presses the modifier keys (MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN of
// libs/platform/hotkey.h), presses and releases the key, releases the modifiers.
QX_API void PressKey(BYTE virtualKey, UINT modifiers = 0);
// Types GBK text: characters of the US layout as their keys (with Shift),
// the others as VK_PACKET characters.
QX_API void TypeText(const char* gbk);
// Screen coordinates.
QX_API void MoveMouse(int x, int y);
// VK_LBUTTON, VK_RBUTTON or VK_MBUTTON, at the cursor.
QX_API void MouseButton(BYTE button, bool down);
// Moves to the point of the window's client area and clicks the button.
QX_API void ClickWindow(HWND hwnd, int x, int y, BYTE button = 0x01);
// A turn of the wheel at the cursor; positive turns away from the user.
QX_API void TurnWheel(int delta);
}  // namespace qx
