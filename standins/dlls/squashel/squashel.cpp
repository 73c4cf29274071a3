// Stand-in of the outside library "Squashel.dll": compresses configuration
// texts into files of its own format and back. The format is ours:
//
//   "SQSHEL01" (8 bytes), plain length (4, little-endian), CRC-32 of the
//   plain text (4, little-endian), then the zlib stream of the text with
//   every byte XORed with a key stream from a fixed seed.
//
// The key is built in, so this hides a file's text from a casual look and
// nothing more. Anything else (a plain XML file, a damaged file) is refused
// with a nonzero result. Every export returns 0 on success. Files are
// written through a temporary file that is renamed into place.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libs/interfaces/squashel.h"
#include "libs/platform/file.h"
#include "libs/platform/types.h"

namespace {

constexpr char kMagic[8] = {'S', 'Q', 'S', 'H', 'E', 'L', '0', '1'};
constexpr size_t kHeader = 16;
constexpr uint32_t kMaxPlain = 64u << 20;

enum Result : int {
  kOk = 0,
  kBadArgument = 1,
  kCannotRead = 2,
  kNotSquashed = 3,
  kDamaged = 4,
  kBufferTooSmall = 5,
  kCannotWrite = 6,
};

void Scramble(std::vector<unsigned char>& bytes, size_t from) {
  uint32_t state = 0x5A17C3E9u;
  for (size_t i = from; i < bytes.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] ^= static_cast<unsigned char>(state);
  }
}

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetU32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadFile(const char* path, std::vector<unsigned char>& out) {
  FILE* f = qx::OpenFile(path, "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    out.insert(out.end(), buffer, buffer + n);
    if (out.size() > kMaxPlain + kHeader) break;  // larger than any file of ours
  }
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFile(const char* path, const void* data, size_t size) {
  const std::string temp = std::string(path) + ".squashing";
  FILE* f = qx::OpenFile(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  ok = (fclose(f) == 0) && ok;
  ok = ok && MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

int Unsquash(const char* path, std::string& plain) {
  if (!path) return kBadArgument;
  std::vector<unsigned char> file;
  if (!ReadFile(path, file)) return kCannotRead;
  if (file.size() < kHeader || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) return kNotSquashed;
  const uint32_t length = GetU32(file.data() + 8);
  const uint32_t crc = GetU32(file.data() + 12);
  if (length > kMaxPlain) return kDamaged;
  Scramble(file, kHeader);
  uLongf produced = length;
  std::vector<unsigned char> out(length ? length : 1);
  if (uncompress(out.data(), &produced, file.data() + kHeader, file.size() - kHeader) != Z_OK ||
      produced != length)
    return kDamaged;
  if (crc32(crc32(0L, Z_NULL, 0), out.data(), length) != crc) return kDamaged;
  plain.assign(reinterpret_cast<const char*>(out.data()), length);
  return kOk;
}

}  // namespace

// Version of the format.
QX_EXPORT int Squashel() {
  return 1;
}

QX_EXPORT int FileDecompress(const char* source, const char* target) {
  std::string plain;
  int r = Unsquash(source, plain);
  if (r != kOk) return r;
  if (!target) return kBadArgument;
  return WriteFile(target, plain.data(), plain.size()) ? kOk : kCannotWrite;
}

QX_EXPORT int FileDecompressToStrEx(const char* path, char* buffer, int* length) {
  if (!length) return kBadArgument;
  std::string plain;
  int r = Unsquash(path, plain);
  if (r != kOk) return r;
  if (buffer) {
    if (*length < 0 || static_cast<size_t>(*length) < plain.size()) return kBufferTooSmall;
    std::memcpy(buffer, plain.data(), plain.size());
  }
  *length = static_cast<int>(plain.size());
  return kOk;
}

QX_EXPORT int StrCompressToFile(const char* text, const char* path) {
  if (!text || !path) return kBadArgument;
  const size_t length = std::strlen(text);
  if (length > kMaxPlain) return kBadArgument;
  uLongf bound = compressBound(length);
  std::vector<unsigned char> file(kHeader + bound);
  std::memcpy(file.data(), kMagic, sizeof kMagic);
  PutU32(file.data() + 8, static_cast<uint32_t>(length));
  PutU32(file.data() + 12, crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text), length));
  if (compress2(file.data() + kHeader, &bound, reinterpret_cast<const Bytef*>(text), length, 9) != Z_OK)
    return kCannotWrite;
  file.resize(kHeader + bound);
  Scramble(file, kHeader);
  return WriteFile(path, file.data(), file.size()) ? kOk : kCannotWrite;
}
