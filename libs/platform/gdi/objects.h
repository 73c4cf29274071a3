#pragma once
// Drawing objects: pens, brushes, fonts, bitmaps (device-dependent bitmaps
// and 32-bit DIB sections), stock objects and system colours.
//
// Ownership follows Windows: whoever creates an object deletes it with
// DeleteObject. Deleting a stock object does nothing and succeeds. A bitmap
// selected into a device context cannot be deleted (FALSE) and can be
// selected into one context at a time; a pen, brush or font deleted while
// selected is deleted when the last context lets go of it.
//
// Every bitmap holds 32-bit pixels (B, G, R, reserved or alpha in memory
// order); CreateCompatibleBitmap of a fresh memory context therefore gives a
// colour bitmap, never the 1 x 1 monochrome trap. A bitmap is at most
// 32767 pixels a side and 64 megapixels in all; larger or negative sizes
// fail with ERROR_INVALID_PARAMETER or ERROR_NOT_ENOUGH_MEMORY.

#include "libs/platform/gdi/gdi_types.h"

QX_EXPORT HPEN CreatePen(int style, int width, COLORREF color);
QX_EXPORT HPEN CreatePenIndirect(const LOGPEN* pen);
QX_EXPORT HBRUSH CreateSolidBrush(COLORREF color);
QX_EXPORT HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
QX_EXPORT HFONT CreateFontIndirectA(const LOGFONTA* font);
QX_EXPORT HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                            DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                            DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);
// `bits`, when given, holds rows of `width` pixels, each row padded to an
// even number of bytes, top row first. Depths 1, 24 and 32.
QX_EXPORT HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
QX_EXPORT HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// 32-bit BI_RGB sections only. A positive biHeight gives bottom-up rows in
// *bits, as on Windows.
QX_EXPORT HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                   DWORD offset);
// Copies rows between a bitmap and a 32-bit BI_RGB buffer (bottom-up for a
// positive biHeight). With `bits` NULL, GetDIBits fills the header only.
QX_EXPORT int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
                        UINT usage);
QX_EXPORT int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                        const BITMAPINFO* info, UINT usage);

QX_EXPORT HGDIOBJ GetStockObject(int index);
QX_EXPORT BOOL DeleteObject(HGDIOBJ object);
QX_EXPORT int GetObjectA(HGDIOBJ object, int size, LPVOID out);
QX_EXPORT DWORD GetObjectType(HGDIOBJ object);
QX_EXPORT DWORD GetSysColor(int index);
// A stock brush of the system colour; never deleted.
QX_EXPORT HBRUSH GetSysColorBrush(int index);

#define CreateFontIndirect CreateFontIndirectA
#define CreateFont CreateFontA
#define GetObject GetObjectA
