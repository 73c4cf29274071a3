#include "libs/common/ini_utils.h"

#include <sys/stat.h>

#include <climits>

#include "libs/platform/ini.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"

namespace {

// The file the profile functions read: a bare file name lies in the
// executable's folder, as the platform's profile functions take it.
std::string ResolveIniPath(const char* path) {
  std::string p = qx::NativePath(path);
  if (p.find('/') == std::string::npos) return qx::ExecutableFolder() + p;
  return p;
}

// The size of an existing regular file, or -1.
long long IniFileSize(const char* path) {
  if (!path || !*path) return -1;
  std::string native;
  struct stat st {};
  if (qx::ToNativePath(ResolveIniPath(path).c_str(), native) != ERROR_SUCCESS ||
      stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  return static_cast<long long>(st.st_size);
}

}  // namespace

BOOL GetIniKeys(const char* section, std::vector<std::string>& keys, const char* path) {
  keys.clear();
  long long size = IniFileSize(path);
  if (size <= 0 || size >= INT_MAX) return FALSE;
  // Every key name takes fewer bytes in the list than its line in the file.
  std::string buffer(static_cast<size_t>(size) + 1, '\0');
  DWORD n = GetPrivateProfileStringA(section, nullptr, "", buffer.data(), static_cast<DWORD>(buffer.size()),
                                     ResolveIniPath(path).c_str());
  size_t pos = 0;
  while (pos < n) {
    size_t end = buffer.find('\0', pos);
    if (end == std::string::npos || end > n) end = n;
    if (end > pos) keys.emplace_back(buffer, pos, end - pos);
    pos = end + 1;
  }
  return TRUE;
}

std::string ReadIniString(const char* section, const char* key, const char* defaultValue, const char* path) {
  if (!path || !*path) return std::string();
  std::string file = ResolveIniPath(path);
  // A value cut to fit returns size - 1; a list of names cut to fit, size - 2.
  const DWORD full = (section && key) ? 1 : 2;
  std::string buffer;
  for (DWORD size = 256;; size *= 2) {
    buffer.assign(size, '\0');
    DWORD n = GetPrivateProfileStringA(section, key, defaultValue, buffer.data(), size, file.c_str());
    if (n < size - full || size >= (1u << 30)) {
      buffer.resize(n);
      return buffer;
    }
  }
}

BOOL GetIniString(const char* section, const char* key, std::string& out, const char* path) {
  if (IniFileSize(path) < 0) return FALSE;
  out = ReadIniString(section, key, "", path);
  return out.empty() ? FALSE : TRUE;
}

BOOL GetIniInt(const char* section, const char* key, int* out, const char* path) {
  if (!out || IniFileSize(path) < 0) return FALSE;
  const int kMissing = INT_MAX;
  auto value = static_cast<int>(GetPrivateProfileIntA(section, key, kMissing, ResolveIniPath(path).c_str()));
  if (value == kMissing) {
    *out = 0;
    return FALSE;
  }
  *out = value;
  return TRUE;
}

BOOL WriteIniString(const char* section, const char* key, const char* value, const char* path) {
  if (IniFileSize(path) < 0) return FALSE;
  return WritePrivateProfileStringA(section, key, value, ResolveIniPath(path).c_str());
}
