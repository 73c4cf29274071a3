// Device contexts: creation, attributes, saved states, origins, clipping and printing.

#include "libs/platform/gdi/dc.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi_internal.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"

namespace qx::gdi {

namespace {

constexpr int kPrinterDpi = 300;
// A4 at the printer's resolution.
constexpr int kPrinterWidth = 2480;
// 297 mm / 25.4 * 300 comes to 3508 pixels; the width follows likewise from 210 mm.
constexpr int kPrinterHeight = 3508;

std::string& PrintFolder() {
  // Never freed, so the string stays valid while other statics are being destroyed. SetPrintFolder
  // and StartDocA use it under the lock.
  static std::string* folder = new std::string;
  return *folder;
}

// Pen, brush and font must be set from the start, because SelectObject and GetCurrentObject follow
// them without a null test.
void InitState(Dc& dc) {
  dc.s.pen = Sel<Pen>(std::static_pointer_cast<Pen>(StockObject(BLACK_PEN)));
  dc.s.brush = Sel<Brush>(std::static_pointer_cast<Brush>(StockObject(WHITE_BRUSH)));
  dc.s.font = Sel<Font>(std::static_pointer_cast<Font>(StockObject(SYSTEM_FONT)));
}

// Brings a saved or restored state's target back in line (memory contexts).
void RebindBitmap(Dc& dc) {
  if (dc.kind != DcKind::Memory || !dc.s.bitmap) return;
  Bitmap& b = *dc.s.bitmap;
  // Comparing surfaces avoids building a new cairo context when the bitmap did not change.
  if (dc.target != b.surface) BindTarget(dc, b.surface, b.width, b.height, b.bottomUp);
}

HDC NewDc(std::shared_ptr<Dc> dc) {
  // The state is filled in before the insertion, so a handle never leads to a context without its
  // objects. Callers hold the lock.
  Dc& ref = *dc;
  InitState(ref);
  return static_cast<HDC>(Insert(std::move(dc)));
}

cairo_rectangle_int_t IntRect(const RECT& r) {
  // Reversed edges give an extent of 0, so the rectangle is empty rather than negative.
  return cairo_rectangle_int_t{r.left, r.top, std::max<LONG>(r.right - r.left, 0),
                               std::max<LONG>(r.bottom - r.top, 0)};
}

int RegionKind(const cairo_region_t* r) {
  if (!r || cairo_region_is_empty(r)) return NULLREGION;
  return cairo_region_num_rectangles(r) == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The clip region's kind after a change, as the clip functions report it.
int ClipKind(const Dc& dc) {
  RegionPtr eff = EffectiveClip(dc);
  // No clip at all means the whole surface, which is a single rectangle.
  if (!eff) return SIMPLEREGION;
  return RegionKind(eff.get());
}

}  // namespace

Dc::~Dc() {
  // Text objects and the cairo context go before the surface they draw on.
  DropLines();
  if (layout) g_object_unref(layout);
  if (pango) g_object_unref(pango);
  if (cr) cairo_destroy(cr);
  if (target) {
    // A document still open is finished here, which completes its PDF.
    if (kind == DcKind::Printer && docOpen) cairo_surface_finish(target);
    cairo_surface_destroy(target);
  }
}

void BindTarget(Dc& dc, cairo_surface_t* target, int width, int height, bool flip) {
  // Takes its own reference to `target`, so the caller keeps and releases its own. A null target
  // leaves the context without a cairo context, which Prepare reports as not drawable.
  if (dc.cr) cairo_destroy(dc.cr);
  dc.cr = nullptr;
  // The new surface is referenced before the old one is released; binding the same surface again
  // could otherwise destroy it.
  if (target) cairo_surface_reference(target);
  if (dc.target) cairo_surface_destroy(dc.target);
  dc.target = target;
  dc.width = width;
  dc.height = height;
  dc.flip = flip;
  if (!target) return;
  dc.cr = cairo_create(target);
  // A new cairo context starts with default settings, so everything it should carry is set again:
  // antialiasing, line cap, matrix, text layout and, through `clipDirty`, the clip.
  cairo_set_antialias(dc.cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_cap(dc.cr, CAIRO_LINE_CAP_BUTT);
  ApplyMatrix(dc);
  if (dc.pango) {
    pango_cairo_update_context(dc.cr, dc.pango);
    if (dc.layout) pango_layout_context_changed(dc.layout);
  }
  dc.DropLines();
  dc.clipDirty = true;
}

namespace {
void BaseMatrix(const Dc& dc, cairo_matrix_t* m) {
  // Leads from device units to the surface's own: the printer scale is applied first, then the
  // flip for bottom-up bitmaps. On a printer, 2480 pixels become 2480 * 72 / 300 = 595.2 points.
  cairo_matrix_init_identity(m);
  if (dc.flip) cairo_matrix_init(m, 1, 0, 0, -1, 0, dc.height);
  if (dc.scale != 1.0) cairo_matrix_scale(m, dc.scale, dc.scale);
}
}  // namespace

void ApplyMatrix(Dc& dc) {
  if (!dc.cr) return;
  cairo_matrix_t m;
  BaseMatrix(dc, &m);
  // The logical offset acts before the base matrix. With a viewport origin of 10 and a window
  // origin of 4, logical 0 lands on device 6. Has to be called after each change of origin, as
  // cairo keeps its own copy of the matrix.
  cairo_matrix_translate(&m, dc.s.vpOrg.x - dc.s.winOrg.x, dc.s.vpOrg.y - dc.s.winOrg.y);
  cairo_set_matrix(dc.cr, &m);
}

RegionPtr EffectiveClip(const Dc& dc) {
  // Null means unlimited, unlike an empty region, which hides everything; callers must tell the
  // two apart. The result is a fresh copy they may change.
  if (!dc.sysClip && !dc.s.clip) return nullptr;
  RegionPtr r(cairo_region_copy(dc.sysClip ? dc.sysClip.get() : dc.s.clip.get()));
  if (dc.sysClip && dc.s.clip) cairo_region_intersect(r.get(), dc.s.clip.get());
  return r;
}

bool Prepare(Dc& dc) {
  // To be called before drawing through `cr`. Changes to the clip only set `clipDirty`; the region
  // is handed to cairo here, once, ahead of the next drawing.
  if (!dc.cr) return false;
  if (dc.kind == DcKind::Printer && !dc.pageOpen) return false;
  if (!dc.clipDirty) return true;
  dc.clipDirty = false;
  // cairo can only narrow a clip, so the old one has to be removed before a larger one can take
  // effect.
  cairo_reset_clip(dc.cr);
  RegionPtr clip = EffectiveClip(dc);
  if (!clip) return true;
  cairo_matrix_t saved, base;
  cairo_get_matrix(dc.cr, &saved);
  // Clip regions are kept in device units, so they are traced without the logical origins, and the
  // drawing matrix is put back afterwards.
  BaseMatrix(dc, &base);
  cairo_set_matrix(dc.cr, &base);
  cairo_new_path(dc.cr);
  const int n = cairo_region_num_rectangles(clip.get());
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(clip.get(), i, &r);
    cairo_rectangle(dc.cr, r.x, r.y, r.width, r.height);
  }
  // An empty region must hide everything; a rectangle of no size gives the clip a path without
  // area.
  if (n == 0) cairo_rectangle(dc.cr, 0, 0, 0, 0);
  cairo_clip(dc.cr);
  cairo_set_matrix(dc.cr, &saved);
  return true;
}

POINT ToDevice(const Dc& dc, int x, int y) {
  // Covers the origins only. The flip and the printer scale belong to BaseMatrix, so code that
  // works on pixels has to handle the flip itself.
  return POINT{x - dc.s.winOrg.x + dc.s.vpOrg.x, y - dc.s.winOrg.y + dc.s.vpOrg.y};
}

RECT ToDevice(const Dc& dc, const RECT& r) {
  // The corners keep their order, so a reversed rectangle stays reversed and callers that need
  // sorted edges swap them.
  const POINT a = ToDevice(dc, r.left, r.top);
  const POINT b = ToDevice(dc, r.right, r.bottom);
  return RECT{a.x, a.y, b.x, b.y};
}

void SetSourceColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

bool TargetPixels(Dc& dc, Pixels* out) {
  // Fails for targets without pixels in memory, such as a PDF. A caller that writes through `out`
  // has to mark the surface dirty afterwards.
  if (!dc.target || cairo_surface_get_type(dc.target) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  // Completes pending cairo drawing, so the memory is up to date before it is touched.
  cairo_surface_flush(dc.target);
  out->data = cairo_image_surface_get_data(dc.target);
  out->stride = cairo_image_surface_get_stride(dc.target);
  out->width = cairo_image_surface_get_width(dc.target);
  out->height = cairo_image_surface_get_height(dc.target);
  out->flip = dc.flip;
  return out->data != nullptr;
}

uint32_t ToPixel(COLORREF c) {
  // Swaps the byte order: pure red is 0x0000FF as a COLORREF and 0xFF0000 as a pixel.
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

COLORREF FromPixel(uint32_t p) {
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Gives the visible parts of `box` in device units; an empty list means nothing shows. The
// rectangles of a region do not overlap, so an operation such as XOR meets each pixel once.
std::vector<RECT> ClipRects(const Dc& dc, const RECT& box) {
  std::vector<RECT> out;
  RECT bounded = box;
  const RECT surface{0, 0, dc.width, dc.height};
  if (!IntersectRect(&bounded, &bounded, &surface)) return out;
  RegionPtr clip = EffectiveClip(dc);
  if (!clip) {
    out.push_back(bounded);
    return out;
  }
  cairo_rectangle_int_t b = IntRect(bounded);
  cairo_region_intersect_rectangle(clip.get(), &b);
  const int n = cairo_region_num_rectangles(clip.get());
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(clip.get(), i, &r);
    out.push_back(RECT{r.x, r.y, r.x + r.width, r.y + r.height});
  }
  return out;
}

uint32_t Rop2Pixel(int rop2, uint32_t pen, uint32_t dst) {
  // The mode less one is a truth table over pen and destination. R2_XORPEN is 7, so 6 sets the two
  // terms where they differ; R2_COPYPEN is 13, so 12 sets both terms that have the pen.
  const unsigned op = static_cast<unsigned>(rop2 - 1) & 15u;
  uint32_t r = 0;
  if (op & 1u) r |= ~pen & ~dst;
  if (op & 2u) r |= ~pen & dst;
  if (op & 4u) r |= pen & ~dst;
  if (op & 8u) r |= pen & dst;
  return r & 0x00FFFFFFu;
}

void ApplyRop2Mask(Dc& dc, cairo_surface_t* mask, const RECT& box, int rop2, COLORREF color) {
  Pixels px;
  if (!TargetPixels(dc, &px)) return;
  cairo_surface_flush(mask);
  const unsigned char* m = cairo_image_surface_get_data(mask);
  const int mstride = cairo_image_surface_get_stride(mask);
  const uint32_t pen = ToPixel(color);
  for (const RECT& r : ClipRects(dc, box)) {
    for (int y = r.top; y < r.bottom; ++y) {
      uint32_t* row = px.Row(y);
      // The mask holds one byte per pixel with its first at the box's top-left, so it is indexed
      // from the box and not from the clipped rectangle.
      const unsigned char* mrow = m + static_cast<ptrdiff_t>(y - box.top) * mstride;
      for (int x = r.left; x < r.right; ++x) {
        // Half coverage or more counts as drawn; a raster operation has no partial strength.
        if (mrow[x - box.left] >= 0x80) row[x] = Rop2Pixel(rop2, pen, row[x]);
      }
    }
  }
  cairo_surface_mark_dirty(dc.target);
}

}  // namespace qx::gdi

using qx::gdi::Dc;
using qx::gdi::DcKind;
using qx::gdi::Lock;

// ---------------------------------------------------------------- creation

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(Lock());
  // The handle is only checked, and null is allowed; nothing of that context is carried over.
  if (hdc && !qx::gdi::FindDc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<Dc>(DcKind::Memory);
  // A memory context always has a bitmap; SelectObject relies on it when it reads the old bitmap's
  // handle.
  auto bitmap = qx::gdi::DefaultBitmap();
  dc->s.bitmap = qx::gdi::Sel<qx::gdi::Bitmap>(bitmap);
  qx::gdi::BindTarget(*dc, bitmap->surface, bitmap->width, bitmap->height, false);
  return qx::gdi::NewDc(std::move(dc));
}

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const void*) {
  if (driver && qx::CompareNoCase(driver, "DISPLAY") == 0) return GetDC(nullptr);
  if (!driver && !device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(Lock());
  auto dc = std::make_shared<Dc>(DcKind::Printer);
  // The page size is known at once, but there is no surface before StartDocA, so Prepare refuses
  // to draw until then.
  dc->width = qx::gdi::kPrinterWidth;
  dc->height = qx::gdi::kPrinterHeight;
  return qx::gdi::NewDc(std::move(dc));
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Releases the bitmap for use in another context, which must happen while the state can still be
  // reached.
  if (dc->s.bitmap) dc->s.bitmap->inDc = false;
  qx::gdi::EraseHandle(hdc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  auto o = qx::gdi::Find(object);
  // An object already marked for deletion can no longer be selected.
  if (!dc || !o || o->deletePending) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  using namespace qx::gdi;
  switch (o->type) {
    case OBJ_PEN: {
      // The old handle is read before the assignment replaces the object, and is returned so the
      // caller can select it back.
      HGDIOBJ old = dc->s.pen->handle;
      dc->s.pen = Sel<Pen>(std::static_pointer_cast<Pen>(o));
      return old;
    }
    case OBJ_BRUSH: {
      HGDIOBJ old = dc->s.brush->handle;
      dc->s.brush = Sel<Brush>(std::static_pointer_cast<Brush>(o));
      return old;
    }
    case OBJ_FONT: {
      HGDIOBJ old = dc->s.font->handle;
      dc->s.font = Sel<Font>(std::static_pointer_cast<Font>(o));
      return old;
    }
    case OBJ_BITMAP: {
      auto b = std::static_pointer_cast<Bitmap>(o);
      if (dc->kind != DcKind::Memory) return nullptr;
      // Selecting the current bitmap again changes nothing; without this test the check below
      // would refuse it as in use.
      if (dc->s.bitmap.get() == b.get()) return b->handle;
      // One context at a time; the stock 1 x 1 bitmap goes into any number.
      if (b->inDc && !b->stock) return nullptr;
      HGDIOBJ old = dc->s.bitmap->handle;
      dc->s.bitmap->inDc = false;
      dc->s.bitmap = Sel<Bitmap>(b);
      b->inDc = true;
      // Drawing now goes to the bitmap's surface, with origins and clip applied anew.
      BindTarget(*dc, b->surface, b->width, b->height, b->bottomUp);
      return old;
    }
    case OBJ_REGION: {
      auto& r = static_cast<Region&>(*o);
      // The region is copied, so the caller may change or delete its own afterwards. The result is
      // the kind of clip in the handle's place, not an earlier object.
      dc->s.clip = CopyRegion(r.rgn.get());
      dc->clipDirty = true;
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(ClipKind(*dc)));
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return dc->s.pen->handle;
    case OBJ_BRUSH:
      return dc->s.brush->handle;
    case OBJ_FONT:
      return dc->s.font->handle;
    case OBJ_BITMAP:
      return dc->s.bitmap ? dc->s.bitmap->handle : nullptr;
    default:
      return nullptr;
  }
}

int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return 0;
  const bool printer = dc->kind == DcKind::Printer;
  const int dpi = printer ? qx::gdi::kPrinterDpi : 96;
  int w = dc->width, h = dc->height;
  // Screen and memory contexts report one fixed display size, whatever the size of their surface.
  if (dc->kind == DcKind::Screen || dc->kind == DcKind::Memory) {
    w = 1920;
    h = 1080;
  }
  switch (index) {
    case TECHNOLOGY:
      return printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZSIZE:
      // Millimetres without floating point: 25.4 / dpi is written as 254 / (dpi * 10). The display
      // gives 1920 * 254 / 960 = 508; fractions are cut off, so the printer's 209.97 becomes 209.
      return w * 254 / (dpi * 10);
    case VERTSIZE:
      return h * 254 / (dpi * 10);
    case HORZRES:
    case PHYSICALWIDTH:
      return w;
    case VERTRES:
    case PHYSICALHEIGHT:
      return h;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return dpi;
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY:
      return 0;
    default:
      return 0;
  }
}

int SaveDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->s);
  // The depth after the push serves as the level RestoreDC takes; levels begin at 1, leaving 0 for
  // failure.
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int savedDc) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // A negative number counts back from the newest: with three states saved, -1 is level 3 and -3
  // is level 1.
  const int level = savedDc < 0 ? depth + 1 + savedDc : savedDc;
  if (level < 1 || level > depth) return FALSE;
  // A restored bitmap must not be in another context meanwhile.
  const auto& bitmap = dc->saved[static_cast<size_t>(level - 1)].bitmap;
  if (bitmap && bitmap.get() != dc->s.bitmap.get() && bitmap->inDc && !bitmap->stock) return FALSE;
  // Cleared before the state is replaced and set again after, so the flag ends up right even if
  // both states hold the same bitmap.
  if (dc->s.bitmap) dc->s.bitmap->inDc = false;
  dc->s = dc->saved[static_cast<size_t>(level - 1)];
  // Drops the restored level and those above it: restoring level 2 of 3 leaves one.
  dc->saved.resize(static_cast<size_t>(level - 1));
  if (dc->s.bitmap) dc->s.bitmap->inDc = true;
  qx::gdi::RebindBitmap(*dc);
  // Needed even when the bitmap stayed the same, since RebindBitmap then does nothing and the
  // origins may differ.
  qx::gdi::ApplyMatrix(*dc);
  dc->clipDirty = true;
  return TRUE;
}

