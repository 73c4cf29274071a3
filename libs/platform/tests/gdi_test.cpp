// The drawing layer: pixels of lines, shapes, fills, XOR lines, blits,
// clipping, saved states, text layout and the object rules.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi.h"

namespace {

// A COLORREF keeps red in its lowest byte, so kRed is 0x0000FF. Pixels in the memory of a 32-bit
// section have blue there instead, which matters where tests read bits directly.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A memory context with a white bitmap of its own.
class Canvas {
 public:
  // The context's original bitmap is kept in m_old for the destructor. The fill gives a known
  // white background; right and bottom of the rectangle are exclusive, so width and height cover
  // the whole bitmap.
  Canvas(int width, int height) {
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateCompatibleBitmap(m_dc, width, height);
    m_old = SelectObject(m_dc, m_bitmap);
    RECT all{0, 0, width, height};
    FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // A bitmap cannot be deleted while it is selected, so the original goes back in first.
  ~Canvas() {
    SelectObject(m_dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
  }
  HDC dc() const { return m_dc; }
  HBITMAP bitmap() const { return m_bitmap; }
  // Takes logical coordinates and obeys the clip, as GetPixel does. Tests that move the origin or
  // set a clip therefore undo it before they probe pixels, or they would read shifted points or
  // CLR_INVALID.
  COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }

 private:
  HDC m_dc;
  HBITMAP m_bitmap;
  HGDIOBJ m_old;
};

// Selects an object for one scope and deletes it afterwards.
class Selected {
 public:
  // The guard takes over the object, so a caller can pass a freshly created one and forget it.
  // Declare it after the Canvas it draws on: locals are destroyed in reverse order, and the
  // context must still exist when the guard selects the old object back.
  Selected(HDC dc, HGDIOBJ object) : m_dc(dc), m_object(object), m_old(SelectObject(dc, object)) {}
  ~Selected() {
    SelectObject(m_dc, m_old);
    DeleteObject(m_object);
  }

 private:
  HDC m_dc;
  HGDIOBJ m_object;
  HGDIOBJ m_old;
};

struct Probe {
  int x;
  int y;
  COLORREF expected;
};

// Uses EXPECT rather than ASSERT, so one run reports all wrong pixels of a group, each with its
// position.
void ExpectPixels(const Canvas& c, const std::vector<Probe>& probes, const char* what) {
  for (const auto& p : probes) {
    EXPECT_EQ(c.At(p.x, p.y), p.expected) << what << " at (" << p.x << ", " << p.y << ")";
  }
}

// The start point is drawn and the end point is not, whatever the direction: right from 5 to 15
// paints 5 to 14, left from 15 to 5 paints 15 down to 6.
TEST(GdiPixels, LinesLeaveOutTheirLastPointInEveryDirection) {
  Canvas c(40, 40);
  Selected pen(c.dc(), CreatePen(PS_SOLID, 1, kRed));
  MoveToEx(c.dc(), 5, 10, nullptr);
  LineTo(c.dc(), 15, 10);  // right
  MoveToEx(c.dc(), 15, 20, nullptr);
  LineTo(c.dc(), 5, 20);  // left
  MoveToEx(c.dc(), 30, 5, nullptr);
  LineTo(c.dc(), 30, 15);  // down
  // The current position is still the end point that was left out, so a following LineTo starts
  // there and paints it.
  POINT pos{};
  GetCurrentPositionEx(c.dc(), &pos);
  EXPECT_EQ(pos.x, 30);
  EXPECT_EQ(pos.y, 15);
  ExpectPixels(c,
               {{5, 10, kRed},
                {14, 10, kRed},
                {15, 10, kWhite},
                {4, 10, kWhite},
                {15, 20, kRed},
                {6, 20, kRed},
                {5, 20, kWhite},
                {30, 5, kRed},
                {30, 14, kRed},
                {30, 15, kWhite},
                {31, 10, kWhite}},
               "line");
}

TEST(GdiPixels, RectangleDrawsThePenInsideAndFillsWithTheBrush) {
  Canvas c(40, 40);
  Selected pen(c.dc(), CreatePen(PS_SOLID, 1, kRed));
  Selected brush(c.dc(), CreateSolidBrush(kBlue));
  // Right and bottom are exclusive: the shape covers 10 to 19, with the pen on 10 and 19 and the
  // brush on 11 to 18.
  Rectangle(c.dc(), 10, 10, 20, 20);
  ExpectPixels(c,
               {{10, 10, kRed},
                {19, 19, kRed},
                {19, 10, kRed},
                {20, 20, kWhite},
                {9, 10, kWhite},
                {11, 11, kBlue},
                {18, 18, kBlue}},
               "rectangle");
}

TEST(GdiPixels, RectangleWithoutPenIsOnePixelSmaller) {
  Canvas c(40, 40);
  // Selected is not used, as a stock pen is not the test's to delete. Without a pen the fill
  // starts at 10 but ends at 18, so row and column 19 stay white.
  HGDIOBJ oldPen = SelectObject(c.dc(), GetStockObject(NULL_PEN));
  Selected brush(c.dc(), CreateSolidBrush(kBlue));
  Rectangle(c.dc(), 10, 10, 20, 20);
  SelectObject(c.dc(), oldPen);
  ExpectPixels(c, {{10, 10, kBlue}, {18, 18, kBlue}, {19, 19, kWhite}, {19, 10, kWhite}}, "no pen");
}

TEST(GdiPixels, FillRectTakesBrushesAndSystemColourIndexes) {
  Canvas c(30, 30);
  HBRUSH blue = CreateSolidBrush(kBlue);
  RECT r{2, 2, 6, 6};
  EXPECT_TRUE(FillRect(c.dc(), &r, blue));
  RECT r2{10, 10, 12, 12};
  // A system colour is passed as its index plus one in place of a handle; the one keeps index 0
  // from looking like a null brush. There is no object behind it and nothing to delete.
  EXPECT_TRUE(FillRect(c.dc(), &r2, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOWTEXT + 1))));
  DeleteObject(blue);
  ExpectPixels(c, {{2, 2, kBlue}, {5, 5, kBlue}, {6, 6, kWhite}, {10, 10, kBlack}, {12, 12, kWhite}}, "fill");
}

