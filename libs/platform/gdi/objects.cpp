// The object table, stock objects, pens, brushes, fonts and bitmaps.

#include "libs/platform/gdi/objects.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi_internal.h"

namespace qx::gdi {

namespace {

// Holds a reference to each object that has a handle. A context's Sel members hold their own, so
// erasing an entry does not destroy an object that is still selected. Guarded by Lock().
struct Table {
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Starts far above 1..31, the colour index + 1 values that ResolveBrush takes in place of a
  // handle, so the two ranges cannot meet. It only counts up, so a stale handle misses rather than
  // finding a newer object.
  uintptr_t next = 0x100000;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: threads draw until exit
  return *table;
}

std::shared_ptr<Object> MakeStockPen(int style, COLORREF color) {
  auto p = std::make_shared<Pen>();
  p->log = LOGPEN{static_cast<UINT>(style), POINT{1, 0}, color};
  return p;
}

std::shared_ptr<Object> MakeStockBrush(UINT style, COLORREF color) {
  auto b = std::make_shared<Brush>();
  b->log = LOGBRUSH{style, color, 0};
  return b;
}

std::shared_ptr<Object> MakeStockFont(int height, const char* face, bool fixed) {
  auto f = std::make_shared<Font>();
  f->log.lfHeight = height;
  f->log.lfWeight = FW_NORMAL;
  f->log.lfCharSet = GB2312_CHARSET;
  f->log.lfPitchAndFamily = fixed ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS);
  // Copies at most 31 bytes. The record was zeroed with the Font, so the last byte stays 0 and a
  // cut name still ends.
  std::strncpy(f->log.lfFaceName, face, LF_FACESIZE - 1);
  return f;
}

// The position is the COLOR_ index and TheStock makes one brush for each entry, so inserting or
// removing a line shifts every later colour and brush.
const COLORREF kSysColors[] = {
    RGB(200, 200, 200),  // scroll bar
    RGB(0, 0, 0),        // background
    RGB(153, 180, 209),  // active caption
    RGB(191, 205, 219),  // inactive caption
    RGB(240, 240, 240),  // menu
    RGB(255, 255, 255),  // window
    RGB(100, 100, 100),  // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(0, 0, 0),        // caption text
    RGB(180, 180, 180),  // active border
    RGB(244, 247, 252),  // inactive border
    RGB(171, 171, 171),  // app workspace
    RGB(0, 120, 215),    // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(240, 240, 240),  // button face
    RGB(160, 160, 160),  // button shadow
    RGB(109, 109, 109),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(0, 0, 0),        // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(105, 105, 105),  // 3D dark shadow
    RGB(227, 227, 227),  // 3D light
    RGB(0, 0, 0),        // info text
    RGB(255, 255, 225),  // info background
    RGB(0, 0, 0),        // (unused)
    RGB(0, 102, 204),    // hot light
    RGB(185, 209, 234),  // gradient active caption
    RGB(215, 228, 242),  // gradient inactive caption
    RGB(0, 120, 215),    // menu highlight
    RGB(240, 240, 240),  // menu bar
};
constexpr int kSysColorCount = static_cast<int>(sizeof kSysColors / sizeof kSysColors[0]);

struct Stock {
  std::vector<std::shared_ptr<Object>> objects;  // by stock index, null for none
  std::vector<std::shared_ptr<Object>> sysBrushes;
  std::shared_ptr<Bitmap> defaultBitmap;
};

// Builds and registers the whole set on the first call. Insert runs inside this initialiser, so it
// must not call TheStock or Find: entering the initialiser again from itself is undefined. Callers
// hold Lock(), because the first call changes the table.
Stock& TheStock() {
  static Stock* stock = [] {
    auto* s = new Stock;
    // Makes 18 slots; those not filled below stay null.
    s->objects.resize(DEFAULT_GUI_FONT + 1);
    s->objects[WHITE_BRUSH] = MakeStockBrush(BS_SOLID, RGB(255, 255, 255));
    s->objects[LTGRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(192, 192, 192));
    s->objects[GRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(128, 128, 128));
    s->objects[DKGRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(64, 64, 64));
    s->objects[BLACK_BRUSH] = MakeStockBrush(BS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_BRUSH] = MakeStockBrush(BS_NULL, 0);
    s->objects[WHITE_PEN] = MakeStockPen(PS_SOLID, RGB(255, 255, 255));
    s->objects[BLACK_PEN] = MakeStockPen(PS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_PEN] = MakeStockPen(PS_NULL, 0);
    // The fonts of a Chinese system: 宋体 at 12 pixels for dialogs, 16 for the system font.
    s->objects[OEM_FIXED_FONT] = MakeStockFont(-12, "宋体", true);
    s->objects[ANSI_FIXED_FONT] = MakeStockFont(-12, "宋体", true);
    s->objects[ANSI_VAR_FONT] = MakeStockFont(-12, "宋体", false);
    s->objects[SYSTEM_FONT] = MakeStockFont(16, "宋体", false);
    s->objects[DEVICE_DEFAULT_FONT] = MakeStockFont(16, "宋体", false);
    s->objects[SYSTEM_FIXED_FONT] = MakeStockFont(16, "宋体", true);
    s->objects[DEFAULT_GUI_FONT] = MakeStockFont(-12, "宋体", false);
    for (int i = 0; i < kSysColorCount; ++i) s->sysBrushes.push_back(MakeStockBrush(BS_SOLID, kSysColors[i]));
    s->defaultBitmap = std::make_shared<Bitmap>();
    s->defaultBitmap->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    s->defaultBitmap->width = s->defaultBitmap->height = 1;
    // Only the reported depth is 1; the surface is RGB24 like that of the other bitmaps.
    s->defaultBitmap->bitsPixel = 1;
    // Marks each object as stock, which makes DeleteObject leave it alone. Empty slots are skipped
    // because Insert writes the handle into the object.
    auto addAll = [](std::vector<std::shared_ptr<Object>>& list) {
      for (auto& o : list) {
        if (!o) continue;
        o->stock = true;
        Insert(o);
      }
    };
    addAll(s->objects);
    addAll(s->sysBrushes);
    s->defaultBitmap->stock = true;
    Insert(s->defaultBitmap);
    return s;
  }();
  return *stock;
}

// Bytes of one row of a bitmap of `bits` per pixel padded to `align` bytes.
int64_t RowBytes(int width, int bits, int align) {
  // Rounds up to whole units of `align` bytes. Three pixels of 24 bits are 72 bits: with align 2,
  // (72 + 15) / 16 * 2 = 10 bytes; with align 4, (72 + 31) / 32 * 4 = 12.
  const int64_t rowBits = static_cast<int64_t>(width) * bits;
  return (rowBits + align * 8 - 1) / (align * 8) * align;
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height) {
  auto b = std::make_shared<Bitmap>();
  b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // cairo reports failure through an error surface, not a null pointer, so the status has to be
  // asked. On the early return the Bitmap's destructor releases that surface.
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // cairo clears new images to 0: black, as a new Windows bitmap is.
  b->width = width;
  b->height = height;
  return b;
}

// Reads the header of a 32-bit BI_RGB description; false for anything else.
bool Rgb32Header(const BITMAPINFO* info, int* width, int* height, bool* bottomUp) {
  // A size below the plain header is refused before the other fields are relied on; larger headers
  // pass, as they begin with the same fields.
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // INT32_MIN is refused because negating it below would overflow. Of the rest, biHeight -100
  // gives height 100 and bottomUp false, and 100 gives height 100 and bottomUp true. The outputs
  // are written only on success.
  if (h.biBitCount != 32 || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) ||
      h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
    return false;
  *width = h.biWidth;
  *height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  *bottomUp = h.biHeight > 0;
  return true;
}

}  // namespace