// ---------------------------------------------------------------- attributes

namespace {
template <class T, class F>
T WithDc(HDC hdc, T failed, F f) {
  // The lock is held while `f` runs, so `f` must not call a function that takes it again; the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  return f(*dc);
}
}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  // Stores 24 bits only, so a stored colour can never be mistaken for CLR_INVALID. Like the other
  // setters here, it returns the previous value.
  return WithDc(hdc, CLR_INVALID, [&](Dc& dc) { return std::exchange(dc.s.text, color & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.s.text; });
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](Dc& dc) { return std::exchange(dc.s.bk, color & 0xFFFFFF); });
}
COLORREF GetBkColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.s.bk; });
}
int SetBkMode(HDC hdc, int mode) {
  // Checked before the handle is looked up; 0 is no valid mode, so it can stand for failure.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return WithDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.s.bkMode, mode); });
}
int GetBkMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.s.bkMode; });
}
int SetROP2(HDC hdc, int mode) {
  if (mode < R2_BLACK || mode > R2_WHITE) return 0;
  return WithDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.s.rop2, mode); });
}
int GetROP2(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.s.rop2; });
}
int SetStretchBltMode(HDC hdc, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return WithDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.s.stretch, mode); });
}
int GetStretchBltMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.s.stretch; });
}
int SetPolyFillMode(HDC hdc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) return 0;
  return WithDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.s.polyFill, mode); });
}
UINT SetTextAlign(HDC hdc, UINT align) {
  // Failure is all ones because 0 is a valid alignment, left and top.
  return WithDc(hdc, static_cast<UINT>(0xFFFFFFFF), [&](Dc& dc) { return std::exchange(dc.s.align, align); });
}
UINT GetTextAlign(HDC hdc) {
  return WithDc(hdc, static_cast<UINT>(0xFFFFFFFF), [](Dc& dc) { return dc.s.align; });
}
int SetMapMode(HDC hdc, int mode) {
  // Only MM_TEXT, one unit per pixel, is accepted; ToDevice and DPtoLP depend on it by shifting
  // without scaling.
  return WithDc(hdc, 0, [&](Dc&) { return mode == MM_TEXT ? MM_TEXT : 0; });
}
int GetMapMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc&) { return MM_TEXT; });
}

