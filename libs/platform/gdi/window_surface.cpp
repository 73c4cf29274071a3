// Window surfaces, window contexts and snapshots of window trees.

#include "libs/platform/gdi/window_surface.h"

#include <cstring>
#include <unordered_map>

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"
#include "libs/platform/gdi/dc.h"
#include "libs/platform/gdi/gdi_internal.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/gdi/paint_glue.h"
#include "libs/platform/path.h"
#include "libs/platform/window_state.h"

namespace qx::gdi {

namespace {

// Keeps one image surface per window and hands out drawing contexts bound to it, so a window's
// pixels outlast each context. Opening a context sizes the surface, then takes over the text
// layouts left by the window's last context; releasing it puts them back. RenderWindow repaints a
// window tree through these surfaces and stacks them into one bitmap, which the PNG functions
// write out. The shared maps are used under Lock(), while the window tree is read under
// KernelLock().
struct WindowRecording {
  DisplayList* list;
  POINT offset;
};

// A window's Pango context and laid-out lines, kept from one of its
// contexts to the next (a view paints the same texts every paint through a
// new context of its window) while its surface stays the same.
struct KeptTexts {
  // Holds one reference, as does each layout in `lines`; FreeTexts gives them back unless
  // AdoptTexts has moved them into a context.
  PangoContext* pango = nullptr;
  std::unordered_map<Dc::LineKey, PangoLayout*, Dc::LineKeyHash> lines;
};

void FreeTexts(KeptTexts& kept) {
  for (auto& [key, layout] : kept.lines) g_object_unref(layout);
  kept.lines.clear();
  if (kept.pango) g_object_unref(kept.pango);
  kept.pango = nullptr;
}

struct Surfaces {
  // The map owns one reference to each surface.
  std::unordered_map<HWND, cairo_surface_t*> windows;
  // An entry exists only between contexts: KeepTexts puts it in and AdoptTexts takes it out, so
  // the references have one owner at a time.
  std::unordered_map<HWND, KeptTexts> texts;
  // Filled only while RenderWindow has the window paint itself into a display list.
  std::unordered_map<HWND, WindowRecording> recordings;
  cairo_surface_t* screen = nullptr;
};

Surfaces& TheSurfaces() {
  // Allocated once and not deleted, so no destructor runs on the maps at exit.
  static Surfaces* s = new Surfaces;
  return *s;
}

void DropTexts(HWND hwnd) {
  auto& texts = TheSurfaces().texts;
  auto it = texts.find(hwnd);
  if (it == texts.end()) return;
  FreeTexts(it->second);
  texts.erase(it);
}

// A new context of a window takes over what the window's last one kept.
void AdoptTexts(Dc& dc) {
  auto& texts = TheSurfaces().texts;
  auto it = texts.find(dc.hwnd);
  if (it == texts.end() || !dc.cr) return;
  dc.pango = it->second.pango;
  dc.lines = std::move(it->second.lines);
  // The references now belong to the context. A second context opened meanwhile finds no entry and
  // starts without kept texts.
  texts.erase(it);
  // The Pango context was set up on this surface already; it is set up again
  // only for another transformation, as setting it up counts as a change
  // that lays every kept line out again.
  cairo_matrix_t m;
  cairo_get_matrix(dc.cr, &m);
  const PangoMatrix* set = pango_context_get_matrix(dc.pango);
  // Only the scale and shear terms are compared; a mere shift of the origin doesn't cause a new
  // layout.
  if (!set || set->xx != m.xx || set->xy != m.xy || set->yx != m.yx || set->yy != m.yy)
    pango_cairo_update_context(dc.cr, dc.pango);
}

// A window context going away leaves its lines to the window's next one
// while it drew on the window's current surface.
void KeepTexts(Dc& dc) {
  if (dc.kind != DcKind::Window || !dc.pango) return;
  auto surface = TheSurfaces().windows.find(dc.hwnd);
  // After a resize or a drop the context still draws on the old surface, so its texts stay with it
  // and are not handed on.
  if (surface == TheSurfaces().windows.end() || surface->second != dc.target) return;
  // With overlapping contexts of one window, the one released last wins; what an earlier one left
  // is freed here.
  DropTexts(dc.hwnd);
  KeptTexts& kept = TheSurfaces().texts[dc.hwnd];
  kept.pango = dc.pango;
  kept.lines = std::move(dc.lines);
  // A moved-from map has unspecified contents, so it is emptied to leave each layout with one
  // owner.
  dc.lines.clear();
  dc.pango = nullptr;  // the context's own layout keeps its reference
}

// The window's surface at the given size; keeps the old top-left pixels.
cairo_surface_t* EnsureSurface(HWND hwnd, int width, int height) {
  auto& map = TheSurfaces().windows;
  auto it = map.find(hwnd);
  if (it != map.end() && cairo_image_surface_get_width(it->second) == width &&
      cairo_image_surface_get_height(it->second) == height)
    return it->second;
  // Kept texts were set up for the surface about to be replaced.
  DropTexts(hwnd);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // White shows wherever the old pixels don't reach. Growing from 100x50 to 120x40 leaves columns
  // 100 to 119 white and loses rows 40 to 49.
  SetSourceColor(cr, RGB(255, 255, 255));
  cairo_paint(cr);
  if (it != map.end()) {
    cairo_set_source_surface(cr, it->second, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(it->second);
    // emplace doesn't overwrite an existing key, so the old entry must go first.
    map.erase(it);
  }
  cairo_destroy(cr);
  map.emplace(hwnd, surface);
  return surface;
}

// Call with Lock() held. A null `paint` leaves the system clip unset, while an empty rectangle
// sets an empty clip region.
HDC NewWindowDc(HWND hwnd, int width, int height, const RECT* paint) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto dc = std::make_shared<Dc>(DcKind::Window);
  dc->hwnd = hwnd;
  cairo_surface_t* surface = EnsureSurface(hwnd, width, height);
  BindTarget(*dc, surface, width, height, false);
  // Must follow EnsureSurface, which drops texts of a replaced surface, and BindTarget, as
  // adoption needs the cairo context.
  AdoptTexts(*dc);
  if (paint) {
    // Converts edges to a size. An inverted rectangle, such as left 30 and right 10, gives width 0
    // instead of -20.
    cairo_rectangle_int_t r{paint->left, paint->top, std::max<LONG>(paint->right - paint->left, 0),
                            std::max<LONG>(paint->bottom - paint->top, 0)};
    dc->sysClip.reset(cairo_region_create_rectangle(&r));
  }
  auto& recordings = TheSurfaces().recordings;
  auto rec = recordings.find(hwnd);
  if (rec != recordings.end()) {
    dc->recorder = rec->second.list;
    dc->recordOffset = rec->second.offset;
  }
  dc->s.pen = Sel<Pen>(std::static_pointer_cast<Pen>(StockObject(BLACK_PEN)));
  dc->s.brush = Sel<Brush>(std::static_pointer_cast<Brush>(StockObject(WHITE_BRUSH)));
  dc->s.font = Sel<Font>(std::static_pointer_cast<Font>(StockObject(SYSTEM_FONT)));
  return static_cast<HDC>(Insert(std::move(dc)));
}

struct TreeEntry {
  HWND hwnd;
  POINT offset;  // of its client area in the root's client area
  RECT clip;     // visible part, in the root's client coordinates
  int width;
  int height;
};

// The root and its visible descendants, each parent before its children
// and siblings from the bottom of the z-order up. Kernel lock held.
void CollectLocked(HWND hwnd, POINT offset, RECT clip, bool root, std::vector<TreeEntry>* out) {
  // Returning here also leaves out everything below a hidden or dying window. The root is taken
  // even when hidden.
  Window* w = FindWindowLocked(hwnd);
  if (!w || w->destroying || (!root && !(w->style & WS_VISIBLE))) return;
  const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  RECT own{offset.x, offset.y, offset.x + width, offset.y + height};
  // `clip` is a copy, so siblings don't narrow each other. In a parent visible from 0 to 100, a
  // child at x 80 with width 50 gets 80 to 100. A window clipped away entirely stays in the list
  // and still gets painted and recorded.
  if (!IntersectRect(&clip, &clip, &own)) SetRectEmpty(&clip);
  out->push_back(TreeEntry{hwnd, offset, clip, width, height});
  const std::vector<HWND> children = w->children;
  // The list runs from the top of the z-order down, so it is walked backwards.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    Window* c = FindWindowLocked(*it);
    if (!c) continue;
    // A child's rect is relative to its parent, so offsets add up: a child at 80 holding a
    // grandchild at 10 puts the latter at 90.
    CollectLocked(*it, POINT{offset.x + c->rect.left, offset.y + c->rect.top}, clip, false, out);
  }
}

}  // namespace

}  // namespace qx::gdi