// The mutex is not recursive, so the handle functions that take it must not be called while it is
// held. CreatePen, CreateSolidBrush and CreateFontA leave the locking to the function they forward
// to.
std::mutex& Lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Negative sizes and sizes too large set different errors. Zero passes here, and
// CreateBitmapObject turns it into 1 x 1.
bool CheckBitmapSize(int width, int height) {
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Both limits are needed: 32767 x 2048 is 67,106,816 pixels and fits under 67,108,864, while
  // 32767 x 2049 is refused although each side is in range.
  if (width > kMaxSide || height > kMaxSide || static_cast<int64_t>(width) * height > kMaxPixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

HGDIOBJ Insert(std::shared_ptr<Object> object) {
  Table& t = TheTable();
  const uintptr_t value = t.next;
  t.next += 4;
  // The object remembers its own handle so that Sel::Drop can erase the entry when a deferred
  // deletion falls due.
  object->handle = reinterpret_cast<HGDIOBJ>(value);
  // Read before the move on the next line empties `object`.
  HGDIOBJ h = object->handle;
  t.objects.emplace(value, std::move(object));
  return h;
}

// The result is a counted reference, so the object outlives an EraseHandle made while the caller
// still uses it.
std::shared_ptr<Object> Find(HGDIOBJ handle) {
  // Registers the stock objects if no call has done so yet.
  TheStock();
  auto& objects = TheTable().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == objects.end() ? nullptr : it->second;
}

// Removes the handle at once, but the object is destroyed only with its last reference. When
// Sel::Drop calls this, the Sel still holds one and releases it just after. An unknown handle is
// ignored.
void EraseHandle(HGDIOBJ handle) {
  auto& objects = TheTable().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == objects.end()) return;
  // Let the object go after the entry is gone: its destructor may erase others.
  std::shared_ptr<Object> keep = std::move(it->second);
  objects.erase(it);
  // If this destroys a context, its Sel members are released and may call EraseHandle again, so
  // `it` must not be used from here on.
  keep.reset();
}

// Returns a borrowed pointer that is good only while the lock is held and the context stays in the
// table. A handle of another kind gives null through the dynamic_cast.
Dc* FindDc(HDC hdc) {
  auto& objects = TheTable().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(hdc));
  if (it == objects.end()) return nullptr;
  return dynamic_cast<Dc*>(it->second.get());
}

