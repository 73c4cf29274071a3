// Text: font matching, GBK to UTF-8 at the edge, text output and metrics.

#include "libs/platform/gdi/text.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi_internal.h"

namespace qx::gdi {

namespace {

// Turns GBK strings and Windows font descriptions into Pango layouts, then measures or draws them
// on a device context. A font gets its description and pixel metrics on first use, mostly from a
// shared cache; the context's layout is then set up for that font, and single lines are kept as
// ready-made layouts for the next paint. Text is split, stripped and cut as GBK bytes and turned
// into UTF-8 only for Pango. The font cache, the measuring layout and the contexts are shared
// state, so the public calls take Lock() once and the helpers rely on it being held.
const char kCjkFamily[] = "WenQuanYi Micro Hei";
const char kCjkMonoFamily[] = "WenQuanYi Micro Hei Mono";

// Windows face names (UTF-8) and the families that stand in for them.
struct FaceMapping {
  const char8_t* face;  // lower case, UTF-8
  const char* family;
};
// Searched with names already passed through Lower, so Latin letters here must be lower case or
// the entry can never match.
const FaceMapping kFaceMap[] = {
    {u8"宋体", kCjkFamily},
    {u8"新宋体", kCjkMonoFamily},
    {u8"黑体", kCjkFamily},
    {u8"微软雅黑", kCjkFamily},
    {u8"楷体", kCjkFamily},
    {u8"楷体_gb2312", kCjkFamily},
    {u8"仿宋", kCjkFamily},
    {u8"仿宋_gb2312", kCjkFamily},
    {u8"隶书", kCjkFamily},
    {u8"幼圆", kCjkFamily},
    {u8"细明体", kCjkFamily},
    {u8"新细明体", kCjkFamily},
    {u8"simsun", kCjkFamily},
    {u8"nsimsun", kCjkMonoFamily},
    {u8"simhei", kCjkFamily},
    {u8"microsoft yahei", kCjkFamily},
    {u8"kaiti", kCjkFamily},
    {u8"fangsong", kCjkFamily},
    {u8"mingliu", kCjkFamily},
    {u8"pmingliu", kCjkFamily},
    {u8"arial", "DejaVu Sans"},
    {u8"tahoma", "DejaVu Sans"},
    {u8"verdana", "DejaVu Sans"},
    {u8"segoe ui", "DejaVu Sans"},
    {u8"ms sans serif", "DejaVu Sans"},
    {u8"microsoft sans serif", "DejaVu Sans"},
    {u8"ms shell dlg", "DejaVu Sans"},
    {u8"ms shell dlg 2", "DejaVu Sans"},
    {u8"system", "DejaVu Sans"},
    {u8"calibri", "DejaVu Sans"},
    {u8"times new roman", "DejaVu Serif"},
    {u8"courier new", "DejaVu Sans Mono"},
    {u8"courier", "DejaVu Sans Mono"},
    {u8"consolas", "DejaVu Sans Mono"},
    {u8"fixedsys", "DejaVu Sans Mono"},
};

// Changes ASCII letters only, which leaves the bytes of multi-byte UTF-8 characters intact.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Read once, at first use, and kept for the life of the process; fonts installed later are not
// noticed.
const std::set<std::string>& InstalledFamilies() {
  static const std::set<std::string>* families = [] {
    auto* set = new std::set<std::string>;
    PangoFontFamily** list = nullptr;
    int n = 0;
    pango_font_map_list_families(FontMap(), &list, &n);
    for (int i = 0; i < n; ++i) set->insert(Lower(pango_font_family_get_name(list[i])));
    // Only the array belongs to the caller; the families in it belong to the font map.
    g_free(list);
    return set;
  }();
  return *families;
}

cairo_font_options_t* FontOptions() {
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    return o;
  }();
  return options;
}

PangoContext* NewContext() {
  PangoContext* ctx = pango_font_map_create_context(FontMap());
  pango_cairo_context_set_font_options(ctx, FontOptions());
  // Affects sizes given in points only; the fonts made here use absolute pixel sizes.
  pango_cairo_context_set_resolution(ctx, 96);
  return ctx;
}

PangoContext* MetricsContext() {
  static PangoContext* ctx = NewContext();
  return ctx;
}

// One layout serves all measuring, so its font must be set before each use and it must not be used
// without the lock.
PangoLayout* MetricsLayout() {
  static PangoLayout* layout = pango_layout_new(MetricsContext());
  return layout;
}

int PixelsCeil(int pangoUnits) {
  // Rounds up so that no part of a glyph row is lost: with 1024 units to a pixel, 1024 gives 1 and
  // 1025 gives 2.
  return (pangoUnits + PANGO_SCALE - 1) / PANGO_SCALE;
}

// Ascent and descent of a description at its size, in pixels.
void LoadMetrics(PangoFontDescription* desc, int* ascent, int* descent) {
  PangoFontMetrics* m = pango_context_get_metrics(MetricsContext(), desc, nullptr);
  *ascent = PixelsCeil(pango_font_metrics_get_ascent(m));
  *descent = PixelsCeil(pango_font_metrics_get_descent(m));
  pango_font_metrics_unref(m);
}

// Sets a layout's text unless it holds that text already (setting it again
// would lay it out again).
void SetText(PangoLayout* layout, const char* utf8, int length) {
  const char* current = pango_layout_get_text(layout);
  const size_t n = length < 0 ? std::strlen(utf8) : static_cast<size_t>(length);
  // The length is compared before the bytes, so a text that merely begins with the new one is not
  // taken for it.
  if (std::strlen(current) == n && std::memcmp(current, utf8, n) == 0) return;
  pango_layout_set_text(layout, utf8, static_cast<int>(n));
}

int MeasureWidth(PangoLayout* layout, const char* utf8) {
  SetText(layout, utf8, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return w;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps the patterns that Pango caches (on Pango's own threads
// too) in encoded form, out of the leak checker's sight: its allocations are
// not reported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

PangoFontMap* FontMap() {
  static PangoFontMap* map = pango_cairo_font_map_new();
  return map;
}

// Pure ASCII is the same in both encodings and is returned as it is; anything else goes through
// UTF-16. The length counts bytes, and a NUL within it does not end the text.
std::string GbkToUtf8(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == length) return std::string(text, length);
  return qx::Utf16ToMultiByte(CP_UTF8, qx::MultiByteToUtf16(CP_GBK, std::string(text, length)));
}

std::string MapFamily(const char* faceGbk) {
  const std::string face = Lower(GbkToUtf8(faceGbk, std::strlen(faceGbk)));
  if (face.empty()) return kCjkFamily;
  const auto& installed = InstalledFamilies();
  // The comparison uses the lowered name, but the name returned keeps the caller's spelling.
  if (installed.count(face)) return GbkToUtf8(faceGbk, std::strlen(faceGbk));
  for (const auto& m : kFaceMap) {
    if (face == reinterpret_cast<const char*>(m.face) && installed.count(Lower(m.family))) return m.family;
  }
  return kCjkFamily;
}

namespace {

// What a font's description and metrics are made from.
struct FontKey {
  std::string face;
  LONG height;
  LONG weight;
  BYTE italic;
  // Underline and strikeout are left out because Layout applies them as attributes; fonts that
  // differ only in those share one entry.
  bool operator<(const FontKey& o) const {
    return std::tie(face, height, weight, italic) < std::tie(o.face, o.height, o.weight, o.italic);
  }
};

// The description belongs to the cache once the entry is stored there, otherwise to the one font
// it was made for. Sizes are in pixels.
struct FontEntry {
  PangoFontDescription* desc;
  int em, ascent, descent, aveWidth, maxWidth;
};

// Descriptions and metrics of the fonts made so far: views make their fonts
// again for every paint, and matching and measuring them each time would
// cost more than the drawing. Bounded; past the bound a font keeps its own.
constexpr size_t kFontCacheSize = 256;
// Entries are never erased and the map is never destroyed. Layout and LineLayout depend on this,
// as they compare shared descriptions by address.
std::map<FontKey, FontEntry>& FontCache() {
  static auto* cache = new std::map<FontKey, FontEntry>;
  return *cache;
}

// Builds the description, fixes its em size and measures it. The new description is handed over in
// out->desc.
void MakeFont(const LOGFONTA& log, FontEntry* out) {
  const std::string family = MapFamily(log.lfFaceName);
  PangoFontDescription* desc = pango_font_description_new();
  // The CJK family behind every face gives every GBK character a glyph.
  pango_font_description_set_family(desc, (family + "," + kCjkFamily).c_str());
  int weight = log.lfWeight == FW_DONTCARE ? FW_NORMAL : static_cast<int>(log.lfWeight);
  // Keeps weights within Pango's range: 50 becomes 100 and 2000 becomes 1000.
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  pango_font_description_set_style(desc, log.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  int em = 0;
  const LONG height = log.lfHeight;
  if (height < 0) {
    // A negative height is the em itself, so -16 gives 16. The limit is checked before the sign is
    // changed, so even the smallest LONG is never negated.
    em = height < -2048 ? 2048 : static_cast<int>(-height);
  } else if (height > 0) {
    // A cell height: scale the em so that ascent + descent comes out at it.
    const int cell = height > 2048 ? 2048 : static_cast<int>(height);
    // A trial size of 1000 pixels gives the font's ratio of line height to em with little rounding
    // error.
    pango_font_description_set_absolute_size(desc, 1000.0 * PANGO_SCALE);
    int a = 0, d = 0;
    LoadMetrics(desc, &a, &d);
    // If ascent and descent come to 1250 at the trial size, a cell of 20 gives an em of 20 * 1000
    // / 1250 = 16.
    em = a + d > 0 ? static_cast<int>(static_cast<int64_t>(cell) * 1000 / (a + d)) : cell;
  } else {
    em = 12;
  }
  // A tiny cell can round down to 0, as 1 * 1000 / 1250 does, and a font needs at least one pixel.
  em = std::max(em, 1);
  // Replaces the trial size, and must come before the metrics below are read.
  pango_font_description_set_absolute_size(desc, static_cast<double>(em) * PANGO_SCALE);
  out->desc = desc;
  out->em = em;
  LoadMetrics(desc, &out->ascent, &out->descent);
  PangoLayout* layout = MetricsLayout();
  pango_layout_set_font_description(layout, desc);
  // The width of "x" stands for the average, at least 1. The maximum is the widest of "W", one
  // full-width Chinese character and that average.
  out->aveWidth = std::max(1, MeasureWidth(layout, "x"));
  out->maxWidth = std::max({MeasureWidth(layout, "W"),
                            MeasureWidth(layout, reinterpret_cast<const char*>(u8"国")), out->aveWidth});
}

}  // namespace

// Must run before a font's metrics or description are read; later calls return at once because
// desc is set.
void EnsureFont(Font& font) {
  if (font.desc) return;
  const FontKey key{std::string(font.log.lfFaceName, strnlen(font.log.lfFaceName, LF_FACESIZE)),
                    font.log.lfHeight, font.log.lfWeight, font.log.lfItalic};
  auto& cache = FontCache();
  auto found = cache.find(key);
  FontEntry entry{};
  bool shared = true;
  if (found != cache.end()) {
    entry = found->second;
  } else {
    MakeFont(font.log, &entry);
    if (cache.size() < kFontCacheSize) {
      cache.emplace(key, entry);
    } else {
      // The cache is full, so this description stays with the font and must not be compared by
      // address or used as a key.
      shared = false;
    }
  }
  font.sharedDesc = shared;
  font.desc = entry.desc;
  font.em = entry.em;
  font.ascent = entry.ascent;
  font.descent = entry.descent;
  font.aveWidth = entry.aveWidth;
  font.maxWidth = entry.maxWidth;
  font.haveMetrics = true;
}

namespace {

// The context's layout set up for its current font.
PangoLayout* Layout(Dc& dc) {
  // The Pango context and layout are made on first use and kept in the Dc. The font is set again
  // only when it differs from the one last used, because setting it discards the finished layout.
  Font& font = *dc.s.font;
  EnsureFont(font);
  if (!dc.pango) {
    dc.pango = NewContext();
    // Brings the transformation and surface options of the cairo context into Pango, so that
    // measuring matches drawing.
    if (dc.cr) pango_cairo_update_context(dc.cr, dc.pango);
  }
  if (!dc.layout) {
    dc.layout = pango_layout_new(dc.pango);
    // Line breaks in the text do not start new paragraphs, so a layout stays one line unless a
    // width makes it wrap.
    pango_layout_set_single_paragraph_mode(dc.layout, TRUE);
  }
  const bool underline = font.log.lfUnderline != 0, strikeOut = font.log.lfStrikeOut != 0;
  // Views recreate their fonts for each paint, giving a new handle with the same cached
  // description. If underline and strikeout match too, adopting the handle is enough and the
  // layout stays valid.
  if (dc.layoutFont != font.handle && font.sharedDesc && dc.layoutDesc == font.desc &&
      dc.layoutUnderline == underline && dc.layoutStrikeOut == strikeOut) {
    // Another font object of the kind the layout is set up for.
    dc.layoutFont = font.handle;
  }
  if (dc.layoutFont != font.handle) {
    pango_layout_set_font_description(dc.layout, font.desc);
    // An unshared description is remembered as null, since its address could be used again for
    // another font after it is freed.
    dc.layoutDesc = font.sharedDesc ? font.desc : nullptr;
    dc.layoutUnderline = underline;
    dc.layoutStrikeOut = strikeOut;
    PangoAttrList* attrs = nullptr;
    if (font.log.lfUnderline || font.log.lfStrikeOut) {
      attrs = pango_attr_list_new();
      if (font.log.lfUnderline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (font.log.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    }
    // Called even with null, which clears the underline or strikeout left by the previous font.
    pango_layout_set_attributes(dc.layout, attrs);
    // The layout holds its own reference, so the one from creation is dropped here.
    if (attrs) pango_attr_list_unref(attrs);
    dc.layoutFont = font.handle;
  }
  return dc.layout;
}

// A layout of one line of UTF-8 text in the context's font: the context's
// own layout, or a kept one when the font's description lives on.
constexpr size_t kMaxLines = 1024;
// The result belongs to the context and may be changed or freed by the next call, so callers use
// it at once and do not unref it.
PangoLayout* LineLayout(Dc& dc, const std::string& utf8) {
  PangoLayout* base = Layout(dc);
  pango_layout_set_width(base, -1);
  const Font& font = *dc.s.font;
  // A private description may die with its font, so no kept line may be keyed by it; the context's
  // own layout is reused instead.
  if (!font.sharedDesc) {
    SetText(base, utf8.data(), static_cast<int>(utf8.size()));
    return base;
  }
  // Underline and strikeout are part of the key because fonts differing in them can share a
  // description.
  Dc::LineKey key{font.desc, font.log.lfUnderline != 0, font.log.lfStrikeOut != 0, utf8};
  auto found = dc.lines.find(key);
  if (found != dc.lines.end()) return found->second;
  // At 1024 lines the whole store is emptied, which frees every layout returned before.
  if (dc.lines.size() >= kMaxLines) dc.DropLines();
  // The copy brings the font, attributes and single-paragraph mode along, so only the text has to
  // be set.
  PangoLayout* layout = pango_layout_copy(base);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  dc.lines.emplace(std::move(key), layout);
  return layout;
}

int LineHeight(const Font& font) {
  return font.ascent + font.descent;
}

// Width in pixels of UTF-8 text in the context's font.
int TextWidth(Dc& dc, const std::string& utf8) {
  if (utf8.empty()) return 0;
  // Measured up to a NUL, as the text is handed to Pango.
  PangoLayout* layout = LineLayout(dc, std::string(utf8.c_str()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return w;
}

// Draws one line of UTF-8 text with its cell's top-left corner at (x, top),
// with the background when the mode is opaque. Logical units.
void ShowLine(Dc& dc, const std::string& utf8, int x, int top, int width) {
  Font& font = *dc.s.font;
  // The width is used for this background only; it must be the measured width of the same text or
  // the box will not match the glyphs.
  if (dc.s.bkMode == OPAQUE && width > 0) {
    cairo_new_path(dc.cr);
    cairo_rectangle(dc.cr, x, top, width, LineHeight(font));
    SetSourceColor(dc.cr, dc.s.bk);
    cairo_fill(dc.cr);
  }
  if (utf8.empty()) return;
  PangoLayout* layout = LineLayout(dc, utf8);
  SetSourceColor(dc.cr, dc.s.text);
  // Pango draws a layout line from its baseline, so the ascent is added to the cell's top.
  cairo_move_to(dc.cr, x, top + font.ascent);
  pango_cairo_show_layout_line(dc.cr, pango_layout_get_line_readonly(layout, 0));
  // Drops the current point so that it cannot join the next shape drawn on this context.
  cairo_new_path(dc.cr);
}

// Converts to device units first; recordOffset is already in device units and must not be scaled.
RECT RecordRect(const Dc& dc, const RECT& r) {
  RECT d = ToDevice(dc, r);
  OffsetRect(&d, dc.recordOffset.x, dc.recordOffset.y);
  return d;
}

// Callers pass the GBK text rather than the UTF-8 used for drawing, because display lists are
// searched by GBK bytes.
void RecordText(Dc& dc, const std::string& gbk, const RECT& logical, UINT format) {
  DrawItem item;
  item.kind = DrawKind::Text;
  item.hwnd = dc.hwnd;
  item.rect = RecordRect(dc, logical);
  item.text = gbk;
  item.format = format;
  FillTextItem(dc, &item);
  Record(dc, std::move(item));
}

// Second bytes of GBK characters can lie in the ASCII range, so text must be walked from its start
// by this length. A lead byte with nothing after it counts as one, which keeps callers within the
// string.
size_t GbkCharLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  return c >= 0x81 && c <= 0xFE && i + 1 < s.size() ? 2 : 1;
}

// Removes '&' prefixes: "&&" stays one '&', a single '&' goes.
std::string StripPrefixes(const std::string& s) {
  // "&File && Edit" becomes "File & Edit"; a lone '&' at the end goes too.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = GbkCharLength(s, i);
    if (n == 1 && s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  return out;
}

// Cuts a GBK line so that it and "..." fit in `width` pixels.
std::string EndEllipsis(Dc& dc, const std::string& gbk, int width) {
  // Cuts are made at these offsets only, so a two-byte character is never halved. Two such
  // characters followed by "a" give 2, 4, 5.
  std::vector<size_t> ends;  // byte offsets after each character
  for (size_t i = 0; i < gbk.size();) {
    i += GbkCharLength(gbk, i);
    ends.push_back(i);
  }
  // Binary search for the largest count that fits, with the dots measured along with the text. If
  // nothing fits, the result is "..." alone, which may still be wider than asked.
  size_t lo = 0, hi = ends.size();  // number of characters kept
  while (lo < hi) {
    // Rounds up so that the search ends: with lo 3 and hi 4, rounding down would give 3 again for
    // ever.
    const size_t mid = (lo + hi + 1) / 2;
    const std::string candidate = gbk.substr(0, ends[mid - 1]) + "...";
    if (TextWidth(dc, GbkToUtf8(candidate.data(), candidate.size())) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return (lo ? gbk.substr(0, ends[lo - 1]) : std::string()) + "...";
}

// Splits GBK text into lines at CR, LF or CR LF.
std::vector<std::string> SplitLines(const std::string& s) {
  // Starts with one empty line, so the result is never empty; "a\r\nb\n" gives "a", "b" and "".
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < s.size();) {
    const size_t n = GbkCharLength(s, i);
    if (n == 1 && (s[i] == '\r' || s[i] == '\n')) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      lines.emplace_back();
      ++i;
      continue;
    }
    lines.back().append(s, i, n);
    i += n;
  }
  return lines;
}

// Breaks a GBK line into lines no wider than `width` (words, else characters).
std::vector<std::string> WrapLine(Dc& dc, const std::string& gbk, int width) {
  // Lets Pango find the breaks, then cuts the UTF-8 text at them and turns each piece back into
  // GBK. It works on the context's own layout because the kept ones must stay unwrapped.
  std::vector<std::string> out;
  const std::string utf8 = GbkToUtf8(gbk.data(), gbk.size());
  PangoLayout* layout = Layout(dc);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  // At least one pixel, because a negative width would turn wrapping off.
  pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    // Line positions are byte offsets into the UTF-8 text. Spaces at the end of a piece are
    // dropped below so that they do not shift centred or right-aligned lines.
    std::string part = utf8.substr(static_cast<size_t>(line->start_index), static_cast<size_t>(line->length));
    while (!part.empty() && part.back() == ' ') part.pop_back();
    out.push_back(qx::Utf16ToMultiByte(CP_GBK, qx::MultiByteToUtf16(CP_UTF8, part)));
  }
  // The layout is shared with single-line text, which must not wrap.
  pango_layout_set_width(layout, -1);
  if (out.empty()) out.emplace_back();
  return out;
}

}  // namespace

void FillTextItem(const Dc& dc, DrawItem* item) {
  const Font& font = *dc.s.font;
  item->face = font.log.lfFaceName;
  item->fontHeight = font.log.lfHeight;
  item->fontWeight = font.log.lfWeight;
  item->italic = font.log.lfItalic != 0;
  item->underline = font.log.lfUnderline != 0;
  item->color = dc.s.text;
  // The background colour is reported only when the mode is opaque, as only then is it painted.
  item->fill = dc.s.bkMode == OPAQUE ? dc.s.bk : CLR_NONE;
}

}  // namespace qx::gdi

using qx::gdi::Dc;
using qx::gdi::Lock;

std::string qx::MatchFontFamily(const char* faceName) {
  // Needed because the lookup may fill the shared list of installed families.
  std::lock_guard<std::mutex> lock(Lock());
  return qx::gdi::MapFamily(faceName ? faceName : "");
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  // A negative length counts as 0, so nothing is written; the text is not searched for its end.
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, length < 0 ? 0u : static_cast<UINT>(length), nullptr);
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                 const INT*) {
  if (length > 0 && !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Nothing to draw on is not an error for the caller, and the current position stays as it was.
  if (!qx::gdi::Prepare(*dc)) return TRUE;
  // Comes before the check for empty text, so a call with no text can be used to fill a rectangle.
  if ((options & ETO_OPAQUE) && rect && !IsRectEmpty(rect)) {
    cairo_new_path(dc->cr);
    cairo_rectangle(dc->cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    qx::gdi::SetSourceColor(dc->cr, dc->s.bk);
    cairo_fill(dc->cr);
    if (qx::gdi::Recording(*dc)) {
      qx::DrawItem item;
      item.kind = qx::DrawKind::Fill;
      item.hwnd = dc->hwnd;
      item.rect = qx::gdi::RecordRect(*dc, *rect);
      item.fill = dc->s.bk;
      qx::gdi::Record(*dc, std::move(item));
    }
  }
  if (length == 0) return TRUE;
  qx::gdi::Font& font = *dc->s.font;
  qx::gdi::EnsureFont(font);
  const std::string utf8 = qx::gdi::GbkToUtf8(text, length);
  const int width = qx::gdi::TextWidth(*dc, utf8);
  const UINT align = dc->s.align;
  // The current position replaces the x and y given by the caller.
  if (align & TA_UPDATECP) {
    x = dc->s.pos.x;
    y = dc->s.pos.y;
  }
  int left = x;
  // TA_CENTER contains the TA_RIGHT bit, so all its bits are compared and it is tested first;
  // TA_BASELINE and TA_BOTTOM below are related in the same way. With x 100 and width 40, centring
  // starts at 80 and right alignment at 60.
  if ((align & TA_CENTER) == TA_CENTER) {
    left = x - width / 2;
  } else if (align & TA_RIGHT) {
    left = x - width;
  }
  int top = y;
  if ((align & TA_BASELINE) == TA_BASELINE) {
    top = y - font.ascent;
  } else if (align & TA_BOTTOM) {
    top = y - qx::gdi::LineHeight(font);
  }
  const bool clipped = (options & ETO_CLIPPED) && rect;
  if (clipped) {
    // Saved so that the clip ends with this call.
    cairo_save(dc->cr);
    cairo_new_path(dc->cr);
    cairo_rectangle(dc->cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_clip(dc->cr);
  }
  qx::gdi::ShowLine(*dc, utf8, left, top, width);
  if (clipped) cairo_restore(dc->cr);
  if (align & TA_UPDATECP) {
    // Centred text leaves the position alone; right-aligned text moves it left by the width and
    // left-aligned text moves it right.
    if ((align & TA_CENTER) == TA_CENTER) {
    } else if (align & TA_RIGHT) {
      dc->s.pos.x = x - width;
    } else {
      dc->s.pos.x = x + width;
    }
  }
  if (qx::gdi::Recording(*dc)) {
    // Records the full cell of the text, even where clipping hides part of it.
    qx::gdi::RecordText(*dc, std::string(text, length),
                        RECT{left, top, left + width, top + qx::gdi::LineHeight(font)}, 0);
  }
  return TRUE;
}

int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
  if (!text || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A copy, because prefixes are stripped from it later; a negative length means the text ends at
  // its NUL.
  std::string gbk = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  qx::gdi::Font& font = *dc->s.font;
  qx::gdi::EnsureFont(font);
  // The common case (one line, nothing to strip or cut, not measuring) goes
  // straight to the layout.
  const bool plain = (format & DT_SINGLELINE) &&
                     !(format & (DT_CALCRECT | DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) &&
                     gbk.find_first_of((format & DT_NOPREFIX) ? "\r\n" : "&\r\n") == std::string::npos;
  if (plain) {
    // This path must place, clip and report as the general one below does for a single line.
    const int lineHeight = qx::gdi::LineHeight(font);
    const std::string utf8 = qx::gdi::GbkToUtf8(gbk.data(), gbk.size());
    const int width = qx::gdi::TextWidth(*dc, utf8);
    int x = rect->left;
    if (format & DT_CENTER) {
      x = rect->left + (rect->right - rect->left - width) / 2;
    } else if (format & DT_RIGHT) {
      x = rect->right - width;
    }
    int y = rect->top;
    if (format & DT_VCENTER) {
      y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    } else if (format & DT_BOTTOM) {
      y = rect->bottom - lineHeight;
    }
    // The result runs from the rectangle's top to the text's bottom: a 16-pixel line centred in 40
    // pixels starts at 12 and returns 28.
    const int result = (format & (DT_VCENTER | DT_BOTTOM)) ? y - rect->top + lineHeight : lineHeight;
    if (!qx::gdi::Prepare(*dc)) return result;
    // Clipping is set up only when the text sticks out of the rectangle, which spares the save and
    // restore for text that fits.
    const bool clip = !(format & DT_NOCLIP) && (x < rect->left || x + width > rect->right || y < rect->top ||
                                                y + lineHeight > rect->bottom);
    if (clip) {
      cairo_save(dc->cr);
      cairo_new_path(dc->cr);
      cairo_rectangle(dc->cr, rect->left, rect->top, std::max<LONG>(rect->right - rect->left, 0),
                      std::max<LONG>(rect->bottom - rect->top, 0));
      cairo_clip(dc->cr);
    }
    qx::gdi::ShowLine(*dc, utf8, x, y, width);
    if (clip) cairo_restore(dc->cr);
    if (qx::gdi::Recording(*dc)) qx::gdi::RecordText(*dc, gbk, RECT{x, y, x + width, y + lineHeight}, format);
    return result;
  }
  if (!(format & DT_NOPREFIX)) gbk = qx::gdi::StripPrefixes(gbk);
  const int rectWidth = rect->right - rect->left;
  const int rectHeight = rect->bottom - rect->top;
  const bool single = (format & DT_SINGLELINE) != 0;
  std::vector<std::string> lines;
  if (single) {
    std::string joined;
    // Line breaks vanish without a space in single-line mode: "a\r\nb" becomes "ab".
    for (const auto& l : qx::gdi::SplitLines(gbk)) joined += l;
    lines.push_back(joined);
  } else {
    for (const auto& l : qx::gdi::SplitLines(gbk)) {
      // When measuring with no width given, there is nothing to wrap to, so each line keeps its
      // full length.
      if ((format & DT_WORDBREAK) && !(format & DT_CALCRECT && rectWidth <= 0)) {
        for (auto& w : qx::gdi::WrapLine(*dc, l, rectWidth)) lines.push_back(std::move(w));
      } else {
        lines.push_back(l);
      }
    }
  }
  const bool ellipsis = (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) != 0;
  std::vector<std::string> utf8(lines.size());
  std::vector<int> widths(lines.size());
  int maxWidth = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    utf8[i] = qx::gdi::GbkToUtf8(lines[i].data(), lines[i].size());
    widths[i] = qx::gdi::TextWidth(*dc, utf8[i]);
    // Each line that is too wide is cut on its own and measured again. Measuring calls skip this
    // so that they report the full width.
    if (ellipsis && widths[i] > rectWidth && !(format & DT_CALCRECT)) {
      lines[i] = qx::gdi::EndEllipsis(*dc, lines[i], rectWidth);
      utf8[i] = qx::gdi::GbkToUtf8(lines[i].data(), lines[i].size());
      widths[i] = qx::gdi::TextWidth(*dc, utf8[i]);
    }
    maxWidth = std::max(maxWidth, widths[i]);
  }
  const int lineHeight = qx::gdi::LineHeight(font);
  const int total = lineHeight * static_cast<int>(lines.size());
  // Leaves before Prepare, so measuring needs no surface. Only right and bottom change: three
  // 16-pixel lines, the widest 50, give a box of 50 by 48.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + maxWidth;
    rect->bottom = rect->top + total;
    return total;
  }
  int y0 = rect->top;
  // Vertical placement applies to single-line text only; several lines start at the top.
  if (single && (format & DT_VCENTER)) {
    y0 = rect->top + (rectHeight - lineHeight) / 2;
  } else if (single && (format & DT_BOTTOM)) {
    y0 = rect->bottom - lineHeight;
  }
  const int result = (single && (format & (DT_VCENTER | DT_BOTTOM))) ? y0 - rect->top + total : total;
  if (!qx::gdi::Prepare(*dc)) return result;
  std::vector<int> xs(lines.size());
  // Seeded with the opposite edges so that the lines' own edges take over in the loop.
  int left = rect->right, right = rect->left;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (format & DT_CENTER) {
      xs[i] = rect->left + (rectWidth - widths[i]) / 2;
    } else if (format & DT_RIGHT) {
      xs[i] = rect->right - widths[i];
    } else {
      xs[i] = rect->left;
    }
    left = std::min(left, xs[i]);
    right = std::max(right, xs[i] + widths[i]);
  }
  const bool fits =
      left >= rect->left && right <= rect->right && y0 >= rect->top && y0 + total <= rect->bottom;
  const bool clip = !(format & DT_NOCLIP) && !fits;
  if (clip) {
    cairo_save(dc->cr);
    cairo_new_path(dc->cr);
    cairo_rectangle(dc->cr, rect->left, rect->top, std::max(rectWidth, 0), std::max(rectHeight, 0));
    cairo_clip(dc->cr);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    qx::gdi::ShowLine(*dc, utf8[i], xs[i], y0 + lineHeight * static_cast<int>(i), widths[i]);
  }
  if (clip) cairo_restore(dc->cr);
  if (qx::gdi::Recording(*dc)) {
    std::string shown;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) shown += '\n';
      shown += lines[i];
    }
    // One line is recorded with its own cell. In an inverted rectangle the seeds would distort it:
    // left 100, right 0 and width 30 would give 0 to 130 instead of 100 to 130.
    if (lines.size() == 1 || right < left) {
      left = lines.empty() ? rect->left : xs[0];
      right = left + (widths.empty() ? 0 : widths[0]);
    }
    qx::gdi::RecordText(*dc, shown, RECT{left, y0, right, y0 + total}, format);
  }
  return result;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  if (!size || length < 0 || (length > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  qx::gdi::Font& font = *dc->s.font;
  qx::gdi::EnsureFont(font);
  // Empty text has no width but still the height of a line, and its pointer is not read.
  size->cx = length ? qx::gdi::TextWidth(*dc, qx::gdi::GbkToUtf8(text, static_cast<size_t>(length))) : 0;
  size->cy = qx::gdi::LineHeight(font);
  return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics) {
  if (!metrics) return FALSE;
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  qx::gdi::Font& font = *dc->s.font;
  qx::gdi::EnsureFont(font);
  *metrics = TEXTMETRICA{};
  metrics->tmAscent = font.ascent;
  metrics->tmDescent = font.descent;
  metrics->tmHeight = font.ascent + font.descent;
  // The part of the line height beyond the em: a height of 19 with an em of 16 gives 3, and a font
  // lower than its em gives 0.
  metrics->tmInternalLeading = std::max(0, metrics->tmHeight - font.em);
  metrics->tmAveCharWidth = font.aveWidth;
  metrics->tmMaxCharWidth = font.maxWidth;
  // The same default as in MakeFont, so the weight reported is that of the font drawn.
  metrics->tmWeight = font.log.lfWeight == FW_DONTCARE ? FW_NORMAL : font.log.lfWeight;
  metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFF;
  metrics->tmDefaultChar = '?';
  metrics->tmBreakChar = ' ';
  metrics->tmItalic = font.log.lfItalic;
  metrics->tmUnderlined = font.log.lfUnderline;
  metrics->tmStruckOut = font.log.lfStrikeOut;
  metrics->tmPitchAndFamily = font.log.lfPitchAndFamily;
  metrics->tmCharSet = font.log.lfCharSet == DEFAULT_CHARSET ? GB2312_CHARSET : font.log.lfCharSet;
  return TRUE;
}

int GetTextFaceA(HDC hdc, int size, LPSTR name) {
  std::lock_guard<std::mutex> lock(Lock());
  Dc* dc = qx::gdi::FindDc(hdc);
  if (!dc) return 0;
  // The face name as the caller asked for it, not the family that MapFamily chose.
  const std::string face = dc->s.font->log.lfFaceName;
  // Asked without a buffer, it returns the room needed with the NUL: 7 for "SimSun". With a buffer
  // of 4 it writes "Sim" and returns 3, the NUL not counted.
  if (!name) return static_cast<int>(face.size()) + 1;
  if (size <= 0) return 0;
  const size_t n = std::min(face.size(), static_cast<size_t>(size - 1));
  std::memcpy(name, face.data(), n);
  name[n] = '\0';
  return static_cast<int>(n);
}
