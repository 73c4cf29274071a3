#pragma once
// Module logging: each module binds its logger from "Scriblet.dll" while it
// loads and releases it when it unloads. Every log statement first asks
// whether its level is enabled; nothing is formatted otherwise.
//
//   QX_MODULE_LOGGER("Corvel");                    // once, in one source file of the module
//   QXLOG(LOG_LEVEL_INFO, "收心跳包超时！Type=%d", type);
//   QX_FUNC_TRACE("ServerType:%d", type);           // BEGIN line now, END line at scope exit

#include <atomic>
#include <string>

#include "libs/interfaces/logger.h"
#include "libs/platform/types.h"

constexpr int LOG_LEVEL_TRACE = 5000;
constexpr int LOG_LEVEL_DEBUG = 10000;
constexpr int LOG_LEVEL_INFO = 20000;
constexpr int LOG_LEVEL_ERROR = 40000;

// The module's logger holder; m_pLogger is NULL when there is no logger.
struct CModuleLogger {
  std::atomic<ILogger*> m_pLogger{nullptr};
};

// The module's holder (one per module: this library is linked into each
// module with hidden symbols).
CModuleLogger* GetModuleLoggerHolder();
// Binds the module's logger under `moduleName` (loads "Scriblet.dll" on the
// first bind or after a failed one) and returns the holder.
CModuleLogger* BindModuleLogger(const char* moduleName);
void ReleaseModuleLogger();
int IsLogEnabled(int level);
// Formats prefixFormat followed by format with the arguments and writes it.
void WriteModuleLog(CModuleLogger* holder, int level, const char* prefixFormat, const char* format, ...);

namespace qx {

// "Class::Method" (or the function's name) from a __PRETTY_FUNCTION__ text.
std::string ShortFunctionName(const char* prettyFunction);

// Lets the compiler check a log statement's arguments against its format.
[[gnu::format(printf, 1, 2)]] inline void CheckLogFormat(const char*, ...) {}

// Binds at module load, releases at module unload.
class ModuleLoggerBinding {
 public:
  explicit ModuleLoggerBinding(const char* moduleName) { BindModuleLogger(moduleName); }
  ~ModuleLoggerBinding() { ReleaseModuleLogger(); }
  ModuleLoggerBinding(const ModuleLoggerBinding&) = delete;
  ModuleLoggerBinding& operator=(const ModuleLoggerBinding&) = delete;
};

}  // namespace qx

#define QX_MODULE_LOGGER(name) static ::qx::ModuleLoggerBinding g_qxModuleLoggerBinding(name)

// The function name the log lines carry: "Class::Method" of the enclosing function.
#define QX_FUNCTION_NAME() (::qx::ShortFunctionName(__PRETTY_FUNCTION__).c_str())

// One log line: "<source line>><function> <message>". The format must be a literal.
#define QXLOG(level, fmt, ...)                                                                \
  do {                                                                                        \
    if (IsLogEnabled(level)) {                                                                \
      if (false) ::qx::CheckLogFormat("%d>%s " fmt, __LINE__, "" __VA_OPT__(, ) __VA_ARGS__); \
      WriteModuleLog(GetModuleLoggerHolder(), level, "%d>%s ", fmt, __LINE__,                 \
                     QX_FUNCTION_NAME() __VA_OPT__(, ) __VA_ARGS__);                          \
    }                                                                                         \
  } while (0)

// Writes "<line>><function>  BEGIN:<message>" now and "<line>><function>  END:<ms>"
// when the scope ends (also when it is left by an exception).
class CFuncTrace {
 public:
  CFuncTrace(int line, const char* functionName, const char* extraText, const char* format, ...);
  ~CFuncTrace();
  CFuncTrace(const CFuncTrace&) = delete;
  CFuncTrace& operator=(const CFuncTrace&) = delete;

 private:
  int m_bEnabled;
  int m_nLine;
  std::string m_strFunction;
  const char* m_pszExtra;
  CModuleLogger* m_pHolder;
  DWORD m_dwStart = 0;
  int m_nLevel = LOG_LEVEL_TRACE;
};

#define QX_TRACE_CONCAT2(a, b) a##b
#define QX_TRACE_CONCAT(a, b) QX_TRACE_CONCAT2(a, b)
#define QX_FUNC_TRACE(fmt, ...)                                                         \
  if (false) ::qx::CheckLogFormat(fmt __VA_OPT__(, ) __VA_ARGS__);                      \
  CFuncTrace QX_TRACE_CONCAT(qxFuncTrace_, __LINE__)(__LINE__, __PRETTY_FUNCTION__, "", \
                                                     fmt __VA_OPT__(, ) __VA_ARGS__)
