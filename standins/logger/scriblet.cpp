// Stand-in of the product's logging DLL: a file logger.
//
// GetQxLogger(module) returns a logger that appends timestamped lines to
// "log/<module>.log" under the folder this DLL lies in. Lines below the level
// set in "config/Scriblet.ini" ([Log] Level=..., default 10000) are dropped.

#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "interfaces/logger.h"
#include "platform/win32.h"

namespace qx {
namespace {

constexpr int kDefaultLevel = 10000;

std::string OwnFolder() {
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(QxThisModule(), path, sizeof path);
  return n ? PathFolder(std::string(path, n)) : std::string();
}

// One open log file per module name, shared by every logger of that module.
class LogFile {
 public:
  explicit LogFile(const std::string& path) : path_(path) {}
  ~LogFile() {
    if (file_) fclose(file_);
  }
  void Append(int level, const std::string& text) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char stamp[40];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) {
      CreateDirectoryA(PathFolder(path_).c_str(), nullptr);
      file_ = fopen(path_.c_str(), "ab");
      if (!file_) return;
    }
    fprintf(file_, "%s.%03d %5u %5d %s\n", stamp, static_cast<int>(tv.tv_usec / 1000), GetCurrentThreadId(),
            level, text.c_str());
    fflush(file_);
  }

 private:
  std::string path_;
  std::mutex lock_;
  FILE* file_ = nullptr;
};

class CQxLogger final : public ILogger {
 public:
  CQxLogger(std::shared_ptr<LogFile> file, int minLevel) : file_(std::move(file)), minLevel_(minLevel) {}
  void Release() override { delete this; }
  int IsLevelEnabled(int level) override { return level >= minLevel_ ? 1 : 0; }
  void WriteLog(int level, const std::string& text) override {
    if (level >= minLevel_) file_->Append(level, text);
  }

 private:
  ~CQxLogger() = default;
  std::shared_ptr<LogFile> file_;
  int minLevel_;
};

std::mutex g_lock;
std::unordered_map<std::string, std::weak_ptr<LogFile>>& Files() {
  static std::unordered_map<std::string, std::weak_ptr<LogFile>> files;  // freed at unload
  return files;
}

}  // namespace
}  // namespace qx

QX_EXPORT ILogger* GetQxLogger(const char* moduleName) {
  try {
    if (!moduleName || !*moduleName) return nullptr;
    const std::string folder = qx::OwnFolder();
    const std::string ini = folder + "config/Scriblet.ini";
    int level = static_cast<int>(GetPrivateProfileIntA("Log", "Level", qx::kDefaultLevel, ini.c_str()));
    const std::string path = folder + "log/" + moduleName + ".log";
    std::shared_ptr<qx::LogFile> file;
    {
      std::lock_guard<std::mutex> guard(qx::g_lock);
      auto& slot = qx::Files()[path];
      file = slot.lock();
      if (!file) {
        file = std::make_shared<qx::LogFile>(path);
        slot = file;
      }
    }
    return new qx::CQxLogger(std::move(file), level);
  } catch (...) {
    return nullptr;
  }
}