using qx::gdi::Lock;

HDC GetDC(HWND hwnd) {
  if (!hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    auto& s = qx::gdi::TheSurfaces();
    // All screen contexts share this one-pixel surface, made on first use.
    if (!s.screen) s.screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    auto dc = std::make_shared<qx::gdi::Dc>(qx::gdi::DcKind::Screen);
    qx::gdi::BindTarget(*dc, s.screen, 1, 1, false);
    dc->s.pen =
        qx::gdi::Sel<qx::gdi::Pen>(std::static_pointer_cast<qx::gdi::Pen>(qx::gdi::StockObject(BLACK_PEN)));
    dc->s.brush = qx::gdi::Sel<qx::gdi::Brush>(
        std::static_pointer_cast<qx::gdi::Brush>(qx::gdi::StockObject(WHITE_BRUSH)));
    dc->s.font = qx::gdi::Sel<qx::gdi::Font>(
        std::static_pointer_cast<qx::gdi::Font>(qx::gdi::StockObject(SYSTEM_FONT)));
    return static_cast<HDC>(qx::gdi::Insert(std::move(dc)));
  }
  RECT client;
  // The size is queried before Lock() is taken, so the lock isn't held across the window call.
  if (!GetClientRect(hwnd, &client)) return nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  return qx::gdi::NewWindowDc(hwnd, client.right, client.bottom, nullptr);
}