namespace {
BOOL SetOrigin(HDC hdc, bool viewport, int x, int y, bool relative, LPPOINT old) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    POINT& org = viewport ? dc.s.vpOrg : dc.s.winOrg;
    // Written before the change, so the caller gets the origin it may want to restore.
    if (old) *old = org;
    org = relative ? POINT{org.x + x, org.y + y} : POINT{x, y};
    // The clip needs no update, because it is kept in device units and does not move with the
    // origins.
    qx::gdi::ApplyMatrix(dc);
    return TRUE;
  });
}
}  // namespace

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  return SetOrigin(hdc, true, x, y, false, old);
}
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
  return SetOrigin(hdc, true, dx, dy, true, old);
}
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  return SetOrigin(hdc, false, x, y, false, old);
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT out) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (out) *out = dc.s.vpOrg;
    return out ? TRUE : FALSE;
  });
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT out) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (out) *out = dc.s.winOrg;
    return out ? TRUE : FALSE;
  });
}
BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (!points || count < 0) return FALSE;
    for (int i = 0; i < count; ++i) points[i] = qx::gdi::ToDevice(dc, points[i].x, points[i].y);
    return TRUE;
  });
}
BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (!points || count < 0) return FALSE;
    for (int i = 0; i < count; ++i) {
      // The reverse of ToDevice: with a viewport origin of 10 and a window origin of 4, device 6
      // goes back to 6 + 4 - 10 = 0.
      points[i].x += dc.s.winOrg.x - dc.s.vpOrg.x;
      points[i].y += dc.s.winOrg.y - dc.s.vpOrg.y;
    }
    return TRUE;
  });
}

