// The log line of an exception stopped at an export.

#include "libs/common/export_guard.h"

#include "libs/common/module_logger.h"

namespace qx {

void LogExportException(const char* exportName, const char* what) noexcept {
  try {
    QXLOG(LOG_LEVEL_ERROR, "export %s stopped an exception: %s", exportName ? exportName : "?",
          what ? what : "?");
  } catch (...) {
    // Nothing may leave an export, not even a failure to log.
  }
}

}  // namespace qx