HDC GetWindowDC(HWND hwnd) {
  // The result covers the client area only, with its origin there too.
  return GetDC(hwnd);
}

int ReleaseDC(HWND, HDC hdc) {
  std::lock_guard<std::mutex> lock(Lock());
  qx::gdi::Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc || (dc->kind != qx::gdi::DcKind::Window && dc->kind != qx::gdi::DcKind::Screen)) return 0;
  // Must come before EraseHandle, while the context still holds its texts.
  qx::gdi::KeepTexts(*dc);
  qx::gdi::EraseHandle(hdc);
  return 1;
}

HWND WindowFromDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(Lock());
  qx::gdi::Dc* dc = qx::gdi::FindDc(hdc);
  return dc ? dc->hwnd : nullptr;
}

namespace qx {

// The caller supplies the client size; `paint` becomes the system clip, limiting drawing to the
// area being repainted.
HDC CreatePaintDC(HWND hwnd, int width, int height, const RECT& paint) {
  std::lock_guard<std::mutex> lock(Lock());
  return gdi::NewWindowDc(hwnd, width, height, &paint);
}

void DropWindowSurface(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  gdi::DropTexts(hwnd);
  auto& s = gdi::TheSurfaces();
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end()) return;
  cairo_surface_destroy(it->second);  // contexts still open keep their own reference
  s.windows.erase(it);
}

HBITMAP RenderWindow(HWND hwnd, DisplayList* list) {
  std::vector<gdi::TreeEntry> tree;
  {
    // The tree is copied under the kernel lock, which is released before painting starts.
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    const RECT all{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    gdi::CollectLocked(hwnd, POINT{0, 0}, all, true, &tree);
  }
  for (const auto& e : tree) {
    if (list) {
      std::lock_guard<std::mutex> lock(Lock());
      gdi::TheSurfaces().recordings[e.hwnd] = gdi::WindowRecording{list, e.offset};
    }
    InvalidateRect(e.hwnd, nullptr, TRUE);
    // Sent with no lock held here: the handler opens contexts that take Lock(), and a std::mutex
    // can't be locked twice by one thread.
    SendMessageA(e.hwnd, WM_PAINT, 0, 0);
    if (list) {
      std::lock_guard<std::mutex> lock(Lock());
      // Ends recording for this window, so contexts opened later don't write to the caller's list.
      gdi::TheSurfaces().recordings.erase(e.hwnd);
    }
  }
  std::lock_guard<std::mutex> lock(Lock());
  const int width = tree.front().width, height = tree.front().height;
  auto bitmap = gdi::CreateBitmapObject(width, height);
  if (!bitmap) return nullptr;
  cairo_t* cr = cairo_create(bitmap->surface);
  gdi::SetSourceColor(cr, RGB(255, 255, 255));
  cairo_paint(cr);
  for (const auto& e : tree) {
    auto it = gdi::TheSurfaces().windows.find(e.hwnd);
    // A window that never had a context opened has no surface and adds nothing to the picture.
    if (it == gdi::TheSurfaces().windows.end() || IsRectEmpty(&e.clip)) continue;
    // cairo_clip can only shrink the clip, so it is restored before the next window.
    cairo_save(cr);
    cairo_rectangle(cr, e.clip.left, e.clip.top, e.clip.right - e.clip.left, e.clip.bottom - e.clip.top);
    cairo_clip(cr);
    // Places the surface's top-left pixel at the window's offset in the root. Later entries cover
    // earlier ones, giving the z-order.
    cairo_set_source_surface(cr, it->second, e.offset.x, e.offset.y);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_mark_dirty(bitmap->surface);
  // The caller owns the handle and frees it with DeleteObject.
  return static_cast<HBITMAP>(gdi::Insert(std::move(bitmap)));
}

BOOL SaveBitmapPng(HBITMAP bitmap, const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // NativePath's result is read as GBK and turned into UTF-8 by way of UTF-16.
  const std::string native = Utf16ToMultiByte(CP_UTF8, MultiByteToUtf16(CP_GBK, NativePath(path)));
  std::lock_guard<std::mutex> lock(Lock());
  auto b = gdi::FindAs<gdi::Bitmap>(bitmap);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The extra reference lets both the direct and the flipped case end with the same single
  // destroy.
  cairo_surface_t* surface = cairo_surface_reference(b->surface);
  if (b->bottomUp) {
    cairo_surface_destroy(surface);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b->width, b->height);
    cairo_t* cr = cairo_create(surface);
    cairo_matrix_t flip;
    // Maps y to height - y. With height 10, the row from 0 to 1 lands at 9 to 10, turning the
    // picture upright.
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, b->height);
    cairo_set_matrix(cr, &flip);
    cairo_set_source_surface(cr, b->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  const cairo_status_t status = cairo_surface_write_to_png(surface, native.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL SaveWindowPng(HWND hwnd, const char* path) {
  HBITMAP bitmap = RenderWindow(hwnd);
  if (!bitmap) return FALSE;
  const BOOL ok = SaveBitmapPng(bitmap, path);
  // Deleted whether or not the write succeeded.
  DeleteObject(bitmap);
  return ok;
}

}  // namespace qx
