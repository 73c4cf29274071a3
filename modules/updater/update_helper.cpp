/*
 * Judges whether relative paths stay inside a folder, and creates, copies, replaces and removes
 * files named by GBK paths. The path checks work on the pieces between slashes; those concerned
 * with links also ask the disk, using lstat so that they see a link itself and not what it points
 * to. ReplaceFileWithCopy and WriteEmptyFileAtomically build a temporary file beside the target
 * and rename it at the end, so a failure before that leaves the old target as it was. The counter
 * for temporary names is the only state kept between calls.
 */
#include "modules/updater/update_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "libs/platform/file.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"
#include "libs/platform/process.h"

namespace {

// An empty result counts as a failure too, so no file call below is given an empty path.
bool Native(const std::string& path, std::string& native) {
  return qx::ToNativePath(path.c_str(), native) == ERROR_SUCCESS && !native.empty();
}

// Empty pieces are kept and callers must skip them: "/a//b" gives "", "a", "" and "b". Cutting by
// bytes is possible because '/' is never the trail byte of a GBK character.
std::vector<std::string> Pieces(const std::string& path) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : qx::NativePath(path)) {
    if (c == '/') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  return pieces;
}

// A name for a temporary file beside `path`, unique within the process.
std::string TemporaryBeside(const std::string& path) {
  // The name stays in the target's folder because rename cannot cross file systems. The counter is
  // atomic so that two threads get different names.
  static std::atomic<unsigned> counter{0};
  return path + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter) + ".tmp";
}

}  // namespace

std::string CUpdateHelper::GetCurrentDir() {
  char buffer[4096] = {};
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A completely filled buffer means the name may have been cut off; it is dropped instead of
  // being used as a wrong path.
  std::string path(buffer, n < sizeof buffer ? n : 0);
  // The folder without its separator; a GBK character whose trail byte is
  // '\' stays whole.
  std::string folder = qx::PathFolder(path);
  if (!folder.empty()) folder.pop_back();
  return folder;
}

int CUpdateHelper::SplitParam(const char* text, std::vector<std::string>& out, char separator) {
  out.clear();
  if (!text) return 0;
  std::string piece;
  for (const char* p = text;; ++p) {
    // The terminator is handled like a separator so that the last piece is stored before the loop
    // ends. With '.', "1..2" gives two pieces, "1" and "2".
    if (*p == '\0' || *p == separator || *p == '\t') {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
      if (*p == '\0') break;
    } else {
      piece += *p;
    }
  }
  return static_cast<int>(out.size());
}

void CUpdateHelper::CheckPath(const char* path) {
  if (!path) return;
  std::vector<std::string> pieces = Pieces(path);
  if (pieces.size() < 2) return;
  // The first piece is taken as it stands and never created: it is "" for "/a/b" and the drive for
  // "C:\a". Failures to create a folder are not reported; a caller notices when it opens a file
  // there.
  std::string prefix = pieces[0];
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    prefix += "/" + pieces[i];
    if (GetFileAttributesA(prefix.c_str()) == INVALID_FILE_ATTRIBUTES)
      CreateDirectoryA(prefix.c_str(), nullptr);
  }
}

void CUpdateHelper::RemoveDir(const char* path) {
  std::string native;
  if (!path || !Native(path, native)) return;
  std::error_code ec;
  std::filesystem::remove_all(native, ec);
}

void CUpdateHelper::FormatLog(const char* file, const char* format, ...) {
  if (!file || !format) return;
  FILE* f = qx::OpenFile(file, "a");
  if (!f) return;
  char stamp[128];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // strftime returns 0 when the stamp does not fit, and the line is then written without it.
  size_t n = strftime(stamp, sizeof stamp, "%c ", &local);
  fwrite(stamp, 1, n, f);
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fputc('\n', f);
  fclose(f);
}

