/*
 * Converts, splits and compares path text byte by byte, working on the strings alone and never
 * touching the file system.
 */
#include "platform/path.h"

#include <cctype>

namespace qx {

std::string NativePath(const char* path) {
  std::string out = path ? path : "";
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string PathFileName(const std::string& path) {
  // A path that ends in a separator gives an empty name: pos + 1 then equals the size, which
  // substr accepts.
  size_t pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string PathFolder(const std::string& path) {
  size_t pos = path.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    // Trail bytes can be ASCII letters, so 0x81 0x41 and 0x81 0x61 are different characters that
    // case folding would make equal.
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
  // When one text is a prefix of the other, the shorter sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace qx