// ---------------------------------------------------------------- clipping

int SelectClipRgn(HDC hdc, HRGN region) {
  // Takes no lock of its own, as ExtSelectClipRgn locks the same non-recursive mutex.
  return ExtSelectClipRgn(hdc, region, RGN_COPY);
}

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  auto r = qx::gdi::FindAs<qx::gdi::Region>(region);
  if (!region) {
    // A null region means no clip, which makes sense only as a replacement.
    if (mode != RGN_COPY) return ERROR;
    dc->s.clip.reset();
  } else if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  } else if (mode == RGN_COPY || !dc->s.clip) {
    // With no clip yet, AND and OR take the region as it is, just as COPY does.
    if (mode == RGN_COPY || mode == RGN_AND || mode == RGN_OR) {
      dc->s.clip = qx::gdi::CopyRegion(r->rgn.get());
    } else {
      // Without a clip region the whole surface is the starting area.
      cairo_rectangle_int_t all{0, 0, dc->width, dc->height};
      dc->s.clip.reset(cairo_region_create_rectangle(&all));
      if (mode == RGN_DIFF) {
        cairo_region_subtract(dc->s.clip.get(), r->rgn.get());
      } else if (mode == RGN_XOR) {
        cairo_region_xor(dc->s.clip.get(), r->rgn.get());
      } else {
        return ERROR;
      }
    }
  } else {
    switch (mode) {
      case RGN_AND:
        cairo_region_intersect(dc->s.clip.get(), r->rgn.get());
        break;
      case RGN_OR:
        cairo_region_union(dc->s.clip.get(), r->rgn.get());
        break;
      case RGN_XOR:
        cairo_region_xor(dc->s.clip.get(), r->rgn.get());
        break;
      case RGN_DIFF:
        cairo_region_subtract(dc->s.clip.get(), r->rgn.get());
        break;
      default:
        return ERROR;
    }
  }
  dc->clipDirty = true;
  // Judged after combining with the system clip, so the kind may differ from that of the region
  // just set.
  return qx::gdi::ClipKind(*dc);
}

