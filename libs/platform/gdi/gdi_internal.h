#pragma once
// Internal to the drawing layer: the object table and the records behind
// GDI handles. Everything here is guarded by qx::gdi::Lock(); a caller that
// also needs the kernel lock (window sizes, the window tree) takes it first
// or not at all: the drawing layer never takes the kernel lock while it
// holds its own.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/gdi/recorder.h"

struct HWND__;
using HWND = HWND__*;

namespace qx::gdi {

std::mutex& Lock();

// Largest bitmap: cairo's side limit and 64 megapixels.
constexpr int kMaxSide = 32767;
constexpr int64_t kMaxPixels = int64_t{64} << 20;
// Valid size for a new surface; sets the last error when not.
bool CheckBitmapSize(int width, int height);

struct Object {
  explicit Object(DWORD t) : type(t) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  DWORD type;                  // OBJ_...
  HGDIOBJ handle = nullptr;    // its handle while it is in the table
  bool stock = false;          // never deleted
  int selected = 0;            // context state slots that hold it
  bool deletePending = false;  // DeleteObject came while selected
};

struct Pen : Object {
  Pen() : Object(OBJ_PEN) {}
  LOGPEN log{};
  int Style() const { return static_cast<int>(log.lopnStyle & PS_STYLE_MASK); }
  int Width() const { return log.lopnWidth.x < 1 ? 1 : log.lopnWidth.x; }
};

struct Brush : Object {
  Brush() : Object(OBJ_BRUSH) {}
  LOGBRUSH log{};
  bool Hollow() const { return log.lbStyle == BS_NULL; }
};

struct Font : Object {
  Font() : Object(OBJ_FONT) {}
  ~Font() override {
    if (desc && !sharedDesc) pango_font_description_free(desc);
  }
  LOGFONTA log{};
  PangoFontDescription* desc = nullptr;  // made on first use
  bool sharedDesc = false;               // desc belongs to the font cache (lives on)
  bool haveMetrics = false;
  int ascent = 0;
  int descent = 0;
  int em = 0;
  int aveWidth = 0;
  int maxWidth = 0;
};

struct Bitmap : Object {
  Bitmap() : Object(OBJ_BITMAP) {}
  ~Bitmap() override {
    if (surface) cairo_surface_destroy(surface);
  }
  cairo_surface_t* surface = nullptr;  // CAIRO_FORMAT_RGB24 image, top-down in memory unless bottomUp
  int width = 0;
  int height = 0;
  int bitsPixel = 32;  // as reported by GetObject
  bool dibSection = false;
  bool bottomUp = false;  // a DIB section with rows bottom-up in memory
  bool inDc = false;      // selected into a memory context
};

// Owned cairo region.
struct RegionDeleter {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;
inline RegionPtr CopyRegion(const cairo_region_t* r) {
  return RegionPtr(r ? cairo_region_copy(r) : nullptr);
}

struct Region : Object {
  Region() : Object(OBJ_REGION), rgn(cairo_region_create()) {}
  RegionPtr rgn;
};

// A reference from a context's state to a selected object; keeps the
// object's `selected` count and finishes a deferred deletion.
template <class T>
class Sel {
 public:
  Sel() = default;
  explicit Sel(std::shared_ptr<T> p) : m_p(std::move(p)) { Retain(); }
  Sel(const Sel& o) : m_p(o.m_p) { Retain(); }
  Sel& operator=(const Sel& o) {
    if (this != &o) {
      Drop();
      m_p = o.m_p;
      Retain();
    }
    return *this;
  }
  ~Sel() { Drop(); }
  T* get() const { return m_p.get(); }
  T* operator->() const { return m_p.get(); }
  T& operator*() const { return *m_p; }
  const std::shared_ptr<T>& shared() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  void Retain() {
    if (m_p) ++m_p->selected;
  }
  void Drop();
  std::shared_ptr<T> m_p;
};

// Removes an object from the handle table.
void EraseHandle(HGDIOBJ handle);

template <class T>
void Sel<T>::Drop() {
  if (!m_p) return;
  if (--m_p->selected == 0 && m_p->deletePending) EraseHandle(m_p->handle);
  m_p.reset();
}

enum class DcKind { Memory, Window, Screen, Printer };

struct DcState {
  Sel<Pen> pen;
  Sel<Brush> brush;
  Sel<Font> font;
  Sel<Bitmap> bitmap;  // memory contexts
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretch = BLACKONWHITE;
  int polyFill = ALTERNATE;
  UINT align = 0;
  POINT pos{0, 0};
  POINT vpOrg{0, 0};
  POINT winOrg{0, 0};
  RegionPtr clip;  // device units; null: no clip region

  DcState() = default;
  DcState(const DcState& o)
      : pen(o.pen),
        brush(o.brush),
        font(o.font),
        bitmap(o.bitmap),
        text(o.text),
        bk(o.bk),
        bkMode(o.bkMode),
        rop2(o.rop2),
        stretch(o.stretch),
        polyFill(o.polyFill),
        align(o.align),
        pos(o.pos),
        vpOrg(o.vpOrg),
        winOrg(o.winOrg),
        clip(CopyRegion(o.clip.get())) {}
  DcState& operator=(const DcState& o) {
    if (this == &o) return *this;
    pen = o.pen;
    brush = o.brush;
    font = o.font;
    bitmap = o.bitmap;
    text = o.text;
    bk = o.bk;
    bkMode = o.bkMode;
    rop2 = o.rop2;
    stretch = o.stretch;
    polyFill = o.polyFill;
    align = o.align;
    pos = o.pos;
    vpOrg = o.vpOrg;
    winOrg = o.winOrg;
    clip = CopyRegion(o.clip.get());
    return *this;
  }
};

struct Dc : Object {
  explicit Dc(DcKind k) : Object(k == DcKind::Memory ? OBJ_MEMDC : OBJ_DC), kind(k) {}
  ~Dc() override;

