#pragma once
// Fonts by face, size and style; a colour blend; an image of an image list
// copied into a bitmap; a bitmap stretched into another; and sounds played
// on a thread of their own.

#include <string>

#include "libs/platform/gdi/gdi_classes.h"
#include "libs/platform/types.h"

// Style flags of CreateFontByFlags.
#define FONT_FLAG_BOLD 2
#define FONT_FLAG_ITALIC 4
#define FONT_FLAG_UNDERLINE 8

// A font of height -size (character height in pixels), weight 400 or 700 by
// FONT_FLAG_BOLD, italic and underlined by the flags, DEFAULT_CHARSET, pitch
// and family 0x20. A NULL or empty face gives "宋体" at 16 with no style,
// whatever the size and flags. The caller owns the result; NULL when the font
// cannot be made.
qx::CFont* CreateFontByFlags(const char* face, int size, int flags);
// The same with weight 700 when weightKind is 2, italic by the flag, no underline.
qx::CFont* CreateFontByWeight(const char* face, int size, int weightKind, BOOL italic);
// The same with the output precision, pitch and family and character set given.
qx::CFont* CreateFontFull(const char* face, int size, int weightKind, BOOL italic, BYTE outPrecision,
                          BYTE pitchAndFamily, BYTE charset);

// Each of red, green and blue moves from `from` toward `to` by percent / 100
// of their distance (integer arithmetic), never past `to`.
COLORREF BlendColor(COLORREF from, COLORREF to, int percent);

// `out` becomes a bitmap compatible with the screen, of the image's size,
// filled with magenta (0xFF00FF) with the image drawn at (0, 0). The list is
// left untouched; an index without an image leaves `out` as it was.
void ImageListToBitmap(qx::CImageList* list, qx::CBitmap* out, int index);
// `out` becomes a bitmap of cx x cy into which `src` is stretched whole
// (HALFTONE, SRCCOPY).
void StretchBitmap(qx::CBitmap* src, qx::CBitmap* out, int cx, int cy);

// Made by the caller's thread, deleted by the sound thread.
struct CSoundRequest {
  int kind;
  std::string name;
};

// Sound kinds: 0 nothing; 1 a beep of 1000 Hz for 500 ms; 2 and 3 the file
// "sound\<name>" under the executable's folder, played asynchronously (3 also
// sets a module flag); anything else nothing. Starts SoundThreadProc on a new
// thread whatever the kind; returns 1 for kinds 0 to 2, else 0.
int PlaySoundAsync(int kind, const std::string& name);
// Plays one request (a CSoundRequest*, deleted here); returns 0.
DWORD SoundThreadProc(LPVOID request);

namespace qx {
// Whether a kind-3 sound was asked for in this module.
bool SoundKind3Requested();
}  // namespace qx