namespace {
int ClipWithRect(HDC hdc, int left, int top, int right, int bottom, bool exclude) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  // The rectangle comes in logical units and the clip is in device units. The edges are sorted
  // because IntRect would turn reversed ones into an empty rectangle.
  RECT d = qx::gdi::ToDevice(*dc, RECT{left, top, right, bottom});
  if (d.left > d.right) std::swap(d.left, d.right);
  if (d.top > d.bottom) std::swap(d.top, d.bottom);
  cairo_rectangle_int_t rect = qx::gdi::IntRect(d);
  // Without a clip the whole surface is the area to cut from.
  if (!dc->s.clip) {
    cairo_rectangle_int_t all{0, 0, dc->width, dc->height};
    dc->s.clip.reset(cairo_region_create_rectangle(&all));
  }
  if (exclude) {
    cairo_region_subtract_rectangle(dc->s.clip.get(), &rect);
  } else {
    cairo_region_intersect_rectangle(dc->s.clip.get(), &rect);
  }
  dc->clipDirty = true;
  return qx::gdi::ClipKind(*dc);
}
}  // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ClipWithRect(hdc, left, top, right, bottom, false);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ClipWithRect(hdc, left, top, right, bottom, true);
}

int GetClipRgn(HDC hdc, HRGN region) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  auto r = qx::gdi::FindAs<qx::gdi::Region>(region);
  if (!dc || !r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // Reports only the clip set by the caller, never the system clip. With none set it returns 0 and
  // leaves `region` untouched.
  if (!dc->s.clip) return 0;
  r->rgn = qx::gdi::CopyRegion(dc->s.clip.get());
  return 1;
}

