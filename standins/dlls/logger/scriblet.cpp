// Stand-in of the product's logging DLL: a file logger.
//
// GetQxLogger(module) returns a logger that appends timestamped lines to
// "log/<module>.log" under the folder this DLL lies in. A module name with a
// path separator or ".." is refused, so no file is written outside log/.
// The folder is made 0700 and the files 0600: logs are the user's alone.
// Settings, from "config/Scriblet.ini" section [Log]:
//   Level=10000      lines below this level are dropped;
//   MaxSizeKB=10240  a line that would take the file past this size (1 KB
//                    to 1 GiB) first rotates it: <module>.log becomes
//                    <module>.1.log, .1 becomes .2 and so on, the oldest is
//                    dropped (a single longer line fills a file alone);
//   Generations=3    rotated files kept (1 to 9).
// Texts arrive in GBK and are written in UTF-8. Control characters become
// escapes (\n, \r, \t, \xNN), and so does each byte that is not part of a
// GBK character, so a text from outside can never start a line of its own.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "libs/interfaces/logger.h"
#include "libs/platform/codepage.h"
#include "libs/platform/sync.h"
#include "libs/platform/win32.h"

namespace qx {
namespace {

constexpr int kDefaultLevel = 10000;
constexpr int kDefaultMaxSizeKB = 10240;
constexpr int kMaxSizeKBLimit = 1024 * 1024;  // 1 GiB
constexpr int kDefaultGenerations = 3;
constexpr int kMaxGenerations = 9;

std::string OwnFolder() {
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(QxThisModule(), path, sizeof path);
  return n ? PathFolder(std::string(path, n)) : std::string();
}

// A module name names a file in log/ and nothing else.
bool IsAcceptedModuleName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

void AppendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Appends the UTF-8 form of a GBK text; false, with nothing appended, when
// any of its bytes is not part of a GBK character.
bool AppendGbk(std::string& out, std::string_view gbk) {
  bool replaced = false;
  const std::u16string wide =
      MultiByteToUtf16(CP_GBK, std::string(gbk), &replaced);  // a replaced character is not GBK
  if (replaced || wide.empty()) return false;
  out += Utf16ToMultiByte(CP_UTF8, wide);
  return true;
}

// Appends a run of bytes without control characters, one character at a
// time: ASCII as it is, a GBK pair in UTF-8, any other byte escaped.
void AppendBytewise(std::string& out, std::string_view run) {
  for (size_t i = 0; i < run.size();) {
    const auto c = static_cast<unsigned char>(run[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const auto trail = i + 1 < run.size() ? static_cast<unsigned char>(run[i + 1]) : 0;
    const bool pair = c >= 0x81 && c <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
    if (pair && AppendGbk(out, run.substr(i, 2))) {
      i += 2;
    } else if (pair) {
      AppendEscape(out, c);
      AppendEscape(out, trail);
      i += 2;
    } else {
      AppendEscape(out, c);
      ++i;
    }
  }
}

// The text of a log line (see the top of this file).
std::string LineText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsControl(c)) {
      AppendEscape(out, c);
      ++i;
      continue;
    }
    // GBK characters never hold a control byte, so runs between them hold whole characters.
    size_t end = i;
    while (end < text.size() && !IsControl(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view run = text.substr(i, end - i);
    if (!AppendGbk(out, run)) AppendBytewise(out, run);
    i = end;
  }
  return out;
}

struct LogSettings {
  int nLevel = kDefaultLevel;
  long long nMaxSize = kDefaultMaxSizeKB * 1024LL;
  int nGenerations = kDefaultGenerations;
};

LogSettings ReadSettings(const std::string& ini) {
  const auto read = [&](const char* key, int fallback) {
    return static_cast<int>(GetPrivateProfileIntA("Log", key, fallback, ini.c_str()));
  };
  LogSettings settings;
  settings.nLevel = read("Level", kDefaultLevel);
  settings.nMaxSize = std::clamp(read("MaxSizeKB", kDefaultMaxSizeKB), 1, kMaxSizeKBLimit) * 1024LL;
  settings.nGenerations = std::clamp(read("Generations", kDefaultGenerations), 1, kMaxGenerations);
  return settings;
}

// One log file per module name, shared by every logger of that module.
class LogFile {
 public:
  LogFile(std::string path, long long maxSize, int generations)
      : m_path(std::move(path)), m_nMaxSize(maxSize), m_nGenerations(generations) {}
  ~LogFile() {
    if (m_pFile) fclose(m_pFile);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes one whole line (with its line end). A line that cannot be
  // written without passing the size cap (the file could not be rotated)
  // is dropped.
  void Append(const std::string& line) {
    CsLock lock(m_lock);
    if (!m_pFile && !Open()) return;
    const auto length = static_cast<long long>(line.size());
    if (m_nSize > 0 && m_nSize + length > m_nMaxSize && (!Rotate() || !Open())) return;
    if (fwrite(line.data(), 1, line.size(), m_pFile) == line.size()) m_nSize += length;
    fflush(m_pFile);
  }

 private:
  // The log paths are GBK, as the installation folder's name is; the file
  // system's names are UTF-8. Empty (nothing opens) when it does not convert.
  static std::string Native(const std::string& path) {
    std::string native;
    return ToNativePath(path.c_str(), native) == ERROR_SUCCESS ? native : std::string();
  }
  std::string GenerationPath(int n) const {
    return m_path.substr(0, m_path.size() - 4) + "." + std::to_string(n) + ".log";
  }
  // Logs hold account names and the like: the folder is the user's alone
  // (0700) and each file is readable by the user only (0600). A folder or a
  // file left wider by an earlier run, when it is the user's, is narrowed.
  // m_lock held.
  bool Open() {
    const std::string folder = Native(PathFolder(m_path));
    const std::string native = Native(m_path);
    if (folder.empty() || native.empty()) return false;
    struct stat st {};
    if (mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST && stat(folder.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
      Narrow(st, [&](mode_t mode) { return chmod(folder.c_str(), mode); });
    const int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    Narrow(st, [&](mode_t mode) { return fchmod(fd, mode); });
    m_pFile = fdopen(fd, "ab");
    if (!m_pFile) {
      close(fd);
      return false;
    }
    m_nSize = st.st_size;
    return true;
  }
  // Takes the group's and others' rights from a file or folder of this user.
  template <typename Chmod>
  static void Narrow(const struct stat& st, Chmod chmodTo) {
    if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) chmodTo(st.st_mode & 0700);
  }
  // Moves each generation one up, the current file to generation 1. m_lock held.
  bool Rotate() {
    fclose(m_pFile);
    m_pFile = nullptr;
    for (int n = m_nGenerations; n >= 1; --n) {
      const std::string from = n == 1 ? m_path : GenerationPath(n - 1);
      if (rename(Native(from).c_str(), Native(GenerationPath(n)).c_str()) != 0 && n == 1 && errno != ENOENT)
        return false;
    }
    return true;
  }

  const std::string m_path;  // ".../log/<module>.log"
  const long long m_nMaxSize;
  const int m_nGenerations;
  CriticalSection m_lock;
  FILE* m_pFile = nullptr;  // guarded by m_lock; NULL until the first line
  long long m_nSize = 0;    // guarded by m_lock: bytes in the current file
};

class CQxLogger final : public ILogger {
 public:
  CQxLogger(std::shared_ptr<LogFile> file, int minLevel) : m_file(std::move(file)), m_nMinLevel(minLevel) {}
  void Release() override { delete this; }
  int IsLevelEnabled(int level) override { return level >= m_nMinLevel ? 1 : 0; }
  void WriteLog(int level, const std::string& text) override {
    if (level < m_nMinLevel) return;
    // Called from other modules: nothing may be thrown back to them.
    try {
      timeval tv{};
      gettimeofday(&tv, nullptr);
      tm local{};
      localtime_r(&tv.tv_sec, &local);
      char stamp[40];
      strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
      char head[96];
      snprintf(head, sizeof head, "%s.%03d %5u %5d ", stamp, static_cast<int>(tv.tv_usec / 1000),
               GetCurrentThreadId(), level);
      m_file->Append(head + LineText(text) + "\n");
    } catch (...) {
    }
  }

 private:
  ~CQxLogger() = default;
  std::shared_ptr<LogFile> m_file;
  const int m_nMinLevel;
};

// The open log files by path; a file closes when its last logger is released.
CriticalSection& FilesLock() {
  static CriticalSection lock;
  return lock;
}
std::unordered_map<std::string, std::weak_ptr<LogFile>>& Files() {
  static std::unordered_map<std::string, std::weak_ptr<LogFile>> files;  // guarded by FilesLock()
  return files;
}

}  // namespace
}  // namespace qx

// The logger has no logger to report to: a failure gives NULL.
QX_EXPORT ILogger* GetQxLogger(const char* moduleName) {
  try {
    if (!moduleName || !qx::IsAcceptedModuleName(moduleName)) return nullptr;
    const std::string folder = qx::OwnFolder();
    const qx::LogSettings settings = qx::ReadSettings(folder + "config/Scriblet.ini");
    const std::string path = folder + "log/" + moduleName + ".log";
    std::shared_ptr<qx::LogFile> file;
    {
      qx::CsLock lock(qx::FilesLock());
      auto& slot = qx::Files()[path];
      file = slot.lock();
      if (!file) {
        file = std::make_shared<qx::LogFile>(path, settings.nMaxSize, settings.nGenerations);
        slot = file;
      }
    }
    return new qx::CQxLogger(std::move(file), settings.nLevel);
  } catch (...) {
    return nullptr;
  }
}
