#include "libs/common/install_paths.h"

#include "libs/platform/module.h"
#include "libs/platform/path.h"

std::string GetExePath() {
  // Linux paths may be longer than MAX_PATH; a cut path would name another file.
  char buffer[4096] = {};
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

// A GBK character's trail byte may be a '\\': the platform's path helpers
// never take it for a separator.
std::string GetExeDir() {
  return qx::PathFolder(GetExePath());
}

std::string GetExeFileName() {
  return qx::PathFileName(GetExePath());
}

std::string GetInstallSubDir(UINT kind) {
  static const char* const kSubDirs[] = {"config/", "face/",     "Setting/",       "Block/",
                                         "Data/",   "InfoData/", "attachmodules/", "User/"};
  if (kind >= sizeof kSubDirs / sizeof kSubDirs[0]) return std::string();
  std::string dir = GetExeDir();
  return dir.empty() ? std::string() : dir + kSubDirs[kind];
}
