#pragma once
// Path helpers: Windows-style paths ('\' or '/') to native ones.

#include <string>

#include "platform/types.h"

namespace qx {
// Turns every '\' into '/'.
QX_API std::string NativePath(const char* path);
inline std::string NativePath(const std::string& path) { return NativePath(path.c_str()); }
// The final component of a path, after the last '\' or '/'.
QX_API std::string PathFileName(const std::string& path);
// Everything up to and including the last '\' or '/' (empty when there is none).
QX_API std::string PathFolder(const std::string& path);
// Compares texts ignoring ASCII case, leaving the two bytes of a GBK character untouched.
QX_API int CompareNoCase(const std::string& a, const std::string& b);
}  // namespace qx
