#pragma once
// System-wide hot keys. A registered combination takes the key-down of the
// key while exactly its modifiers are held (either side of Shift, Ctrl and
// Alt; either Windows key) from injected input, wherever the focus is: the
// key-down never reaches a window and WM_HOTKEY is posted instead, to the
// registering window (or to the registering thread for a NULL window), with
// the id in wParam and MAKELPARAM(modifiers, virtual key) in lParam. With
// MOD_NOREPEAT a held key's repeats are swallowed without WM_HOTKEY. A
// combination belongs to one registration in the whole process. Hot keys go
// with their window, and a thread's window-less ones with the thread.

#include "libs/platform/types.h"

#define MOD_ALT 0x0001u
#define MOD_CONTROL 0x0002u
#define MOD_SHIFT 0x0004u
#define MOD_WIN 0x0008u
#define MOD_NOREPEAT 0x4000u

#define ERROR_HOTKEY_ALREADY_REGISTERED 1409L
#define ERROR_HOTKEY_NOT_REGISTERED 1419L

// `hwnd` must belong to the calling thread (ERROR_WINDOW_OF_OTHER_THREAD);
// a combination already registered fails with
// ERROR_HOTKEY_ALREADY_REGISTERED. The same window and id may be registered
// again for another combination; each registration is removed on its own.
QX_EXPORT BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey);
// Removes the newest registration of the window and id (of the calling
// thread for a NULL window); FALSE with ERROR_HOTKEY_NOT_REGISTERED when
// there is none.
QX_EXPORT BOOL UnregisterHotKey(HWND hwnd, int id);
