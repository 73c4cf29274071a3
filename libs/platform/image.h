#pragma once
// Image decoding: BMP (our own reader: 1, 4, 8, 16, 24 and 32 bits per
// pixel, BI_RGB and BI_BITFIELDS), PNG (through cairo), and the images
// inside icon and cursor files. Damaged or truncated data, and images larger
// than 32767 pixels a side or 64 megapixels, are refused (false), never read
// beyond their buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/platform/gdi/gdi_types.h"

namespace qx {

// A decoded picture: pixels 0xAARRGGBB with straight alpha, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A BMP file (starting "BM").
QX_API bool DecodeBmp(const void* data, size_t size, Image* out);
// A packed DIB as bitmap resources hold it: header, colour table, bits.
QX_API bool DecodeDib(const void* data, size_t size, Image* out);
// One image of an icon or cursor: a packed DIB of twice the height with its
// AND mask after the colour bits, or a PNG.
QX_API bool DecodeIconImage(const void* data, size_t size, Image* out);
QX_API bool DecodePng(const void* data, size_t size, Image* out);
// BMP or PNG, told by the first bytes.
QX_API bool DecodeImage(const void* data, size_t size, Image* out);
// Reads and decodes a file (path in GBK, '\' or '/').
QX_API bool LoadImageFile(const char* path, Image* out);
// Reads a whole file; false when it cannot be read or is over 256 MB.
QX_API bool ReadWholeFile(const char* path, std::string* out);

// A 32-bit bitmap holding the image (alpha kept in the fourth byte).
QX_API HBITMAP CreateBitmapFromImage(const Image& image);
// The pixels of a bitmap (alpha as stored).
QX_API bool ImageFromBitmap(HBITMAP bitmap, Image* out);

// Entries of an icon or cursor file (ICONDIR).
struct IconDirEntry {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  POINT hotspot{0, 0};  // cursors
  size_t offset = 0;
  size_t size = 0;
};
// Reads the directory of a .ico or .cur file; `cursor` tells which it is.
QX_API bool ReadIconDirectory(const void* data, size_t size, std::vector<IconDirEntry>* entries,
                              bool* cursor);

}  // namespace qx
