#pragma once
// The installation folder (the executable's folder) and its fixed sub-folders.
// Folders end with '/'; the platform accepts them wherever a path is taken.

#include <string>

#include "libs/platform/types.h"

// The full path of the process's executable.
std::string GetExePath();
// GetExePath up to and including its last separator.
std::string GetExeDir();
// GetExePath after its last separator.
std::string GetExeFileName();
// GetExeDir followed by the sub-folder of `kind`:
//   0 "config/", 1 "face/", 2 "Setting/", 3 "Block/", 4 "Data/",
//   5 "InfoData/", 6 "attachmodules/", 7 "User/";
// an empty text for any other kind.
std::string GetInstallSubDir(UINT kind);
