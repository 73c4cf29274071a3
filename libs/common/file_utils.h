#pragma once
// Folder trees, files with their folders, and configuration files read
// whole.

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

// Why ReadRegularFile gave nothing.
enum class ReadFileResult {
  Ok,
  Missing,     // no such file (or folder on the way)
  NotRegular,  // a folder, a FIFO, a device or a socket: never opened for reading
  TooLarge,    // more than the bound
  Failed,      // could not be opened or read
};

// Reads a regular file of at most `maxBytes` bytes whole into `out` (the
// path as the platform's file calls take it). Anything else is refused
// without waiting: a FIFO or device is neither opened for a blocking read
// nor read, and a file larger than the bound (also one that grows while it
// is read) is refused instead of being read whole. `out` is empty unless
// the result is Ok.
ReadFileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string* out);
// "no file", "not a regular file", ... for log lines.
const char* ReadFileResultText(ReadFileResult result);
