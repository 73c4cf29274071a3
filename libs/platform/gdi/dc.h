#pragma once
// Device contexts: window, memory, screen and printer contexts, their
// attributes, SaveDC/RestoreDC, origins and clipping.
//
// A window context draws into the window's own surface (see
// window_surface.h); GetDC(NULL) gives a context of the screen, which has
// no pixels of its own and serves as the model for compatible contexts and
// bitmaps. A memory context starts with a 1 x 1 stock bitmap selected.
// A printer context (CreateDCA("WINSPOOL", ...)) renders its pages to a PDF
// file at 300 dots per inch; raster operations other than copying do not
// exist there.
//
// Contexts are not shared between threads by the system's code, but every
// call is safe from any thread: the layer serialises its calls.

#include "libs/platform/gdi/gdi_types.h"

struct HWND__;
using HWND = HWND__*;

QX_EXPORT HDC GetDC(HWND hwnd);
QX_EXPORT HDC GetWindowDC(HWND hwnd);
QX_EXPORT int ReleaseDC(HWND hwnd, HDC hdc);
QX_EXPORT HWND WindowFromDC(HDC hdc);
QX_EXPORT HDC CreateCompatibleDC(HDC hdc);
// driver "DISPLAY": a screen context; "WINSPOOL" (any device name): a printer.
QX_EXPORT HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* devMode);
QX_EXPORT BOOL DeleteDC(HDC hdc);
QX_EXPORT HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
QX_EXPORT HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
QX_EXPORT int GetDeviceCaps(HDC hdc, int index);
QX_EXPORT int SaveDC(HDC hdc);
// A negative level counts back from the latest save.
QX_EXPORT BOOL RestoreDC(HDC hdc, int savedDc);

QX_EXPORT COLORREF SetTextColor(HDC hdc, COLORREF color);
QX_EXPORT COLORREF GetTextColor(HDC hdc);
QX_EXPORT COLORREF SetBkColor(HDC hdc, COLORREF color);
QX_EXPORT COLORREF GetBkColor(HDC hdc);
QX_EXPORT int SetBkMode(HDC hdc, int mode);
QX_EXPORT int GetBkMode(HDC hdc);
QX_EXPORT int SetROP2(HDC hdc, int mode);
QX_EXPORT int GetROP2(HDC hdc);
QX_EXPORT int SetStretchBltMode(HDC hdc, int mode);
QX_EXPORT int GetStretchBltMode(HDC hdc);
QX_EXPORT int SetPolyFillMode(HDC hdc, int mode);
QX_EXPORT UINT SetTextAlign(HDC hdc, UINT align);
QX_EXPORT UINT GetTextAlign(HDC hdc);
// MM_TEXT only; other modes are refused (0).
QX_EXPORT int SetMapMode(HDC hdc, int mode);
QX_EXPORT int GetMapMode(HDC hdc);
QX_EXPORT BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old);
QX_EXPORT BOOL GetViewportOrgEx(HDC hdc, LPPOINT out);
QX_EXPORT BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old);
QX_EXPORT BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old);
QX_EXPORT BOOL GetWindowOrgEx(HDC hdc, LPPOINT out);
QX_EXPORT BOOL LPtoDP(HDC hdc, LPPOINT points, int count);
QX_EXPORT BOOL DPtoLP(HDC hdc, LPPOINT points, int count);

// Clipping. Regions given to and taken from a context are in device units.
QX_EXPORT int SelectClipRgn(HDC hdc, HRGN region);
QX_EXPORT int ExtSelectClipRgn(HDC hdc, HRGN region, int mode);
QX_EXPORT int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
QX_EXPORT int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
// 1 and a copy in `region` when the context has a clip region, 0 when it has none.
QX_EXPORT int GetClipRgn(HDC hdc, HRGN region);
// In logical units: the drawable area (surface, paint area and clip region).
QX_EXPORT int GetClipBox(HDC hdc, LPRECT rect);
QX_EXPORT BOOL PtVisible(HDC hdc, int x, int y);
QX_EXPORT BOOL RectVisible(HDC hdc, const RECT* rect);
QX_EXPORT BOOL GdiFlush();

// Printing: one PDF file per document, one page per StartPage/EndPage.
// The output is DOCINFOA::lpszOutput, else "<document name>.pdf" in the
// print folder (qx::SetPrintFolder).
QX_EXPORT int StartDocA(HDC hdc, const DOCINFOA* info);
QX_EXPORT int StartPage(HDC hdc);
QX_EXPORT int EndPage(HDC hdc);
QX_EXPORT int EndDoc(HDC hdc);
QX_EXPORT int AbortDoc(HDC hdc);

#define CreateDC CreateDCA
#define StartDoc StartDocA

namespace qx {
// Folder of printed documents that name no output file; default: the
// "print" folder beside the executable.
QX_API void SetPrintFolder(const char* folder);
}  // namespace qx
