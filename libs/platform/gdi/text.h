#pragma once
// Text in GBK. Fonts are matched through fontconfig: the face names the
// system uses ("宋体", "微软雅黑", "Arial", ...) map to installed fonts, with a
// CJK font behind every face so that every GBK character has a glyph.
// A negative LOGFONT height is the character (em) height in pixels, a
// positive one the cell height (ascent + descent).

#include <string>

#include "libs/platform/gdi/gdi_types.h"

QX_EXPORT BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length);
// `dx` (per-character advances) is accepted and ignored.
QX_EXPORT BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                           const INT* dx);
// Returns the height of the text; with DT_VCENTER or DT_BOTTOM, the offset
// from rect->top to the bottom of the text. A length of -1 means
// NUL-terminated. End ellipses are "...".
QX_EXPORT int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format);
QX_EXPORT BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size);
QX_EXPORT BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics);
QX_EXPORT int GetTextFaceA(HDC hdc, int size, LPSTR name);

#define TextOut TextOutA
#define ExtTextOut ExtTextOutA
#define DrawText DrawTextA
#define GetTextExtentPoint32 GetTextExtentPoint32A
#define GetTextMetrics GetTextMetricsA
#define GetTextFace GetTextFaceA

namespace qx {
// The installed font family a face name maps to ("宋体" -> a CJK family).
QX_API std::string MatchFontFamily(const char* faceName);
}  // namespace qx
