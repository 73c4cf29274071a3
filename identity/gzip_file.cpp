#include "identity/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace qx {

namespace {

constexpr unsigned kChunk = 16384;

// True when `path` names the file already open as `fd`: writing the target
// would then destroy the source.
bool SameFile(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The code of the gzip stream's last error, Z_ERRNO when it has none.
int StreamError(gzFile gz, int fallback = Z_ERRNO) {
  int code = Z_OK;
  gzerror(gz, &code);
  if (code == Z_BUF_ERROR) return Z_DATA_ERROR;  // the data ended early
  return code < 0 ? code : fallback;
}

}  // namespace

int GzipFile(const char* source, const char* target) {
  if (source == nullptr || target == nullptr || *source == '\0' || *target == '\0') return Z_ERRNO;
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return Z_ERRNO;
  if (SameFile(fileno(in), target)) {
    std::fclose(in);
    return Z_ERRNO;
  }
  gzFile gz = gzopen(target, "wb");
  if (gz == nullptr) {
    std::fclose(in);
    return errno == ENOMEM ? Z_MEM_ERROR : Z_ERRNO;
  }
  auto buffer = std::make_unique<unsigned char[]>(kChunk);
  int result = Z_OK;
  for (;;) {
    const size_t got = std::fread(buffer.get(), 1, kChunk, in);
    if (std::ferror(in)) {
      result = Z_ERRNO;
      break;
    }
    if (got == 0) break;
    if (gzwrite(gz, buffer.get(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
      result = StreamError(gz);
      break;
    }
  }
  // Closing writes what is left of the stream and its trailer; that can fail too.
  const int closed = gzclose(gz);
  if (result == Z_OK && closed != Z_OK) result = closed < 0 ? closed : Z_ERRNO;
  std::fclose(in);
  if (result != Z_OK) std::remove(target);
  return result;
}

int GunzipFile(const char* source, const char* target) {
  if (source == nullptr || target == nullptr || *source == '\0' || *target == '\0') return Z_ERRNO;
  const int fd = open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Z_ERRNO;
  if (SameFile(fd, target)) {
    close(fd);
    return Z_ERRNO;
  }
  gzFile gz = gzdopen(fd, "rb");
  if (gz == nullptr) {
    close(fd);
    return Z_MEM_ERROR;
  }
  FILE* out = std::fopen(target, "wb");
  if (out == nullptr) {
    gzclose(gz);
    return Z_ERRNO;
  }
  auto buffer = std::make_unique<unsigned char[]>(kChunk);
  int result = Z_OK;
  for (;;) {
    const int got = gzread(gz, buffer.get(), kChunk);
    if (got < 0) {
      result = StreamError(gz);
      break;
    }
    if (got == 0) {
      // gzread also stops at a truncated stream; only its error state tells.
      int code = Z_OK;
      gzerror(gz, &code);
      if (code != Z_OK) result = StreamError(gz);
      break;
    }
    if (std::fwrite(buffer.get(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
      result = Z_ERRNO;
      break;
    }
  }
  // Buffered data reaches the file only here.
  if (std::fclose(out) != 0 && result == Z_OK) result = Z_ERRNO;
  gzclose(gz);
  if (result != Z_OK) std::remove(target);
  return result;
}

}  // namespace qx