TEST(GdiPixels, XorLineDrawnTwiceRestoresThePixels) {
  Canvas c(50, 50);
  // The left half is grey so that the inversion can be told from plain drawing: 0x50 ^ 0xFF is
  // 0xAF, while white turns black.
  HBRUSH grey = CreateSolidBrush(RGB(0x50, 0x50, 0x50));
  RECT half{0, 0, 25, 50};
  FillRect(c.dc(), &half, grey);
  DeleteObject(grey);
  Selected pen(c.dc(), CreatePen(PS_SOLID, 1, RGB(0xFF, 0xFF, 0xFF)));
  // The call returns the mode that was set before, here the default of a new context.
  EXPECT_EQ(SetROP2(c.dc(), R2_XORPEN), R2_COPYPEN);
  auto line = [&] {
    MoveToEx(c.dc(), 0, 30, nullptr);
    LineTo(c.dc(), 50, 30);
    MoveToEx(c.dc(), 10, 0, nullptr);
    LineTo(c.dc(), 10, 50);
  };
  line();
  ExpectPixels(c, {{5, 30, RGB(0xAF, 0xAF, 0xAF)}, {40, 30, kBlack}, {10, 5, RGB(0xAF, 0xAF, 0xAF)}}, "once");
  // Where the two lines cross the pixel was inverted twice.
  EXPECT_EQ(c.At(10, 30), RGB(0x50, 0x50, 0x50));
  // The second pass inverts the same pixels again: 0xAF ^ 0xFF is 0x50. This only holds if both
  // passes touch exactly the same points.
  line();
  ExpectPixels(c, {{5, 30, RGB(0x50, 0x50, 0x50)}, {40, 30, kWhite}, {10, 5, RGB(0x50, 0x50, 0x50)}},
               "twice");
}

TEST(GdiPixels, XorEllipseTwiceRestoresAndNopDrawsNothing) {
  Canvas c(40, 40);
  Selected brush(c.dc(), CreateSolidBrush(kBlue));
  SetROP2(c.dc(), R2_XORPEN);
  Ellipse(c.dc(), 5, 5, 35, 35);
  // Proves that the first ellipse did change pixels; otherwise the check for restored white would
  // pass without a drawing.
  EXPECT_NE(c.At(20, 20), kWhite);
  Ellipse(c.dc(), 5, 5, 35, 35);
  // Samples every third pixel in both directions, 14 by 14 points. ASSERT stops at the first wrong
  // one instead of listing hundreds.
  for (int y = 0; y < 40; y += 3) {
    for (int x = 0; x < 40; x += 3) ASSERT_EQ(c.At(x, y), kWhite) << x << "," << y;
  }
  SetROP2(c.dc(), R2_NOP);
  Rectangle(c.dc(), 0, 0, 40, 40);
  EXPECT_EQ(c.At(20, 20), kWhite);
}

TEST(GdiPixels, EllipseAndPolygonFillTheirInsides) {
  Canvas c(60, 60);
  Selected pen(c.dc(), CreatePen(PS_SOLID, 1, kRed));
  Selected brush(c.dc(), CreateSolidBrush(kBlue));
  Ellipse(c.dc(), 0, 0, 30, 30);
  // The long side runs along x + y = 89. (35, 35) adds up to 70 and lies inside, (58, 58) adds up
  // to 116 and lies outside. Polygon closes the shape without the first point being repeated.
  const POINT triangle[] = {{30, 30}, {59, 30}, {30, 59}};
  Polygon(c.dc(), triangle, 3);
  ExpectPixels(c, {{15, 15, kBlue}, {1, 1, kWhite}, {35, 35, kBlue}, {58, 58, kWhite}}, "shapes");
  // The leftmost point of the outline touches the edge of the bounding box at half its height.
  EXPECT_EQ(c.At(0, 15), kRed);
}

TEST(GdiPixels, DashedPenLeavesGaps) {
  Canvas c(60, 10);
  // With 18 on and 6 off the pattern repeats after 24 pixels: black from 0 to 17, a gap from 18 to
  // 23, black again from 24.
  Selected pen(c.dc(), CreatePen(PS_DASH, 1, kBlack));
  MoveToEx(c.dc(), 0, 5, nullptr);
  LineTo(c.dc(), 60, 5);
  // 18 on, 6 off.
  ExpectPixels(c, {{0, 5, kBlack}, {17, 5, kBlack}, {20, 5, kWhite}, {25, 5, kBlack}}, "dash");
}