namespace qx {

bool IsContainedRelativePath(const std::string& relative) {
  if (relative.empty()) return false;
  std::string path = NativePath(relative);
  if (path[0] == '/') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  for (const std::string& piece : Pieces(path)) {
    // Whole pieces are compared: "a/../b" is refused although it would end up inside, while "a..b"
    // is an ordinary name and passes.
    if (piece == "..") return false;
  }
  return true;
}

bool HasNoLinksBelow(const std::string& root, const std::string& relative) {
  // The root itself is not examined. For root "/app" and "t/c/f" the walk looks at "/app/t",
  // "/app/t/c" and "/app/t/c/f", and stops at the first one that lstat cannot find.
  std::string prefix = root;
  for (const std::string& piece : Pieces(relative)) {
    if (piece.empty() || piece == ".") continue;
    prefix += "/" + piece;
    std::string native;
    if (!Native(prefix, native)) return false;
    struct stat st {};
    if (lstat(native.c_str(), &st) != 0) return true;  // the rest does not exist yet
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

bool StaysInsideThroughLinks(const std::string& root, const std::string& relative) {
  std::string nativeRoot;
  if (!Native(root, nativeRoot)) return false;
  std::error_code ec;
  // The root is resolved as well. If the installation were itself reached through a link, targets
  // inside it would otherwise look as if they were outside.
  const std::filesystem::path base = std::filesystem::weakly_canonical(nativeRoot, ec);
  if (ec) return false;
  std::string prefix = root;
  for (const std::string& piece : Pieces(relative)) {
    if (piece.empty() || piece == ".") continue;
    prefix += "/" + piece;
    std::string native;
    if (!Native(prefix, native)) return false;
    struct stat st {};
    if (lstat(native.c_str(), &st) != 0) return true;  // the rest does not exist yet
    if (!S_ISLNK(st.st_mode)) continue;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(native, ec);
    if (ec) return false;
    // With base "/opt/app", a link to "/opt/app/data" becomes "data" and passes, and one to
    // "/opt/other" becomes "../other" and is refused. The walk goes on after a good link, since a
    // later piece may be a link too.
    const std::filesystem::path inside = resolved.lexically_relative(base);
    if (inside.empty() || *inside.begin() == "..") return false;
  }
  return true;
}

std::string NormalizedRelative(const std::string& relative) {
  std::string out;
  for (const std::string& piece : Pieces(relative)) {
    if (piece.empty() || piece == ".") continue;
    if (!out.empty()) out += '/';
    // Letters are changed by hand so that the locale has no influence: "Config\.\A.XML" becomes
    // "config/a.xml". A ".." piece is kept, so containment has to be checked separately.
    for (char c : piece) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool IsCodeFileName(const std::string& name) {
  static const char* const kCode[] = {".exe", ".dll", ".so",  ".ocx", ".sys", ".drv", ".cpl", ".scr",
                                      ".com", ".bat", ".cmd", ".sh",  ".ps1", ".vbs", ".js",  ".msi"};
  std::string lower = NormalizedRelative(name);
  // Shared objects carry versions after their extension ("libx.so.1").
  if (lower.find(".so.") != std::string::npos) return true;
  while (!lower.empty() && (lower.back() == ' ' || lower.back() == '.')) lower.pop_back();
  // Trailing spaces and dots are gone by now, as Windows ignores them in names: "a.exe. " counts
  // as ".exe". Only the end of the name is compared, so ".js" matches "a.js" but not "a.json".
  for (const char* ext : kCode) {
    const size_t n = strlen(ext);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0) return true;
  }
  return false;
}

bool IsCrcText(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    // isxdigit is undefined for negative values, which a plain char from GBK text can have.
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "/app/" and "\x" give "/app/x". An empty folder gives "/x", a path from the root, not a relative
// one.
std::string JoinPath(const std::string& folder, const std::string& relative) {
  std::string a = NativePath(folder);
  std::string b = NativePath(relative);
  while (!a.empty() && a.back() == '/') a.pop_back();
  size_t skip = 0;
  while (skip < b.size() && b[skip] == '/') ++skip;
  return a + "/" + b.substr(skip);
}

bool FileExists(const std::string& path) {
  DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t FileSize64(const std::string& path) {
  std::string native;
  struct stat st {};
  // stat follows links, so a link to a regular file reports the size of that file.
  if (!Native(path, native) || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) {
  std::string native;
  // unlink removes a link itself and refuses a folder. A file that was not there also gives false,
  // so callers that only want it gone ignore the result.
  return Native(path, native) && unlink(native.c_str()) == 0;
}

FILE* CreateFileForWrite(const std::string& path) {
  std::string native;
  if (!Native(path, native)) return nullptr;
  struct stat st {};
  if (lstat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || unlink(native.c_str()) != 0) return nullptr;
  }
  // O_EXCL makes the open fail if something has appeared at the path again since the unlink,
  // instead of writing into it.
  int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure must
  // it be closed here.
  if (!f) close(fd);
  return f;
}

bool ReplaceFileWithCopy(const std::string& source, const std::string& target) {
  std::string nativeSource;
  if (!Native(source, nativeSource)) return false;
  FILE* in = fopen(nativeSource.c_str(), "rbe");
  if (!in) return false;
  const std::string temp = TemporaryBeside(target);
  FILE* out = CreateFileForWrite(temp);
  bool ok = out != nullptr;
  if (ok) {
    std::vector<char> buffer(1 << 16);
    size_t n;
    while (ok && (n = fread(buffer.data(), 1, buffer.size(), in)) > 0)
      ok = fwrite(buffer.data(), 1, n, out) == n;
    // fread returns 0 both at the end of the file and on an error; without this test a half-read
    // source would pass as a full copy.
    ok = ok && !ferror(in);
    // fclose stands first so that it runs even after a failed write. It also flushes the last
    // bytes, so a full disk may show only here.
    ok = (fclose(out) == 0) && ok;
  }
  fclose(in);
  std::string nativeTemp, nativeTarget;
  if (ok) ok = Native(temp, nativeTemp) && Native(target, nativeTarget);
  if (ok) {
    struct stat st {};
    if (lstat(nativeTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ok = false;
  }
  if (ok) ok = rename(nativeTemp.c_str(), nativeTarget.c_str()) == 0;
  if (!ok) RemoveFile(temp);
  return ok;
}

bool WriteEmptyFileAtomically(const std::string& path) {
  const std::string temp = TemporaryBeside(path);
  FILE* f = CreateFileForWrite(temp);
  if (!f) return false;
  bool ok = fclose(f) == 0;
  std::string nativeTemp, nativeTarget;
  ok = ok && Native(temp, nativeTemp) && Native(path, nativeTarget);
  if (ok) {
    struct stat st {};
    if (lstat(nativeTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ok = false;
  }
  ok = ok && rename(nativeTemp.c_str(), nativeTarget.c_str()) == 0;
  if (!ok) RemoveFile(temp);
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  std::string native;
  if (!Native(path, native)) return false;
  FILE* f = fopen(native.c_str(), "rbe");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  // On a read error, out still holds the part read so far; callers must look at the result first.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace qx
