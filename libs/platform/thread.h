/*
 * Declares the Win32 calls that start threads, release suspended ones and report ids and exit
 * codes; a handle from either creation call works with the others.
 */
#pragma once
// Threads. There is no TerminateThread: threads are stopped cooperatively.

#include "libs/platform/sync.h"
#include "libs/platform/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
// The one creation flag that is looked at; other bits have no effect.
#define CREATE_SUSPENDED 0x4

// attrs and stackSize are ignored.
QX_EXPORT HANDLE CreateThread(LPSECURITY_ATTRIBUTES attrs, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                              LPVOID param, DWORD flags, LPDWORD threadId);
QX_EXPORT uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                                   unsigned flags, unsigned* threadId);
QX_EXPORT DWORD ResumeThread(HANDLE thread);
QX_EXPORT BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
QX_EXPORT DWORD GetCurrentThreadId();
QX_EXPORT DWORD GetThreadId(HANDLE thread);
QX_EXPORT DWORD GetCurrentProcessId();
QX_EXPORT HANDLE GetCurrentProcess();
QX_EXPORT BOOL SwitchToThread();
