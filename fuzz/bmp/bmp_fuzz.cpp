// libFuzzer entry for the image readers: BMP files, packed DIBs, icon images
// and icon directories.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/platform/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::Image image;
  qx::DecodeBmp(data, size, &image);
  qx::DecodeDib(data, size, &image);
  qx::DecodeIconImage(data, size, &image);
  std::vector<qx::IconDirEntry> entries;
  bool cursor = false;
  if (qx::ReadIconDirectory(data, size, &entries, &cursor)) {
    for (const auto& e : entries) qx::DecodeIconImage(data + e.offset, e.size, &image);
  }
  return 0;
}
