/*
 * Replays a recorded picture onto a device context in list order, so a later item covers an
 * earlier one. Brushes and pens live for one item, while fonts are kept in a map for the whole
 * call and freed after the last item, when none is selected any more.
 */
#pragma once
// The direct-drawing baseline of the diagram benchmarks: a recorded picture
// drawn once more item by item with the drawing layer's own calls.

#include <map>
#include <string>
#include <utility>

#include "libs/platform/gdi/gdi.h"
#include "libs/platform/gdi/recorder.h"

namespace qx {

// The same picture drawn straight: every recorded item once more.
inline void DrawStraight(HDC hdc, const DisplayList& list) {
  std::map<std::pair<std::string, int>, HFONT> fonts;
  for (const DrawItem& item : list.items) {
    switch (item.kind) {
      case DrawKind::Fill:
      case DrawKind::Blit: {
        // A blit is drawn as a plain filled rectangle too. The fill colour wins, and the item's
        // own colour serves only when fill is CLR_NONE.
        HBRUSH brush = CreateSolidBrush(item.fill == CLR_NONE ? item.color : item.fill);
        FillRect(hdc, &item.rect, brush);
        DeleteObject(brush);
        break;
      }
      case DrawKind::Frame: {
        HBRUSH brush = CreateSolidBrush(item.color);
        FrameRect(hdc, &item.rect, brush);
        DeleteObject(brush);
        break;
      }
      case DrawKind::Rectangle:
        Rectangle(hdc, item.rect.left, item.rect.top, item.rect.right, item.rect.bottom);
        break;
      case DrawKind::Line:
      case DrawKind::Polygon: {
        HPEN pen = CreatePen(item.penStyle, item.penWidth, item.color);
        HGDIOBJ old = SelectObject(hdc, pen);
        Polyline(hdc, item.points.data(), static_cast<int>(item.points.size()));
        // The inner call puts the old pen back and returns ours, which must be out of the device
        // context before it is deleted.
        DeleteObject(SelectObject(hdc, old));
        break;
      }
      case DrawKind::Text: {
        // A new key yields a null handle, and the reference lets the created font land in the map.
        HFONT& font = fonts[{item.face, item.fontHeight}];
        if (font == nullptr) {
          font = CreateFontA(item.fontHeight, 0, 0, 0, item.fontWeight, 0, 0, 0, 0, 0, 0, 0, 0,
                             item.face.c_str());
        }
        HGDIOBJ old = SelectObject(hdc, font);
        SetTextColor(hdc, item.color);
        SetBkMode(hdc, TRANSPARENT);
        TextOutA(hdc, item.rect.left, item.rect.top, item.text.c_str(), static_cast<int>(item.text.size()));
        SelectObject(hdc, old);
        break;
      }
      default:
        break;
    }
  }
  for (auto& [key, font] : fonts) DeleteObject(font);
}

}  // namespace qx
