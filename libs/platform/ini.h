#pragma once
// INI files through the Win32 profile functions.
//
// Section and key names are compared without ASCII case (the two bytes of a
// GBK character are compared exactly); blanks around names and values are
// trimmed; a value loses one pair of matching surrounding quotes. Lines whose
// first non-blank character is ';' are comments; a line whose first
// non-blank character is '[' and that holds a ']' is a section header, named
// by what lies between the '[' and the last ']'. When a section or a key
// occurs twice, the first occurrence wins, and lists name it once. Bytes pass
// through unchanged; LF and CRLF files are both read.
//
// A file name without a folder is looked for in the executable's folder (the
// stand-in of the Windows folder); other relative paths start at the current
// folder. Writes keep every other line as it was, use the file's own line
// ending (CRLF for a new file) and replace the file through a temporary file
// in the same folder, under one process-wide lock.
//
// Only regular files are read, up to a size limit (qx::SetIniFileSizeLimit):
// anything else reads as a missing file (a FIFO never blocks the reader) and
// is not written. A parsed file is kept for the next call while its size,
// modification time and identity stay the same; writes through these
// functions keep it current.
//
// Section and key names that the reader would take for something else are
// refused with ERROR_INVALID_PARAMETER: a line break anywhere, and a key that
// is empty or blank, starts with '[' (a section header) or ';' (a comment), or
// holds '=' (the end of the name). The same holds for each entry of a
// section block, up to its first '='.

#include <cstddef>

#include "libs/platform/types.h"

#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif

// Value of a key; with no key, the key names of the section; with no section,
// the section names (each name NUL-terminated, then one more NUL).
QX_EXPORT DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                                         DWORD size, LPCSTR fileName);
// The value as a decimal number; the default when the key is missing or empty.
QX_EXPORT UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
// Sets a key (creating file and section); a NULL value deletes the key, a NULL
// key the whole section. Values holding a line break are refused.
QX_EXPORT BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
// The lines of a section as "key=value" texts, each NUL-terminated, then one more NUL.
QX_EXPORT DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName);
// Replaces the lines of a section with the "key=value" texts of a NUL-separated
// block ended by an empty text; a NULL block deletes the section.
QX_EXPORT BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR block, LPCSTR fileName);
QX_EXPORT DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName);

#define GetPrivateProfileString GetPrivateProfileStringA
#define GetPrivateProfileInt GetPrivateProfileIntA
#define WritePrivateProfileString WritePrivateProfileStringA
#define GetPrivateProfileSection GetPrivateProfileSectionA
#define WritePrivateProfileSection WritePrivateProfileSectionA
#define GetPrivateProfileSectionNames GetPrivateProfileSectionNamesA

namespace qx {
constexpr size_t kDefaultIniFileSizeLimit = size_t{4} << 20;
// The largest INI file that is read or written, in bytes. A larger file reads
// as missing (last error ERROR_FILE_TOO_LARGE), and a write that would make
// one fails with that error.
QX_API void SetIniFileSizeLimit(size_t bytes);
QX_API size_t IniFileSizeLimit();
}  // namespace qx
