#pragma once
// The global atom table: names (compared without case for ASCII letters)
// mapped to 16-bit atoms from 0xC000, each added name counted, so that it
// stays until it has been deleted as often as it was added. Integer atoms
// ("#123" or MAKEINTATOM(123), 1 to 0xBFFF) are their own value and are
// not stored.

#include "libs/platform/types.h"

#define MAXINTATOM 0xC000u

// 0 with ERROR_INVALID_PARAMETER for NULL, "", "#0", an integer above
// 0xBFFF or a name longer than 255 bytes; ERROR_NOT_ENOUGH_MEMORY when all
// 16384 string atoms are in use.
QX_EXPORT ATOM GlobalAddAtomA(LPCSTR name);
// 0 on success; the atom itself (ERROR_INVALID_HANDLE) for an atom that
// does not exist.
QX_EXPORT ATOM GlobalDeleteAtom(ATOM atom);
// 0 (ERROR_FILE_NOT_FOUND) when the name has no atom.
QX_EXPORT ATOM GlobalFindAtomA(LPCSTR name);
// The name ("#123" for an integer atom); the bytes copied, 0 when the atom
// does not exist (ERROR_INVALID_HANDLE). Truncated to size - 1 bytes.
QX_EXPORT UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size);

#define GlobalAddAtom GlobalAddAtomA
#define GlobalFindAtom GlobalFindAtomA
#define GlobalGetAtomName GlobalGetAtomNameA