TEST(GdiPixels, SetPixelAndGetPixelOutsideTheSurface) {
  Canvas c(10, 10);
  EXPECT_EQ(SetPixel(c.dc(), 3, 4, kRed), kRed);
  EXPECT_EQ(c.At(3, 4), kRed);
  // Valid columns are 0 to 9, so 10 is the first one outside.
  EXPECT_EQ(c.At(10, 0), CLR_INVALID);
  EXPECT_EQ(c.At(-1, 0), CLR_INVALID);
  EXPECT_EQ(SetPixel(c.dc(), 100, 100, kRed), CLR_INVALID);
}

TEST(GdiPixels, OriginsMoveLogicalCoordinates) {
  Canvas c(30, 30);
  // Device position is logical minus window origin plus viewport origin: x is 0 - 2 + 10 = 8 and y
  // is 0 - 0 + 5 = 5. The 2 x 2 rectangle lands on columns 8 and 9, rows 5 and 6.
  SetViewportOrgEx(c.dc(), 10, 5, nullptr);
  SetWindowOrgEx(c.dc(), 2, 0, nullptr);
  RECT r{0, 0, 2, 2};
  HBRUSH red = CreateSolidBrush(kRed);
  FillRect(c.dc(), &r, red);
  DeleteObject(red);
  POINT p{0, 0};
  LPtoDP(c.dc(), &p, 1);
  EXPECT_EQ(p.x, 8);
  EXPECT_EQ(p.y, 5);
  // Both origins go back to zero, so that the probes below are read as device positions.
  SetViewportOrgEx(c.dc(), 0, 0, nullptr);
  SetWindowOrgEx(c.dc(), 0, 0, nullptr);
  ExpectPixels(c, {{8, 5, kRed}, {9, 6, kRed}, {10, 7, kWhite}, {7, 5, kWhite}}, "origin");
}

// ---------------------------------------------------------------- clipping and saved states

TEST(GdiClip, IntersectAndExcludeLimitDrawing) {
  Canvas c(40, 40);
  EXPECT_EQ(IntersectClipRect(c.dc(), 10, 10, 30, 30), SIMPLEREGION);
  // Cutting a hole out of the square leaves an area that one rectangle cannot describe, hence
  // COMPLEXREGION. The clip box is still the outer square from 10 to 30.
  EXPECT_EQ(ExcludeClipRect(c.dc(), 15, 15, 20, 20), COMPLEXREGION);
  RECT box{};
  EXPECT_EQ(GetClipBox(c.dc(), &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.bottom, 30);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT all{0, 0, 40, 40};
  FillRect(c.dc(), &all, red);
  DeleteObject(red);
  // The clip has to go before the probes, since GetPixel answers CLR_INVALID outside it. The white
  // at (17, 17) then shows that the hole was spared by the fill.
  SelectClipRgn(c.dc(), nullptr);
  ExpectPixels(c, {{10, 10, kRed}, {29, 29, kRed}, {9, 10, kWhite}, {30, 30, kWhite}, {17, 17, kWhite}},
               "clip");
  // Even without a clip the surface itself is the limit, and it is only 40 pixels wide.
  EXPECT_FALSE(PtVisible(c.dc(), 50, 50));
  EXPECT_TRUE(PtVisible(c.dc(), 1, 1));
}

TEST(GdiClip, SelectedRegionIsACopyAndRegionsCombine) {
  Canvas c(40, 40);
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 5, 20, 20);
  // CombineRgn writes into a region that already exists, so an empty one is made as the target.
  HRGN both = CreateRectRgn(0, 0, 0, 0);
  // The squares 0 to 10 and 5 to 20 share 5 to 10, a plain rectangle. Their union is not one: (15,
  // 2) lies in its bounding box but in neither square.
  EXPECT_EQ(CombineRgn(both, a, b, RGN_AND), SIMPLEREGION);
  RECT box{};
  GetRgnBox(both, &box);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(CombineRgn(both, a, b, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(both, 15, 15));
  EXPECT_FALSE(PtInRegion(both, 15, 2));
  SelectClipRgn(c.dc(), a);
  DeleteObject(a);  // the context keeps its own copy
  HBRUSH red = CreateSolidBrush(kRed);
  RECT all{0, 0, 40, 40};
  FillRect(c.dc(), &all, red);
  DeleteObject(red);
  EXPECT_EQ(c.At(10, 10), CLR_INVALID);  // outside the clip
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  // 1 means that a clip is set and was copied into out; after the clip is removed the result is 0.
  EXPECT_EQ(GetClipRgn(c.dc(), out), 1);
  GetRgnBox(out, &box);
  EXPECT_EQ(box.right, 10);
  SelectClipRgn(c.dc(), nullptr);
  EXPECT_EQ(GetClipRgn(c.dc(), out), 0);
  ExpectPixels(c, {{9, 9, kRed}, {10, 10, kWhite}}, "region clip");
  DeleteObject(out);
  DeleteObject(b);
  DeleteObject(both);
}

TEST(GdiClip, RestoreDCBringsBackClipColoursAndObjects) {
  Canvas c(40, 40);
  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ oldPen = SelectObject(c.dc(), red);
  SetTextColor(c.dc(), kBlue);
  // The levels count from 1, and the number is kept for restoring to this state later.
  const int level = SaveDC(c.dc());
  EXPECT_EQ(level, 1);
  IntersectClipRect(c.dc(), 0, 0, 5, 5);
  SetTextColor(c.dc(), kRed);
  SelectObject(c.dc(), GetStockObject(BLACK_PEN));
  // A second state on top of the first, so that both ways of restoring are used: -1 undoes the
  // most recent save, a positive number goes back to that level.
  SaveDC(c.dc());
  SetROP2(c.dc(), R2_XORPEN);
  EXPECT_TRUE(RestoreDC(c.dc(), -1));
  EXPECT_EQ(GetROP2(c.dc()), R2_COPYPEN);
  EXPECT_TRUE(RestoreDC(c.dc(), level));
  EXPECT_FALSE(RestoreDC(c.dc(), 1));  // nothing left to restore
  EXPECT_EQ(GetTextColor(c.dc()), kBlue);
  // The pen from before the save is selected again, although the stock pen had replaced it in
  // between.
  EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_PEN), red);
  // The line runs at y = 20, outside the clip of 5 x 5 set after the save, so it appears only if
  // that clip is gone.
  MoveToEx(c.dc(), 0, 20, nullptr);
  LineTo(c.dc(), 40, 20);
  EXPECT_EQ(c.At(30, 20), kRed);  // the clip went with the restore
  SelectObject(c.dc(), oldPen);
  DeleteObject(red);
}

