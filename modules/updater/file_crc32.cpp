/*
 * Streams a file through zlib's crc32 in blocks of 256 KiB, so memory use stays the same whatever
 * the file's size. FileCrc32 does the work; the other two methods turn its failure into 0 or an
 * empty string.
 */
#include "modules/updater/file_crc32.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "libs/platform/path.h"

unsigned int CFileCRC32::GetFileCRC32(const char* path) {
  unsigned int crc = 0;
  if (!path || !FileCrc32(path, crc)) return 0;
  return crc;
}

bool CFileCRC32::FileCrc32(const std::string& path, unsigned int& crc) {
  crc = 0;
  std::string native;
  if (qx::ToNativePath(path.c_str(), native) != ERROR_SUCCESS || native.empty()) return false;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Large reads keep the system-call cost small beside the CRC itself.
  std::vector<unsigned char> buffer(1 << 18);
  // With a null buffer crc32 returns its start value, so an empty file succeeds with 0.
  uLong value = crc32(0L, Z_NULL, 0);
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    value = crc32(value, buffer.data(), static_cast<uInt>(n));
  }
  close(fd);
  if (!ok) return false;
  crc = static_cast<unsigned int>(value);
  return true;
}

std::string CFileCRC32::FileCrcText(const std::string& path) {
  unsigned int crc = 0;
  if (!FileCrc32(path, crc)) return std::string();
  char text[16];
  // Leading zeros are kept: 0x1A2B gives 00001A2B.
  snprintf(text, sizeof text, "%08X", crc);
  return text;
}
