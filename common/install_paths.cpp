/*
 * Derives the program's folder, file name and fixed subfolders from the path of the running
 * executable. A failed lookup gives an empty string throughout.
 */
#include "common/install_paths.h"

#include "platform/module.h"

std::string GetExePath() {
  // Linux paths may be longer than MAX_PATH; a cut path would name another file.
  char buffer[4096] = {};
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A result that fills the buffer may have been cut, so it counts as failure.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

std::string GetExeDir() {
  std::string path = GetExePath();
  size_t pos = path.find_last_of("\\/");
  // The separator is kept, so callers can append a name directly.
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string GetExeFileName() {
  std::string path = GetExePath();
  size_t pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string GetInstallSubDir(UINT kind) {
  static const char* const kSubDirs[] = {"config/", "face/",     "Setting/",       "Block/",
                                         "Data/",   "InfoData/", "attachmodules/", "User/"};
  // Valid kinds are 0 to 7; 4 gives "Data/".
  if (kind >= sizeof kSubDirs / sizeof kSubDirs[0]) return std::string();
  std::string dir = GetExeDir();
  return dir.empty() ? std::string() : dir + kSubDirs[kind];
}
