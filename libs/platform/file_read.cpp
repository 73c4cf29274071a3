/*
 * Opens a path, judges the open descriptor rather than the path, and reads it in chunks into the
 * caller's string. The size bound is tested twice, on the size fstat reports and on the bytes
 * actually read. After a successful open all outcomes run through one exit, which closes the
 * descriptor.
 */
#include "libs/platform/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

namespace {

// Reads to the end of the file, stopping once `out` holds more than
// `maxBytes`; 0, or the errno of the read that failed.
int ReadToEnd(int fd, size_t maxBytes, std::string* out) {
  char buffer[65536];
  // `<=` makes a file of exactly `maxBytes` take one more read, which tells its end from further
  // growth.
  while (out->size() <= maxBytes) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

RegularRead ReadRegularNative(const std::string& path, size_t maxBytes, std::string* out, struct stat* status,
                              int* error) {
  out->clear();
  *error = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return RegularRead::kOpenFailed;
  }
  RegularRead result = RegularRead::kOk;
  if (fstat(fd, status) != 0) {
    *error = errno;
    result = RegularRead::kFailed;
  } else if (!S_ISREG(status->st_mode)) {
    result = RegularRead::kNotRegular;
  } else if (static_cast<uint64_t>(status->st_size) > maxBytes) {
    result = RegularRead::kTooLarge;
  } else {
    out->reserve(static_cast<size_t>(status->st_size));
    *error = ReadToEnd(fd, maxBytes, out);
    if (*error != 0) {
      result = RegularRead::kFailed;
    } else if (out->size() > maxBytes) {
      result = RegularRead::kTooLarge;
    }
  }
  close(fd);
  if (result != RegularRead::kOk) out->clear();
  return result;
}

}  // namespace qx