// ---------------------------------------------------------------- blits

TEST(GdiBlit, BitBltCopiesAndRasterOperationsCombine) {
  Canvas src(20, 20), dst(20, 20);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT r{0, 0, 10, 10};
  FillRect(src.dc(), &r, red);
  DeleteObject(red);
  EXPECT_TRUE(BitBlt(dst.dc(), 5, 5, 10, 10, src.dc(), 0, 0, SRCCOPY));
  ExpectPixels(dst, {{5, 5, kRed}, {14, 14, kRed}, {4, 5, kWhite}, {15, 15, kWhite}}, "copy");
  EXPECT_TRUE(BitBlt(dst.dc(), 5, 5, 1, 1, src.dc(), 0, 0, SRCINVERT));  // red ^ red
  EXPECT_EQ(dst.At(5, 5), kBlack);
  // DSTINVERT works on the target alone, so the missing source is accepted here, while SRCCOPY
  // with no source fails below.
  EXPECT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 2, nullptr, 0, 0, DSTINVERT));
  EXPECT_EQ(dst.At(0, 0), kBlack);
  EXPECT_TRUE(PatBlt(dst.dc(), 0, 0, 2, 2, WHITENESS));
  EXPECT_EQ(dst.At(1, 1), kWhite);
  EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));  // no source context
}

