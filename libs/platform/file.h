#pragma once
// Files and folders.
//
// Paths may use '\' or '/'; they are GBK text, UTF-8 on disk, and found in
// any letter case (path.h tells how). A new file or folder keeps the case of
// its name. File-name patterns of FindFirstFileA match without ASCII case,
// and the names it gives are GBK text ('?' for what GBK lacks). The read-only
// attribute is the owner's write permission, and it is honoured as on Windows
// (also for root): a read-only file cannot be opened for writing, deleted or
// replaced. Sharing modes are accepted and not enforced. File handles close
// with CloseHandle.

#include <cstdio>

#include "libs/platform/error.h"
#include "libs/platform/sync.h"
#include "libs/platform/types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u  // a symbolic link
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the time of the last status change
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];  // always empty
};
using WIN32_FIND_DATA = WIN32_FIND_DATAA;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using LPWIN32_FIND_DATA = WIN32_FIND_DATAA*;

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u  // needed to open a folder
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4u  // not supported
#define MOVEFILE_WRITE_THROUGH 0x8u

#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif

QX_EXPORT BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attrs);
QX_EXPORT BOOL RemoveDirectoryA(LPCSTR path);
QX_EXPORT BOOL DeleteFileA(LPCSTR path);
QX_EXPORT DWORD GetFileAttributesA(LPCSTR path);
// Sets or clears the read-only attribute; other attributes are ignored.
QX_EXPORT BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
// Entries of the pattern's folder whose names match its last part ('*' and
// '?'); "." and ".." come first, the others sorted by name without case.
QX_EXPORT HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
QX_EXPORT BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
QX_EXPORT BOOL FindClose(HANDLE find);
QX_EXPORT BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
QX_EXPORT BOOL MoveFileA(LPCSTR existingName, LPCSTR newName);
QX_EXPORT BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
QX_EXPORT DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
QX_EXPORT BOOL SetCurrentDirectoryA(LPCSTR path);
// The folder for temporary files ($TMPDIR or /tmp), with a trailing '/'.
QX_EXPORT DWORD GetTempPathA(DWORD size, LPSTR buffer);

QX_EXPORT HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attrs,
                             DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
QX_EXPORT BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
QX_EXPORT BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                         LPOVERLAPPED overlapped);
QX_EXPORT DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
QX_EXPORT BOOL SetEndOfFile(HANDLE file);
QX_EXPORT DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
QX_EXPORT BOOL FlushFileBuffers(HANDLE file);

#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define DeleteFile DeleteFileA
#define GetFileAttributes GetFileAttributesA
#define SetFileAttributes SetFileAttributesA
#define FindFirstFile FindFirstFileA
#define FindNextFile FindNextFileA
#define CopyFile CopyFileA
#define MoveFile MoveFileA
#define MoveFileEx MoveFileExA
#define GetCurrentDirectory GetCurrentDirectoryA
#define SetCurrentDirectory SetCurrentDirectoryA
#define GetTempPath GetTempPathA
#define CreateFile CreateFileA

namespace qx {
// fopen with a Windows-style path; the text mode letter 't' is accepted.
QX_API FILE* OpenFile(const char* path, const char* mode);
}  // namespace qx
