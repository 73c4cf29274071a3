// BMP, PNG and icon image decoding.

#include "libs/platform/image.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/path.h"

namespace qx {

namespace {

// Turns BMP, bare DIB, icon and PNG bytes into an Image of 0xAARRGGBB pixels, top row first with
// straight alpha, and converts such images to and from GDI bitmaps. DecodeImage and
// DecodeIconImage look at the first bytes to pick a path: PNG goes through cairo, the rest through
// DecodeDibAt, which reads by way of Reader. The decoders check the size before they allocate
// pixels, and build a local image that moves to the output only at the end, so a failure leaves
// the caller's image as it was.
constexpr int kMaxSide = 32767;
// 67,108,864 pixels, or 256 MiB at four bytes each; 8192 x 8192 just fits, while two sides of
// 32767 would pass the side limit alone.
constexpr int64_t kMaxPixels = int64_t{64} << 20;

// A view of bytes it does not own. The read methods check nothing, so a Has call covering the
// range must come first; they build values byte by byte, so offsets need no alignment.
class Reader {
 public:
  Reader(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
  // Subtracting avoids the overflow that offset + n could have: with 100 bytes, offset 96 and n 8
  // fail because only 4 are left.
  bool Has(size_t offset, size_t n) const { return offset <= m_size && n <= m_size - offset; }
  uint16_t U16(size_t o) const { return static_cast<uint16_t>(m_data[o] | (m_data[o + 1] << 8)); }
  uint32_t U32(size_t o) const {
    return static_cast<uint32_t>(m_data[o]) | (static_cast<uint32_t>(m_data[o + 1]) << 8) |
           (static_cast<uint32_t>(m_data[o + 2]) << 16) | (static_cast<uint32_t>(m_data[o + 3]) << 24);
  }
  int32_t I32(size_t o) const { return static_cast<int32_t>(U32(o)); }
  uint32_t U32BE(size_t o) const {
    return (static_cast<uint32_t>(m_data[o]) << 24) | (static_cast<uint32_t>(m_data[o + 1]) << 16) |
           (static_cast<uint32_t>(m_data[o + 2]) << 8) | m_data[o + 3];
  }
  const uint8_t* At(size_t o) const { return m_data + o; }
  size_t size() const { return m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// The sides are 64-bit so that unsigned PNG sizes and a negated 32-bit height fit, and they are
// limited before the product is formed.
bool SizeOk(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

bool Fail() {
  SetLastError(ERROR_BAD_FORMAT);
  return false;
}

// One channel mask: where it starts and how many bits it has.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(uint32_t m = 0) : mask(m) {
    // Without this a zero mask would never end the search for its lowest set bit. For 0x03E0 the
    // loops give shift 5 and bits 5.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint32_t Get(uint32_t v) const {
    if (!bits) return 0;
    const uint32_t x = (v & mask) >> shift;
    // A 10-bit 1023 becomes 255 here; below, a 5-bit 16 becomes 16 * 255 / 31 = 131.
    if (bits >= 8) return x >> (bits - 8);
    // Scale a short channel to 0..255.
    return x * 255 / ((1u << bits) - 1);
  }
};

// Decodes a DIB whose header starts at `header` and whose bits start at
// `bits` (0: right after the colour table). `halfHeight` is set for icon
// images, whose header gives twice the height and whose AND mask follows.
bool DecodeDibAt(const Reader& r, size_t header, size_t bits, bool halfHeight, Image* out) {
  if (!r.Has(header, 4)) return Fail();
  const uint32_t hs = r.U32(header);
  int64_t width = 0, height = 0;
  int bpp = 0;
  uint32_t compression = BI_RGB, colorsUsed = 0;
  bool core = false;
  if (hs == 12) {
    if (!r.Has(header, 12)) return Fail();
    core = true;
    width = r.U16(header + 4);
    height = static_cast<int16_t>(r.U16(header + 6));
    if (r.U16(header + 8) != 1) return Fail();
    bpp = r.U16(header + 10);
  } else if (hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 || hs == 124) {
    if (!r.Has(header, hs)) return Fail();
    width = r.I32(header + 4);
    height = r.I32(header + 8);
    if (r.U16(header + 12) != 1) return Fail();
    bpp = r.U16(header + 14);
    compression = r.U32(header + 16);
    colorsUsed = r.U32(header + 32);
  } else {
    return Fail();
  }
  const bool topDown = height < 0;
  // A negative height marks rows stored top first; the sign goes before the halving and the size
  // check, which wants positive sides.
  if (topDown) height = -height;
  if (halfHeight) height /= 2;
  if (!SizeOk(width, height)) return Fail();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return Fail();
  if (compression != BI_RGB && !(compression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return Fail();
  size_t pos = header + hs;
  Channel red, green, blue, alpha;
  if (compression == BI_BITFIELDS) {
    size_t at = pos;
    // Headers of 52 bytes and up hold the masks inside, at offset 40. After a 40-byte header they
    // follow it, so the colour table or pixels start 12 bytes later.
    if (hs >= 52) {
      at = header + 40;
    } else {
      pos += 12;
    }
    if (!r.Has(at, 12)) return Fail();
    red = Channel(r.U32(at));
    green = Channel(r.U32(at + 4));
    blue = Channel(r.U32(at + 8));
    if (hs >= 56) alpha = Channel(r.U32(header + 52));
  } else if (bpp == 16) {
    red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
  } else if (bpp == 32) {
    red = Channel(0xFF0000), green = Channel(0xFF00), blue = Channel(0xFF), alpha = Channel(0xFF000000u);
  }
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    const uint32_t max = 1u << bpp;
    const uint32_t count = colorsUsed ? colorsUsed : max;
    if (count > max) return Fail();
    const size_t entry = core ? 3 : 4;
    if (!r.Has(pos, count * entry)) return Fail();
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* c = r.At(pos + i * entry);
      palette.push_back(0xFF000000u | (static_cast<uint32_t>(c[2]) << 16) |
                        (static_cast<uint32_t>(c[1]) << 8) | c[0]);
    }
    // A short table is filled up with opaque black, so every index a pixel can hold is valid: with
    // 16 colours at 8 bits, index 200 gives black.
    palette.resize(max, 0xFF000000u);
    pos += count * entry;
  }
  if (bits == 0) bits = pos;
  // Rows are padded to four bytes: 10 pixels at 24 bits take (240 + 31) / 32 * 4 = 32 bytes, and
  // their mask row takes 4.
  const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  const uint64_t maskStride = (static_cast<uint64_t>(width) + 31) / 32 * 4;
  const uint64_t need = stride * static_cast<uint64_t>(height) + (halfHeight ? maskStride * height : 0);
  // This one check covers each pixel and mask read below, so the loops do none.
  if (!r.Has(bits, need)) return Fail();
  Image img;
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  img.pixels.resize(static_cast<size_t>(width * height));
  bool anyAlpha = false;
  for (int64_t row = 0; row < height; ++row) {
    // Bottom-up data puts its first row last: of 32 rows, row 0 goes to y 31.
    const int64_t y = topDown ? row : height - 1 - row;
    const uint8_t* in = r.At(bits + static_cast<size_t>(stride * row));
    uint32_t* outRow = &img.pixels[static_cast<size_t>(y * width)];
    for (int64_t x = 0; x < width; ++x) {
      uint32_t p = 0;
      switch (bpp) {
        case 1:
          // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
          p = palette[(in[x / 8] >> (7 - x % 8)) & 1];
          break;
        case 4:
          p = palette[(in[x / 2] >> (x % 2 ? 0 : 4)) & 0xF];
          break;
        case 8:
          p = palette[in[x]];
          break;
        case 16: {
          const uint32_t v = static_cast<uint32_t>(in[2 * x] | (in[2 * x + 1] << 8));
          p = 0xFF000000u | (red.Get(v) << 16) | (green.Get(v) << 8) | blue.Get(v);
          break;
        }
        case 24:
          p = 0xFF000000u | (static_cast<uint32_t>(in[3 * x + 2]) << 16) |
              (static_cast<uint32_t>(in[3 * x + 1]) << 8) | in[3 * x];
          break;
        case 32: {
          const uint32_t v = static_cast<uint32_t>(in[4 * x]) | (static_cast<uint32_t>(in[4 * x + 1]) << 8) |
                             (static_cast<uint32_t>(in[4 * x + 2]) << 16) |
                             (static_cast<uint32_t>(in[4 * x + 3]) << 24);
          const uint32_t a = alpha.Get(v);
          anyAlpha = anyAlpha || a != 0;
          p = (a << 24) | (red.Get(v) << 16) | (green.Get(v) << 8) | blue.Get(v);
          break;
        }
        default:
          break;
      }
      outRow[x] = p;
    }
  }
  // 32-bit pictures without any alpha are opaque (the fourth byte unused).
  if (bpp == 32 && !anyAlpha) {
    for (uint32_t& p : img.pixels) p |= 0xFF000000u;
  }
  // The AND mask counts only when the pixels bring no alpha of their own. It has to come after the
  // step above, which would make its transparent pixels opaque again. A set bit clears the alpha
  // and keeps the colour.
  if (halfHeight && !(bpp == 32 && anyAlpha)) {
    const size_t maskAt = bits + static_cast<size_t>(stride * height);
    for (int64_t row = 0; row < height; ++row) {
      const int64_t y = topDown ? row : height - 1 - row;
      const uint8_t* m = r.At(maskAt + static_cast<size_t>(maskStride * row));
      for (int64_t x = 0; x < width; ++x) {
        if ((m[x / 8] >> (7 - x % 8)) & 1) img.pixels[static_cast<size_t>(y * width + x)] &= 0x00FFFFFFu;
      }
    }
  }
  *out = std::move(img);
  return true;
}

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

cairo_status_t ReadPng(void* closure, unsigned char* buffer, unsigned int length) {
  auto* s = static_cast<PngSource*>(closure);
  // Too few bytes left is an error, not a short read. pos grows only by lengths checked here, so
  // it stays within size and the subtraction cannot wrap.
  if (length > s->size - s->pos) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(buffer, s->data + s->pos, length);
  s->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

bool DecodeBmp(const void* data, size_t size, Image* out) {
  Reader r(data, size);
  if (!out || !r.Has(0, 14 + 12) || r.U16(0) != 0x4D42) return Fail();
  const uint32_t offBits = r.U32(10);
  // An offset inside the headers is taken as "right after the colour table".
  return DecodeDibAt(r, 14, offBits >= 14 + 12 && offBits < size ? offBits : 0, false, out);
}

bool DecodeDib(const void* data, size_t size, Image* out) {
  if (!out) return Fail();
  return DecodeDibAt(Reader(data, size), 0, 0, false, out);
}

bool DecodeIconImage(const void* data, size_t size, Image* out) {
  if (!out) return Fail();
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return DecodePng(data, size, out);
  return DecodeDibAt(Reader(data, size), 0, 0, true, out);
}

bool DecodePng(const void* data, size_t size, Image* out) {
  Reader r(data, size);
  // A PNG must open with its signature and a 13-byte IHDR chunk, which puts the width at offset 16
  // and the height at 20.
  if (!out || !r.Has(0, 24) || std::memcmp(r.At(0), kPngSignature, 8) != 0 || r.U32BE(8) != 13 ||
      std::memcmp(r.At(12), "IHDR", 4) != 0)
    return Fail();
  // Refused before cairo allocates anything for it.
  if (!SizeOk(r.U32BE(16), r.U32BE(20))) return Fail();
  PngSource source{static_cast<const uint8_t*>(data), size, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&ReadPng, &source);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return Fail();
  }
  cairo_surface_flush(s);
  Image img;
  img.width = cairo_image_surface_get_width(s);
  img.height = cairo_image_surface_get_height(s);
  const bool hasAlpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  const unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  img.pixels.resize(static_cast<size_t>(img.width) * img.height);
  for (int y = 0; y < img.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(d + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < img.width; ++x) {
      uint32_t p = row[x];
      if (!hasAlpha) {
        p |= 0xFF000000u;
      } else {
        const uint32_t a = p >> 24;
        // Zero alpha is handled apart to avoid dividing by it. Otherwise alpha 128 with a stored
        // channel of 64 gives 64 * 255 / 128 = 127; the cap at 255 is for a channel above its
        // alpha.
        if (a == 0) {
          p = 0;
        } else if (a < 255) {
          // Straight alpha from cairo's premultiplied pixels.
          const uint32_t red = std::min<uint32_t>(((p >> 16) & 0xFF) * 255 / a, 255);
          const uint32_t g = std::min<uint32_t>(((p >> 8) & 0xFF) * 255 / a, 255);
          const uint32_t b = std::min<uint32_t>((p & 0xFF) * 255 / a, 255);
          p = (a << 24) | (red << 16) | (g << 8) | b;
        }
      }
      img.pixels[static_cast<size_t>(y) * img.width + x] = p;
    }
  }
  cairo_surface_destroy(s);
  *out = std::move(img);
  return true;
}

bool DecodeImage(const void* data, size_t size, Image* out) {
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return DecodePng(data, size, out);
  if (size >= 2 && static_cast<const uint8_t*>(data)[0] == 'B' && static_cast<const uint8_t*>(data)[1] == 'M')
    return DecodeBmp(data, size, out);
  return Fail();
}

bool ReadWholeFile(const char* path, std::string* out) {
  if (!path || !out) return false;
  // The GBK path goes through UTF-16 to UTF-8, the form the stream opens.
  const std::string native = Utf16ToMultiByte(CP_UTF8, MultiByteToUtf16(CP_GBK, NativePath(path)));
  std::ifstream in(native, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure; files over 256 MiB are refused before the buffer is sized.
  if (size < 0 || size > (std::streamoff{256} << 20)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  in.seekg(0);
  out->resize(static_cast<size_t>(size));
  in.read(out->data(), size);
  return static_cast<bool>(in);
}

bool LoadImageFile(const char* path, Image* out) {
  std::string bytes;
  return ReadWholeFile(path, &bytes) && DecodeImage(bytes.data(), bytes.size(), out);
}

HBITMAP CreateBitmapFromImage(const Image& image) {
  if (!SizeOk(image.width, image.height) ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateBitmap(image.width, image.height, 1, 32, image.pixels.data());
}

bool ImageFromBitmap(HBITMAP bitmap, Image* out) {
  BITMAP bm{};
  if (!out || GetObjectA(bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm)) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = bm.bmWidth;
  // A negative height asks GDI for rows top first, the order Image keeps.
  info.bmiHeader.biHeight = -bm.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  Image img;
  img.width = bm.bmWidth;
  img.height = bm.bmHeight;
  img.pixels.resize(static_cast<size_t>(img.width) * img.height);
  if (GetDIBits(nullptr, bitmap, 0, static_cast<UINT>(img.height), img.pixels.data(), &info,
                DIB_RGB_COLORS) != img.height)
    return false;
  *out = std::move(img);
  return true;
}

bool ReadIconDirectory(const void* data, size_t size, std::vector<IconDirEntry>* entries, bool* cursor) {
  Reader r(data, size);
  if (!entries || !r.Has(0, 6) || r.U16(0) != 0 || (r.U16(2) != 1 && r.U16(2) != 2)) return Fail();
  const bool isCursor = r.U16(2) == 2;
  const uint16_t count = r.U16(4);
  if (count == 0 || !r.Has(6, static_cast<size_t>(count) * 16)) return Fail();
  entries->clear();
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = 6 + static_cast<size_t>(i) * 16;
    IconDirEntry entry;
    // A stored byte cannot hold 256, so 0 stands for it.
    entry.width = r.At(e)[0] ? r.At(e)[0] : 256;
    entry.height = r.At(e)[1] ? r.At(e)[1] : 256;
    if (isCursor) {
      // The same two words hold the hotspot in a cursor's entry and, in an icon's, the planes and
      // bit count.
      entry.hotspot = POINT{r.U16(e + 4), r.U16(e + 6)};
    } else {
      entry.bitCount = r.U16(e + 6);
    }
    entry.size = r.U32(e + 8);
    entry.offset = r.U32(e + 12);
    // Each entry's data must lie inside the input, so a caller can use offset and size directly. A
    // failure here leaves the earlier entries in the list and `cursor` unset.
    if (!r.Has(entry.offset, entry.size)) return Fail();
    entries->push_back(entry);
  }
  if (cursor) *cursor = isCursor;
  return true;
}

}  // namespace qx
