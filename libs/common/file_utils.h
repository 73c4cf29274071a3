#pragma once
// Folder trees and files with their folders.

#include <string>

#include "libs/platform/types.h"

// Deletes a folder with everything in it; TRUE when the folder is gone. An
// empty path (or the root folder) gives FALSE, a path that does not exist
// TRUE. Links inside the tree are removed as links: what they point to is
// never entered or deleted, also when a folder of the tree is exchanged for a
// link while it runs (the walk goes by open folders, never by path). Read-only
// files and folders more than 256 levels deep stay, and the result is FALSE.
BOOL DeleteFolderTree(std::string path);
// Creates the file (empty) and every missing folder above it; an existing
// file is left as it is. FALSE when the file cannot be created or the path
// is a folder.
BOOL CreateFileAndFolders(const std::string& path);
