#pragma once
// Windows: classes with a window procedure, top-level and child windows,
// their text, position, visibility, enabled state, focus and invalid area.
//
// Every window belongs to the thread that created it; only that thread may
// destroy it, and its procedure only ever runs on that thread. When a thread
// ends, the windows it still owns are destroyed on it (WM_DESTROY,
// WM_NCDESTROY) and its queue goes away: later posts to them fail.
//
// There is no screen and no non-client area: a window's client rectangle is
// its whole rectangle, and top-level positions are screen positions.
// Window handles are never reused while the process runs and fit 32 bits.

#include "libs/platform/geometry.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/timer.h"
#include "libs/platform/types.h"

struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HDC__;
using HDC = HDC__*;

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L
#endif

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_NOPARENTNOTIFY 0x00000004u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_APPWINDOW 0x00040000u
#define WS_EX_LAYERED 0x00080000u
#define WS_EX_NOACTIVATE 0x08000000u

// Class styles.
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_CLASSDC 0x0040u
#define CS_PARENTDC 0x0080u
#define CS_NOCLOSE 0x0200u
#define CS_SAVEBITS 0x0800u
#define CS_GLOBALCLASS 0x4000u

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOCOPYBITS 0x0100u
#define SWP_NOOWNERZORDER 0x0200u
#define SWP_NOSENDCHANGING 0x0400u
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))

// WM_SIZE types.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// Window longs.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

#define MAKEINTATOM(i) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Classes. A class is found by name (case-insensitive) with the module
// handle given to CreateWindowExA, else as a global class, else by name alone.
QX_EXPORT ATOM RegisterClassA(const WNDCLASSA* wc);
QX_EXPORT ATOM RegisterClassExA(const WNDCLASSEXA* wc);
// Fails (ERROR_CLASS_HAS_WINDOWS) while windows of the class exist.
QX_EXPORT BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
QX_EXPORT int GetClassNameA(HWND hwnd, LPSTR buffer, int bufferSize);

// Sends WM_NCCREATE, WM_CREATE (-1 fails the creation), WM_SIZE and WM_MOVE,
// then shows the window when the style has WS_VISIBLE. For a WS_CHILD window
// `menu` is its control id.
QX_EXPORT HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                               int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                               LPVOID param);
// WM_DESTROY to the window, then its children and owned windows are
// destroyed, then WM_NCDESTROY. Posted messages and timers of the window are
// dropped. Fails (ERROR_ACCESS_DENIED) on a thread that does not own it.
QX_EXPORT BOOL DestroyWindow(HWND hwnd);
QX_EXPORT LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QX_EXPORT LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

QX_EXPORT BOOL IsWindow(HWND hwnd);
QX_EXPORT BOOL IsChild(HWND parent, HWND hwnd);
// The parent of a child window, the owner of a WS_POPUP window, else NULL.
QX_EXPORT HWND GetParent(HWND hwnd);
// Siblings in z-order (children stack in creation order: the first made is
// on top), the top child (GW_CHILD) and the owner (GW_OWNER).
QX_EXPORT HWND GetWindow(HWND hwnd, UINT relation);
#define GW_HWNDFIRST 0u
#define GW_HWNDLAST 1u
#define GW_HWNDNEXT 2u
#define GW_HWNDPREV 3u
#define GW_OWNER 4u
#define GW_CHILD 5u
QX_EXPORT DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
// Top-level windows only, in z-order (a new window goes on top); both names
// compare case-insensitively (ASCII letters; GBK characters exactly).
QX_EXPORT HWND FindWindowA(LPCSTR className, LPCSTR windowName);

// A top-level window of the calling thread that is shown or placed
// (SetWindowPos without SWP_NOACTIVATE) is activated (libs/platform/input.h).
QX_EXPORT BOOL ShowWindow(HWND hwnd, int command);
// TRUE when the window and all its parents have WS_VISIBLE.
QX_EXPORT BOOL IsWindowVisible(HWND hwnd);
QX_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);
QX_EXPORT BOOL IsWindowEnabled(HWND hwnd);
QX_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
QX_EXPORT BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
QX_EXPORT BOOL GetWindowRect(HWND hwnd, LPRECT rect);
QX_EXPORT BOOL GetClientRect(HWND hwnd, LPRECT rect);

QX_EXPORT BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
QX_EXPORT int GetWindowTextA(HWND hwnd, LPSTR buffer, int bufferSize);
QX_EXPORT int GetWindowTextLengthA(HWND hwnd);
QX_EXPORT LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
QX_EXPORT LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// 32-bit forms; they refuse the indexes that hold pointers (GWLP_WNDPROC,
// GWLP_HINSTANCE, GWLP_HWNDPARENT).
QX_EXPORT LONG SetWindowLongA(HWND hwnd, int index, LONG value);
QX_EXPORT LONG GetWindowLongA(HWND hwnd, int index);

// Painting. An invalid, visible window gets WM_PAINT when its thread's queue
// holds nothing but paints and timers; BeginPaint (or ValidateRect) ends it.
// BeginPaint's context draws into the window's surface, limited to the
// invalid area; it first sends WM_ERASEBKGND when the area is to be erased
// (DefWindowProc fills it with the class background brush). EndPaint
// releases the context. GetDC and snapshots: libs/platform/gdi/.
QX_EXPORT BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
QX_EXPORT BOOL ValidateRect(HWND hwnd, const RECT* rect);
QX_EXPORT BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the window is visible and invalid.
QX_EXPORT BOOL UpdateWindow(HWND hwnd);
QX_EXPORT HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
QX_EXPORT BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

#define WNDCLASS WNDCLASSA
#define WNDCLASSEX WNDCLASSEXA
#define CREATESTRUCT CREATESTRUCTA
#define LPCREATESTRUCT LPCREATESTRUCTA
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define GetClassName GetClassNameA
#define CreateWindowEx CreateWindowExA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define FindWindow FindWindowA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLong SetWindowLongA
#define GetWindowLong GetWindowLongA
