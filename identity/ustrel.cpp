// Ustrel: the machine identifier, identifiers of files and texts, and
// compression of buffers and files.

#include <zlib.h>

#include <cstring>
#include <string>

#include "disks/disk_source.h"
#include "identity/gzip_file.h"
#include "identity/identifier.h"
#include "identity/machine_id.h"
#include "platform/types.h"

namespace {

// Results handed out by pointer; each stays valid until the next call that
// fills the same buffer. Callers serialise their calls.
char g_vexoId[1024];
// Shared by GetFileId and GetDataId, so a call to either overwrites the other's last result.
char g_fileId[1024];

// Text beyond 1023 characters is cut to leave room for the NUL: 1024 characters give n = 1023. The
// array reference keeps sizeof at the full 1024, where a pointer parameter would give the
// pointer's size.
const char* Keep(char (&buffer)[1024], const std::string& text) {
  const size_t n = text.size() < sizeof buffer ? text.size() : sizeof buffer - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer;
}

// Failure shows as an empty string, since no exception may leave through the exported functions.
const char* Identify(const char* input, qx::CIdentifier::Input kind) {
  g_fileId[0] = '\0';
  try {
    qx::CIdentifier id(qx::CIdentifier::kSha2, 256, kind, qx::CIdentifier::kLower);
    if (kind == qx::CIdentifier::kFile) {
      id.SetPath(input);
    } else {
      id.SetText(input);
    }
    return Keep(g_fileId, id.Compute());
  } catch (...) {
    g_fileId[0] = '\0';
    return g_fileId;
  }
}

}  // namespace

// Has its own buffer, so the result survives later calls for file and text identifiers. An empty
// string means no serial was found or the search threw.
QX_EXPORT const char* GetVexoId() {
  g_vexoId[0] = '\0';
  try {
    qx::CSystemDiskSource disks;
    return Keep(g_vexoId, qx::ReadMachineId(disks));
  } catch (...) {
    g_vexoId[0] = '\0';
    return g_vexoId;
  }
}

QX_EXPORT const char* GetFileId(const char* path) {
  return Identify(path, qx::CIdentifier::kFile);
}

QX_EXPORT const char* GetDataId(const char* text) {
  return Identify(text, qx::CIdentifier::kText);
}

QX_EXPORT int Compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                       unsigned long sourceLen) {
  // An empty source may be null. On entry *destLen is the room in dest, and on success zlib
  // replaces it with the size written.
  if (dest == nullptr || destLen == nullptr || (source == nullptr && sourceLen != 0)) return Z_STREAM_ERROR;
  return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}

QX_EXPORT int UnCompress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                         unsigned long sourceLen) {
  // The order matters: destLen is tested before it is read. A null dest passes only with a stated
  // room of 0.
  if (destLen == nullptr || (dest == nullptr && *destLen != 0) || (source == nullptr && sourceLen != 0))
    return Z_STREAM_ERROR;
  return uncompress(dest, destLen, source, sourceLen);
}

// Any exception, whatever its cause, is returned as Z_MEM_ERROR; other results are GzipFile's own
// codes.
QX_EXPORT int CompressFile(const char* sourcePath, const char* gzipPath) {
  try {
    return qx::GzipFile(sourcePath, gzipPath);
  } catch (...) {
    return Z_MEM_ERROR;
  }
}

QX_EXPORT int UnCompressFile(const char* gzipPath, const char* targetPath) {
  try {
    return qx::GunzipFile(gzipPath, targetPath);
  } catch (...) {
    return Z_MEM_ERROR;
  }
}
