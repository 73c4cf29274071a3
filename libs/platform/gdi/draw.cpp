// Lines, shapes, fills and pixels.

#include "libs/platform/gdi/draw.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi_internal.h"

namespace qx::gdi {

namespace {

using PathFn = std::function<void(cairo_t*)>;

// Colour a binary raster operation gives regardless of the destination, or
// false when it depends on the destination (or draws nothing: `skip`).
bool ConstantRop2(int rop2, COLORREF pen, COLORREF* out, bool* skip) {
  *skip = false;
  // Modes listed here let Paint and DrawLine overwrite pixels without reading them. In the default
  // case *out stays unset, so the colour counts only when the result is true and *skip is false.
  switch (rop2) {
    case R2_COPYPEN:
      *out = pen;
      return true;
    // The mask clears the top byte that the complement sets: pen 0x0000FF gives 0xFFFF00.
    case R2_NOTCOPYPEN:
      *out = ~pen & 0xFFFFFF;
      return true;
    case R2_BLACK:
      *out = 0;
      return true;
    case R2_WHITE:
      *out = 0xFFFFFF;
      return true;
    case R2_NOP:
      *skip = true;
      return true;
    default:
      return false;
  }
}

// Paint calls this for the target context and again for the mask context, so both strokes cover
// the same shape. It has to run before cairo_stroke_extents as well, since the extents depend on
// width, caps and dashes.
void SetPenStyle(cairo_t* cr, const Pen& pen) {
  const int width = pen.Width();
  cairo_set_line_width(cr, width);
  if (width > 1) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  } else {
    // Butt caps end a thin line exactly at its end coordinate. LinePath relies on that to leave
    // out the last pixel.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  }
  static const double kDash[] = {18, 6};
  static const double kDot[] = {3, 3};
  static const double kDashDot[] = {9, 6, 3, 6};
  static const double kDashDotDot[] = {9, 3, 3, 3, 3, 3};
  const double* dashes = nullptr;
  int count = 0;
  // Wider pens are drawn solid whatever their style, because count stays 0.
  if (width <= 1) {
    switch (pen.Style()) {
      case PS_DASH:
        dashes = kDash, count = 2;
        break;
      case PS_DOT:
        dashes = kDot, count = 2;
        break;
      case PS_DASHDOT:
        dashes = kDashDot, count = 4;
        break;
      case PS_DASHDOTDOT:
        dashes = kDashDotDot, count = 6;
        break;
      default:
        break;
    }
  }
  // Called even without a pattern: a count of 0 turns dashing off, so dashes from an earlier
  // stroke on this context do not linger.
  cairo_set_dash(cr, dashes, count, 0);
}

// Draws a path's stroke (`stroke`) or fill with a colour and a binary
// raster operation. Logical coordinates.
void Paint(Dc& dc, const PathFn& path, bool stroke, const Pen* pen, COLORREF color, int rop2,
           cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING) {
  if (!Prepare(dc)) return;
  COLORREF constant = 0;
  bool skip = false;
  const bool plain = ConstantRop2(rop2, color, &constant, &skip);
  if (skip) return;
  cairo_t* cr = dc.cr;
  // The direct way serves modes with a constant result, and also targets that are not image
  // surfaces, whose pixels cannot be combined here. On those a mode such as R2_XORPEN draws the
  // plain colour.
  if (plain || cairo_surface_get_type(dc.target) != CAIRO_SURFACE_TYPE_IMAGE) {
    cairo_new_path(cr);
    path(cr);
    SetSourceColor(cr, plain ? constant : color);
    if (stroke) {
      SetPenStyle(cr, *pen);
      cairo_stroke(cr);
    } else {
      cairo_set_fill_rule(cr, rule);
      cairo_fill(cr);
    }
    return;
  }
  // The operation needs the destination: draw the coverage into a mask and
  // combine pixel by pixel.
  cairo_new_path(cr);
  // Run on the target context only to measure the shape; nothing is drawn from it. The path
  // function runs again for the mask, so it must be repeatable and draw only into the context it
  // is given.
  path(cr);
  double x1, y1, x2, y2;
  if (stroke) {
    SetPenStyle(cr, *pen);
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
  } else {
    cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
  }
  // Drops the measured path so that it does not become part of a later drawing on this context.
  cairo_new_path(cr);
  // Rounds outwards and adds one pixel on each side, so no edge pixel is lost: extents 10.5 to
  // 20.5 become 9 to 22 before the origins are applied.
  const POINT a = ToDevice(dc, static_cast<int>(std::floor(x1)) - 1, static_cast<int>(std::floor(y1)) - 1);
  const POINT b = ToDevice(dc, static_cast<int>(std::ceil(x2)) + 1, static_cast<int>(std::ceil(y2)) + 1);
  RECT box{std::max<LONG>(a.x, 0), std::max<LONG>(a.y, 0), std::min<LONG>(b.x, dc.width),
           std::min<LONG>(b.y, dc.height)};
  // Shapes wholly outside the surface end here. The test must precede the mask, whose width and
  // height would otherwise be zero or negative.
  if (IsRectEmpty(&box)) return;
  cairo_surface_t* mask =
      cairo_image_surface_create(CAIRO_FORMAT_A8, box.right - box.left, box.bottom - box.top);
  cairo_t* m = cairo_create(mask);
  // Without antialiasing a mask pixel is either fully covered or not at all, so the raster
  // operation has no partly covered edges to deal with.
  cairo_set_antialias(m, CAIRO_ANTIALIAS_NONE);
  // Maps logical units to device units and then to the mask's own corner. With winOrg 0, vpOrg 5
  // and box.left 12, logical x 15 is device x 20 and mask column 8.
  cairo_translate(m, -box.left + dc.s.vpOrg.x - dc.s.winOrg.x, -box.top + dc.s.vpOrg.y - dc.s.winOrg.y);
  path(m);
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  if (stroke) {
    SetPenStyle(m, *pen);
    cairo_stroke(m);
  } else {
    cairo_set_fill_rule(m, rule);
    cairo_fill(m);
  }
  // The context is finished before the mask is read; the surface lives on through its own
  // reference until it is destroyed below.
  cairo_destroy(m);
  ApplyRop2Mask(dc, mask, box, rop2, color);
  cairo_surface_destroy(mask);
}

// A pen line from one point to another, leaving out the last point.
void LinePath(cairo_t* cr, int x0, int y0, int x1, int y1, int width) {
  // The half pixel centres the stroke on its row. Going right, 2 to 5 covers columns 2, 3 and 4;
  // going left, 5 to 2 is shifted to run from 6 to 3 and covers 5, 4 and 3. Either way the start
  // is drawn and the end is not.
  if (width <= 1 && y0 == y1 && x0 != x1) {
    const double shift = x1 > x0 ? 0 : 1;
    cairo_move_to(cr, x0 + shift, y0 + 0.5);
    cairo_line_to(cr, x1 + shift, y1 + 0.5);
  } else if (width <= 1 && x0 == x1 && y0 != y1) {
    const double shift = y1 > y0 ? 0 : 1;
    cairo_move_to(cr, x0 + 0.5, y0 + shift);
    cairo_line_to(cr, x1 + 0.5, y1 + shift);
  } else {
    // Sloped lines, wide lines and lines of no length run from pixel centre to pixel centre.
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  }
}

void RectPath(cairo_t* cr, double l, double t, double r, double b) {
  cairo_rectangle(cr, l, t, r - l, b - t);
}

// Also the null check for the pen: callers dereference dc.s.pen only after this returned true.
bool HasPen(const Dc& dc) {
  return dc.s.pen && dc.s.pen->Style() != PS_NULL;
}

bool HasBrush(const Dc& dc) {
  return dc.s.brush && !dc.s.brush->Hollow();
}

// Captures the context's current pen, brush and mode. CLR_NONE marks a missing outline or fill;
// the caller still has to add the points or the rectangle.
DrawItem ShapeItem(const Dc& dc, DrawKind kind) {
  DrawItem item;
  item.kind = kind;
  item.hwnd = dc.hwnd;
  item.color = HasPen(dc) ? dc.s.pen->log.lopnColor : CLR_NONE;
  item.penStyle = dc.s.pen ? dc.s.pen->Style() : PS_NULL;
  item.penWidth = dc.s.pen ? dc.s.pen->Width() : 0;
  item.fill = HasBrush(dc) ? dc.s.brush->log.lbColor : CLR_NONE;
  item.rop2 = dc.s.rop2;
  return item;
}

// Recorded coordinates are device units moved by recordOffset, so they do not change when the
// context's origins are altered later.
POINT RecordPoint(const Dc& dc, int x, int y) {
  const POINT p = ToDevice(dc, x, y);
  return POINT{p.x + dc.recordOffset.x, p.y + dc.recordOffset.y};
}

RECT RecordRect(const Dc& dc, const RECT& r) {
  RECT d = ToDevice(dc, r);
  OffsetRect(&d, dc.recordOffset.x, dc.recordOffset.y);
  return d;
}

// Draws one line of the current pen (position updates are the caller's).
void DrawLine(Dc& dc, int x0, int y0, int x1, int y1) {
  if (!HasPen(dc)) return;
  const Pen& pen = *dc.s.pen;
  COLORREF color = 0;
  bool skip = false;
  // Only modes with a constant result qualify, because the fill below simply replaces pixels.
  // ConstantRop2 stands last and has set color and skip whenever the branch is entered.
  if ((x0 == x1 || y0 == y1) && pen.Width() == 1 &&
      (pen.Style() == PS_SOLID || pen.Style() == PS_INSIDEFRAME) &&
      ConstantRop2(dc.s.rop2, pen.log.lopnColor, &color, &skip)) {
    // A solid one-pixel line along an axis is a one-pixel rectangle: the
    // same pixels as the stroke, filled much faster.
    if (skip || (x0 == x1 && y0 == y1) || !Prepare(dc)) return;
    // Right and bottom are exclusive, so a line going down from y 1 to y 6 fills rows 1 to 5 and
    // already lacks its last point.
    RECT r = x0 == x1 ? RECT{x0, std::min(y0, y1), x0 + 1, std::max(y0, y1)}
                      : RECT{std::min(x0, x1), y0, std::max(x0, x1), y0 + 1};
    // The last point is left out: at the far end of the line's direction.
    if (x0 == x1 && y1 < y0) OffsetRect(&r, 0, 1);
    // From x 9 to x 4 the rectangle covers columns 4 to 8; moved by one it covers 5 to 9, which
    // keeps the start and drops the end.
    if (y0 == y1 && x1 < x0) OffsetRect(&r, 1, 0);
    cairo_new_path(dc.cr);
    RectPath(dc.cr, r.left, r.top, r.right, r.bottom);
    SetSourceColor(dc.cr, color);
    cairo_fill(dc.cr);
    return;
  }
  // Dashed, wide and sloped lines and modes that read the destination come here. The lambda may
  // capture locals by reference because Paint runs it before returning.
  Paint(
      dc, [&](cairo_t* cr) { LinePath(cr, x0, y0, x1, y1, pen.Width()); }, true, &pen, pen.log.lopnColor,
      dc.s.rop2);
}

// Replaces the colour without looking at dc.s.rop2, so FillRect, FrameRect and FillRgn are not
// affected by SetROP2.
void FillLogicalRect(Dc& dc, const RECT& r, COLORREF color) {
  if (IsRectEmpty(&r) || !Prepare(dc)) return;
  cairo_new_path(dc.cr);
  RectPath(dc.cr, r.left, r.top, r.right, r.bottom);
  SetSourceColor(dc.cr, color);
  cairo_fill(dc.cr);
}

// Applies a binary raster operation to a device rectangle (clip respected).
void Rop2Rect(Dc& dc, const RECT& device, int rop2, COLORREF color) {
  Pixels px;
  if (!TargetPixels(dc, &px)) return;
  const uint32_t pen = ToPixel(color);
  // The pieces must not overlap: under R2_NOT a pixel visited twice would get its old value back.
  for (const RECT& r : ClipRects(dc, device)) {
    for (int y = r.top; y < r.bottom; ++y) {
      uint32_t* row = px.Row(y);
      for (int x = r.left; x < r.right; ++x) {
        // The mode less one is a four-bit truth table, one bit for each pairing of pen and
        // destination bits. R2_XORPEN is 7, so op is 6: bits 1 and 2 give (~pen & d) | (pen & ~d),
        // an exclusive or. R2_COPYPEN is 13, so op is 12 and the result is pen.
        const unsigned op = static_cast<unsigned>(rop2 - 1) & 15u;
        const uint32_t d = row[x];
        uint32_t v = 0;
        if (op & 1u) v |= ~pen & ~d;
        if (op & 2u) v |= ~pen & d;
        if (op & 4u) v |= pen & ~d;
        if (op & 8u) v |= pen & d;
        // The complements also set the top byte, which is cleared again here.
        row[x] = v & 0xFFFFFF;
      }
    }
  }
  // The pixels were written directly, so cairo must be told before it uses the surface again.
  cairo_surface_mark_dirty(dc.target);
}

// Holds the layer's lock while f runs. The mutex is not recursive, so f must not call a public
// function that takes the lock again, such as LineTo; it has to use the internal helpers.
template <class F>
BOOL WithDc(HDC hdc, F f) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return f(*dc);
}

}  // namespace