std::shared_ptr<Object> StockObject(int index) {
  Stock& s = TheStock();
  // Null can also come from inside the range, for an index without an object.
  if (index < 0 || index >= static_cast<int>(s.objects.size())) return nullptr;
  return s.objects[static_cast<size_t>(index)];
}

std::shared_ptr<Bitmap> DefaultBitmap() {
  return TheStock().defaultBitmap;
}

std::shared_ptr<Brush> ResolveBrush(HBRUSH brush) {
  const auto value = reinterpret_cast<uintptr_t>(brush);
  // Small values are colour indexes + 1: 6 is COLOR_WINDOW + 1 and gives sysBrushes[5], white. A
  // null brush is 0, falls through to the table and is not found.
  if (value >= 1 && value <= static_cast<uintptr_t>(kSysColorCount)) {
    return std::static_pointer_cast<Brush>(TheStock().sysBrushes[value - 1]);
  }
  return FindAs<Brush>(brush);
}

std::shared_ptr<Bitmap> CreateBitmapObject(int width, int height) {
  if (!CheckBitmapSize(width, height)) return nullptr;
  // One zero side makes both sides 1, so 0 x 50 becomes 1 x 1, not 1 x 50. Take the real size from
  // the Bitmap afterwards.
  if (width == 0 || height == 0) width = height = 1;
  return NewBitmap(width, height);
}

}  // namespace qx::gdi

using qx::gdi::Lock;

// ---------------------------------------------------------------- pens, brushes, fonts

