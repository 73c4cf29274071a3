// Ustrel: the machine identifier, identifiers of files and texts, and
// compression of buffers and files. Every export stops exceptions and
// returns its failure value: "" for the identifiers, Z_MEM_ERROR for the
// compression (memory running out is the only exception they can meet).

#include <zlib.h>

#include <cstring>
#include <string>

#include "libs/common/export_guard.h"
#include "libs/disks/disk_source.h"
#include "libs/interfaces/ustrel.h"
#include "libs/platform/types.h"
#include "modules/identity/gzip_file.h"
#include "modules/identity/identifier.h"
#include "modules/identity/machine_id.h"

namespace {

// Results handed out by pointer; each stays valid until the next call that
// fills the same buffer. Callers serialise their calls.
char g_vexoId[1024];
char g_fileId[1024];

const char* Keep(char (&buffer)[1024], const std::string& text) {
  const size_t n = text.size() < sizeof buffer ? text.size() : sizeof buffer - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer;
}

const char* Identify(const char* exportName, const char* input, qx::CIdentifier::Input kind) {
  g_fileId[0] = '\0';
  return qx::GuardExport(exportName, static_cast<const char*>(g_fileId), [&] {
    qx::CIdentifier id(qx::CIdentifier::kSha2, 256, kind, qx::CIdentifier::kLower);
    if (kind == qx::CIdentifier::kFile) {
      id.SetPath(input);
    } else {
      id.SetText(input);
    }
    return Keep(g_fileId, id.Compute());
  });
}

}  // namespace

QX_EXPORT const char* GetVexoId() {
  g_vexoId[0] = '\0';
  return qx::GuardExport("GetVexoId", static_cast<const char*>(g_vexoId), [] {
    qx::CSystemDiskSource disks;
    return Keep(g_vexoId, qx::ReadMachineId(disks));
  });
}

QX_EXPORT const char* GetFileId(const char* path) {
  return Identify("GetFileId", path, qx::CIdentifier::kFile);
}

QX_EXPORT const char* GetDataId(const char* text) {
  return Identify("GetDataId", text, qx::CIdentifier::kText);
}

QX_EXPORT int Compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                       unsigned long sourceLen) {
  return qx::GuardExport("Compress", Z_MEM_ERROR, [&] {
    if (dest == nullptr || destLen == nullptr || (source == nullptr && sourceLen != 0)) return Z_STREAM_ERROR;
    return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
  });
}

QX_EXPORT int UnCompress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                         unsigned long sourceLen) {
  return qx::GuardExport("UnCompress", Z_MEM_ERROR, [&] {
    if (destLen == nullptr || (dest == nullptr && *destLen != 0) || (source == nullptr && sourceLen != 0))
      return Z_STREAM_ERROR;
    return uncompress(dest, destLen, source, sourceLen);
  });
}

QX_EXPORT int CompressFile(const char* sourcePath, const char* gzipPath) {
  return qx::GuardExport("CompressFile", Z_MEM_ERROR, [&] { return qx::GzipFile(sourcePath, gzipPath); });
}

QX_EXPORT int UnCompressFile(const char* gzipPath, const char* targetPath) {
  return qx::GuardExport("UnCompressFile", Z_MEM_ERROR, [&] { return qx::GunzipFile(gzipPath, targetPath); });
}
