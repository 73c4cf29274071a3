// Regions over cairo's rectangle regions.

#include "libs/platform/gdi/region.h"

#include <algorithm>

#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi_internal.h"

namespace qx::gdi {
namespace {

// Backs region handles with cairo regions held in the drawing layer's handle table. Calls look a
// handle up as a Region and work on its rgn under Lock(), which is a plain mutex and so must not
// be taken twice on one path. Edges given in either order are put right before cairo sees them,
// and the calls that report a region's shape share one classification by rectangle count.
int Kind(const cairo_region_t* r) {
  // Tested first: an empty region has zero rectangles and would fall into COMPLEXREGION below.
  if (cairo_region_is_empty(r)) return NULLREGION;
  return cairo_region_num_rectangles(r) == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Turns edges into origin and size, swapping reversed ones: (10, 5, 2, 9) gives x 2, y 5, width 8,
// height 4.
cairo_rectangle_int_t Normalized(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  return cairo_rectangle_int_t{left, top, right - left, bottom - top};
}

}  // namespace
}  // namespace qx::gdi

using qx::gdi::Lock;
using qx::gdi::Region;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_shared<Region>();
  const cairo_rectangle_int_t rect = qx::gdi::Normalized(left, top, right, bottom);
  r->rgn.reset(cairo_region_create_rectangle(&rect));
  std::lock_guard<std::mutex> lock(Lock());
  return static_cast<HRGN>(qx::gdi::Insert(std::move(r)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // No lock is held here, since CreateRectRgn takes it.
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> lock(Lock());
  auto r = qx::gdi::FindAs<Region>(region);
  if (!r) return FALSE;
  const cairo_rectangle_int_t rect = qx::gdi::Normalized(left, top, right, bottom);
  r->rgn.reset(cairo_region_create_rectangle(&rect));
  return TRUE;
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  std::lock_guard<std::mutex> lock(Lock());
  auto d = qx::gdi::FindAs<Region>(dst);
  auto ra = qx::gdi::FindAs<Region>(a);
  // RGN_COPY never looks b up, so b may be null or stale in that mode.
  auto rb = mode == RGN_COPY ? ra : qx::gdi::FindAs<Region>(b);
  if (!d || !ra || !rb) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  // The work is done on a copy, so dst may be the same region as a or b, and an unknown mode
  // leaves dst as it was.
  qx::gdi::RegionPtr result = qx::gdi::CopyRegion(ra->rgn.get());
  // With a = (0, 0, 10, 10) and b = (5, 0, 15, 10), AND gives (5, 0, 10, 10), OR gives (0, 0, 15,
  // 10), DIFF gives (0, 0, 5, 10), and XOR gives two rectangles, hence COMPLEXREGION.
  switch (mode) {
    case RGN_COPY:
      break;
    case RGN_AND:
      cairo_region_intersect(result.get(), rb->rgn.get());
      break;
    case RGN_OR:
      cairo_region_union(result.get(), rb->rgn.get());
      break;
    case RGN_XOR:
      cairo_region_xor(result.get(), rb->rgn.get());
      break;
    case RGN_DIFF:
      cairo_region_subtract(result.get(), rb->rgn.get());
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
  }
  d->rgn = std::move(result);
  return qx::gdi::Kind(d->rgn.get());
}

int OffsetRgn(HRGN region, int dx, int dy) {
  std::lock_guard<std::mutex> lock(Lock());
  auto r = qx::gdi::FindAs<Region>(region);
  if (!r) return ERROR;
  cairo_region_translate(r->rgn.get(), dx, dy);
  return qx::gdi::Kind(r->rgn.get());
}

int GetRgnBox(HRGN region, LPRECT rect) {
  std::lock_guard<std::mutex> lock(Lock());
  auto r = qx::gdi::FindAs<Region>(region);
  if (!r || !rect) return ERROR;
  cairo_rectangle_int_t box;
  cairo_region_get_extents(r->rgn.get(), &box);
  *rect = RECT{box.x, box.y, box.x + box.width, box.y + box.height};
  return qx::gdi::Kind(r->rgn.get());
}

BOOL PtInRegion(HRGN region, int x, int y) {
  std::lock_guard<std::mutex> lock(Lock());
  auto r = qx::gdi::FindAs<Region>(region);
  // Right and bottom edges lie outside: a region of (0, 0, 10, 10) holds (9, 9) but not (10, 9).
  return r && cairo_region_contains_point(r->rgn.get(), x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> lock(Lock());
  auto r = qx::gdi::FindAs<Region>(region);
  if (!r) return FALSE;
  const cairo_rectangle_int_t c = qx::gdi::Normalized(rect->left, rect->top, rect->right, rect->bottom);
  // Partial overlap counts as well as full containment.
  return cairo_region_contains_rectangle(r->rgn.get(), &c) != CAIRO_REGION_OVERLAP_OUT ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  std::lock_guard<std::mutex> lock(Lock());
  auto ra = qx::gdi::FindAs<Region>(a);
  auto rb = qx::gdi::FindAs<Region>(b);
  return ra && rb && cairo_region_equal(ra->rgn.get(), rb->rgn.get()) ? TRUE : FALSE;
}