int GetClipBox(HDC hdc, LPRECT rect) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  cairo_rectangle_int_t all{0, 0, dc->width, dc->height};
  // Starting from the whole surface gives a bounded box even when there is no clip.
  qx::gdi::RegionPtr area(cairo_region_create_rectangle(&all));
  qx::gdi::RegionPtr clip = qx::gdi::EffectiveClip(*dc);
  if (clip) cairo_region_intersect(area.get(), clip.get());
  cairo_rectangle_int_t box;
  cairo_region_get_extents(area.get(), &box);
  // The box is found in device units and shifted back by the origins, so the caller receives
  // logical coordinates.
  const int dx = dc->s.winOrg.x - dc->s.vpOrg.x, dy = dc->s.winOrg.y - dc->s.vpOrg.y;
  *rect = RECT{box.x + dx, box.y + dy, box.x + box.width + dx, box.y + box.height + dy};
  return qx::gdi::RegionKind(area.get());
}

BOOL PtVisible(HDC hdc, int x, int y) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return FALSE;
  const POINT p = qx::gdi::ToDevice(*dc, x, y);
  // The point is tested as a rectangle of one pixel, so surface bounds and clip are checked
  // together.
  return qx::gdi::ClipRects(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1}).empty() ? FALSE : TRUE;
}

