/*
 * Deletes whole folder trees and creates files together with their missing parent folders. Both
 * public functions turn the path into its native form before they walk it, and both look at the
 * attributes first to settle the simple cases.
 */
#include "common/file_utils.h"

#include <cstring>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/sync.h"

namespace {

// Deletes what a folder holds, then the folder. `folder` ends with '/'.
BOOL DeleteFolderContents(const std::string& folder) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "*.*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0) continue;
      std::string entry = folder + data.cFileName;
      const DWORD attrs = data.dwFileAttributes;
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link goes away as a link; what it points to is outside this tree.
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryA(entry.c_str());
        } else {
          DeleteFileA(entry.c_str());
        }
      } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteFolderContents(entry + "/");
      } else {
        DeleteFileA(entry.c_str());
      }
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  // Results of the single deletions are not checked: whatever is left behind makes this call fail,
  // and that is what the caller sees.
  return RemoveDirectoryA(folder.c_str());
}

}  // namespace

BOOL DeleteFolderTree(std::string path) {
  if (path.empty()) return FALSE;
  path = qx::NativePath(path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return FALSE;  // the root folder is never deleted
  const DWORD attrs = GetFileAttributesA(path.c_str());
  // A path whose attributes cannot be read counts as already gone.
  if (attrs == INVALID_FILE_ATTRIBUTES) return TRUE;
  // A link to a folder is removed without entering its target; any other link is refused.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str()) : FALSE;
  }
  return DeleteFolderContents(path + "/");
}

BOOL CreateFileAndFolders(const std::string& path) {
  if (path.empty()) return FALSE;
  const DWORD attrs = GetFileAttributesA(path.c_str());
  // An existing file is success and stays untouched; an existing folder is failure.
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? FALSE : TRUE;
  std::string p = qx::NativePath(path);
  // Starting at 1 skips a leading slash: "/a/b/c.txt" creates "/a", then "/a/b".
  for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    CreateDirectoryA(p.substr(0, pos).c_str(), nullptr);  // failures show when the file is created
  }
  // OPEN_ALWAYS keeps the content of a file that appeared since the check above.
  HANDLE file = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
  return TRUE;
}
