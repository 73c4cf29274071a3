#pragma once
// INI files through the Win32 profile functions.
//
// Section and key names are compared without ASCII case (the two bytes of a
// GBK character are compared exactly); blanks around names and values are
// trimmed; a value loses one pair of matching surrounding quotes. Lines whose
// first non-blank character is ';' are comments. When a section or a key
// occurs twice, the first occurrence wins, and lists name it once. Bytes pass
// through unchanged; LF and CRLF files are both read.
//
// A file name without a folder is looked for in the executable's folder (the
// stand-in of the Windows folder); other relative paths start at the current
// folder. Writes keep every other line as it was, use the file's own line
// ending (CRLF for a new file) and replace the file through a temporary file
// in the same folder, under one process-wide lock.

#include "platform/types.h"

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
