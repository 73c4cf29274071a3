// Copies between contexts: BitBlt, PatBlt, StretchBlt, TransparentBlt, AlphaBlend.

#include "libs/platform/gdi/blit.h"

#include <algorithm>
#include <cstring>

#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi_internal.h"
#include "libs/platform/gdi/paint_glue.h"

namespace qx::gdi {

namespace {

bool IsImage(cairo_surface_t* s) {
  return s && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE;
}

// A pattern over the source context's surface that maps the destination's
// logical rectangle (x, y, w, h) onto the source's logical rectangle.
cairo_pattern_t* SourcePattern(Dc& src, cairo_surface_t* surface, double x, double y, double w, double h,
                               double sx, double sy, double sw, double sh, int stretchMode) {
  // A cairo pattern matrix runs from the drawing's coordinates to the surface's pixels, hence
  // destination to source here. With x 10, w 20, sx 5, sw 40 and no origins set, 20 becomes (20 -
  // 10) * 2 + 5 = 25. `w` and `h` must not be 0; DoStretch returns before that.
  cairo_pattern_t* p = cairo_pattern_create_for_surface(surface);
  cairo_matrix_t m, t;
  cairo_matrix_init_translate(&m, -x, -y);
  cairo_matrix_init_scale(&t, sw / w, sh / h);
  cairo_matrix_multiply(&m, &m, &t);
  const POINT org = ToDevice(src, 0, 0);
  cairo_matrix_init_translate(&t, sx + org.x, sy + org.y);
  cairo_matrix_multiply(&m, &m, &t);
  // A bottom-up surface stores its last row first, so y becomes height - y. This has to come last,
  // once the coordinates are the source's device ones.
  if (src.flip) {
    cairo_matrix_init(&t, 1, 0, 0, -1, 0, src.height);
    cairo_matrix_multiply(&m, &m, &t);
  }
  cairo_pattern_set_matrix(p, &m);
  // Sizes of opposite sign count as scaled too. Padding repeats the edge pixels, so filtering at
  // the border does not mix in transparency; an unscaled copy has no need of it.
  const bool scaled = sw != w || sh != h;
  cairo_pattern_set_filter(p, scaled && stretchMode == HALFTONE ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(p, scaled ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  return p;
}

// The source surface to read from: a private copy when it is also the
// destination (cairo cannot read and write one surface in one operation).
cairo_surface_t* ReadableSource(Dc& src, Dc& dst) {
  // Both branches return a reference the caller has to destroy.
  if (src.target != dst.target) return cairo_surface_reference(src.target);
  cairo_surface_flush(src.target);
  // The copy keeps the rows in the order they are stored in, so SourcePattern still has to apply
  // `src.flip` to it.
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, src.width, src.height);
  cairo_t* cr = cairo_create(copy);
  cairo_set_source_surface(cr, src.target, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return copy;
}

void RecordBlit(Dc& dc, const RECT& logical, DWORD rop) {
  if (!Recording(dc)) return;
  DrawItem item;
  item.kind = DrawKind::Blit;
  item.hwnd = dc.hwnd;
  // A mirrored blit arrives with its edges reversed; they are sorted so the recorded rectangle has
  // left <= right and top <= bottom.
  RECT d = ToDevice(dc, logical);
  if (d.left > d.right) std::swap(d.left, d.right);
  if (d.top > d.bottom) std::swap(d.top, d.bottom);
  OffsetRect(&d, dc.recordOffset.x, dc.recordOffset.y);
  item.rect = d;
  item.rop = rop;
  Record(dc, std::move(item));
}

bool NeedsSource(DWORD rop) {
  // Bits 16 to 23 are a truth table indexed by pattern * 4 + source * 2 + destination. The source
  // is irrelevant when the entries with its bit set equal those without it: PATCOPY (0xF0) gives
  // 0x30 on both sides, SRCCOPY (0xCC) gives 0x33 against 0.
  const unsigned t = (rop >> 16) & 0xFF;
  return ((t >> 2) & 0x33) != (t & 0x33);
}

uint32_t Rop3(unsigned table, uint32_t p, uint32_t s, uint32_t d) {
  // Each set table bit adds the bit positions where pattern, source and destination match that
  // index, so a whole pixel is worked out at once. Table 0x5A has bits 1, 3, 4 and 6, which
  // together come to p ^ d.
  uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (!(table & (1u << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  // The top byte carries no colour, and the inverted terms would otherwise fill it.
  return r & 0x00FFFFFF;
}

// Any ternary raster operation over the destination's logical rectangle.
// `source`, when given, holds the source pixels already laid out over the
// rectangle (top-down, its top-left at the rectangle's top-left).
void GenericRop(Dc& dst, const RECT& logical, cairo_surface_t* source, DWORD rop) {
  Pixels px;
  // A target that is not an image, such as a PDF page, has no pixels to combine with and is left
  // as it is.
  if (!TargetPixels(dst, &px)) return;
  RECT d = ToDevice(dst, logical);
  if (d.left > d.right) std::swap(d.left, d.right);
  if (d.top > d.bottom) std::swap(d.top, d.bottom);
  const unsigned table = (rop >> 16) & 0xFF;
  // Only the brush's plain colour is used; with no brush or a hollow one the pattern counts as
  // black.
  const uint32_t pattern = dst.s.brush && !dst.s.brush->Hollow() ? ToPixel(dst.s.brush->log.lbColor) : 0;
  const unsigned char* sdata = nullptr;
  int sstride = 0, sw = 0, sh = 0;
  if (source) {
    cairo_surface_flush(source);
    sdata = cairo_image_surface_get_data(source);
    sstride = cairo_image_surface_get_stride(source);
    sw = cairo_image_surface_get_width(source);
    sh = cairo_image_surface_get_height(source);
  }
  // ClipRects has cut the rectangle to both surface and clip, so the destination needs no further
  // bounds check.
  for (const RECT& r : ClipRects(dst, d)) {
    for (int y = r.top; y < r.bottom; ++y) {
      uint32_t* row = px.Row(y);
      const int sy = y - d.top;
      for (int x = r.left; x < r.right; ++x) {
        // Counted from the unclipped edge, so that clipping does not shift the picture: with
        // d.left at -3 the first visible column, 0, reads source column 3.
        const int sx = x - d.left;
        uint32_t s = 0;
        // Positions the source image does not cover read as 0.
        if (sdata && sx < sw && sy < sh) {
          s = reinterpret_cast<const uint32_t*>(sdata + static_cast<ptrdiff_t>(sy) * sstride)[sx];
        }
        row[x] = Rop3(table, pattern, s, row[x]);
      }
    }
  }
  // The pixels were changed behind cairo's back, so it must be told before it next uses the
  // surface.
  cairo_surface_mark_dirty(dst.target);
}

// Renders the source rectangle, stretched to the destination's size, into
// a new top-down image (for operations that need the source per pixel).
cairo_surface_t* StretchedSource(Dc& src, cairo_surface_t* surface, int w, int h, int sx, int sy, int sw,
                                 int sh, int stretchMode) {
  const int aw = std::abs(w), ah = std::abs(h);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, aw, ah);
  cairo_t* cr = cairo_create(out);
  // Destination logical rectangle (x0, y0, w, h) with mirroring kept.
  const double x0 = w < 0 ? aw : 0, y0 = h < 0 ? ah : 0;
  // With w = -4 and sw = 4 the start is x0 = 4 and the factor -1, so column centre 0.5 reads 3.5
  // and the image comes out mirrored. The caller owns the image returned.
  cairo_pattern_t* p = SourcePattern(src, surface, x0, y0, w, h, sx, sy, sw, sh, stretchMode);
  cairo_set_source(cr, p);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  cairo_destroy(cr);
  return out;
}

// Common path of BitBlt, PatBlt and StretchBlt, under the lock from start to end. SRCCOPY and the
// plain fills are left to cairo and so work on any target; the other operations go through
// GenericRop pixel by pixel.
BOOL DoStretch(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh, DWORD rop) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dst = FindDc(hdst);
  Dc* src = hsrc ? FindDc(hsrc) : nullptr;
  const bool needSource = NeedsSource(rop);
  // A source handle is required only if the operation reads one, which lets PatBlt pass null.
  if (!dst || (needSource && !src)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (needSource && (sw == 0 || sh == 0 || !src->target)) return FALSE;
  // An empty destination is a success with nothing drawn, whereas an empty source that is needed
  // has already failed above.
  if (w == 0 || h == 0) return TRUE;
  // A negative size mirrors and keeps the pixel at x (or y) as the first one.
  if (w < 0) ++x;
  // For y = 10 and h = -3, y becomes 11 and the rectangle runs from 11 back to 8, covering rows 8,
  // 9 and 10.
  if (h < 0) ++y;
  if (sw < 0) ++sx;
  if (sh < 0) ++sy;
  const RECT logical{x, y, x + w, y + h};
  // Without a cairo context, or on a printer between pages, the call succeeds without drawing or
  // recording.
  if (!Prepare(*dst)) return TRUE;
  cairo_t* cr = dst->cr;
  if (rop == SRCCOPY) {
    cairo_surface_t* surface = ReadableSource(*src, *dst);
    cairo_pattern_t* p = SourcePattern(*src, surface, x, y, w, h, sx, sy, sw, sh, dst->s.stretch);
    // Saving keeps the SOURCE operator and the pattern out of later drawing, which shares this
    // cairo context.
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source(cr, p);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
    // The pattern held its own reference; this drops the one ReadableSource handed over.
    cairo_surface_destroy(surface);
  } else if (rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS) {
    COLORREF color = rop == BLACKNESS ? 0 : rop == WHITENESS ? 0xFFFFFF : 0;
    if (rop == PATCOPY) {
      // A hollow brush paints nothing, so nothing is recorded either.
      if (!dst->s.brush || dst->s.brush->Hollow()) return TRUE;
      color = dst->s.brush->log.lbColor;
    }
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
    SetSourceColor(cr, color);
    cairo_fill(cr);
  } else if (IsImage(dst->target)) {
    // The remaining operations must read the destination, which only an image target allows. The
    // source is first stretched to the destination's size, so GenericRop can pair the pixels one
    // to one.
    cairo_surface_t* stretched = nullptr;
    if (needSource) {
      cairo_surface_t* surface = ReadableSource(*src, *dst);
      stretched = StretchedSource(*src, surface, w, h, sx, sy, sw, sh, dst->s.stretch);
      cairo_surface_destroy(surface);
    }
    GenericRop(*dst, logical, stretched, rop);
    if (stretched) cairo_surface_destroy(stretched);
  }
  RecordBlit(*dst, logical, rop);
  return TRUE;
}

// Copies the source rectangle into a new premultiplied image, each pixel
// passed through `convert` (0xAARRGGBB in, premultiplied out).
template <class F>
cairo_surface_t* ArgbCopy(Dc& src, int sx, int sy, int sw, int sh, F convert) {
  // Returns null if the source is not an image; otherwise the caller owns the result. As the
  // pixels are copied before any painting, source and destination may be the same context.
  Pixels px;
  if (!TargetPixels(src, &px)) return nullptr;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
  unsigned char* data = cairo_image_surface_get_data(out);
  const int stride = cairo_image_surface_get_stride(out);
  // Converting the corner is enough, since logical and device units differ by an offset only.
  const POINT org = ToDevice(src, sx, sy);
  for (int y = 0; y < sh; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    const int yy = org.y + y;
    for (int x = 0; x < sw; ++x) {
      const int xx = org.x + x;
      // Pixels outside the source become fully transparent without going through `convert`.
      row[x] = (xx >= 0 && yy >= 0 && xx < px.width && yy < px.height) ? convert(px.Row(yy)[xx]) : 0;
    }
  }
  cairo_surface_mark_dirty(out);
  return out;
}

void PaintSurface(Dc& dst, cairo_surface_t* image, int x, int y, int w, int h, int iw, int ih, double alpha,
                  bool smooth) {
  cairo_t* cr = dst.cr;
  cairo_save(cr);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(image);
  cairo_matrix_t m;
  // Maps the rectangle back onto the image, moving first and scaling second: a 16 pixel wide image
  // drawn 32 wide at x = 100 gives 116 -> (116 - 100) * 0.5 = 8. `w` and `h` must not be 0.
  cairo_matrix_init_scale(&m, static_cast<double>(iw) / w, static_cast<double>(ih) / h);
  cairo_matrix_translate(&m, -x, -y);
  cairo_pattern_set_matrix(p, &m);
  const bool scaled = iw != w || ih != h;
  cairo_pattern_set_filter(p, scaled && smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(p, scaled ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, w, h);
  // Painting with an alpha covers the whole clip, so the rectangle has to become the clip. It
  // narrows the one Prepare set, and the restore below brings that one back.
  cairo_clip(cr);
  cairo_set_source(cr, p);
  cairo_paint_with_alpha(cr, alpha);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

}  // namespace

void PaintImage(Dc& dc, const uint32_t* argb, int width, int height, const RECT& dst) {
  // Takes no lock itself; PaintArgb calls it with the lock held. Empty sizes draw nothing.
  if (width <= 0 || height <= 0 || IsRectEmpty(&dst) || !Prepare(dc)) return;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      // The input rows are packed, `width` pixels each, while cairo's rows follow its own stride.
      const uint32_t p = argb[static_cast<size_t>(y) * width + x];
      const uint32_t a = p >> 24;
      // ARGB32 holds colours already multiplied by alpha: a red of 200 at alpha 128 is stored as
      // 200 * 128 / 255 = 100.
      const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255,
                     b = (p & 0xFF) * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(image);
  PaintSurface(dc, image, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top, width, height, 1.0,
               dc.s.stretch == HALFTONE);
  cairo_surface_destroy(image);
  RecordBlit(dc, dst, SRCCOPY);
}

}  // namespace qx::gdi

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  // Passing one size for both sides keeps the scale at 1, even for negative sizes, so pixels are
  // copied without filtering.
  return qx::gdi::DoStretch(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  // Checked here because DoStretch gets no source; it would report a bad handle rather than a bad
  // parameter.
  if (qx::gdi::NeedsSource(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return qx::gdi::DoStretch(hdc, x, y, width, height, nullptr, 0, 0, width, height, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  return qx::gdi::DoStretch(dst, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop);
}

BOOL TransparentBlt(HDC hdst, int x, int y, int width, int height, HDC hsrc, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent) {
  if (width < 0 || height < 0 || srcWidth <= 0 || srcHeight <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(qx::gdi::Lock());
  qx::gdi::Dc* dst = qx::gdi::FindDc(hdst);
  qx::gdi::Dc* src = qx::gdi::FindDc(hsrc);
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!qx::gdi::CheckBitmapSize(srcWidth, srcHeight)) return FALSE;
  if (width == 0 || height == 0 || !qx::gdi::Prepare(*dst)) return TRUE;
  // A COLORREF has red in its low byte and a pixel has blue there, so the key is converted once
  // before comparing.
  const uint32_t key = qx::gdi::ToPixel(transparent);
  cairo_surface_t* image = qx::gdi::ArgbCopy(*src, srcX, srcY, srcWidth, srcHeight, [key](uint32_t p) {
    // Key pixels turn fully transparent and the others opaque, whatever their top byte held, so
    // painting over the destination leaves it visible just at the key.
    return (p & 0xFFFFFF) == key ? 0u : (0xFF000000u | (p & 0xFFFFFF));
  });
  if (!image) return FALSE;
  // Filtering is off whatever the stretch mode, which keeps the edge between key and picture hard.
  qx::gdi::PaintSurface(*dst, image, x, y, width, height, srcWidth, srcHeight, 1.0, false);
  cairo_surface_destroy(image);
  qx::gdi::RecordBlit(*dst, RECT{x, y, x + width, y + height}, SRCCOPY);
  return TRUE;
}

BOOL AlphaBlend(HDC hdst, int x, int y, int width, int height, HDC hsrc, int srcX, int srcY, int srcWidth,
                int srcHeight, BLENDFUNCTION blend) {
  if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0 || blend.BlendOp != AC_SRC_OVER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(qx::gdi::Lock());
  qx::gdi::Dc* dst = qx::gdi::FindDc(hdst);
  qx::gdi::Dc* src = qx::gdi::FindDc(hsrc);
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The source rectangle must lie within the source surface.
  const POINT org = qx::gdi::ToDevice(*src, srcX, srcY);
  // A rectangle reaching outside is an error here, whereas TransparentBlt treats the outside as
  // transparent.
  if (org.x < 0 || org.y < 0 || org.x + srcWidth > src->width || org.y + srcHeight > src->height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0 || !qx::gdi::Prepare(*dst)) return TRUE;
  const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  cairo_surface_t* image = qx::gdi::ArgbCopy(*src, srcX, srcY, srcWidth, srcHeight, [perPixel](uint32_t p) {
    // Without AC_SRC_ALPHA the source's top byte is ignored and the constant alpha alone decides
    // the blend.
    if (!perPixel) return 0xFF000000u | (p & 0xFFFFFF);
    // Premultiplied already; keep each colour within its alpha.
    const uint32_t a = p >> 24;
    // A colour above its alpha is not valid premultiplied data: 0x80FF4020 becomes 0x80804020.
    const uint32_t r = std::min((p >> 16) & 0xFF, a), g = std::min((p >> 8) & 0xFF, a),
                   b = std::min(p & 0xFF, a);
    return (a << 24) | (r << 16) | (g << 8) | b;
  });
  if (!image) return FALSE;
  // The constant alpha multiplies the pixel's own; 255 leaves it unchanged, 0 makes the image
  // invisible.
  qx::gdi::PaintSurface(*dst, image, x, y, width, height, srcWidth, srcHeight,
                        blend.SourceConstantAlpha / 255.0, dst->s.stretch == HALFTONE);
  cairo_surface_destroy(image);
  qx::gdi::RecordBlit(*dst, RECT{x, y, x + width, y + height}, SRCCOPY);
  return TRUE;
}

BOOL qx::PaintArgb(HDC hdc, const uint32_t* argb, int width, int height, const RECT& dst) {
  std::lock_guard<std::mutex> lock(qx::gdi::Lock());
  qx::gdi::Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc || !argb) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Empty sizes are skipped inside and still report TRUE.
  qx::gdi::PaintImage(*dc, argb, width, height, dst);
  return TRUE;
}
