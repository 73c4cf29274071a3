#pragma once
// Rectangular regions (unions of rectangles), in device units.

#include "libs/platform/gdi/gdi_types.h"

QX_EXPORT HRGN CreateRectRgn(int left, int top, int right, int bottom);
QX_EXPORT HRGN CreateRectRgnIndirect(const RECT* rect);
QX_EXPORT BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
// Returns the kind of the result (NULLREGION, SIMPLEREGION, COMPLEXREGION) or ERROR.
QX_EXPORT int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
QX_EXPORT int OffsetRgn(HRGN region, int dx, int dy);
QX_EXPORT int GetRgnBox(HRGN region, LPRECT rect);
QX_EXPORT BOOL PtInRegion(HRGN region, int x, int y);
QX_EXPORT BOOL RectInRegion(HRGN region, const RECT* rect);
QX_EXPORT BOOL EqualRgn(HRGN a, HRGN b);
