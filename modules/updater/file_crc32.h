#pragma once
// CRC-32 of a file: the standard reflected CRC-32 (polynomial 0xEDB88320,
// initial value and final complement 0xFFFFFFFF), the same as zlib's crc32.

#include <string>

#include "libs/platform/types.h"

class QX_API CFileCRC32 {
 public:
  virtual ~CFileCRC32() = default;

  // The CRC-32 of the file's bytes; 0 when it cannot be opened (as for an
  // empty file). A read error counts as "cannot be read" (0).
  unsigned int GetFileCRC32(const char* path);
  // As above, telling a file that cannot be read (false) from one whose CRC is 0.
  static bool FileCrc32(const std::string& path, unsigned int& crc);
  // "%08X" of the file's CRC-32, or empty when it cannot be read.
  static std::string FileCrcText(const std::string& path);
};