BOOL RectVisible(HDC hdc, const RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return FALSE;
  return qx::gdi::ClipRects(*dc, qx::gdi::ToDevice(*dc, *rect)).empty() ? FALSE : TRUE;
}

BOOL GdiFlush() {
  return TRUE;
}

// ---------------------------------------------------------------- printing

void qx::SetPrintFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(Lock());
  // Null clears the folder, and StartDocA then falls back to one beside the program.
  qx::gdi::PrintFolder() = folder ? qx::NativePath(folder) : std::string();
}

int StartDocA(HDC hdc, const DOCINFOA* info) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc || dc->kind != DcKind::Printer || dc->docOpen) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path;
  // An output name from the caller is used as the whole path; otherwise the path is built from the
  // print folder and the document's title.
  if (info && info->lpszOutput && *info->lpszOutput) {
    path = qx::NativePath(info->lpszOutput);
  } else {
    std::string folder = qx::gdi::PrintFolder();
    if (folder.empty()) folder = qx::ExecutableFolder() + "print/";
    if (folder.back() != '/') folder += '/';
    std::string name = info && info->lpszDocName && *info->lpszDocName ? info->lpszDocName : "document";
    // Separators in a title would be taken for folders: "a/b" becomes "a_b.pdf".
    std::replace(name.begin(), name.end(), '\\', '_');
    std::replace(name.begin(), name.end(), '/', '_');
    path = folder + name + ".pdf";
  }
  // File names on disk are UTF-8.
  path = qx::Utf16ToMultiByte(CP_UTF8, qx::MultiByteToUtf16(CP_GBK, path));
  // An error here is not reported by itself; if the folder is unusable, creating the PDF fails
  // below.
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // PDF sizes are in points of 1/72 inch, so a printer pixel is 0.24 points and the page 595.2 by
  // 841.92.
  const double points = 72.0 / qx::gdi::kPrinterDpi;
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), dc->width * points, dc->height * points);
  if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pdf);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Must be set before BindTarget, which builds the drawing matrix from it.
  dc->scale = points;
  dc->docPath = path;
  qx::gdi::BindTarget(*dc, pdf, dc->width, dc->height, false);
  // BindTarget holds its own reference, so the one from creation is given up.
  cairo_surface_destroy(pdf);
  dc->docOpen = true;
  return 1;
}

