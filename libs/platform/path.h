#pragma once
// Paths: Windows-style names ('\' or '/', GBK text) and the file system's names.
//
// Every path that a platform call takes is GBK text, as a Windows program
// hands its ANSI calls; the file system's names are UTF-8. ToNativePath
// converts a path at that edge and finds it in any letter case; names read
// back from the file system go out through FromNativePath.
//
// Letter case: when a path does not exist as written, it is looked up again
// component by component, and a component that does not exist as written
// takes the spelling of the entry of its folder that differs from it in the
// case of the letters A-Z only. When several entries of one folder match, the
// first in byte order is used, so one spelling is always the same file. The
// lookup stops at the first component without a match: the rest keeps the
// case it was given, so a new file or folder gets its name as written, in
// the existing folders that the lookup found.

#include <string>

#include "libs/platform/types.h"

namespace qx {
// Turns every '\' into '/'; the trail byte of a GBK character stays as it is.
QX_API std::string NativePath(const char* path);
inline std::string NativePath(const std::string& path) {
  return NativePath(path.c_str());
}
// The final component of a path, after the last '\' or '/'.
QX_API std::string PathFileName(const std::string& path);
// Everything up to and including the last '\' or '/' (empty when there is none).
QX_API std::string PathFolder(const std::string& path);
// Compares texts ignoring ASCII case, leaving the two bytes of a GBK character untouched.
QX_API int CompareNoCase(const std::string& a, const std::string& b);

// The file-system name of a path given to the platform: UTF-8 with '/'
// separators, found in any letter case as described above. Returns
// ERROR_SUCCESS, or ERROR_INVALID_NAME (and leaves `native` empty) when the
// path is not GBK text or holds a wildcard ('*' or '?'): no Windows file name
// holds one, and '?' stands for what GBK cannot show in the names that
// FromNativePath gives back. A NULL path is an empty one.
QX_API DWORD ToNativePath(const char* path, std::string& native);
// The conversion of ToNativePath alone, wildcards allowed and no lookup:
// for file-name patterns and for names looked for in folders of our own.
QX_API DWORD ConvertPathName(const char* path, std::string& native);
// A file-system name or path as the platform hands it out: GBK, with '?' for
// each character that GBK lacks (and for bytes that are not UTF-8).
QX_API std::string FromNativePath(const std::string& native);
}  // namespace qx
