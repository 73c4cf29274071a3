// A module built for the module-frame tests; built twice under two names.
#include <stdexcept>

#include "libs/common/config_text_table.h"
#include "libs/common/export_guard.h"
#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/platform/win32.h"

QX_MODULE_LOGGER(QX_TEST_MODULE_NAME);

namespace {

class CFrameProbe {
 public:
  // The exception is thrown after the trace has begun, so the scope is left by unwinding instead
  // of by the return.
  static int Traced(bool fail) {
    QX_FUNC_TRACE("ServerType:%d", 7);
    QXLOG(LOG_LEVEL_DEBUG, "inside %s", "trace");
    if (fail) throw std::runtime_error("left by an exception");
    return 1;
  }
};

}  // namespace

QX_EXPORT void FrameLog(int level, int value) {
  QXLOG(level, "value=%d", value);
}

// The increment sits inside the log argument, so the counter tells the caller whether the argument
// was evaluated, and how often.
QX_EXPORT void FrameLogCounted(int* counter) {
  QXLOG(LOG_LEVEL_DEBUG, "n=%d", ++*counter);
}

QX_EXPORT int FrameTraced(int fail) {
  // The -1 handed to the guard differs from the 1 of a normal run, so the two cannot be confused.
  return qx::GuardExport("FrameTraced", -1, [&] { return CFrameProbe::Traced(fail != 0); });
}

QX_EXPORT int FrameIsLogEnabled(int level) {
  return IsLogEnabled(level);
}

QX_EXPORT int FrameGetText(int id, const char* fallback, char* out, int size) {
  // Returns the full length even when the copy is cut: "abcdef" with size 4 leaves "abc" in out
  // and returns 6. The size must be the real size of out and not negative, since it is cast to
  // size_t.
  std::string text = CConfigTextTable::GetInstance()->GetText(id, "system", fallback);
  snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
  return static_cast<int>(text.size());
}

QX_EXPORT void* FrameHostObject(const char* name) {
  return HostGetObject(name, 0);
}
QX_EXPORT HMODULE FrameHostModule(const char* name) {
  return HostGetModuleHandle(name);
}