int StartPage(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) {
    if (dc.kind != DcKind::Printer || !dc.docOpen || dc.pageOpen) return 0;
    dc.pageOpen = true;
    // Makes Prepare set the clip again for the first drawing on the page.
    dc.clipDirty = true;
    return 1;
  });
}

int EndPage(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) {
    if (dc.kind != DcKind::Printer || !dc.pageOpen) return 0;
    // Writes the page out and leaves the next one blank.
    cairo_show_page(dc.cr);
    dc.pageOpen = false;
    return 1;
  });
}

int EndDoc(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) {
    if (dc.kind != DcKind::Printer || !dc.docOpen) return 0;
    // A page still open is written out rather than lost.
    if (dc.pageOpen) cairo_show_page(dc.cr);
    dc.pageOpen = false;
    // Finishing writes the rest of the file, so errors may first appear here. The status has to be
    // read before BindTarget releases the surface.
    cairo_surface_finish(dc.target);
    const bool ok = cairo_surface_status(dc.target) == CAIRO_STATUS_SUCCESS;
    // The page size is passed on unchanged, so the context can start another document.
    qx::gdi::BindTarget(dc, nullptr, dc.width, dc.height, false);
    dc.docOpen = false;
    return ok ? 1 : 0;
  });
}

int AbortDoc(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) {
    if (dc.kind != DcKind::Printer || !dc.docOpen) return 0;
    // The PDF is closed before its file is removed; a failed removal is ignored.
    cairo_surface_finish(dc.target);
    qx::gdi::BindTarget(dc, nullptr, dc.width, dc.height, false);
    dc.docOpen = dc.pageOpen = false;
    std::error_code ec;
    std::filesystem::remove(dc.docPath, ec);
    return 1;
  });
}
