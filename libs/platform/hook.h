#pragma once
// Windows hooks: WH_KEYBOARD and WH_GETMESSAGE on a thread, and
// WH_KEYBOARD_LL for injected input (see libs/platform/input.h).
//
// A hook on a thread runs on that thread: WH_KEYBOARD when a key message is
// read from its input (HC_ACTION when GetMessage or PeekMessage with
// PM_REMOVE takes it, HC_NOREMOVE when PeekMessage only looks; a non-zero
// answer swallows the key), WH_GETMESSAGE for every message GetMessage or
// PeekMessage returns (wParam PM_REMOVE or PM_NOREMOVE, lParam the MSG,
// which the hook may change). A WH_KEYBOARD_LL hook runs on the thread that
// installed it, which must be reading messages, when input is injected
// (lParam a KBDLLHOOKSTRUCT; non-zero swallows the key); one that does not
// answer within 1000 ms on the tick source is passed over.
//
// Chains: the newest hook runs first, and a thread's own hooks before those
// of every thread (thread id 0, which needs a module). A hook passes the
// event on with CallNextHookEx; a chain that starts while another runs on
// the same thread (a hook that reads messages) runs on its own. A hook
// installed while its chain runs is not called in that run; a hook removed
// while its chain runs is not called again, and UnhookWindowsHookEx from
// inside the hook itself is allowed. A thread's hooks, and those it
// installed, go when it ends.

#include "libs/platform/types.h"

struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

#define WH_KEYBOARD 2
#define WH_GETMESSAGE 3
#define WH_KEYBOARD_LL 13

#define HC_ACTION 0
#define HC_NOREMOVE 3

#define LLKHF_EXTENDED 0x01u
#define LLKHF_INJECTED 0x10u
#define LLKHF_ALTDOWN 0x20u
#define LLKHF_UP 0x80u

#define ERROR_INVALID_HOOK_HANDLE 1404L
#define ERROR_INVALID_HOOK_FILTER 1426L
#define ERROR_INVALID_FILTER_PROC 1427L
#define ERROR_HOOK_NEEDS_HMOD 1428L
#define ERROR_GLOBAL_ONLY_HOOK 1429L

struct KBDLLHOOKSTRUCT {
  DWORD vkCode;
  DWORD scanCode;
  DWORD flags;  // LLKHF_*
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
using PKBDLLHOOKSTRUCT = KBDLLHOOKSTRUCT*;

// threadId: a thread of this process with a message queue (the calling
// thread gets one), or 0 for every thread (WH_KEYBOARD and WH_GETMESSAGE
// then need a module: ERROR_HOOK_NEEDS_HMOD). WH_KEYBOARD_LL takes 0 only
// (ERROR_GLOBAL_ONLY_HOOK).
QX_EXPORT HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
// FALSE (ERROR_INVALID_HOOK_HANDLE) for a hook that is not installed.
QX_EXPORT BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the next hook of the chain that is running on the calling thread
// (the handle is not needed); 0 when there is none.
QX_EXPORT LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

#define SetWindowsHookEx SetWindowsHookExA
