#pragma once
// Copying between contexts: BitBlt and PatBlt with any ternary raster
// operation, StretchBlt (HALFTONE filters, other modes take the nearest
// pixel; negative sizes mirror), TransparentBlt and AlphaBlend.

#include "libs/platform/gdi/gdi_types.h"

QX_EXPORT BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
QX_EXPORT BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
QX_EXPORT BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                          int srcWidth, int srcHeight, DWORD rop);
QX_EXPORT BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                              int srcWidth, int srcHeight, UINT transparent);
// AC_SRC_ALPHA: the source holds premultiplied alpha.
QX_EXPORT BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                          int srcWidth, int srcHeight, BLENDFUNCTION blend);
