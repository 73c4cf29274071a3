#pragma once
// Reading a regular file whole from a native (file-system) path, without
// ever waiting on a FIFO or device put in its place.

#include <sys/stat.h>

#include <string>

#include "libs/platform/types.h"

namespace qx {

enum class RegularRead {
  kOk,
  kOpenFailed,  // `error`: the open's errno
  kNotRegular,  // what was opened is not a regular file; never read
  kTooLarge,    // more than the bound when opened, or grew past it while read
  kFailed,      // `error`: the errno of the failed status or read
};

// Opens `path` without blocking, checks on the open descriptor that it is a
// regular file of at most `maxBytes` bytes, and reads it whole into `out`
// (empty unless kOk). `status` gets the open file's status, `error` the errno
// of a failure. Callers check the path first as they need (this checks what
// the open gave, which may have been exchanged since).
QX_API RegularRead ReadRegularNative(const std::string& path, size_t maxBytes, std::string* out,
                                     struct stat* status, int* error);

}  // namespace qx
