#include "libs/common/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "libs/platform/error.h"
#include "libs/platform/file.h"
#include "libs/platform/file_read.h"
#include "libs/platform/path.h"
#include "libs/platform/sync.h"

namespace {

// Folders more levels below the one deleted are left in place: a walk by
// descriptors knows no path length, and each level holds a descriptor open.
constexpr int kMaxDepth = 256;

bool DeleteContents(int folder, int depth, int& error);

// Removes the entry `name` of the open folder `parent` without following a
// link: a folder with everything in it, anything else as itself; a read-only
// file stays, as on Windows. An entry exchanged for something else meanwhile
// is removed as what it is then. True when the entry is gone; `error` keeps
// the errno of the last failure.
bool RemoveEntry(int parent, const char* name, int depth, int& error) {
  struct stat st {};
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
      error = EACCES;
      return false;
    }
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    error = errno;
    return false;
  }
  if (depth > kMaxDepth) {
    error = ENAMETOOLONG;
    return false;
  }
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    // No longer a folder: a link or a file stands at the name now.
    if ((errno == ELOOP || errno == ENOTDIR) && unlinkat(parent, name, 0) == 0) return true;
    error = errno;
    return false;
  }
  DeleteContents(folder, depth + 1, error);
  close(folder);
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0) return true;
  if (errno == ENOTDIR && unlinkat(parent, name, 0) == 0) return true;
  error = errno;
  return false;
}

// Removes every entry of the open folder; true when all went. The names are
// read first, so the folder does not change while it is listed.
bool DeleteContents(int folder, int depth, int& error) {
  const int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    error = errno;
    if (listing >= 0) close(listing);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  closedir(dir);
  bool all = true;
  for (const std::string& name : names) all = RemoveEntry(folder, name.c_str(), depth, error) && all;
  return all;
}

BOOL Failed(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

BOOL DeleteFolderTree(std::string path) {
  if (path.empty()) return Failed(ERROR_PATH_NOT_FOUND);
  path = qx::NativePath(path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return Failed(ERROR_ACCESS_DENIED);  // the root folder is never deleted
  // The folders above the one named are the caller's; below it nothing is
  // reached through a path.
  const size_t slash = path.rfind('/');
  const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int parent = open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return errno == ENOENT ? TRUE : Failed(qx::Win32ErrorFromErrno(errno));
  DWORD code = ERROR_SUCCESS;
  struct stat st {};
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) code = qx::Win32ErrorFromErrno(errno);
  } else if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes away as a link; its target is untouched.
    struct stat target {};
    if (fstatat(parent, name.c_str(), &target, 0) != 0 || !S_ISDIR(target.st_mode))
      code = ERROR_DIRECTORY;
    else if (unlinkat(parent, name.c_str(), 0) != 0)
      code = qx::Win32ErrorFromErrno(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    code = ERROR_DIRECTORY;
  } else {
    // The result is the removal of the folder itself.
    int error = 0;
    if (!RemoveEntry(parent, name.c_str(), 0, error)) code = qx::Win32ErrorFromErrno(error);
  }
  close(parent);
  if (code != ERROR_SUCCESS) return Failed(code);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateFileAndFolders(const std::string& path) {
  if (path.empty()) return FALSE;
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? FALSE : TRUE;
  std::string p = qx::NativePath(path);
  for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    CreateDirectoryA(p.substr(0, pos).c_str(), nullptr);  // failures show when the file is created
  }
  HANDLE file = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
  return TRUE;
}

ReadFileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string* out) {
  if (out == nullptr) return ReadFileResult::Failed;
  out->clear();
  std::string native;
  const DWORD converted = qx::ToNativePath(path.c_str(), native);
  if (converted == ERROR_FILE_NOT_FOUND || converted == ERROR_PATH_NOT_FOUND) return ReadFileResult::Missing;
  if (converted != ERROR_SUCCESS) return ReadFileResult::Failed;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ReadFileResult::Missing : ReadFileResult::Failed;
  if (!S_ISREG(st.st_mode)) return ReadFileResult::NotRegular;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return ReadFileResult::TooLarge;
  // The file may have been exchanged since the look: the reader checks what it opened.
  struct stat opened {};
  int error = 0;
  switch (qx::ReadRegularNative(native, maxBytes, out, &opened, &error)) {
    case qx::RegularRead::kOk:
      return ReadFileResult::Ok;
    case qx::RegularRead::kOpenFailed:
      return error == ENOENT ? ReadFileResult::Missing : ReadFileResult::Failed;
    case qx::RegularRead::kNotRegular:
      return ReadFileResult::NotRegular;
    case qx::RegularRead::kTooLarge:
      return ReadFileResult::TooLarge;
    case qx::RegularRead::kFailed:
      break;
  }
  return ReadFileResult::Failed;
}

const char* ReadFileResultText(ReadFileResult result) {
  switch (result) {
    case ReadFileResult::Ok:
      return "read";
    case ReadFileResult::Missing:
      return "no file";
    case ReadFileResult::NotRegular:
      return "not a regular file";
    case ReadFileResult::TooLarge:
      return "larger than allowed";
    default:
      return "could not be read";
  }
}