TEST(GdiBlit, BlitWithinOneSurfaceScrolls) {
  Canvas c(20, 10);
  SetPixel(c.dc(), 0, 0, kRed);
  SetPixel(c.dc(), 1, 0, kBlue);
  // Source and target overlap by all but one column. Copying from left to right in place would
  // write red into column 1 and then carry that red on to column 2, so the blue expected there
  // shows that the overlap is handled.
  BitBlt(c.dc(), 1, 0, 19, 10, c.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(c.At(1, 0), kRed);
  EXPECT_EQ(c.At(2, 0), kBlue);
}

TEST(GdiBlit, StretchScalesAndMirrors) {
  Canvas src(2, 1), dst(8, 4);
  SetPixel(src.dc(), 0, 0, kRed);
  SetPixel(src.dc(), 1, 0, kBlue);
  // This mode drops or repeats pixels instead of mixing them, so the edge between red and blue
  // stays sharp.
  SetStretchBltMode(dst.dc(), COLORONCOLOR);
  // Each source pixel becomes four columns: 0 to 3 red, 4 to 7 blue. Only rows 0 and 1 are
  // written, which leaves rows 2 and 3 for the mirrored copy.
  EXPECT_TRUE(StretchBlt(dst.dc(), 0, 0, 8, 2, src.dc(), 0, 0, 2, 1, SRCCOPY));
  ExpectPixels(dst, {{0, 0, kRed}, {3, 1, kRed}, {4, 0, kBlue}, {7, 1, kBlue}, {0, 2, kWhite}}, "stretch");
  // A negative width mirrors.
  EXPECT_TRUE(StretchBlt(dst.dc(), 7, 2, -8, 2, src.dc(), 0, 0, 2, 1, SRCCOPY));
  // The target starts at column 7 and runs left, so the first source pixel, red, ends up on the
  // right.
  ExpectPixels(dst, {{0, 2, kBlue}, {7, 3, kRed}}, "mirror");
}

TEST(GdiBlit, TransparentBltSkipsTheKeyColour) {
  Canvas src(4, 4), dst(4, 4);
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  RECT all{0, 0, 4, 4};
  FillRect(src.dc(), &all, magenta);
  DeleteObject(magenta);
  SetPixel(src.dc(), 1, 1, kBlue);
  HBRUSH red = CreateSolidBrush(kRed);
  FillRect(dst.dc(), &all, red);
  DeleteObject(red);
  // Only the pixel at (1, 1) differs from the key colour. The target is red beforehand, so a
  // copied key pixel could not be mistaken for a skipped one.
  EXPECT_TRUE(TransparentBlt(dst.dc(), 0, 0, 4, 4, src.dc(), 0, 0, 4, 4, RGB(255, 0, 255)));
  ExpectPixels(dst, {{0, 0, kRed}, {1, 1, kBlue}, {3, 3, kRed}}, "transparent");
  // A negative source width is refused here, unlike the negative target width StretchBlt accepts.
  EXPECT_FALSE(TransparentBlt(dst.dc(), 0, 0, 4, 4, src.dc(), 0, 0, -4, 4, 0));
}

TEST(GdiBlit, AlphaBlendWithConstantAndPerPixelAlpha) {
  Canvas dst(4, 1);
  HBRUSH black = CreateSolidBrush(kBlack);
  RECT all{0, 0, 4, 1};
  FillRect(dst.dc(), &all, black);
  DeleteObject(black);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2;
  // A negative height means the rows are stored from the top down.
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  // The pixel memory belongs to the bitmap, so the pointer must not be used after dib has been
  // deleted.
  auto* px = static_cast<uint32_t*>(bits);
  px[0] = 0xFFFFFFFFu;  // opaque white
  px[1] = 0x80808080u;  // half-transparent white, premultiplied
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, dib);
  EXPECT_TRUE(
      AlphaBlend(dst.dc(), 0, 0, 2, 1, src, 0, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  EXPECT_EQ(dst.At(0, 0), kWhite);
  // With premultiplied colours the result is source plus target times (1 - alpha). On black that
  // leaves 0x80 itself; multiplying by alpha again would give about 0x40. The tolerance allows for
  // rounding.
  EXPECT_NEAR(GetRValue(dst.At(1, 0)), 0x80, 2);
  // Without AC_SRC_ALPHA only the constant counts: white times 64 / 255 over black is 64.
  EXPECT_TRUE(AlphaBlend(dst.dc(), 2, 0, 1, 1, src, 0, 0, 1, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 64, 0}));
  EXPECT_NEAR(GetRValue(dst.At(2, 0)), 64, 2);
  // A source rectangle outside the source fails.
  EXPECT_FALSE(AlphaBlend(dst.dc(), 0, 0, 2, 1, src, 1, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, 0}));
  SelectObject(src, old);
  DeleteDC(src);
  DeleteObject(dib);
}

TEST(GdiBlit, BottomUpSectionKeepsWindowsRowOrder) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 3;
  info.bmiHeader.biHeight = 2;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  SetPixel(dc, 0, 0, kRed);  // top row
  auto* px = static_cast<uint32_t*>(bits);
  // Rows are three pixels long, so index 3 starts the second row in memory. Red reads as 0xFF0000
  // here because the section stores blue in the lowest byte; the mask drops the unused top byte.
  EXPECT_EQ(px[3] & 0xFFFFFF, 0xFF0000u);  // the second row in memory is the top one
  EXPECT_EQ(px[0] & 0xFFFFFF, 0u);
  // Written straight to memory and read back through the context, to show that both look at the
  // same pixels.
  px[2] = 0x0000FF;  // bottom row, right: blue
  EXPECT_EQ(GetPixel(dc, 2, 1), kBlue);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

// ---------------------------------------------------------------- objects

TEST(GdiObjects, OwnershipRulesOfSelectedObjects) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  EXPECT_FALSE(DeleteObject(bitmap));  // selected bitmaps stay
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);  // one context at a time
  DeleteDC(other);

  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // Deleting a selected pen succeeds, but the pen lives on until another one takes its place. Only
  // then does its handle stop having a type.
  EXPECT_TRUE(DeleteObject(pen));  // deleted when let go
  EXPECT_EQ(GetObjectType(pen), static_cast<DWORD>(OBJ_PEN));
  MoveToEx(dc, 0, 1, nullptr);
  LineTo(dc, 4, 1);
  EXPECT_EQ(GetPixel(dc, 2, 1), kRed);  // still drawing with it
  SelectObject(dc, oldPen);
  EXPECT_EQ(GetObjectType(pen), 0u);

  // Deleting a stock object reports success and does nothing, so the pen can still be used.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), static_cast<DWORD>(OBJ_PEN));
  // Once out of the context the bitmap can be deleted, and a second attempt must fail because the
  // handle is no longer valid.
  SelectObject(dc, oldBitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  DeleteDC(dc);
  // A deleted context refuses everything.
  EXPECT_EQ(SelectObject(dc, GetStockObject(WHITE_PEN)), nullptr);
  EXPECT_FALSE(LineTo(dc, 1, 1));
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
}

