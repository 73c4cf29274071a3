/*
 * Converts text between byte code pages and UTF-16, with UTF-16 as the middle step between GBK and
 * UTF-8 file names. The Windows-style calls and the std::string helpers all end in ToUtf16 or
 * FromUtf16, which copy plain ASCII directly and send other text through a per-thread cached iconv
 * converter. When iconv stops at a bad character, those two either fail (strict) or write a
 * replacement and continue behind it. The pseudo code pages are resolved on each use through
 * AnsiCodePage, so a call to SetAnsiCodePage takes effect at once.
 */
#include "libs/platform/codepage.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "libs/platform/error.h"

namespace qx {
namespace {

// The ANSI code page set by SetAnsiCodePage; 0: the installation's.
std::atomic<UINT> g_ansiOverride{0};

// The installation's choice, read once: the line "AnsiCodePage=950" in
// section [Platform] of qxplatform.ini in the executable's folder makes Big5
// the ANSI code page; without the file or the line it is GBK. Read with
// plain file calls, since the platform's own file and ini calls convert
// names through the code pages.
UINT ReadInstalledAnsiCodePage() {
  char exe[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return CP_GBK;
  std::string path(exe, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return CP_GBK;
  // The slash is kept, so the file name can be appended directly.
  path.resize(slash + 1);
  return AnsiCodePageFromSetting(path + kAnsiCodePageSettingFile);
}

UINT InstalledAnsiCodePage() {
  // Initialised once, even when several threads arrive together; later edits of the file have no
  // effect on a running process.
  static const UINT cp = ReadInstalledAnsiCodePage();
  return cp;
}

// Turns the pseudo code pages into a real one; any other number passes through, supported or not.
UINT Normalize(UINT cp) {
  if (cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP) return AnsiCodePage();
  return cp;
}

// A null result also serves as the test for an unsupported code page, so a new code page must be
// added here, and a double-byte one in IsLeadByte and IsTrailByte too.
const char* IconvName(UINT cp) {
  switch (Normalize(cp)) {
    case CP_GBK:
      return "CP936";
    case CP_BIG5:
      return "CP950";
    case CP_GB18030:
      return "GB18030";
    case CP_UTF8:
      return "UTF-8";
    default:
      return nullptr;
  }
}

// One converter per thread and direction, reused across calls.
struct ConverterCache {
  std::unordered_map<uint64_t, iconv_t> map;
  ~ConverterCache() {
    for (auto& entry : map) iconv_close(entry.second);
  }
};

// An iconv_t carries conversion state and must not be used by two threads at once, hence the
// thread-local cache. The key holds the resolved code page and the direction in its lowest bit:
// GBK gives 1873 towards UTF-16 and 1872 back.
iconv_t Converter(UINT cp, bool toUtf16) {
  thread_local ConverterCache tls;
  auto& cache = tls.map;
  uint64_t key = (static_cast<uint64_t>(Normalize(cp)) << 1) | (toUtf16 ? 1u : 0u);
  auto it = cache.find(key);
  if (it != cache.end()) {
    // Returns the converter to its initial state, since an earlier conversion may have ended in an
    // error.
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }
  const char* name = IconvName(cp);
  if (!name) return reinterpret_cast<iconv_t>(-1);
  iconv_t cd = toUtf16 ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
  // A failed open is not stored, so the next call tries again.
  if (cd != reinterpret_cast<iconv_t>(-1)) cache.emplace(key, cd);
  return cd;
}

bool IsLeadByte(UINT cp, unsigned char c) {
  switch (Normalize(cp)) {
    case CP_GBK:
    case CP_BIG5:
    case CP_GB18030:
      return c >= 0x81 && c <= 0xFE;
    default:
      return false;
  }
}

// Used only to decide how much to skip after a failure. Big5 has a gap from 0x7F to 0xA0 that the
// GBK range mostly covers.
bool IsTrailByte(UINT cp, unsigned char c) {
  switch (Normalize(cp)) {
    case CP_GBK:
    case CP_GB18030:
      return c >= 0x40 && c <= 0xFE && c != 0x7F;
    case CP_BIG5:
      return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
    default:
      return false;
  }
}

// Converts with replacement; returns false only when strict and a character failed.
bool ToUtf16(UINT cp, const char* src, size_t len, std::u16string& out, bool strict, bool* replaced) {
  out.clear();
  if (replaced) *replaced = false;
  // Every code page here keeps ASCII as it is: such text needs no iconv.
  if (!IconvName(cp)) return false;
  // Empty text also ends here, with success and an empty result.
  if (std::all_of(src, src + len, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.resize(len);
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<char16_t>(src[i]);
    return true;
  }
  iconv_t cd = Converter(cp, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const char16_t replacement = Normalize(cp) == CP_UTF8 ? u'\uFFFD' : u'?';
  // A guess that normally suffices, as a character seldom needs more UTF-16 units than it has
  // bytes; E2BIG enlarges the buffer otherwise.
  out.resize(len + 4);
  char* in = const_cast<char*>(src);
  size_t inLeft = len;
  size_t used = 0;
  while (inLeft > 0) {
    char* o = reinterpret_cast<char*>(out.data() + used);
    size_t outLeft = (out.size() - used) * sizeof(char16_t);
    // iconv moves `in` and lowers `inLeft` past what it converted even when it fails, so after an
    // error both stand at the offending bytes and nothing is converted twice.
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    used = out.size() - outLeft / sizeof(char16_t);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    // EILSEQ or EINVAL (a sequence cut off at the end): replace and move on.
    if (strict) return false;
    if (replaced) *replaced = true;
    // By default only one byte is dropped, so that a valid character right behind a stray byte is
    // still read. A GBK lead byte followed by a byte such as 0x20 becomes '?' and the space
    // survives.
    size_t skip = 1;
    auto c = static_cast<unsigned char>(*in);
    if (errno == EILSEQ && inLeft >= 2 && IsLeadByte(cp, c) &&
        IsTrailByte(cp, static_cast<unsigned char>(in[1]))) {
      skip = 2;  // a well-formed pair without a mapping is one character
    }
    // The rest of the input is one unfinished sequence, so it gets a single replacement: "A"
    // followed by a lone 0x81 in GBK gives "A?".
    if (errno == EINVAL) skip = inLeft;
    if (used + 1 > out.size()) out.resize(out.size() * 2 + 16);
    out[used++] = replacement;
    in += skip;
    inLeft -= skip;
    // The next character has to start from a fresh state after the skipped bytes.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return true;
}

// The counterpart of ToUtf16, with the same strict and replacement rules. Only the first byte of
// `defaultChar` is used, and UTF-8 ignores it.
bool FromUtf16(UINT cp, const char16_t* src, size_t len, std::string& out, bool strict, bool* replaced,
               const char* defaultChar) {
  out.clear();
  if (replaced) *replaced = false;
  if (!IconvName(cp)) return false;
  if (std::all_of(src, src + len, [](char16_t c) { return c < 0x80; })) {
    out.resize(len);
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<char>(src[i]);
    return true;
  }
  iconv_t cd = Converter(cp, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const bool utf8 = Normalize(cp) == CP_UTF8;
  std::string replacement =
      utf8 ? "\xEF\xBF\xBD" : (defaultChar && *defaultChar ? std::string(1, *defaultChar) : "?");
  // Two bytes a unit are enough for GBK and Big5; UTF-8 can need three and GB18030 four, which the
  // E2BIG branch provides for.
  out.resize(len * 2 + 8);
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(src));
  size_t inLeft = len * sizeof(char16_t);
  size_t used = 0;
  while (inLeft > 0) {
    char* o = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    if (strict) return false;
    if (replaced) *replaced = true;
    // Skip one UTF-16 unit, or a whole surrogate pair.
    size_t skip = 2;
    // Skipping both halves yields one replacement for a character outside the 16-bit range: 0xD83D
    // 0xDE00 becomes a single '?' in GBK. A lone surrogate is skipped by itself.
    if (inLeft >= 4) {
      char16_t u0;
      char16_t u1;
      memcpy(&u0, in, 2);
      memcpy(&u1, in + 2, 2);
      if (u0 >= 0xD800 && u0 <= 0xDBFF && u1 >= 0xDC00 && u1 <= 0xDFFF) skip = 4;
    }
    if (inLeft < skip) skip = inLeft;
    if (used + replacement.size() > out.size()) out.resize(out.size() * 2 + 16);
    memcpy(out.data() + used, replacement.data(), replacement.size());
    used += replacement.size();
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return true;
}

}  // namespace

bool IsSupportedCodePage(UINT codePage) {
  return IconvName(codePage) != nullptr;
}

// The result of ToUtf16 can be ignored: without strict it fails only when there is no converter,
// and `out` is then already empty.
std::u16string MultiByteToUtf16(UINT codePage, const std::string& text, bool* replaced) {
  std::u16string out;
  ToUtf16(codePage, text.data(), text.size(), out, false, replaced);
  return out;
}

std::string Utf16ToMultiByte(UINT codePage, const std::u16string& text, bool* replaced) {
  std::string out;
  FromUtf16(codePage, text.data(), text.size(), out, false, replaced, nullptr);
  return out;
}

namespace {
bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
}  // namespace

// Both steps are strict, so a single bad character fails the whole name. After a failure `utf8`
// may be untouched or hold leftovers and must not be used.
bool GbkNameToUtf8(const std::string& gbk, std::string& utf8) {
  if (IsAscii(gbk)) {
    utf8 = gbk;
    return true;
  }
  std::u16string wide;
  return ToUtf16(CP_GBK, gbk.data(), gbk.size(), wide, true, nullptr) &&
         FromUtf16(CP_UTF8, wide.data(), wide.size(), utf8, true, nullptr, nullptr);
}

std::string Utf8NameToGbk(const std::string& utf8, bool* replaced) {
  if (replaced) *replaced = false;
  if (IsAscii(utf8)) return utf8;
  std::u16string wide;
  bool badBytes = false;
  bool unmapped = false;
  // Bytes that are not UTF-8 become U+FFFD here, and the second step turns that into '?'. The two
  // flags are kept apart because each conversion resets its own.
  ToUtf16(CP_UTF8, utf8.data(), utf8.size(), wide, false, &badBytes);
  std::string gbk;
  FromUtf16(CP_GBK, wide.data(), wide.size(), gbk, false, &unmapped, nullptr);
  if (replaced) *replaced = badBytes || unmapped;
  return gbk;
}

// A file that cannot be opened simply yields no lines. The first AnsiCodePage line within the
// section decides, and later ones are not read.
UINT AnsiCodePageFromSetting(const std::string& iniPath) {
  std::ifstream in(iniPath);
  std::string line;
  bool inSection = false;
  auto trim = [](std::string text) {
    // Dropping '\r' lets files with Windows line ends match.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      inSection = strcasecmp(line.c_str(), "[Platform]") == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    if (strcasecmp(trim(line.substr(0, eq)).c_str(), "AnsiCodePage") != 0) continue;
    const std::string value = trim(line.substr(eq + 1));
    // The whole trimmed value must match, so "950 ; Big5" selects GBK.
    if (value == "950") return CP_BIG5;
    return CP_GBK;
  }
  return CP_GBK;
}

UINT AnsiCodePage() {
  // Relaxed order is enough because the number stands alone and no other data is published with
  // it.
  const UINT set = g_ansiOverride.load(std::memory_order_relaxed);
  return set != 0 ? set : InstalledAnsiCodePage();
}

void SetAnsiCodePage(UINT codePage) {
  g_ansiOverride.store(codePage == CP_GBK || codePage == CP_BIG5 ? codePage : 0);
}

}  // namespace qx

UINT GetACP() {
  return qx::AnsiCodePage();
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!qx::IsSupportedCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted as well: "ab" gives 3. An explicit length adds
  // no terminator.
  size_t len = srcLen == -1 ? strlen(src) + 1 : static_cast<size_t>(srcLen);
  std::u16string out;
  if (!qx::ToUtf16(codePage, src, len, out, (flags & MB_ERR_INVALID_CHARS) != 0, nullptr)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // A length of 0 only asks for the size needed, in UTF-16 units.
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLen)) {
    // The part that fits is still delivered, without a terminator, although the call reports
    // failure.
    memcpy(dst, out.data(), static_cast<size_t>(dstLen) * sizeof(char16_t));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!qx::IsSupportedCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = 0;
  if (srcLen == -1) {
    while (src[len]) ++len;
    ++len;
  } else {
    len = static_cast<size_t>(srcLen);
  }
  std::string out;
  bool replaced = false;
  // For the other code pages the flag is ignored and characters without a mapping are replaced.
  bool strict = (flags & WC_ERR_INVALID_CHARS) != 0 && codePage == CP_UTF8;
  if (!qx::FromUtf16(codePage, src, len, out, strict, &replaced, defaultChar)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Set before the length checks, so a size query and a call with too small a buffer report it
  // too.
  if (usedDefaultChar) *usedDefaultChar = replaced ? TRUE : FALSE;
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLen)) {
    memcpy(dst, out.data(), static_cast<size_t>(dstLen));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}
