#pragma once
// Lines, shapes, fills and single pixels, drawn with the context's pen,
// brush and binary raster operation (SetROP2). Shapes are not
// antialiased, and lines leave out their last point, as GDI draws them.

#include "libs/platform/gdi/gdi_types.h"

QX_EXPORT BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old);
QX_EXPORT BOOL LineTo(HDC hdc, int x, int y);
QX_EXPORT BOOL GetCurrentPositionEx(HDC hdc, LPPOINT out);
QX_EXPORT BOOL Polyline(HDC hdc, const POINT* points, int count);
QX_EXPORT BOOL Polygon(HDC hdc, const POINT* points, int count);
QX_EXPORT BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
QX_EXPORT BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// `brush` may be a system colour index + 1, as window classes use it.
QX_EXPORT int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
QX_EXPORT int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
QX_EXPORT BOOL InvertRect(HDC hdc, const RECT* rect);
QX_EXPORT BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush);
QX_EXPORT COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
// CLR_INVALID outside the surface or the clip area.
QX_EXPORT COLORREF GetPixel(HDC hdc, int x, int y);
