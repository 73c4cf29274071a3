#include "libs/platform/path.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"

namespace qx {
namespace {

// A separator is never taken for a trail byte: '/' cannot be one, and a '\'
// after a lead byte is the second half of a GBK character.
size_t LastSeparator(const std::string& path) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); i += GbkCharLength(path, i)) {
    if (path[i] == '\\' || path[i] == '/') last = i;
  }
  return last;
}

bool HasAsciiLetter(const std::string& name) {
  for (char c : name) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// UTF-8 names equal but for the case of A-Z (other bytes never fold).
bool SameNameNoCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb && (ca >= 0x80 || cb >= 0x80 || std::tolower(ca) != std::tolower(cb))) return false;
  }
  return !a[i] && i == b.size();
}

// The entry of `folder` (ending with '/', or empty for the current folder)
// whose name differs from `name` in letter case only; the first in byte
// order when there are several.
bool FindCaseVariant(const std::string& folder, const std::string& name, std::string& found) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool any = false;
  while (dirent* e = readdir(dir)) {
    if (!SameNameNoCase(e->d_name, name)) continue;
    if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
    any = true;
  }
  closedir(dir);
  return any;
}

// `path` with each component that does not exist as written replaced by its
// case variant, up to the first component that has none.
std::string LookUpCase(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
  std::string out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    size_t end = slash == std::string::npos ? path.size() : slash;
    std::string component = path.substr(pos, end - pos);
    if (!component.empty() && component != "." && component != "..") {
      if (lstat((out + component).c_str(), &st) != 0) {
        std::string variant;
        if (errno != ENOENT || !HasAsciiLetter(component) || !FindCaseVariant(out, component, variant)) {
          return out + path.substr(pos);  // the rest as written
        }
        component = std::move(variant);
      }
    }
    out += component;
    if (slash == std::string::npos) break;
    out += '/';
    pos = slash + 1;
  }
  return out;
}

}  // namespace

std::string NativePath(const char* path) {
  std::string out = path ? path : "";
  for (size_t i = 0; i < out.size(); i += GbkCharLength(out, i)) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

std::string PathFileName(const std::string& path) {
  size_t pos = LastSeparator(path);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string PathFolder(const std::string& path) {
  size_t pos = LastSeparator(path);
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ca >= 0x81 && ca <= 0xFE && cb == ca && i + 1 < a.size() && i + 1 < b.size()) {
      // A GBK character: compare its trail byte exactly.
      ++i;
      ca = static_cast<unsigned char>(a[i]);
      cb = static_cast<unsigned char>(b[i]);
      if (ca != cb) return ca < cb ? -1 : 1;
      continue;
    }
    int la = std::tolower(ca);
    int lb = std::tolower(cb);
    if (la != lb) return la < lb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

DWORD ConvertPathName(const char* path, std::string& native) {
  native.clear();
  std::string utf8;
  if (!GbkNameToUtf8(path ? path : "", utf8)) return ERROR_INVALID_NAME;
  // In UTF-8 no byte of a multi-byte character is a '\'.
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  native = std::move(utf8);
  return ERROR_SUCCESS;
}

DWORD ToNativePath(const char* path, std::string& native) {
  DWORD code = ConvertPathName(path, native);
  if (code != ERROR_SUCCESS) return code;
  if (native.find_first_of("*?") != std::string::npos) {
    native.clear();
    return ERROR_INVALID_NAME;
  }
  native = LookUpCase(native);
  return ERROR_SUCCESS;
}

std::string FromNativePath(const std::string& native) {
  return Utf8NameToGbk(native);
}

}  // namespace qx