  DcKind kind;
  HWND hwnd = nullptr;  // window contexts
  DcState s;
  std::vector<DcState> saved;         // SaveDC stack
  cairo_surface_t* target = nullptr;  // referenced
  int width = 0;                      // target size in device units
  int height = 0;
  bool flip = false;   // target rows are bottom-up in memory
  double scale = 1.0;  // device units to cairo units (printers)
  cairo_t* cr = nullptr;
  RegionPtr sysClip;  // device units: the paint area of BeginPaint
  bool clipDirty = true;
  PangoContext* pango = nullptr;
  PangoLayout* layout = nullptr;
  HGDIOBJ layoutFont = nullptr;  // the font the layout was last set up for
  // The cached description and attributes the layout was set up with, so
  // that another font object of the same kind leaves the layout as it is.
  const PangoFontDescription* layoutDesc = nullptr;
  bool layoutUnderline = false;
  bool layoutStrikeOut = false;
  // Laid-out single lines by font and text, kept while the context lives
  // (a view that keeps its memory context draws the same texts frame after
  // frame); only fonts whose description lives on are kept. Emptied when the
  // target changes.
  struct LineKey {
    const PangoFontDescription* desc;
    bool underline;
    bool strikeOut;
    std::string utf8;
    bool operator==(const LineKey& o) const {
      return desc == o.desc && underline == o.underline && strikeOut == o.strikeOut && utf8 == o.utf8;
    }
  };
  struct LineKeyHash {
    size_t operator()(const LineKey& k) const {
      return std::hash<std::string>()(k.utf8) ^ (std::hash<const void*>()(k.desc) * 31u) ^
             (k.underline ? 0x9e37u : 0u) ^ (k.strikeOut ? 0x7f4au : 0u);
    }
  };
  std::unordered_map<LineKey, PangoLayout*, LineKeyHash> lines;
  void DropLines() {
    for (auto& [key, layout] : lines) g_object_unref(layout);
    lines.clear();
  }
  DisplayList* recorder = nullptr;  // borrowed
  POINT recordOffset{0, 0};
  // Printers.
  std::string docPath;
  bool docOpen = false;
  bool pageOpen = false;
  bool pageDrawn = false;
};

// Table access; lock held.
HGDIOBJ Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Find(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> FindAs(HGDIOBJ handle) {
  return std::dynamic_pointer_cast<T>(Find(handle));
}
Dc* FindDc(HDC hdc);
std::shared_ptr<Object> StockObject(int index);
// The 1 x 1 bitmap of a fresh memory context.
std::shared_ptr<Bitmap> DefaultBitmap();
// A black bitmap; sizes are checked (0 gives 1 x 1). Not in the table yet.
std::shared_ptr<Bitmap> CreateBitmapObject(int width, int height);
// A brush handle or a system colour index + 1.
std::shared_ptr<Brush> ResolveBrush(HBRUSH brush);

// Context plumbing; lock held.
void BindTarget(Dc& dc, cairo_surface_t* target, int width, int height, bool flip);
void ApplyMatrix(Dc& dc);
// Applies the clip before drawing; false when nothing can be drawn.
bool Prepare(Dc& dc);
// The effective clip in device units, or null when the whole surface is open.
RegionPtr EffectiveClip(const Dc& dc);
POINT ToDevice(const Dc& dc, int x, int y);
RECT ToDevice(const Dc& dc, const RECT& r);
void SetSourceColor(cairo_t* cr, COLORREF c);
// Pixel rows of an image target; nullptr for a printer.
struct Pixels {
  unsigned char* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  bool flip = false;
  uint32_t* Row(int y) const {
    return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(flip ? height - 1 - y : y) * stride);
  }
};
bool TargetPixels(Dc& dc, Pixels* out);
uint32_t ToPixel(COLORREF c);
COLORREF FromPixel(uint32_t p);
// Applies a binary raster operation of `color` to every device pixel where
// `mask` (A8, device rectangle `box`) is set.
void ApplyRop2Mask(Dc& dc, cairo_surface_t* mask, const RECT& box, int rop2, COLORREF color);
// Device-space rectangles of the clip within `box` (all of `box` without a clip).
std::vector<RECT> ClipRects(const Dc& dc, const RECT& box);

// Recording; lock held.
void Record(Dc& dc, DrawItem item);
inline bool Recording(const Dc& dc) {
  return dc.recorder != nullptr;
}
void FillTextItem(const Dc& dc, DrawItem* item);

// Fonts; lock held.
PangoFontMap* FontMap();
void EnsureFont(Font& font);
std::string GbkToUtf8(const char* text, size_t length);

// Paints an image of straight-alpha ARGB pixels (0xAARRGGBB) onto a context.
void PaintImage(Dc& dc, const uint32_t* argb, int width, int height, const RECT& dst);

}  // namespace qx::gdi