TEST(GdiObjects, AbsurdBitmapSizesFailCleanly) {
  HDC dc = CreateCompatibleDC(nullptr);
  struct Case {
    int width, height;
    DWORD error;
  };
  // 100000 x 100000 pixels of four bytes are 40 billion bytes, more than 32 bits can count. 32767
  // x 32767 comes to 4294705156 bytes, just under 4 GiB, so it is refused for its size and not
  // because the number wraps.
  for (const Case& c : {Case{100000, 100000, ERROR_NOT_ENOUGH_MEMORY}, Case{-5, 10, ERROR_INVALID_PARAMETER},
                        Case{10, -5, ERROR_INVALID_PARAMETER}, Case{32767, 32767, ERROR_NOT_ENOUGH_MEMORY}}) {
    SetLastError(0);
    EXPECT_EQ(CreateCompatibleBitmap(dc, c.width, c.height), nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(CreateBitmap(c.width, c.height, 1, 32, nullptr), nullptr);
  }
  HBITMAP empty = CreateCompatibleBitmap(dc, 0, 0);  // 1 x 1, as on Windows
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(empty, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  DeleteObject(empty);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 100000;
  info.bmiHeader.biHeight = 100000;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  // Starts as a non-null pointer to prove that a failed call sets it to null, instead of leaving
  // the caller with an old address.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 4;
  info.bmiHeader.biBitCount = 24;  // only 32-bit sections
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  DeleteDC(dc);
}

TEST(GdiObjects, GetObjectDescribesEachKind) {
  HFONT font = CreateFontA(-14, 0, 0, 0, FW_BOLD, TRUE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0x20, "宋体");
  LOGFONTA lf{};
  ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfHeight, -14);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_STREQ(lf.lfFaceName, "宋体");
  // A buffer too small for the structure yields 0 and not a part of it.
  EXPECT_EQ(GetObjectA(font, 4, &lf), 0);  // too small
  DeleteObject(font);
  HPEN pen = CreatePen(PS_DOT, 1, kBlue);
  LOGPEN lp{};
  GetObjectA(pen, sizeof lp, &lp);
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DOT));
  EXPECT_EQ(lp.lopnColor, kBlue);
  DeleteObject(pen);
  // Each row of a CreateBitmap source is padded to 16 bits, hence two bytes per row. The highest
  // bit is the leftmost pixel: 0x80 sets the left one of the first row, 0x40 the right one of the
  // second. A set bit reads as white, a clear one as black.
  const uint8_t bits[] = {0x80, 0x00, 0x40, 0x00};  // 1 bpp, 2 rows of 2 pixels
  HBITMAP mono = CreateBitmap(2, 2, 1, 1, bits);
  BITMAP bm{};
  GetObjectA(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, mono);
  EXPECT_EQ(GetPixel(dc, 0, 0), kWhite);
  EXPECT_EQ(GetPixel(dc, 1, 0), kBlack);
  EXPECT_EQ(GetPixel(dc, 1, 1), kWhite);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(mono);
}

// ---------------------------------------------------------------- text

class GdiText : public ::testing::Test {
 protected:
  // All members exist before the body runs, so the address of m_list can be handed over although
  // it is declared last. From then on a test can check both the pixels and the recorded items.
  GdiText() : m_canvas(300, 100) {
    m_font = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
    m_old = SelectObject(m_canvas.dc(), m_font);
    qx::StartRecording(m_canvas.dc(), &m_list);
  }
  ~GdiText() override {
    SelectObject(m_canvas.dc(), m_old);
    DeleteObject(m_font);
  }
  HDC dc() const { return m_canvas.dc(); }
  // The length is in bytes, so a GBK character counts as two. Tests use this as their yardstick
  // for widths, which avoids fixed numbers that depend on the installed font.
  SIZE Extent(const char* text) {
    SIZE s{};
    GetTextExtentPoint32A(dc(), text, static_cast<int>(std::strlen(text)), &s);
    return s;
  }

  Canvas m_canvas;
  HFONT m_font;
  HGDIOBJ m_old;
  qx::DisplayList m_list;
};

TEST_F(GdiText, MetricsOfAGbkFont) {
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc(), &tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_GE(tm.tmHeight, 16);
  EXPECT_LE(tm.tmHeight, 24);
  EXPECT_EQ(tm.tmCharSet, GB2312_CHARSET);
  const SIZE one = Extent("行情");
  const SIZE two = Extent("行情行情");
  EXPECT_EQ(one.cy, tm.tmHeight);
  EXPECT_GE(one.cx, 28);  // two full-width characters of 16 pixels
  EXPECT_LE(one.cx, 34);
  // Twice the text has to be exactly twice as wide; rounding or spacing added per call would break
  // this.
  EXPECT_EQ(two.cx, 2 * one.cx);
  EXPECT_LT(Extent("1").cx, one.cx / 2 + 1);
  char face[LF_FACESIZE];
  GetTextFaceA(dc(), sizeof face, face);
  // The context still reports the face that was asked for, while the family matched to it has
  // another name.
  EXPECT_STREQ(face, "宋体");
  EXPECT_EQ(qx::MatchFontFamily("宋体"), "WenQuanYi Micro Hei");
}

TEST_F(GdiText, PositiveHeightIsTheCellHeight) {
  // A positive height sets the whole cell including the internal leading; a negative one, as in
  // the fixture, sets the character height without it.
  HFONT cell = CreateFontA(20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "微软雅黑");
  HGDIOBJ old = SelectObject(dc(), cell);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc(), &tm);
  EXPECT_NEAR(tm.tmHeight, 20, 1);
  EXPECT_GT(tm.tmInternalLeading, 0);
  SelectObject(dc(), old);
  DeleteObject(cell);
}