HPEN CreatePen(int style, int width, COLORREF color) {
  LOGPEN log{static_cast<UINT>(style), POINT{width, 0}, color};
  return CreatePenIndirect(&log);
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  // Only the low four bits are checked. Higher bits stay in the stored record, and Pen::Style
  // masks them off.
  if (!pen || (pen->lopnStyle & PS_STYLE_MASK) > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<qx::gdi::Pen>();
  p->log = *pen;
  // Keeps just the three channels: 0xFFFFFFFF is stored as white, 0x00FFFFFF.
  p->log.lopnColor &= 0x00FFFFFF;
  // Pens wider than this draw nothing sensible on any surface.
  p->log.lopnWidth.x = std::clamp<LONG>(p->log.lopnWidth.x, 0, 4096);
  // Until it is inserted the pen is known to this thread alone, so only the table access needs the
  // lock.
  std::lock_guard<std::mutex> lock(Lock());
  return static_cast<HPEN>(qx::gdi::Insert(std::move(p)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  LOGBRUSH log{BS_SOLID, color & 0x00FFFFFF, 0};
  return CreateBrushIndirect(&log);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  // Hatched and pattern brushes are refused here, so drawing code meets only solid and hollow
  // ones.
  if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<qx::gdi::Brush>();
  b->log = *brush;
  b->log.lbColor &= 0x00FFFFFF;
  std::lock_guard<std::mutex> lock(Lock());
  return static_cast<HBRUSH>(qx::gdi::Insert(std::move(b)));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<qx::gdi::Font>();
  f->log = *font;
  // The caller may have filled all 32 bytes; this makes the copy a proper C string.
  f->log.lfFaceName[LF_FACESIZE - 1] = '\0';
  std::lock_guard<std::mutex> lock(Lock());
  return static_cast<HFONT>(qx::gdi::Insert(std::move(f)));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
  LOGFONTA log{};
  log.lfHeight = height;
  log.lfWidth = width;
  log.lfEscapement = escapement;
  log.lfOrientation = orientation;
  log.lfWeight = weight;
  // Reduced to 0 or 1 before narrowing, because a plain cast to BYTE would turn 0x100 into 0.
  log.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
  log.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
  log.lfStrikeOut = static_cast<BYTE>(strikeOut ? 1 : 0);
  log.lfCharSet = static_cast<BYTE>(charSet);
  log.lfOutPrecision = static_cast<BYTE>(outPrecision);
  log.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  log.lfQuality = static_cast<BYTE>(quality);
  log.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // The record starts zeroed, so a cut name still ends, and a null face leaves the name empty.
  if (faceName) std::strncpy(log.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&log);
}

// ---------------------------------------------------------------- bitmaps

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  // The depth says how to read `bits` and what GetObjectA reports; storage is 32 bits per pixel in
  // each case.
  if (planes != 1 || (bitCount != 1 && bitCount != 24 && bitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(Lock());
  auto b = qx::gdi::CreateBitmapObject(width, height);
  if (!b) return nullptr;
  b->bitsPixel = static_cast<int>(bitCount);
  // Tests the sizes as passed in: when one is 0 the bitmap is 1 x 1, but the caller supplied no
  // pixels for it.
  if (bits && width > 0 && height > 0) {
    // cairo needs a flush before its pixels are touched directly and a mark_dirty after, or it may
    // work from stale data.
    cairo_surface_flush(b->surface);
    unsigned char* data = cairo_image_surface_get_data(b->surface);
    const int stride = cairo_image_surface_get_stride(b->surface);
    const auto* src = static_cast<const BYTE*>(bits);
    // Source rows are padded to 2 bytes: 10 pixels of 1 bit take (10 + 15) / 16 * 2 = 2 bytes.
    const int64_t row = qx::gdi::RowBytes(width, static_cast<int>(bitCount), 2);
    for (int y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      const BYTE* in = src + row * y;
      for (int x = 0; x < width; ++x) {
        if (bitCount == 1) {
          // The leftmost pixel is the highest bit. Pixel 10 is in byte 1 under mask 0x80 >> 2 =
          // 0x20. A set bit becomes white, a clear one black.
          out[x] = (in[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFu : 0;
        } else if (bitCount == 24) {
          // The bytes come as blue, green, red and are packed to 0x00RRGGBB, the layout of an
          // RGB24 pixel.
          out[x] = static_cast<uint32_t>(in[3 * x]) | (static_cast<uint32_t>(in[3 * x + 1]) << 8) |
                   (static_cast<uint32_t>(in[3 * x + 2]) << 16);
        } else {
          // memcpy because `bits` need not be aligned for 32-bit reads.
          std::memcpy(&out[x], in + 4 * x, 4);
        }
      }
    }
    cairo_surface_mark_dirty(b->surface);
  }
  return static_cast<HBITMAP>(qx::gdi::Insert(std::move(b)));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  std::lock_guard<std::mutex> lock(Lock());
  // The context only has to exist. Its format is not consulted, since bitmaps all use the same
  // surface format.
  if (!qx::gdi::FindDc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto b = qx::gdi::CreateBitmapObject(width, height);
  if (!b) return nullptr;
  return static_cast<HBITMAP>(qx::gdi::Insert(std::move(b)));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so that the caller sees null after any failure below.
  if (bits) *bits = nullptr;
  int width = 0, height = 0;
  bool bottomUp = false;
  if (usage != DIB_RGB_COLORS || section || !qx::gdi::Rgb32Header(info, &width, &height, &bottomUp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(Lock());
  auto b = qx::gdi::CreateBitmapObject(width, height);
  if (!b) return nullptr;
  b->dibSection = true;
  // Only records how the rows are ordered; nothing is turned over. Code that reads the pixels must
  // map rows through this flag.
  b->bottomUp = bottomUp;
  // This is the surface's own memory, not a copy: what the caller writes is the bitmap's content,
  // and the pointer dies with the bitmap.
  if (bits) *bits = cairo_image_surface_get_data(b->surface);
  return static_cast<HBITMAP>(qx::gdi::Insert(std::move(b)));
}

namespace {

// Copies rows between a bitmap and a caller's 32-bit buffer; `toBitmap`
// chooses the direction. Returns the rows copied, 0 on failure.
int TransferDIBits(HBITMAP bitmap, UINT start, UINT lines, void* bits, const BITMAPINFO* info,
                   bool toBitmap) {
  int width = 0, height = 0;
  bool bottomUp = false;
  if (!qx::gdi::Rgb32Header(info, &width, &height, &bottomUp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(Lock());
  auto b = qx::gdi::FindAs<qx::gdi::Bitmap>(bitmap);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The description must match the bitmap's full size even for a partial transfer; `start` and
  // `lines` select the part.
  if (width != b->width || height != b->height || start >= static_cast<UINT>(height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lines = std::min<UINT>(lines, static_cast<UINT>(height) - start);
  cairo_surface_flush(b->surface);
  unsigned char* data = cairo_image_surface_get_data(b->surface);
  const int stride = cairo_image_surface_get_stride(b->surface);
  auto* buffer = static_cast<BYTE*>(bits);
  for (UINT i = 0; i < lines; ++i) {
    // Row `start + i` of the caller's buffer, counted in its own order.
    const int bufferRow = static_cast<int>(start + i);
    // Two independent flips: buffer order to picture row, then picture row to memory row. With
    // height 10, buffer row 2 of a bottom-up buffer is picture row 7; in a bottom-up bitmap that
    // lies at memory row 2, so the flips cancel, while a top-down one keeps it at 7.
    const int imageY = bottomUp ? height - 1 - bufferRow : bufferRow;
    const int memY = b->bottomUp ? height - 1 - imageY : imageY;
    unsigned char* row = data + static_cast<ptrdiff_t>(memY) * stride;
    // Uses i, not start + i: the buffer holds only the rows transferred, closely packed at 4 bytes
    // per pixel.
    BYTE* other = buffer + static_cast<ptrdiff_t>(i) * width * 4;
    if (toBitmap) {
      std::memcpy(row, other, static_cast<size_t>(width) * 4);
    } else {
      std::memcpy(other, row, static_cast<size_t>(width) * 4);
    }
  }
  if (toBitmap) cairo_surface_mark_dirty(b->surface);
  return static_cast<int>(lines);
}

}  // namespace

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  if (!info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Without a buffer this is a query: it fills in the header and returns the height without
  // copying pixels. biSize must be set by the caller beforehand.
  if (!bits) {
    std::lock_guard<std::mutex> lock(Lock());
    auto b = qx::gdi::FindAs<qx::gdi::Bitmap>(bitmap);
    if (!b || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
      SetLastError(b ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
      return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    h.biWidth = b->width;
    // Positive, so a caller that passes this header back to fetch the pixels gets them bottom-up.
    h.biHeight = b->height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, and the pixel limit keeps the product at 2^28 bytes
    // or less, within a DWORD.
    h.biSizeImage = static_cast<DWORD>(b->width) * static_cast<DWORD>(b->height) * 4;
    h.biClrUsed = 0;
    return b->height;
  }
  return TransferDIBits(bitmap, start, lines, bits, info, false);
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
  if (!bits || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Casting const away is sound because with toBitmap true the buffer is only read.
  return TransferDIBits(bitmap, start, lines, const_cast<void*>(bits), info, true);
}

// ---------------------------------------------------------------- objects

HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::mutex> lock(Lock());
  auto o = qx::gdi::StockObject(index);
  return o ? o->handle : nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(Lock());
  auto o = qx::gdi::Find(object);
  // Contexts are in the same table but are refused here; CMemoryDC, for one, releases its context
  // with DeleteDC.
  if (!o || o->type == OBJ_DC || o->type == OBJ_MEMDC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success though nothing is deleted, so callers may pass stock handles without a check.
  if (o->stock) return TRUE;
  // States on the SaveDC stack count as well, since copying a DcState copies its Sel members. A
  // selected bitmap is refused and stays usable. Other objects are marked, their handle keeps
  // working, and Sel::Drop erases it when the last slot lets go.
  if (o->selected > 0) {
    if (o->type == OBJ_BITMAP) return FALSE;
    o->deletePending = true;
    return TRUE;
  }
  qx::gdi::EraseHandle(object);
  return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
  std::lock_guard<std::mutex> lock(Lock());
  auto o = qx::gdi::Find(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null `out` asks for the size needed. A buffer that is too small gets nothing, not a partial
  // record, and the result is 0.
  auto give = [&](const void* record, int recordSize) {
    if (!out) return recordSize;
    if (size < recordSize) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::memcpy(out, record, static_cast<size_t>(recordSize));
    return recordSize;
  };
  // The casts rely on `type`, which each constructor sets to match its class; a new kind of object
  // needs its own case.
  switch (o->type) {
    case OBJ_PEN:
      return give(&static_cast<qx::gdi::Pen&>(*o).log, sizeof(LOGPEN));
    case OBJ_BRUSH:
      return give(&static_cast<qx::gdi::Brush&>(*o).log, sizeof(LOGBRUSH));
    case OBJ_FONT:
      return give(&static_cast<qx::gdi::Font&>(*o).log, sizeof(LOGFONTA));
    case OBJ_BITMAP: {
      auto& b = static_cast<qx::gdi::Bitmap&>(*o);
      DIBSECTION ds{};
      ds.dsBm.bmWidth = b.width;
      ds.dsBm.bmHeight = b.height;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b.bitsPixel);
      // A bitmap created with 1 bit and 10 pixels wide reports 2 bytes; a DIB section of that
      // width reports 40. These describe the reported depth, not the stride of the surface.
      ds.dsBm.bmWidthBytes = static_cast<LONG>(qx::gdi::RowBytes(b.width, b.bitsPixel, b.dibSection ? 4 : 2));
      if (b.dibSection) {
        ds.dsBm.bmBits = cairo_image_surface_get_data(b.surface);
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = b.width;
        // The sign tells the caller how the rows behind bmBits are ordered.
        ds.dsBmih.biHeight = b.bottomUp ? b.height : -b.height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = 32;
        ds.dsBmih.biSizeImage = static_cast<DWORD>(b.width) * static_cast<DWORD>(b.height) * 4;
        // The full record goes only to a caller with room for it. A size query with null `out`
        // therefore answers sizeof(BITMAP), even for a DIB section.
        if (out && size >= static_cast<int>(sizeof(DIBSECTION))) return give(&ds, sizeof(DIBSECTION));
      }
      return give(&ds.dsBm, sizeof(BITMAP));
    }
    // Contexts and regions have no record to give.
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(Lock());
  auto o = qx::gdi::Find(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return o->type;
}

DWORD GetSysColor(int index) {
  // Out of range gives 0, which is also black, so the result cannot signal an error. No lock is
  // needed to read a constant table.
  if (index < 0 || index >= qx::gdi::kSysColorCount) return 0;
  return qx::gdi::kSysColors[index];
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= qx::gdi::kSysColorCount) return nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  // The lock must be held before TheStock, as a first call fills the handle table. The brush is
  // stock, so a caller that deletes it does no harm.
  return static_cast<HBRUSH>(qx::gdi::TheStock().sysBrushes[static_cast<size_t>(index)]->handle);
}
