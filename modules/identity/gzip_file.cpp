#include "modules/identity/gzip_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "libs/platform/path.h"

namespace qx {

namespace {

constexpr unsigned kChunk = 16384;

// True when `path` itself (a link is not followed) is the file open as `fd`:
// replacing the target would then replace the source.
// The callers' paths are GBK text; the file system's names are UTF-8.
bool NativePaths(const char* source, const char* target, std::string& nativeSource,
                 std::string& nativeTarget) {
  if (source == nullptr || target == nullptr || *source == '\0' || *target == '\0') return false;
  return qx::ToNativePath(source, nativeSource) == ERROR_SUCCESS &&
         qx::ToNativePath(target, nativeTarget) == ERROR_SUCCESS;
}

bool SameFile(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that becomes the target when the job succeeds: a new file in the
// target's folder, renamed over the target at the end (a link at the target
// is replaced, not followed) or removed, so a failed job leaves the target as
// it was.
class CReplacement {
 public:
  CReplacement() = default;
  ~CReplacement() {
    if (m_fd >= 0) close(m_fd);
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  CReplacement(const CReplacement&) = delete;
  CReplacement& operator=(const CReplacement&) = delete;

  // Creates the new file; false when the folder takes none, or when the
  // target is a read-only file (which is not replaced, as on Windows).
  bool Create(const char* target) {
    struct stat st;
    if (lstat(target, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return false;
    m_target = target;
    const size_t slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint64_t random = 0;
      if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = (static_cast<uint64_t>(getpid()) << 20) + static_cast<uint64_t>(attempt);
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random));
      const std::string path = folder + "." + name + suffix;
      m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (m_fd >= 0) {
        m_path = path;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int Descriptor() const { return m_fd; }
  // The descriptor now belongs to a stream, which closes it.
  void Release() { m_fd = -1; }

  // Puts the new file in the target's place.
  bool Commit() {
    if (m_fd >= 0) {
      close(m_fd);
      m_fd = -1;
    }
    if (std::rename(m_path.c_str(), m_target.c_str()) != 0) return false;
    m_path.clear();
    return true;
  }

 private:
  std::string m_target;
  std::string m_path;  // of the new file while it is not committed
  int m_fd = -1;
};

// The code of the gzip stream's last error, Z_ERRNO when it has none.
int StreamError(gzFile gz, int fallback = Z_ERRNO) {
  int code = Z_OK;
  gzerror(gz, &code);
  if (code == Z_BUF_ERROR) return Z_DATA_ERROR;  // the data ended early
  return code < 0 ? code : fallback;
}

}  // namespace

int GzipFile(const char* gbkSource, const char* gbkTarget) {
  std::string nativeSource, nativeTarget;
  if (!NativePaths(gbkSource, gbkTarget, nativeSource, nativeTarget)) return Z_ERRNO;
  const char* source = nativeSource.c_str();
  const char* target = nativeTarget.c_str();
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return Z_ERRNO;
  if (SameFile(fileno(in), target)) {
    std::fclose(in);
    return Z_ERRNO;
  }
  CReplacement out;
  if (!out.Create(target)) {
    std::fclose(in);
    return Z_ERRNO;
  }
  gzFile gz = gzdopen(out.Descriptor(), "wb");
  if (gz == nullptr) {
    std::fclose(in);
    return Z_MEM_ERROR;
  }
  out.Release();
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
  if (result == Z_OK && !out.Commit()) result = Z_ERRNO;
  return result;
}

int GunzipFile(const char* gbkSource, const char* gbkTarget) {
  std::string nativeSource, nativeTarget;
  if (!NativePaths(gbkSource, gbkTarget, nativeSource, nativeTarget)) return Z_ERRNO;
  const char* source = nativeSource.c_str();
  const char* target = nativeTarget.c_str();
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
  CReplacement replacement;
  FILE* out = replacement.Create(target) ? fdopen(replacement.Descriptor(), "wb") : nullptr;
  if (out == nullptr) {
    gzclose(gz);
    return Z_ERRNO;
  }
  replacement.Release();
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
  if (result == Z_OK && !replacement.Commit()) result = Z_ERRNO;
  return result;
}

}  // namespace qx
