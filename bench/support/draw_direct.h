#pragma once
// The direct-drawing baseline: a recorded picture drawn again with cairo and
// Pango alone, as a program written for them would draw it onto a window's
// surface. What such a program keeps from frame to frame is made once: the
// UTF-8 texts, one font description a font, one layout, the images of the
// blits. Every frame fills, strokes, measures each text for its place and
// shows it, within the area the frame updates.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "libs/platform/codepage.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/gdi/recorder.h"

namespace qx {

class DirectPicture {
 public:
  // The items of `list` that meet `area`, for a surface of width x height.
  DirectPicture(const DisplayList& list, int width, int height, const RECT& area) : m_area(area) {
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    m_cr = cairo_create(m_surface);
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
    m_layout = pango_cairo_create_layout(m_cr);
    pango_layout_set_single_paragraph_mode(m_layout, TRUE);
    // The same glyph rendering as the drawing layer's: greyscale, slight
    // hinting, whole-pixel advances, 96 dots an inch.
    PangoContext* context = pango_layout_get_context(m_layout);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 96);
    pango_layout_context_changed(m_layout);
    for (const DrawItem& item : list.items) {
      RECT meet{};
      const RECT bounds = Bounds(item);
      if (!IntersectRect(&meet, &bounds, &area)) continue;
      Item out;
      out.item = &item;
      if (item.kind == DrawKind::Text) {
        out.utf8 = Utf16ToMultiByte(CP_UTF8, MultiByteToUtf16(CP_GBK, item.text));
        out.font = Font(item);
      } else if (item.kind == DrawKind::Blit) {
        const int w = std::max<int>(1, item.rect.right - item.rect.left);
        const int h = std::max<int>(1, item.rect.bottom - item.rect.top);
        out.image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(out.image);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_paint(cr);
        cairo_destroy(cr);
      }
      m_items.push_back(std::move(out));
    }
  }
  ~DirectPicture() {
    for (Item& item : m_items) {
      if (item.image) cairo_surface_destroy(item.image);
    }
    for (auto& [key, font] : m_fonts) pango_font_description_free(font.desc);
    g_object_unref(m_layout);
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
  }
  DirectPicture(const DirectPicture&) = delete;
  DirectPicture& operator=(const DirectPicture&) = delete;

  size_t Items() const { return m_items.size(); }

  // One frame: the area's background and every item again.
  void Draw(COLORREF background) {
    cairo_t* cr = m_cr;
    cairo_save(cr);
    cairo_rectangle(cr, m_area.left, m_area.top, m_area.right - m_area.left, m_area.bottom - m_area.top);
    cairo_clip(cr);
    SetColor(background);
    cairo_paint(cr);
    for (const Item& entry : m_items) {
      const DrawItem& item = *entry.item;
      const RECT& r = item.rect;
      switch (item.kind) {
        case DrawKind::Fill:
          SetColor(item.fill == CLR_NONE ? item.color : item.fill);
          cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
          cairo_fill(cr);
          break;
        case DrawKind::Frame:
        case DrawKind::Rectangle:
          SetColor(item.color);
          cairo_set_line_width(cr, 1);
          cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
          cairo_stroke(cr);
          break;
        case DrawKind::Line:
        case DrawKind::Polygon:
          if (item.points.empty()) break;
          SetColor(item.color);
          cairo_set_line_width(cr, item.penWidth);
          cairo_move_to(cr, item.points[0].x + 0.5, item.points[0].y + 0.5);
          for (size_t i = 1; i < item.points.size(); ++i)
            cairo_line_to(cr, item.points[i].x + 0.5, item.points[i].y + 0.5);
          cairo_stroke(cr);
          break;
        case DrawKind::Blit:
          cairo_set_source_surface(cr, entry.image, r.left, r.top);
          cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
          cairo_fill(cr);
          break;
        case DrawKind::Text: {
          const FontEntry& font = *entry.font;
          pango_layout_set_font_description(m_layout, font.desc);
          pango_layout_set_text(m_layout, entry.utf8.c_str(), static_cast<int>(entry.utf8.size()));
          int w = 0, h = 0;
          pango_layout_get_pixel_size(m_layout, &w, &h);
          // An aligned text is placed by its measured width.
          const int x = (item.format & (DT_RIGHT | DT_CENTER)) ? r.right - w : r.left;
          SetColor(item.color);
          cairo_move_to(cr, x, r.top + font.ascent);
          pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(m_layout, 0));
          break;
        }
        default:
          break;
      }
    }
    cairo_restore(cr);
    cairo_surface_flush(m_surface);
  }

 private:
  struct FontEntry {
    PangoFontDescription* desc = nullptr;
    int ascent = 0;
  };
  struct Item {
    const DrawItem* item = nullptr;
    std::string utf8;
    const FontEntry* font = nullptr;
    cairo_surface_t* image = nullptr;
  };

  static RECT Bounds(const DrawItem& item) {
    if (item.points.empty()) return item.rect;
    RECT r{item.points[0].x, item.points[0].y, item.points[0].x + 1, item.points[0].y + 1};
    for (const POINT& p : item.points) {
      r.left = std::min(r.left, p.x);
      r.top = std::min(r.top, p.y);
      r.right = std::max(r.right, p.x + 1);
      r.bottom = std::max(r.bottom, p.y + 1);
    }
    return r;
  }

  void SetColor(COLORREF c) {
    cairo_set_source_rgb(m_cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  }

  // The font of a text item: the family the drawing layer matches for its
  // face, with the CJK family behind it, at the item's size.
  const FontEntry* Font(const DrawItem& item) {
    auto key = std::make_tuple(item.face, item.fontHeight, item.fontWeight, item.italic);
    auto found = m_fonts.find(key);
    if (found != m_fonts.end()) return &found->second;
    FontEntry font;
    font.desc = pango_font_description_new();
    pango_font_description_set_family(font.desc,
                                      (MatchFontFamily(item.face.c_str()) + ",WenQuanYi Micro Hei").c_str());
    const int weight = item.fontWeight == 0 ? 400 : item.fontWeight;
    pango_font_description_set_weight(font.desc, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    pango_font_description_set_style(font.desc, item.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    PangoContext* context = pango_layout_get_context(m_layout);
    int em = item.fontHeight < 0 ? -item.fontHeight : item.fontHeight == 0 ? 12 : 0;
    if (em == 0) {
      // A cell height: the em that makes ascent and descent come out at it.
      pango_font_description_set_absolute_size(font.desc, 1000.0 * PANGO_SCALE);
      PangoFontMetrics* m = pango_context_get_metrics(context, font.desc, nullptr);
      const int cell = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m)) +
                       PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(m));
      pango_font_metrics_unref(m);
      em = cell > 0 ? item.fontHeight * 1000 / cell : item.fontHeight;
    }
    pango_font_description_set_absolute_size(font.desc, std::max(em, 1) * double{PANGO_SCALE});
    PangoFontMetrics* m = pango_context_get_metrics(context, font.desc, nullptr);
    font.ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m));
    pango_font_metrics_unref(m);
    return &m_fonts.emplace(key, font).first->second;
  }

  RECT m_area;
  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cr = nullptr;
  PangoLayout* m_layout = nullptr;
  std::map<std::tuple<std::string, int, int, bool>, FontEntry> m_fonts;
  std::vector<Item> m_items;
};

}  // namespace qx
