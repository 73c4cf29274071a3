#pragma once
// What the window code asks of the drawing layer. Internal to the platform.

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/geometry.h"

struct HWND__;
using HWND = HWND__*;

namespace qx {
// A context on the window's surface (of the given client size), limited to
// the paint area. Called by BeginPaint without the kernel lock.
HDC CreatePaintDC(HWND hwnd, int width, int height, const RECT& paint);
// The window is leaving the window table; its surface goes. Called with the
// kernel lock held (the drawing layer's lock is taken after it).
void DropWindowSurface(HWND hwnd);
// Paints straight-alpha pixels (0xAARRGGBB, top row first) over the logical
// rectangle `dst`, scaled to it. FALSE for a context that does not exist.
BOOL PaintArgb(HDC hdc, const uint32_t* argb, int width, int height, const RECT& dst);
}  // namespace qx
