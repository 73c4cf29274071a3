#pragma once
// Processes, the environment, the user and the computer name.
//
// CreateProcessA starts a program directly (posix_spawn, never a shell). The
// command line is split into arguments by the Windows rules; the program is
// the application name, or else the command line's first argument: a name
// with a folder is taken as it is (relative to the current folder), a bare
// name is looked for in the executable's folder, then in the folders of PATH;
// never in the current folder, so that a program planted there does not run.
// File names are real file names: "Ferrypass.exe" is a file of that name (in
// any case in the executable's folder); a name without an extension is also
// tried with ".exe". Paths are GBK text (see path.h); the arguments reach the
// child as they are. No
// handle or descriptor is inherited (the standard input, output and error
// are), and the child starts with default signal handling.
//
// A child's process handle is waitable and signaled when the child ends.
// Every child is reaped by the platform, whether or not anyone waits for it,
// so none is left behind as a zombie (the process must not ignore SIGCHLD). A child killed by a signal other
// than TerminateProcess's has the exit code 128 + the signal number.

#include <sys/types.h>

#include <string>
#include <vector>

#include "libs/platform/error.h"
#include "libs/platform/sync.h"
#include "libs/platform/thread.h"
#include "libs/platform/types.h"

using LPCH = char*;

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;  // STARTF_USESTDHANDLES is not supported: the standard handles are the caller's
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using STARTUPINFO = STARTUPINFOA;
using LPSTARTUPINFOA = STARTUPINFOA*;
using LPSTARTUPINFO = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;  // waitable; signaled when the process ends
  HANDLE hThread;   // waitable as well, signaled with the process
  DWORD dwProcessId;
  DWORD dwThreadId;  // the process id: the main thread's id on Linux
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define SYNCHRONIZE 0x00100000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu
#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256

#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif

// Fails with ERROR_FILE_NOT_FOUND for a missing program, ERROR_DIRECTORY for
// a working folder that is not a folder, and ERROR_NOT_SUPPORTED for
// CREATE_SUSPENDED, DEBUG_PROCESS and CREATE_UNICODE_ENVIRONMENT.
// `environment` is a block of "NAME=value" texts, each NUL-terminated, ended
// by an empty text; NULL passes the caller's environment.
QX_EXPORT BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttrs,
                              LPSECURITY_ATTRIBUTES threadAttrs, BOOL inheritHandles, DWORD flags,
                              LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                              LPPROCESS_INFORMATION info);
// STILL_ACTIVE while the process runs. The exit code of a process that is not
// our child cannot be known: FALSE with ERROR_NOT_SUPPORTED once it ended.
QX_EXPORT BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Kills the process (SIGKILL); its exit code becomes `exitCode`.
QX_EXPORT BOOL TerminateProcess(HANDLE process, UINT exitCode);
// A handle to a running process. It is waitable only for our own children;
// for any other process it serves the queries below and TerminateProcess.
QX_EXPORT HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
QX_EXPORT DWORD GetProcessId(HANDLE process);
QX_EXPORT BOOL QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR buffer, LPDWORD size);
// A process has one module here: its executable.
QX_EXPORT BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, LPDWORD bytesNeeded);
QX_EXPORT DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR buffer, DWORD size);

QX_EXPORT BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
// The host name up to its first dot, in capitals and cut to 15 characters, as
// a Windows computer name is.
QX_EXPORT BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
// Names are compared without case when no variable has the exact name.
QX_EXPORT DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
QX_EXPORT BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// A copy of the environment as "NAME=value" texts, each NUL-terminated, ended
// by an empty text; freed with FreeEnvironmentStringsA.
QX_EXPORT LPCH GetEnvironmentStrings();
QX_EXPORT BOOL FreeEnvironmentStringsA(LPCH block);

#define CreateProcess CreateProcessA
#define QueryFullProcessImageName QueryFullProcessImageNameA
#define GetModuleFileNameEx GetModuleFileNameExA
#define GetUserName GetUserNameA
#define GetComputerName GetComputerNameA
#define GetEnvironmentVariable GetEnvironmentVariableA
#define SetEnvironmentVariable SetEnvironmentVariableA
#define GetEnvironmentStringsA GetEnvironmentStrings
#define FreeEnvironmentStrings FreeEnvironmentStringsA

namespace qx {

// Splits a command line into arguments as Windows programs do: blanks
// separate arguments outside quotes; 2n backslashes before a quote give n
// backslashes and the quote opens or closes quoting; 2n+1 give n and a
// literal quote; other backslashes are literal. The first argument (the
// program) ends at the next blank, or, when it starts with a quote, at the
// next quote. The two bytes of a GBK character are never taken apart.
QX_API std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// A running process as the process list gives it.
struct ProcessEntry {
  DWORD pid = 0;
  DWORD parentPid = 0;
  uid_t uid = 0;          // owner
  std::string exeFile;    // file name of its executable ("Ferrypass.exe")
  std::string imagePath;  // full path of its executable; empty when it cannot be read
};
// The running processes (zombies left out), from /proc; names are GBK text.
QX_API std::vector<ProcessEntry> ListProcesses();
// The full path of a process's executable (GBK text), or empty.
QX_API std::string ProcessImagePath(DWORD pid);

}  // namespace qx