TEST_F(GdiText, DrawTextAlignsInTheRectangle) {
  SetBkMode(dc(), TRANSPARENT);
  SetTextColor(dc(), kRed);
  const SIZE size = Extent("12.80");
  TEXTMETRICA tm{};
  GetTextMetricsA(dc(), &tm);
  struct Case {
    UINT format;
    LONG left;  // expected left of the text
    LONG top;
  };
  const RECT cell{100, 20, 200, 60};
  // The cell is 100 wide and 40 high, so each position follows from the measured text: flush right
  // is 200 minus its width, centred is half of the space left over, bottom is 60 minus its height.
  const Case cases[] = {
      {DT_LEFT | DT_SINGLELINE, 100, 20},
      {DT_RIGHT | DT_SINGLELINE | DT_VCENTER, 200 - size.cx, 20 + (40 - tm.tmHeight) / 2},
      {DT_CENTER | DT_SINGLELINE | DT_BOTTOM, 100 + (100 - size.cx) / 2, 60 - tm.tmHeight},
  };
  for (const Case& c : cases) {
    // The recorder appends, so the list is emptied to leave only the item of this row.
    m_list.items.clear();
    RECT r = cell;
    const int height = DrawTextA(dc(), "12.80", -1, &r, c.format);
    ASSERT_EQ(m_list.items.size(), 1u);
    const qx::DrawItem& item = m_list.items[0];
    EXPECT_EQ(item.text, "12.80");
    EXPECT_EQ(item.rect.left, c.left) << c.format;
    EXPECT_EQ(item.rect.top, c.top) << c.format;
    EXPECT_EQ(item.color, kRed);
    EXPECT_EQ(item.fill, CLR_NONE);
    EXPECT_EQ(item.face, "宋体");
    // The result reaches from the top of the cell to the bottom of the text, not just over the
    // text. With a height of 20 the vertically centred row gives 10 + 20 = 30; the bottom row
    // gives 40 whatever the height.
    EXPECT_EQ(height, c.top - cell.top + tm.tmHeight) << c.format;
  }
  // Some red pixels lie inside the right-aligned cell's text.
  RECT r = cell;
  DrawTextA(dc(), "88888", -1, &r, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
  // Counts pure red only. This checks the surface itself, as an item in the list alone does not
  // prove that glyphs were painted.
  int red = 0;
  for (int y = 20; y < 60; ++y) {
    for (int x = 100; x < 200; ++x) red += GetPixel(dc(), x, y) == kRed;
  }
  EXPECT_GT(red, 10);
  EXPECT_EQ(GetPixel(dc(), 120, 25), kWhite);
}

TEST_F(GdiText, EndEllipsisCutsGbkTextAtACharacter) {
  // Fourteen full-width characters of about 16 pixels need far more than 70, so the text must be
  // cut.
  RECT r{0, 0, 70, 20};
  DrawTextA(dc(), "上海浦东发展银行股份有限公司", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS);
  ASSERT_EQ(m_list.items.size(), 1u);
  const std::string shown = m_list.items[0].text;
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  const std::string kept = shown.substr(0, shown.size() - 3);
  EXPECT_EQ(kept.size() % 2, 0u);  // whole GBK characters only
  EXPECT_EQ(std::string("上海浦东发展银行股份有限公司").compare(0, kept.size(), kept), 0);
  EXPECT_LE(Extent(shown.c_str()).cx, 70);
  // Two more characters would not have fitted, so the text was not cut much earlier than needed.
  EXPECT_GT(Extent((kept + "银行...").c_str()).cx, 70);
  // Text that fits is left alone.
  m_list.items.clear();
  RECT wide{0, 0, 300, 20};
  DrawTextA(dc(), "浦发银行", -1, &wide, DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(m_list.items[0].text, "浦发银行");
}

TEST_F(GdiText, CalcRectMeasuresLinesAndWordBreaks) {
  TEXTMETRICA tm{};
  GetTextMetricsA(dc(), &tm);
  // The rectangle starts without a size; DT_CALCRECT keeps its left and top and moves right and
  // bottom out to the text.
  RECT r{10, 10, 10, 10};
  int h = DrawTextA(dc(), "成交量\n换手率", -1, &r, DT_CALCRECT);
  EXPECT_EQ(h, 2 * tm.tmHeight);
  EXPECT_EQ(r.bottom, 10 + 2 * tm.tmHeight);
  EXPECT_EQ(r.right, 10 + Extent("成交量").cx);
  EXPECT_TRUE(m_list.items.empty());  // measuring draws nothing
  // 40 pixels hold two characters of about 16, so eight characters need about four lines. The text
  // has no spaces, so it must break between characters.
  RECT narrow{0, 0, 40, 0};
  h = DrawTextA(dc(), "最新价格涨跌幅度", -1, &narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(h % tm.tmHeight, 0);
  EXPECT_GE(h / tm.tmHeight, 3);
  EXPECT_LE(narrow.right, 40);
  RECT single{0, 0, 0, 0};
  // A double ampersand stands for one, and a single one only marks the next letter, which leaves
  // "A&BC" to measure. DT_NOPREFIX below switches this off.
  DrawTextA(dc(), "A&&B&C", -1, &single, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(single.right, Extent("A&BC").cx);
  RECT noPrefix{0, 0, 0, 0};
  DrawTextA(dc(), "A&&B", -1, &noPrefix, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(noPrefix.right, Extent("A&&B").cx);
}

TEST_F(GdiText, TextOutAlignmentAndOpaqueBackground) {
  SetBkColor(dc(), kBlue);
  SetTextAlign(dc(), TA_RIGHT | TA_TOP);
  // With TA_RIGHT the x value is the right edge of the text. The background mode is untouched and
  // opaque, so the cell behind the glyphs is filled with blue.
  TextOutA(dc(), 200, 10, "600519", 6);
  const SIZE s = Extent("600519");
  ASSERT_EQ(m_list.items.size(), 1u);
  EXPECT_EQ(m_list.items[0].rect.right, 200);
  EXPECT_EQ(m_list.items[0].rect.left, 200 - s.cx);
  EXPECT_EQ(m_list.items[0].fill, kBlue);
  EXPECT_EQ(GetPixel(dc(), 200 - s.cx, 10), kBlue);  // the opaque cell
  EXPECT_EQ(GetPixel(dc(), 201, 10), kWhite);
  // With TA_UPDATECP the coordinates given to TextOutA are ignored: the text starts at the current
  // position, which then moves on by its width.
  SetTextAlign(dc(), TA_LEFT | TA_UPDATECP);
  MoveToEx(dc(), 5, 50, nullptr);
  TextOutA(dc(), 0, 0, "AB", 2);
  POINT pos{};
  GetCurrentPositionEx(dc(), &pos);
  EXPECT_EQ(pos.x, 5 + Extent("AB").cx);
}

TEST_F(GdiText, ExtTextOutOpaqueRectangleAloneFillsIt) {
  SetBkColor(dc(), RGB(0x50, 0x50, 0x50));
  RECT r{10, 10, 20, 20};
  // No text at all: the rectangle is filled with the background colour and recorded as a fill, not
  // as text.
  EXPECT_TRUE(ExtTextOutA(dc(), 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr));
  EXPECT_EQ(GetPixel(dc(), 10, 10), RGB(0x50, 0x50, 0x50));
  EXPECT_EQ(GetPixel(dc(), 20, 20), kWhite);
  ASSERT_EQ(m_list.OfKind(qx::DrawKind::Fill).size(), 1u);
}

// The pixels of a band of a canvas.
std::vector<COLORREF> Band(const Canvas& canvas, int top, int height, int width) {
  // Stored row by row, so two bands of equal size can be compared as vectors even if they start at
  // different heights.
  std::vector<COLORREF> out;
  for (int y = top; y < top + height; ++y) {
    for (int x = 0; x < width; ++x) out.push_back(canvas.At(x, y));
  }
  return out;
}

// One line of text drawn at (0, top) with a font made for the call, as a
// view makes its fonts again for every paint.
void DrawWithNewFont(HDC dc, int top, const char* text, BOOL underline, LONG height = -16) {
  // The font is deleted before the function returns, so the next one may be given the same handle
  // value and must still draw by its own attributes.
  HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, underline, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  RECT r{0, top, 300, top + 30};
  DrawTextA(dc, text, -1, &r, DT_LEFT | DT_SINGLELINE);
  SelectObject(dc, old);
  DeleteObject(font);
}

// A context draws a text in a font made again exactly as it drew it the
// first time and as a fresh context draws it; an underlined font of the
// same face and size, or another height, is not taken for it.
TEST(GdiTextKept, FontsMadeAgainDrawAsAFreshContextDoes) {
  // The order is deliberate: a text is repeated at once, "abc" comes underlined before plain, then
  // with 16 instead of -16, and the first text returns underlined. Each row thus follows one that
  // differs little or not at all.
  const struct {
    const char* text;
    BOOL underline;
    LONG height;
  } lines[] = {
      {"行情 600519", FALSE, -16}, {"行情 600519", FALSE, -16}, {"abc", TRUE, -16},
      {"abc", FALSE, -16},         {"abc", FALSE, 16},          {"行情 600519", TRUE, -16},
  };
  // Equal to the height of the rectangle in DrawWithNewFont, so each line has a band to itself.
  constexpr int kBand = 30;
  Canvas kept(300, kBand * static_cast<int>(std::size(lines)));
  for (size_t i = 0; i < std::size(lines); ++i)
    DrawWithNewFont(kept.dc(), kBand * static_cast<int>(i), lines[i].text, lines[i].underline,
                    lines[i].height);
  for (size_t i = 0; i < std::size(lines); ++i) {
    // The reference comes from a context that has drawn nothing before, so a difference can only
    // stem from the earlier lines of the kept one.
    Canvas fresh(300, kBand);
    DrawWithNewFont(fresh.dc(), 0, lines[i].text, lines[i].underline, lines[i].height);
    EXPECT_EQ(Band(kept, kBand * static_cast<int>(i), kBand, 300), Band(fresh, 0, kBand, 300)) << i;
  }
  // The underline shows: the same text with and without it differs.
  EXPECT_NE(Band(kept, 2 * kBand, kBand, 300), Band(kept, 3 * kBand, kBand, 300));
  // Heights 16 and -16 differ only in sign, but one means the cell and the other the characters,
  // so the pixels must differ.
  EXPECT_NE(Band(kept, 3 * kBand, kBand, 300), Band(kept, 4 * kBand, kBand, 300));
}

}  // namespace
