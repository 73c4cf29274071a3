// The INI reader and writer over a file of any content: every name listed
// is read back with buffers of every size, nothing is written past a
// buffer, and a key that a write reports as written reads back as written.
//
// Input: a buffer-size byte, a section, a key and a value (each a length
// byte and its bytes), then the file's content.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "libs/platform/ini.h"

namespace {

// One file for the whole run, in a private folder removed at exit.
const std::string& IniPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/qx-fuzz-ini-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    static std::string folder = pattern;
    atexit([] {
      unlink((folder + "/fuzz.ini").c_str());
      rmdir(folder.c_str());
    });
    return folder + "/fuzz.ini";
  }();
  return path;
}

// Writes the content and gives the file a modification time of its own, so
// that no reader can take it for the content of an earlier run.
void WriteIni(const std::string& content) {
  static long long s_nStamp = 0;
  FILE* file = fopen(IniPath().c_str(), "wb");
  if (!file) abort();
  if (!content.empty() && fwrite(content.data(), content.size(), 1, file) != 1) abort();
  fclose(file);
  const timespec times[2] = {{++s_nStamp, 0}, {s_nStamp, 0}};
  utimensat(AT_FDCWD, IniPath().c_str(), times, 0);
}

// The NUL-separated names of a list result.
std::vector<std::string> Names(const char* list, DWORD length) {
  std::vector<std::string> names;
  for (DWORD at = 0; at < length;) {
    const std::string name(list + at);
    names.push_back(name);
    at += static_cast<DWORD>(name.size()) + 1;
  }
  return names;
}

// A heap block of exactly `size` bytes, so that a write past it is caught.
std::unique_ptr<char[]> Block(DWORD size) {
  return std::unique_ptr<char[]>(new char[size]);
}

void CheckResult(const char* what, const char* buffer, DWORD size, DWORD result) {
  if (size == 0) return;
  QX_FUZZ_CHECK(result < size,
                std::string(what) + ": " + std::to_string(result) + " of " + std::to_string(size));
  QX_FUZZ_CHECK(buffer[result] == 0, std::string(what) + ": no NUL after the result");
}

// What the reader trims around names and values.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

// A name or value the reader gives back unchanged: no blanks (nor, for a
// value, quotes) at its ends.
bool ReadsBackUnchanged(const std::string& text, bool value) {
  if (text.empty()) return true;
  const char first = text.front(), last = text.back();
  if (IsBlank(first) || IsBlank(last)) return false;
  return !value || (first != '"' && first != '\'' && last != '"' && last != '\'');
}

constexpr DWORD kListSize = 1 << 16;
constexpr size_t kMaxNames = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const DWORD kSizes[] = {0, 1, 2, 3, 4, 7, 16, 64, 300};
  qx::fuzz::FuzzInput input(data, size);
  const DWORD small = kSizes[input.Byte() % (sizeof kSizes / sizeof kSizes[0])];
  // Texts end at their first NUL, as the calls read them.
  const std::string section = input.ShortText().c_str();
  const std::string key = input.ShortText().c_str();
  const std::string value = input.ShortText().c_str();
  WriteIni(input.Rest());
  const char* path = IniPath().c_str();

  auto list = Block(kListSize);
  const DWORD sectionsLength = GetPrivateProfileSectionNamesA(list.get(), kListSize, path);
  CheckResult("section names", list.get(), kListSize, sectionsLength);
  std::vector<std::string> sections = Names(list.get(), sectionsLength);
  if (sections.size() > kMaxNames) sections.resize(kMaxNames);
  auto buffer = Block(small);
  for (const std::string& name : sections) {
    const DWORD keysLength = GetPrivateProfileStringA(name.c_str(), nullptr, "", list.get(), kListSize, path);
    CheckResult("key names", list.get(), kListSize, keysLength);
    std::vector<std::string> keys = Names(list.get(), keysLength);
    if (keys.size() > kMaxNames) keys.resize(kMaxNames);
    for (const std::string& k : keys) {
      DWORD n = GetPrivateProfileStringA(name.c_str(), k.c_str(), "default", buffer.get(), small, path);
      CheckResult("value", buffer.get(), small, n);
      GetPrivateProfileIntA(name.c_str(), k.c_str(), 7, path);
    }
    DWORD n = GetPrivateProfileSectionA(name.c_str(), buffer.get(), small, path);
    CheckResult("section", buffer.get(), small, n);
    n = GetPrivateProfileStringA(name.c_str(), nullptr, "", buffer.get(), small, path);
    CheckResult("key names, small", buffer.get(), small, n);
  }
  DWORD n = GetPrivateProfileSectionNamesA(buffer.get(), small, path);
  CheckResult("section names, small", buffer.get(), small, n);

  if (WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path) &&
      ReadsBackUnchanged(section, false) && ReadsBackUnchanged(key, false) &&
      ReadsBackUnchanged(value, true)) {
    auto read = Block(kListSize);
    n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "\x01missing", read.get(), kListSize, path);
    QX_FUZZ_CHECK(std::string(read.get(), n) == value,
                  "[" + section + "] " + key + "=" + value + " reads back as " + std::string(read.get(), n));
  }
  return 0;
}
