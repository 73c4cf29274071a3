// A logger double named "Scriblet.dll": records what modules write.
#include "libs/common/tests/testmod/rec_logger.h"

#include "libs/interfaces/logger.h"
#include "libs/platform/types.h"

namespace {

// One state for all loggers handed out; tests reach it through RecLoggerStateGet and must hold its
// lock to touch the guarded fields.
RecLoggerState g_state;

class RecLogger final : public ILogger {
 public:
  explicit RecLogger(std::string module) : m_module(std::move(module)) {}
  // The inner block drops the lock before the object deletes itself. The destructor is private, so
  // an owner ends a logger by calling Release.
  void Release() override {
    {
      std::lock_guard<std::mutex> guard(g_state.lock);
      g_state.releases[m_module]++;
    }
    delete this;
  }
  int IsLevelEnabled(int level) override {
    std::lock_guard<std::mutex> guard(g_state.lock);
    g_state.levelQueries++;
    return level >= g_state.enabledFrom;
  }
  void WriteLog(int level, const std::string& text) override { g_state.record.Add({m_module, level, text}); }

 private:
  ~RecLogger() = default;
  std::string m_module;
};

}  // namespace

QX_EXPORT RecLoggerState* RecLoggerStateGet() {
  return &g_state;
}

QX_EXPORT ILogger* GetQxLogger(const char* moduleName) {
  std::lock_guard<std::mutex> guard(g_state.lock);
  // Counted before the returnNull check, so refused requests are counted too; a null name is
  // counted under the empty name.
  g_state.binds[moduleName ? moduleName : ""]++;
  if (g_state.returnNull) return nullptr;
  return new RecLogger(moduleName ? moduleName : "");
}
