#pragma once
// Recording: what a context draws, as a display list that tests read
// (which text where, in which font and colour) instead of comparing pixels.
// Recording goes beside the drawing; pixels are drawn as always.
//
// Coordinates in a display list are device units of the context, moved by
// the window's offset when the list records a window tree (RenderWindow).

#include <string>
#include <vector>

#include "libs/platform/gdi/gdi_types.h"

struct HWND__;
using HWND = HWND__*;

namespace qx {

enum class DrawKind {
  Text,       // TextOut, ExtTextOut, DrawText: `text` in `rect`
  Line,       // LineTo, Polyline: `points`
  Rectangle,  // Rectangle: `rect`
  Ellipse,    // Ellipse: `rect`
  Polygon,    // Polygon: `points`
  Fill,       // FillRect, FillRgn, opaque ExtTextOut, PatBlt: `rect` in `fill`
  Frame,      // FrameRect: `rect` in `color`
  Invert,     // InvertRect: `rect`
  Blit,       // BitBlt, StretchBlt, TransparentBlt, AlphaBlend, icons: `rect`
  Pixel,      // SetPixel: `rect` of one pixel in `color`
};

struct DrawItem {
  DrawKind kind = DrawKind::Text;
  HWND hwnd = nullptr;  // the window painted, NULL for other contexts
  RECT rect{};          // bounds in device units
  std::vector<POINT> points;
  std::string text;  // GBK, as given (after DrawText's prefix and ellipsis handling)
  std::string face;  // font face name as selected (GBK)
  int fontHeight = 0;
  int fontWeight = 0;
  bool italic = false;
  bool underline = false;
  COLORREF color = 0;        // text or pen colour
  COLORREF fill = CLR_NONE;  // brush or background colour; CLR_NONE when not filled
  int penStyle = PS_SOLID;
  int penWidth = 1;
  int rop2 = R2_COPYPEN;
  DWORD rop = 0;    // blits: the raster operation
  UINT format = 0;  // DrawText format
};

struct QX_API DisplayList {
  std::vector<DrawItem> items;

  // Items of one kind, in drawing order.
  std::vector<const DrawItem*> OfKind(DrawKind kind) const;
  // The first text item whose text equals `gbk`, or nullptr.
  const DrawItem* FindText(const std::string& gbk) const;
};

// Starts recording what `hdc` draws into `list` (borrowed; it must outlive
// the recording). Stops with StopRecording or when the context is deleted.
QX_API BOOL StartRecording(HDC hdc, DisplayList* list);
QX_API BOOL StopRecording(HDC hdc);

}  // namespace qx
