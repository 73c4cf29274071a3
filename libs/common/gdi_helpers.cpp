// Part of the common library: font, colour, bitmap and sound helpers.

#include "libs/common/gdi_helpers.h"

#include <atomic>
#include <cstring>

#include "libs/common/install_paths.h"
#include "libs/platform/sound.h"
#include "libs/platform/thread.h"

namespace {

// Makes fonts, blends colours, copies and stretches bitmaps, and plays sounds away from the
// caller's thread. The three public font makers only translate their style arguments and meet in
// MakeFont. PlaySoundAsync hands a heap request to SoundThreadProc, which owns it from then on.
// The flag below is set on a sound thread and read from others, so it is atomic; once true it
// stays true.
std::atomic<bool> g_kind3Requested{false};

qx::CFont* MakeFont(const char* face, int size, int weight, BOOL italic, BOOL underline, BYTE outPrecision,
                    BYTE pitchAndFamily, BYTE charset) {
  LOGFONTA lf{};
  // The fallback replaces size, weight and styles too, but keeps the caller's precision, pitch and
  // charset.
  if (!face || !*face) {
    face = "宋体";
    size = 16;
    weight = FW_NORMAL;
    italic = underline = FALSE;
  }
  // A negative height asks for the character height; a positive one would mean the cell height
  // with internal leading.
  lf.lfHeight = -size;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
  lf.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
  lf.lfCharSet = charset;
  lf.lfOutPrecision = outPrecision;
  lf.lfPitchAndFamily = pitchAndFamily;
  // Copies at most LF_FACESIZE - 1 bytes; the zeroed lf supplies the terminator for a longer name.
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  auto* font = new qx::CFont;
  if (!font->CreateFontIndirect(&lf)) {
    delete font;
    return nullptr;
  }
  return font;
}

}  // namespace

qx::CFont* CreateFontByFlags(const char* face, int size, int flags) {
  return MakeFont(face, size, (flags & FONT_FLAG_BOLD) ? FW_BOLD : FW_NORMAL, (flags & FONT_FLAG_ITALIC) != 0,
                  (flags & FONT_FLAG_UNDERLINE) != 0, OUT_DEFAULT_PRECIS, 0x20, DEFAULT_CHARSET);
}

qx::CFont* CreateFontByWeight(const char* face, int size, int weightKind, BOOL italic) {
  return MakeFont(face, size, weightKind == 2 ? FW_BOLD : FW_NORMAL, italic, FALSE, OUT_DEFAULT_PRECIS, 0x20,
                  DEFAULT_CHARSET);
}

qx::CFont* CreateFontFull(const char* face, int size, int weightKind, BOOL italic, BYTE outPrecision,
                          BYTE pitchAndFamily, BYTE charset) {
  return MakeFont(face, size, weightKind == 2 ? FW_BOLD : FW_NORMAL, italic, FALSE, outPrecision,
                  pitchAndFamily, charset);
}

COLORREF BlendColor(COLORREF from, COLORREF to, int percent) {
  auto channel = [percent](int a, int b) {
    // The division truncates toward zero: 0 to 255 at 50 percent gives 127, and 200 to 100 at 25
    // gives 175.
    int v = a + (b - a) * percent / 100;
    // Never past `to`, and always a channel value.
    if ((b >= a && v > b) || (b < a && v < b)) v = b;
    // Needed for a negative percent, which moves away from `to`: 10 to 110 at -50 gives -40, so 0.
    return v < 0 ? 0 : v > 255 ? 255 : v;
  };
  return RGB(channel(GetRValue(from), GetRValue(to)), channel(GetGValue(from), GetGValue(to)),
             channel(GetBValue(from), GetBValue(to)));
}

void ImageListToBitmap(qx::CImageList* list, qx::CBitmap* out, int index) {
  IMAGEINFO info{};
  if (!list || !out || !list->GetImageInfo(index, &info)) return;
  const int width = info.rcImage.right - info.rcImage.left;
  const int height = info.rcImage.bottom - info.rcImage.top;
  HDC screen = GetDC(nullptr);
  qx::CMemoryDC dc(screen);
  out->DeleteObject();
  // Made from the screen DC, because a new memory DC holds a monochrome bitmap and would give a
  // monochrome result.
  const BOOL made = out->CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!made) return;
  dc.SelectBitmap(*out);
  // The fill must come before the draw: pixels the image's mask leaves out keep this magenta.
  qx::FillSolidRect(dc, RECT{0, 0, width, height}, RGB(255, 0, 255));
  list->Draw(dc, index, POINT{0, 0}, ILD_NORMAL);
}

void StretchBitmap(qx::CBitmap* src, qx::CBitmap* out, int cx, int cy) {
  BITMAP bm{};
  if (!src || !out || !src->GetBitmap(&bm)) return;
  qx::CMemoryDC from;
  // Selected before the new bitmap is created, so that `out` takes the colour format of `src`.
  from.SelectBitmap(*src);
  out->DeleteObject();
  if (!out->CreateCompatibleBitmap(from, cx, cy)) return;
  qx::CMemoryDC to(static_cast<HDC>(from));
  to.SelectBitmap(*out);
  SetStretchBltMode(to, HALFTONE);
  StretchBlt(to, 0, 0, cx, cy, from, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
}

int PlaySoundAsync(int kind, const std::string& name) {
  auto* request = new CSoundRequest{kind, name};
  HANDLE thread = CreateThread(nullptr, 0, &SoundThreadProc, request, 0, nullptr);
  if (thread) {
    // Closing the handle does not stop the thread; only a failed start leaves the request to be
    // deleted here.
    CloseHandle(thread);
  } else {
    delete request;
  }
  return kind >= 0 && kind <= 2 ? 1 : 0;
}

DWORD SoundThreadProc(LPVOID param) {
  auto* request = static_cast<CSoundRequest*>(param);
  switch (request->kind) {
    case 1:
      // Beep returns after the tone has ended, so it holds up this thread and not the caller.
      Beep(1000, 500);
      break;
    case 3:
      g_kind3Requested = true;
      [[fallthrough]];
    case 2:
      PlaySoundA((GetExeDir() + "sound\\" + request->name).c_str(), nullptr, SND_FILENAME | SND_ASYNC);
      break;
    default:
      break;
  }
  delete request;
  return 0;
}

bool qx::SoundKind3Requested() {
  return g_kind3Requested;
}