// Gives code outside this file access to the local fill. The rectangle is in logical units, and
// the origins are applied during drawing.
void FillDeviceRect(Dc& dc, const RECT& logical, COLORREF color) {
  FillLogicalRect(dc, logical, color);
}

}  // namespace qx::gdi

using qx::gdi::Dc;

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    // The old position is handed out before it is overwritten; `old` may be null.
    if (old) *old = dc.s.pos;
    dc.s.pos = POINT{x, y};
    return TRUE;
  });
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT out) {
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    // A null pointer gives FALSE without setting an error code.
    if (!out) return FALSE;
    *out = dc.s.pos;
    return TRUE;
  });
}

BOOL LineTo(HDC hdc, int x, int y) {
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    const POINT from = dc.s.pos;
    qx::gdi::DrawLine(dc, from.x, from.y, x, y);
    if (qx::gdi::Recording(dc) && qx::gdi::HasPen(dc)) {
      auto item = qx::gdi::ShapeItem(dc, qx::DrawKind::Line);
      // ShapeItem has filled in the brush colour, but a line has no interior.
      item.fill = CLR_NONE;
      item.points = {qx::gdi::RecordPoint(dc, from.x, from.y), qx::gdi::RecordPoint(dc, x, y)};
      qx::gdi::Record(dc, std::move(item));
    }
    // The position moves even when there is no pen, so a following LineTo starts from the right
    // place.
    dc.s.pos = POINT{x, y};
    return TRUE;
  });
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    // Each segment is stroked by itself, so a dash pattern starts afresh at every point. Thin
    // segments along an axis leave out their end, which the next one draws as its start; a corner
    // drawn twice would vanish under an inverting mode. The current position is neither used nor
    // changed.
    for (int i = 1; i < count; ++i) {
      qx::gdi::DrawLine(dc, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
    }
    if (qx::gdi::Recording(dc) && qx::gdi::HasPen(dc)) {
      auto item = qx::gdi::ShapeItem(dc, qx::DrawKind::Line);
      item.fill = CLR_NONE;
      for (int i = 0; i < count; ++i)
        item.points.push_back(qx::gdi::RecordPoint(dc, points[i].x, points[i].y));
      qx::gdi::Record(dc, std::move(item));
    }
    return TRUE;
  });
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    // Shared by fill and outline. Closing the path joins the last point to the first, so callers
    // need not repeat the first one.
    auto path = [&](cairo_t* cr) {
      cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
      for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
      cairo_close_path(cr);
    };
    // Any value other than WINDING counts as even-odd, which leaves the middle of a five-pointed
    // star empty.
    const auto rule = dc.s.polyFill == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
    // The fill comes first so that the outline lies on top of it.
    if (qx::gdi::HasBrush(dc)) {
      qx::gdi::Paint(dc, path, false, nullptr, dc.s.brush->log.lbColor, dc.s.rop2, rule);
    }
    if (qx::gdi::HasPen(dc))
      qx::gdi::Paint(dc, path, true, dc.s.pen.get(), dc.s.pen->log.lopnColor, dc.s.rop2);
    // Unlike a line, a polygon is recorded even with neither pen nor brush; both colours are then
    // CLR_NONE.
    if (qx::gdi::Recording(dc)) {
      auto item = qx::gdi::ShapeItem(dc, qx::DrawKind::Polygon);
      for (int i = 0; i < count; ++i)
        item.points.push_back(qx::gdi::RecordPoint(dc, points[i].x, points[i].y));
      qx::gdi::Record(dc, std::move(item));
    }
    return TRUE;
  });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  // Corners may come in any order. Swapping them first lets the code below treat right and bottom
  // as the exclusive edges.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    const bool pen = qx::gdi::HasPen(dc);
    // The pen draws inside the rectangle; without a pen the fill is one
    // pixel smaller at the right and bottom, as on Windows.
    if (qx::gdi::HasBrush(dc)) {
      const double inset = pen ? 1 : 0;
      // Skips fills that would be empty. For 10 to 20 with a pen the fill spans 11 to 19, between
      // outline pixels 10 and 19; without a pen it spans 10 to 19, which is columns 10 to 18.
      if (right - left > 1 + inset && bottom - top > 1 + inset) {
        qx::gdi::Paint(
            dc, [&](cairo_t* cr) { qx::gdi::RectPath(cr, left + inset, top + inset, right - 1, bottom - 1); },
            false, nullptr, dc.s.brush->log.lbColor, dc.s.rop2);
      }
    }
    if (pen && right > left && bottom > top) {
      const qx::gdi::Pen& p = *dc.s.pen;
      // An inside frame moves in by half its width: at left 10 a width of 4 is centred on 12 and
      // covers 10 to 14. Other pens are centred on the border pixel, so wide ones reach beyond the
      // rectangle.
      const double half = p.Style() == PS_INSIDEFRAME ? p.Width() / 2.0 : 0.5;
      qx::gdi::Paint(
          dc,
          [&](cairo_t* cr) {
            // With a side of one pixel, a larger inset would turn the path inside out. Half a
            // pixel collapses it to a line through the pixel centres instead.
            if (right - left == 1 || bottom - top == 1) {
              qx::gdi::RectPath(cr, left + 0.5, top + 0.5, right - 0.5, bottom - 0.5);
            } else {
              qx::gdi::RectPath(cr, left + half, top + half, right - half, bottom - half);
            }
          },
          true, &p, p.log.lopnColor, dc.s.rop2);
    }
    if (qx::gdi::Recording(dc)) {
      auto item = qx::gdi::ShapeItem(dc, qx::DrawKind::Rectangle);
      item.rect = qx::gdi::RecordRect(dc, RECT{left, top, right, bottom});
      qx::gdi::Record(dc, std::move(item));
    }
    return TRUE;
  });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    // For 10 to 20 the centre is 15 and the radius 4.5, so the curve runs through the centres of
    // columns 10 and 19. The minimum of 0.5 matters for a side of one pixel: a scale of zero would
    // put the cairo context into an error state.
    const double rx = std::max(0.5, (right - left - 1) / 2.0), ry = std::max(0.5, (bottom - top - 1) / 2.0);
    auto path = [&](cairo_t* cr) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      // Restoring before the stroke keeps the pen width from being scaled with the radii. The path
      // survives, since it is not part of the saved state.
      cairo_restore(cr);
    };
    if (right > left && bottom > top) {
      if (qx::gdi::HasBrush(dc)) qx::gdi::Paint(dc, path, false, nullptr, dc.s.brush->log.lbColor, dc.s.rop2);
      if (qx::gdi::HasPen(dc))
        qx::gdi::Paint(dc, path, true, dc.s.pen.get(), dc.s.pen->log.lopnColor, dc.s.rop2);
    }
    if (qx::gdi::Recording(dc)) {
      auto item = qx::gdi::ShapeItem(dc, qx::DrawKind::Ellipse);
      item.rect = qx::gdi::RecordRect(dc, RECT{left, top, right, bottom});
      qx::gdi::Record(dc, std::move(item));
    }
    return TRUE;
  });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return FALSE;
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    auto b = qx::gdi::ResolveBrush(brush);
    if (!b) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // A hollow brush counts as success, but nothing is drawn or recorded.
    if (b->Hollow()) return TRUE;
    qx::gdi::FillLogicalRect(dc, *rect, b->log.lbColor);
    if (qx::gdi::Recording(dc) && !IsRectEmpty(rect)) {
      // Built by hand rather than by ShapeItem, because the brush is the argument and not the one
      // selected in the context.
      qx::DrawItem item;
      item.kind = qx::DrawKind::Fill;
      item.hwnd = dc.hwnd;
      item.rect = qx::gdi::RecordRect(dc, *rect);
      item.fill = b->log.lbColor;
      qx::gdi::Record(dc, std::move(item));
    }
    return TRUE;
  });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return FALSE;
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    auto b = qx::gdi::ResolveBrush(brush);
    if (!b) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const RECT& r = *rect;
    if (IsRectEmpty(&r) || b->Hollow()) return TRUE;
    const COLORREF c = b->log.lbColor;
    // Four strips, each one pixel thick whatever the size. The corners are filled twice, which
    // does no harm because the fill replaces the colour.
    qx::gdi::FillLogicalRect(dc, RECT{r.left, r.top, r.right, r.top + 1}, c);
    qx::gdi::FillLogicalRect(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, c);
    qx::gdi::FillLogicalRect(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, c);
    qx::gdi::FillLogicalRect(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, c);
    if (qx::gdi::Recording(dc)) {
      qx::DrawItem item;
      item.kind = qx::DrawKind::Frame;
      item.hwnd = dc.hwnd;
      item.rect = qx::gdi::RecordRect(dc, r);
      item.color = c;
      qx::gdi::Record(dc, std::move(item));
    }
    return TRUE;
  });
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
  if (!rect) return FALSE;
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    if (!qx::gdi::Prepare(dc)) return TRUE;
    // Rop2Rect works in device units, hence the conversion. The colour 0 has no influence: R2_NOT
    // is 6, op is 5, and the two terms together give ~d for any pen.
    qx::gdi::Rop2Rect(dc, qx::gdi::ToDevice(dc, *rect), R2_NOT, 0);
    if (qx::gdi::Recording(dc)) {
      qx::DrawItem item;
      item.kind = qx::DrawKind::Invert;
      item.hwnd = dc.hwnd;
      item.rect = qx::gdi::RecordRect(dc, *rect);
      qx::gdi::Record(dc, std::move(item));
    }
    return TRUE;
  });
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
  return qx::gdi::WithDc(hdc, [&](Dc& dc) {
    auto r = qx::gdi::FindAs<qx::gdi::Region>(region);
    auto b = qx::gdi::ResolveBrush(brush);
    if (!r || !b) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (b->Hollow()) return TRUE;
    // An empty region has no rectangles, so the call succeeds without drawing or recording.
    const int n = cairo_region_num_rectangles(r->rgn.get());
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t c;
      cairo_region_get_rectangle(r->rgn.get(), i, &c);
      // Turns origin and size into edges. The region is read in logical units here, so the
      // context's origins shift it, unlike a clip region.
      const RECT rect{c.x, c.y, c.x + c.width, c.y + c.height};
      qx::gdi::FillLogicalRect(dc, rect, b->log.lbColor);
      if (qx::gdi::Recording(dc)) {
        qx::DrawItem item;
        item.kind = qx::DrawKind::Fill;
        item.hwnd = dc.hwnd;
        item.rect = qx::gdi::RecordRect(dc, rect);
        item.fill = b->log.lbColor;
        qx::gdi::Record(dc, std::move(item));
      }
    }
    return TRUE;
  });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  // Does not use WithDc, whose failure value FALSE would be 0 and read as black; failures here
  // give CLR_INVALID.
  std::lock_guard<std::mutex> lock(qx::gdi::Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return CLR_INVALID;
  const POINT p = qx::gdi::ToDevice(*dc, x, y);
  qx::gdi::Pixels px;
  // A point outside the clip area is refused before the row is indexed.
  if (!qx::gdi::TargetPixels(*dc, &px) || qx::gdi::ClipRects(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1}).empty())
    return CLR_INVALID;
  px.Row(p.y)[p.x] = qx::gdi::ToPixel(color);
  cairo_surface_mark_dirty(dc->target);
  if (qx::gdi::Recording(*dc)) {
    qx::DrawItem item;
    item.kind = qx::DrawKind::Pixel;
    item.hwnd = dc->hwnd;
    item.rect = qx::gdi::RecordRect(*dc, RECT{x, y, x + 1, y + 1});
    item.color = color & 0xFFFFFF;
    qx::gdi::Record(*dc, std::move(item));
  }
  // Returns the colour asked for without its top byte, not a value read back from the surface.
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::mutex> lock(qx::gdi::Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return CLR_INVALID;
  const POINT p = qx::gdi::ToDevice(*dc, x, y);
  qx::gdi::Pixels px;
  // The clip applies to reading too: a clipped point gives CLR_INVALID even if the surface has a
  // pixel there.
  if (!qx::gdi::TargetPixels(*dc, &px) || qx::gdi::ClipRects(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1}).empty())
    return CLR_INVALID;
  return qx::gdi::FromPixel(px.Row(p.y)[p.x]);
}
