// Files and folders over POSIX calls, with Windows' results and error codes.

#include "libs/platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/kernel_object.h"
#include "libs/platform/path.h"

namespace qx {
namespace {

// "a/b/" -> "a/b"; the root stays "/".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Follows symbolic links, so a link to a folder counts as a folder. An empty path means the
// current folder, which is what PathError needs when a bare name has no folder part.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file in an existing folder (ERROR_FILE_NOT_FOUND)
// from a missing folder on the way (ERROR_PATH_NOT_FOUND).
DWORD PathError(const std::string& path, int err) {
  // For "a/b.txt" the test is whether "a/" is a folder: if so only the file is missing, else the
  // way to it is. Trailing slashes go first, since the folder part of "a/b/" would otherwise be
  // "a/b" itself.
  if (err == ENOENT || err == ENOTDIR) {
    return IsFolder(PathFolder(StripTrailingSlashes(path))) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  // POSIX gives EISDIR when a folder is opened for writing; Windows calls that access denied.
  if (err == EISDIR) return ERROR_ACCESS_DENIED;
  if (err == ENOSPC) return ERROR_DISK_FULL;
  return Win32ErrorFromErrno(err);
}

// Lets a BOOL function set the last error and return in one statement. The code is worked out
// before the call, so an errno used in the argument is still the one of the failed call.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// The file-system name of a caller's path; false, with the last error set,
// when it has none.
bool Native(LPCSTR path, std::string& native) {
  DWORD code = ToNativePath(path, native);
  if (code == ERROR_SUCCESS) return true;
  SetLastError(code);
  return false;
}

// Looks at the owner's write bit alone: mode 0464 is read-only although the group may write. The
// kernel is not asked, because it would let root write anyway. Linux gives symbolic links mode
// 0777, so a link examined with lstat never counts as read-only.
bool IsReadOnly(const struct stat& st) {
  return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// Unix time 0 becomes 116444736000000000. Times before 1970 work too: a tv_sec of -1 wraps when
// made unsigned, and the addition wraps it back to 11644473599.
FILETIME ToFileTime(const timespec& ts) {
  // 100-nanosecond intervals since 1601-01-01.
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
               static_cast<uint64_t>(ts.tv_nsec) / 100u;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Attributes of a path as Windows reports them; a symbolic link is a reparse
// point, and a folder as well when it points at one.
DWORD AttributesOf(const std::string& path, struct stat& st) {
  // errno is left as lstat set it, because GetFileAttributesA turns it into a last error. On
  // success `st` describes the entry itself, not a link's target, and NextEntry takes its times
  // and size from it.
  if (lstat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD attrs = 0;
  if (S_ISLNK(st.st_mode)) {
    attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
    // A second, link-following stat finds out what the link points at. It fails for a dangling
    // link, which is then reported as a reparse point only.
    struct stat target {};
    if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    // lstat gives the length of the target's path as a link's size; clearing it keeps that number
    // from being reported as a file size.
    st.st_size = 0;
  } else if (S_ISDIR(st.st_mode)) {
    attrs |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (IsReadOnly(st)) {
    attrs |= FILE_ATTRIBUTE_READONLY;
  }
  // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it stands in when no other bit was set.
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

// ---------------------------------------------------------------- patterns

// Splits text into characters: a GBK lead byte and its trail byte are one.
std::vector<std::string_view> Characters(std::string_view s) {
  // Matching by whole characters keeps '?' from taking half of a GBK pair, and keeps a trail byte
  // that looks like an ASCII letter from being compared without case. The bytes 81 41 42 give two
  // characters, {81 41} and {42}. The views point into the caller's text, which must outlive the
  // result.
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // A lead byte at the very end has no trail byte and stands alone, so the split never reads
    // past the text.
    size_t n = (c >= 0x81 && c <= 0xFE && i + 1 < s.size()) ? 2 : 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Ignores case for ASCII letters only; other single bytes and GBK pairs must be identical.
bool SameCharacter(std::string_view a, std::string_view b) {
  if (a.size() == 1 && b.size() == 1) {
    auto ca = static_cast<unsigned char>(a[0]);
    auto cb = static_cast<unsigned char>(b[0]);
    return (ca < 0x80 && cb < 0x80) ? std::tolower(ca) == std::tolower(cb) : ca == cb;
  }
  return a == b;
}

// Matches from left to right and remembers just the latest '*'. With "a*c" and "abcc", the star
// first takes nothing, then "b", then "bc" after the first 'c' leaves a character over, and the
// last 'c' completes the match. One retry point is enough, because a later star can take up
// whatever an earlier one could have.
bool MatchCharacters(const std::vector<std::string_view>& p, const std::vector<std::string_view>& n) {
  size_t pi = 0, ni = 0, starP = SIZE_MAX, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == "*") {
      // The star starts by matching nothing; `starN` is where its text begins and where the next
      // retry counts from.
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == "?" || SameCharacter(p[pi], n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != SIZE_MAX) {
      // On a mismatch the latest star takes one more character and the pattern restarts just
      // behind it.
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "*") ++pi;
  // Stars left at the end match nothing; any other leftover pattern character means the name was
  // too short.
  return pi == p.size();
}

// Windows' rules on top of plain wildcards: "*.*" is everything, "x.*" also
// matches "x", and a pattern ending in '.' matches names without an extension.
bool MatchPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") pattern = "*";
  auto nameChars = Characters(name);
  // The literal reading comes first; the extra rules below only add matches, and only for names
  // without a dot.
  if (MatchCharacters(Characters(pattern), nameChars)) return true;
  bool noDot = name.find('.') == std::string_view::npos;
  // "read*.*" fails on "readme" as a plain pattern for want of a dot; without its last two
  // characters it is "read*", which matches.
  if (noDot && pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return MatchCharacters(Characters(pattern.substr(0, pattern.size() - 2)), nameChars);
  }
  if (noDot && pattern.size() >= 2 && pattern.back() == '.') {
    // "read*." becomes "read*" and so matches "readme", while "readme.txt" has a dot and never
    // gets here.
    return MatchCharacters(Characters(pattern.substr(0, pattern.size() - 1)), nameChars);
  }
  return false;
}

// ---------------------------------------------------------------- handles

class FindObject : public KernelObject {
 public:
  // Both spellings are kept because the GBK name can have '?' for characters it lacks and then no
  // longer leads back to the file.
  struct Entry {
    std::string native;  // the name on disk
    std::string shown;   // the name handed out (GBK)
  };
  bool IsWaitable() const override { return false; }
  bool IsSignaled(DWORD) const override { return false; }

  // Entry names are appended to it directly, so the trailing '/' must be there.
  std::string folder;  // on disk, with a trailing '/' (empty for the current folder)
  // Filled and sorted once by FindFirstFileA before the handle exists, and only read afterwards.
  std::vector<Entry> entries;
  size_t next = 0;
  // Guards `next`, so that two threads stepping through one search handle do not get the same
  // entry.
  std::mutex lock;
};

// Owns the descriptor from construction on; code that borrows it through fd() must not close it.
class FileObject : public KernelObject {
 public:
  explicit FileObject(int fd) : m_fd(fd) {}
  // The descriptor lives as long as any caller still uses the object.
  ~FileObject() override { close(m_fd); }
  bool IsWaitable() const override { return false; }
  bool IsSignaled(DWORD) const override { return false; }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Fills the next entry that still exists; false at the end.
bool NextEntry(FindObject& find, WIN32_FIND_DATAA* data) {
  std::lock_guard<std::mutex> guard(find.lock);
  while (find.next < find.entries.size()) {
    // The position moves on before the entry is examined, so an entry deleted since the listing is
    // skipped and not tried again.
    const FindObject::Entry& entry = find.entries[find.next++];
    struct stat st {};
    // Attributes, times and size are read now, not when the folder was listed, so they show the
    // state at the time of this call.
    DWORD attrs = AttributesOf(find.folder + entry.native, st);
    if (attrs == INVALID_FILE_ATTRIBUTES) continue;
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = attrs;
    data->ftCreationTime = ToFileTime(st.st_ctim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    // A folder's size is reported as 0. A file of 5368709120 bytes gives high 1 and low
    // 0x40000000.
    auto size = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0u : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    // The name and its terminator fit because FindFirstFileA keeps only names shorter than
    // MAX_PATH; code that adds entries must keep to that bound.
    std::memcpy(data->cFileName, entry.shown.c_str(), entry.shown.size() + 1);
    return true;
  }
  return false;
}

// write may take only part of the data, so this repeats until nothing is left. On false, errno
// tells the cause; a write of zero bytes sets none, so EIO is supplied.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `src` (open) to `dst`, keeping its permissions and times; a partial
// copy is removed. Returns a Win32 error code.
DWORD CopyOpenFile(int in, const struct stat& srcSt, const std::string& dst, bool failIfExists) {
  // O_EXCL repeats CopyNative's existence test inside open itself, so a file created between the
  // two is not overwritten.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  int out = open(dst.c_str(), flags, 0666);
  if (out < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : PathError(dst, errno);
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (!WriteAll(out, buf, static_cast<size_t>(n))) {
      err = errno;
      break;
    }
  }
  // Permissions are set through the open descriptor after the data, so a read-only source can be
  // copied and its copy ends up read-only. Times follow the data as well, since writing would
  // change the modification time again.
  if (err == 0 && fchmod(out, srcSt.st_mode & 07777) != 0) err = errno;
  const timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
  if (err == 0 && futimens(out, times) != 0) err = errno;
  // close may be the first call to report a failed write, so its result counts, but it does not
  // hide an earlier error.
  if (close(out) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(dst.c_str());
    return PathError(dst, err);
  }
  return ERROR_SUCCESS;
}

// The shared pointer keeps the descriptor open during the caller's operation even if another
// thread closes the handle meanwhile. On null the last error is already set, so callers just
// return their failure value.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto obj = LookupHandleAs<FileObject>(h);
  if (!obj) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

}  // namespace

// Reports failure through errno, as fopen does; a path that cannot be converted also sets the last
// error, through Native.
FILE* OpenFile(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string native;
  if (!Native(path, native)) {
    errno = EILSEQ;
    return nullptr;
  }
  std::string m;
  // fopen's mode here knows no text letter, so "rt" is passed on as "re" and "wbt" as "wbe".
  for (const char* p = mode; *p; ++p) {
    if (*p != 't') m += *p;
  }
  m += 'e';  // not inherited by child processes
  return fopen(native.c_str(), m.c_str());
}

}  // namespace qx

using qx::Fail;
using qx::Native;

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string p;
  if (!Native(path, p)) return FALSE;
  // The process's umask takes its bits away from 0777.
  if (mkdir(p.c_str(), 0777) == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  int err = errno;
  if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  // For mkdir a missing name is the normal case, so ENOENT speaks of the folders on the way and
  // PathError's distinction is not needed.
  if (err == ENOENT || err == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
  return Fail(qx::Win32ErrorFromErrno(err));
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string p;
  if (!Native(path, p)) return FALSE;
  // Needed before lstat, because a trailing slash would make it follow a link and the link case
  // below would be missed.
  p = qx::StripTrailingSlashes(p);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return Fail(qx::PathError(p, errno));
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes away as a link; its target is untouched.
    struct stat target {};
    if (stat(p.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
    if (unlink(p.c_str()) != 0) return Fail(qx::PathError(p, errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (rmdir(p.c_str()) != 0) {
    int err = errno;
    if (err == ENOTEMPTY || err == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    // rmdir gives EBUSY for a folder in use, such as a mount point, and EINVAL for a path ending
    // in ".".
    if (err == EBUSY || err == EINVAL) return Fail(ERROR_SHARING_VIOLATION);
    return Fail(qx::PathError(p, err));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string p;
  if (!Native(path, p)) return FALSE;
  struct stat st {};
  // lstat makes the checks apply to a link itself, which is also what unlink removes.
  if (lstat(p.c_str(), &st) != 0) return Fail(qx::PathError(p, errno));
  // unlink asks for write permission on the folder, not on the file, so the read-only rule has to
  // be applied here.
  if (S_ISDIR(st.st_mode) || qx::IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(p.c_str()) != 0) return Fail(qx::PathError(p, errno));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The last error is set on failure only; a successful call leaves the earlier value in place.
DWORD GetFileAttributesA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string p;
  if (!Native(path, p)) return INVALID_FILE_ATTRIBUTES;
  struct stat st {};
  DWORD attrs = qx::AttributesOf(p, st);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    SetLastError(qx::PathError(p, errno));
    return attrs;
  }
  if (p.size() > 1 && p.back() == '/' && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attrs;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string p;
  if (!Native(path, p)) return FALSE;
  struct stat st {};
  // Follows links, as chmod does, so the check and the change both apply to the target.
  if (stat(p.c_str(), &st) != 0) return Fail(qx::PathError(p, errno));
  if (S_ISDIR(st.st_mode)) return TRUE;  // a folder's read-only flag means nothing here
  mode_t mode = st.st_mode & 07777;
  // Setting the attribute takes write permission from everyone, clearing it gives it back to the
  // owner alone: 0666 becomes 0444 and then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222u) : (mode | S_IWUSR);
  if (chmod(p.c_str(), mode) != 0) return Fail(qx::PathError(p, errno));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Takes the whole list of matching names at once, so files created later do not appear in the
// search. The handle is made only after the first entry has been delivered; until then every
// failure simply drops the object.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !*pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The folder is found in any case; the last part is matched without case.
  std::string path = qx::NativePath(pattern);
  std::string namePattern = qx::PathFileName(path);
  std::string folder;
  std::string converted;  // only to refuse a pattern that is not GBK text
  if (!Native(qx::PathFolder(path).c_str(), folder)) return INVALID_HANDLE_VALUE;
  if (DWORD code = qx::ConvertPathName(namePattern.c_str(), converted); code != ERROR_SUCCESS) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  std::string dirPath = folder.empty() ? "." : folder;
  if (!qx::IsFolder(dirPath)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<qx::FindObject>();
  find->folder = folder;
  // One name: the entry it names in any case, as every call finds it.
  std::string native;
  struct stat st {};
  if (namePattern.empty()) {
    // "folder\" names no entry
  } else if (namePattern.find_first_of("*?") == std::string::npos && Native(path.c_str(), native) &&
             lstat(native.c_str(), &st) == 0) {
    // Takes the spelling found on disk, not the caller's. Without a slash find_last_of gives npos,
    // and adding 1 wraps to 0, the whole name.
    std::string name = native.substr(native.find_last_of('/') + 1);
    std::string shown = qx::FromNativePath(name);
    // A name too long for cFileName is left out of the results, here and in the listing below.
    if (shown.size() < MAX_PATH) find->entries.push_back({name, shown});
  } else if (DIR* dir = opendir(dirPath.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string shown = qx::FromNativePath(e->d_name);
      if (shown.size() < MAX_PATH && qx::MatchPattern(namePattern, shown))
        find->entries.push_back({e->d_name, std::move(shown)});
    }
    closedir(dir);
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    std::sort(find->entries.begin(), find->entries.end(),
              [&](const qx::FindObject::Entry& a, const qx::FindObject::Entry& b) {
                if (rank(a.shown) != rank(b.shown)) return rank(a.shown) < rank(b.shown);
                int c = qx::CompareNoCase(a.shown, b.shown);
                // Names such as "A.txt" and "a.txt" can exist side by side and compare equal
                // without case; their bytes on disk then decide, so the order is always the same.
                return c != 0 ? c < 0 : a.native < b.native;
              });
  } else {
    SetLastError(qx::Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Also the way out for an empty list: nothing matched, the pattern ended in a slash, or every
  // match has vanished since.
  if (!qx::NextEntry(*find, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return qx::InsertHandle(find);
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  auto obj = qx::LookupHandleAs<qx::FindObject>(find);
  if (!obj || !data) return Fail(ERROR_INVALID_HANDLE);
  if (!qx::NextEntry(*obj, data)) return Fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  // The type is checked first, so that a file handle passed by mistake is refused and not closed.
  if (!qx::LookupHandleAs<qx::FindObject>(find)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(find);
}

namespace qx {
namespace {
// CopyFileA on file-system names; returns a Win32 error code.
DWORD CopyNative(const std::string& src, const std::string& dst, bool failIfExists) {
  // Opened before the checks, so that the type, permissions and times come from the very file that
  // is read.
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return PathError(src, errno);
  struct stat srcSt {};
  struct stat dstSt {};
  DWORD code = ERROR_SUCCESS;
  if (fstat(in, &srcSt) != 0) {
    code = Win32ErrorFromErrno(errno);
  } else if (S_ISDIR(srcSt.st_mode)) {
    code = ERROR_ACCESS_DENIED;
  } else if (stat(dst.c_str(), &dstSt) == 0) {
    if (failIfExists) {
      code = ERROR_FILE_EXISTS;
    } else if (S_ISDIR(dstSt.st_mode) || IsReadOnly(dstSt)) {
      code = ERROR_ACCESS_DENIED;
    } else if (dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino) {
      // Has to be found before CopyOpenFile, whose O_TRUNC would empty the source. Device and
      // inode are compared, not names, so hard links and symbolic links to the same file are
      // recognised as well.
      code = ERROR_SHARING_VIOLATION;  // a file cannot be copied onto itself
    }
  }
  if (code == ERROR_SUCCESS) code = CopyOpenFile(in, srcSt, dst, failIfExists);
  // This function owns `in`; CopyOpenFile closes only the file it opens itself.
  close(in);
  return code;
}
}  // namespace
}  // namespace qx

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
  if (!existingName || !newName || !*existingName || !*newName) return Fail(ERROR_PATH_NOT_FOUND);
  std::string src;
  std::string dst;
  if (!Native(existingName, src) || !Native(newName, dst)) return FALSE;
  DWORD code = qx::CopyNative(src, dst, failIfExists != 0);
  if (code != ERROR_SUCCESS) return Fail(code);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL MoveFileA(LPCSTR existingName, LPCSTR newName) {
  // Never replaces an existing target, but may cross file systems by copying.
  return MoveFileExA(existingName, newName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  if (!existingName || !newName || !*existingName || !*newName) return Fail(ERROR_INVALID_PARAMETER);
  std::string src;
  std::string dst;
  std::string dstAsGiven;
  if (!Native(existingName, src) || !Native(newName, dst)) return FALSE;
  // Native gives the spelling of an entry that already exists, so the letter case the caller asked
  // for has to be kept separately.
  qx::ConvertPathName(newName, dstAsGiven);
  src = qx::StripTrailingSlashes(src);
  dst = qx::StripTrailingSlashes(dst);
  dstAsGiven = qx::StripTrailingSlashes(dstAsGiven);
  // A new name that differs from the old one in case only renames the entry.
  if (dst == src && qx::PathFileName(dstAsGiven) != qx::PathFileName(src)) {
    // Moving "Readme.txt" to "README.TXT" resolves both names to "Readme.txt"; putting back the
    // requested name makes it a real rename and not a clash with itself.
    dst = qx::PathFolder(dst) + qx::PathFileName(dstAsGiven);
  }
  struct stat srcSt {};
  struct stat dstSt {};
  if (lstat(src.c_str(), &srcSt) != 0) return Fail(qx::PathError(src, errno));
  int result;
  if (lstat(dst.c_str(), &dstSt) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    // Plain rename would replace a read-only file, so that is refused here, as is any replacement
    // that involves a folder.
    if (S_ISDIR(dstSt.st_mode) || S_ISDIR(srcSt.st_mode) || qx::IsReadOnly(dstSt)) {
      return Fail(ERROR_ACCESS_DENIED);
    }
    result = rename(src.c_str(), dst.c_str());
  } else {
    // The target did not exist a moment ago; RENAME_NOREPLACE makes the kernel refuse if it has
    // appeared since.
    result = renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    // Some kernels and file systems do not support the flag; plain rename then does the work.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) result = rename(src.c_str(), dst.c_str());
  }
  if (result != 0) {
    int err = errno;
    if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (err != EXDEV) return Fail(qx::PathError(dst, err));
    // Another file system: a file is copied and then deleted, when allowed.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(srcSt.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    // An existing target has passed the replacement checks above by now, so the copy may overwrite
    // it. The source is deleted only after a complete copy, so a failed copy leaves it in place.
    if (DWORD code = qx::CopyNative(src, dst, false); code != ERROR_SUCCESS) return Fail(code);
    if (unlink(src.c_str()) != 0) return Fail(qx::PathError(src, errno));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {
// Returns the length without the terminator when the text fits, else the size needed with it. For
// "/tmp/" a size of 5 copies nothing and returns 6; a size of 6 copies and returns 5.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}
}  // namespace

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::vector<char> buf(4096);
  // ERANGE means that the buffer is too small, so it doubles from 4096 until the path fits; other
  // errors end the call.
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) {
      SetLastError(qx::Win32ErrorFromErrno(errno));
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
  return CopyOut(qx::FromNativePath(buf.data()), size, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) return Fail(ERROR_INVALID_PARAMETER);
  std::string p;
  if (!Native(path, p)) return FALSE;
  // The current folder belongs to the process, so this changes how relative paths resolve in all
  // its threads.
  if (chdir(p.c_str()) != 0) {
    int err = errno;
    return Fail(err == ENOTDIR ? ERROR_DIRECTORY : qx::PathError(qx::StripTrailingSlashes(p), err));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const char* env = getenv("TMPDIR");
  std::string path = env && *env ? std::string(env) : std::string("/tmp");
  if (path.back() != '/') path += '/';
  return CopyOut(qx::FromNativePath(path), size, buffer);
}

// The unnamed parameters (sharing mode, security attributes, template) have no effect. The
// disposition becomes open flags, and what Windows would refuse but open might allow is checked
// beforehand.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  auto failed = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (!path || !*path) return failed(ERROR_PATH_NOT_FOUND);
  const bool writing = (access & GENERIC_WRITE) != 0;
  // Without GENERIC_WRITE the file is opened for reading, even if GENERIC_READ was not asked for.
  int flags = O_CLOEXEC | (writing ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!writing) return failed(ERROR_INVALID_PARAMETER);
      flags |= O_TRUNC;
      break;
    default:
      return failed(ERROR_INVALID_PARAMETER);
  }
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  std::string p;
  if (!qx::Native(path, p)) return INVALID_HANDLE_VALUE;
  struct stat st {};
  // Needed twice: for the checks that follow, and at the end to report whether the file was there
  // before.
  const bool existed = stat(p.c_str(), &st) == 0;
  if (existed) {
    if (disposition == CREATE_NEW) return failed(ERROR_FILE_EXISTS);
    if (S_ISDIR(st.st_mode) && (writing || !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))) {
      return failed(ERROR_ACCESS_DENIED);
    }
    // CREATE_ALWAYS is refused even without write access, because it would empty the read-only
    // file.
    if (qx::IsReadOnly(st) && (writing || disposition == CREATE_ALWAYS)) return failed(ERROR_ACCESS_DENIED);
  }
  // The mode matters only for a file created here. A new file with mode 0444 can still be written
  // through this descriptor, since permissions are checked on opening.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(p.c_str(), flags, mode);
  if (fd < 0) return failed(errno == EEXIST ? ERROR_FILE_EXISTS : qx::PathError(p, errno));
  HANDLE h = qx::InsertHandle(std::make_shared<qx::FileObject>(fd));
  bool reopened = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  // A success can also carry ERROR_ALREADY_EXISTS: it tells the caller that CREATE_ALWAYS or
  // OPEN_ALWAYS met an existing file.
  SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

namespace {
// The file offset an OVERLAPPED names, or 0 without one.
off_t OverlappedOffset(const OVERLAPPED* overlapped) {
  if (!overlapped) return 0;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // OffsetHigh 1 with Offset 16 gives 4294967312.
  return static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}
}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  // Cleared first, so that a call failing early reports no bytes.
  if (read) *read = 0;
  auto obj = qx::FileOf(file);
  if (!obj) return FALSE;
  if (!buffer && toRead > 0) return Fail(ERROR_INVALID_PARAMETER);
  auto* out = static_cast<char*>(buffer);
  const off_t offset = OverlappedOffset(overlapped);
  DWORD done = 0;
  while (done < toRead) {
    // With an OVERLAPPED the data comes from its offset and the file pointer stays put; otherwise
    // reading starts at the pointer and moves it. Both run to completion before the call returns.
    ssize_t n = overlapped ? pread(obj->fd(), out + done, toRead - done, offset + done)
                           : ::read(obj->fd(), out + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    // The handle was found, so EBADF here means that the file was not opened for reading.
    if (n < 0) return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : qx::Win32ErrorFromErrno(errno));
    // End of file is a success with a short count, or 0 when nothing was left.
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  if (overlapped) overlapped->InternalHigh = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto obj = qx::FileOf(file);
  if (!obj) return FALSE;
  if (!buffer && toWrite > 0) return Fail(ERROR_INVALID_PARAMETER);
  const auto* in = static_cast<const char*>(buffer);
  const off_t offset = OverlappedOffset(overlapped);
  DWORD done = 0;
  while (done < toWrite) {
    ssize_t n = overlapped ? pwrite(obj->fd(), in + done, toWrite - done, offset + done)
                           : write(obj->fd(), in + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno and would repeat forever; it is treated as a full
      // disk.
      int err = n < 0 ? errno : ENOSPC;
      // Bytes written before the error are reported even though the call fails.
      if (written) *written = done;
      return Fail(err == EBADF    ? ERROR_ACCESS_DENIED
                  : err == ENOSPC ? ERROR_DISK_FULL
                                  : qx::Win32ErrorFromErrno(err));
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  if (overlapped) overlapped->InternalHigh = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  auto obj = qx::FileOf(file);
  if (!obj) return INVALID_SET_FILE_POINTER;
  // With a high part the two halves form one signed 64-bit number, so -1 and -1 together mean -1.
  // The low half is made unsigned first, or its sign would spread over the high half. Without a
  // high part the distance is a signed 32-bit value.
  int64_t move =
      distanceHigh
          ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                 static_cast<uint32_t>(distance))
          : static_cast<int64_t>(distance);
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = lseek(obj->fd(), static_cast<off_t>(move), whence);
  if (pos < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : qx::Win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  // A low half of 0xFFFFFFFF is a valid position but looks like the failure value, so the last
  // error has to be cleared for callers to tell them apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  auto obj = qx::FileOf(file);
  if (!obj) return FALSE;
  // A seek by 0 only asks for the current position, which becomes the new length; a longer length
  // is filled with zeros.
  off_t pos = lseek(obj->fd(), 0, SEEK_CUR);
  if (pos < 0 || ftruncate(obj->fd(), pos) != 0) {
    // ftruncate gives EBADF or EINVAL for a descriptor that is not open for writing.
    return Fail(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : qx::Win32ErrorFromErrno(errno));
  }
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto obj = qx::FileOf(file);
  struct stat st {};
  if (!obj || fstat(obj->fd(), &st) != 0) {
    if (obj) SetLastError(qx::Win32ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // As in SetFilePointer, a cleared last error marks a low half of 0xFFFFFFFF as a real size.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto obj = qx::FileOf(file);
  if (!obj) return FALSE;
  // fsync gives EINVAL for objects that cannot be synchronised, such as pipes; that counts as
  // success.
  if (fsync(obj->fd()) != 0 && errno != EINVAL) return Fail(qx::Win32ErrorFromErrno(errno));
  return TRUE;
}
