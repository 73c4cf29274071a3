// Window surfaces: BeginPaint and GetDC contexts, erasing with the class
// brush, the display list and PNG snapshot of a window tree, and printing to PDF.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image.h"
#include "libs/platform/tests/window_test_support.h"
#include "libs/platform/thread.h"
#include "libs/platform/window.h"
#include "libs/test_support/temp_folder.h"

namespace {

using Painter = std::function<void(HWND, HDC, const PAINTSTRUCT&)>;

// Creation passes a Painter pointer as the last CreateWindowExA argument; WM_NCCREATE stores it in
// the window's user data and each WM_PAINT reads it back. Only the address is kept, so the Painter
// must outlive the window, and assigning a new function to the same variable changes what the next
// paint does. WM_NCCREATE still goes on to DefWindowProcA, whose result lets creation continue.
LRESULT PaintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  if (message == WM_PAINT) {
    auto* painter = reinterpret_cast<Painter*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even when there is no painter, because BeginPaint validates the
    // update area; without it WM_PAINT would keep coming back.
    HDC dc = BeginPaint(hwnd, &ps);
    if (painter && *painter) (*painter)(hwnd, dc, ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

const char* PaintClass() {
  // The static initializer registers the class on the first call only, since registering the same
  // name again would fail. The result is kept, so each later call checks it too.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PaintProc;
    // A system colour used as a class brush is passed as its index plus one, so that index 0 isn't
    // mistaken for a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = "QxGdiPaintTest";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return "QxGdiPaintTest";
}

// Takes edges and passes a size: RECT{120, 50, 180, 80} becomes a 60 by 30 window at (120, 50),
// relative to the parent's client area if there is one. Passing 0 as style leaves out WS_VISIBLE
// and so makes a hidden window.
HWND MakeWindow(HWND parent, RECT r, Painter* painter, DWORD style = WS_VISIBLE) {
  return CreateWindowExA(0, PaintClass(), "", style | (parent ? WS_CHILD : WS_POPUP), r.left, r.top,
                         r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, painter);
}

// The bitmap stays the caller's. It is deselected before the context goes, so the caller can
// delete it or select it again afterwards.
COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

// FillRect leaves out the right and bottom edges, so RECT{0, 0, 40, 30} covers x 0 to 39 and y 0
// to 29.
void Fill(HDC dc, RECT r, COLORREF color) {
  HBRUSH b = CreateSolidBrush(color);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

TEST(GdiWindow, BeginPaintErasesWithTheClassBrushAndDrawsOnlyTheInvalidArea) {
  int paints = 0;
  RECT painted{};
  Painter painter = [&](HWND, HDC dc, const PAINTSTRUCT& ps) {
    ++paints;
    painted = ps.rcPaint;
    EXPECT_FALSE(ps.fErase);  // the class brush erased it
    Fill(dc, RECT{0, 0, 100, 100}, RGB(255, 0, 0));
  };
  HWND hwnd = MakeWindow(nullptr, RECT{0, 0, 100, 60}, &painter);
  ASSERT_NE(hwnd, nullptr);
  // UpdateWindow sends WM_PAINT straight to the window procedure, so the paint is done on return
  // and no message loop is needed.
  UpdateWindow(hwnd);
  EXPECT_EQ(paints, 1);
  HBITMAP shot = qx::RenderWindow(hwnd);
  EXPECT_EQ(PixelOf(shot, 50, 30), RGB(255, 0, 0));
  DeleteObject(shot);

  // Only the invalid area is drawn; the rest keeps the surface's pixels.
  painter = [&](HWND, HDC dc, const PAINTSTRUCT& ps) {
    painted = ps.rcPaint;
    Fill(dc, RECT{0, 0, 100, 100}, RGB(0, 0, 255));
  };
  // Green over the whole surface marks the pixels that the next paint must leave alone.
  HDC direct = GetDC(hwnd);
  Fill(direct, RECT{0, 0, 100, 60}, RGB(0, 255, 0));
  ReleaseDC(hwnd, direct);
  RECT area{10, 10, 20, 20};
  InvalidateRect(hwnd, &area, FALSE);
  UpdateWindow(hwnd);
  EXPECT_EQ(painted.left, 10);
  EXPECT_EQ(painted.bottom, 20);
  HDC check = GetDC(hwnd);
  // The painter fills 100 by 100, but clipping holds it to the invalid area: (15, 15) lies inside
  // 10 to 20 and turns blue, while (25, 25) stays green.
  EXPECT_EQ(GetPixel(check, 15, 15), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(check, 25, 25), RGB(0, 255, 0));
  ReleaseDC(hwnd, check);
  DestroyWindow(hwnd);
  EXPECT_EQ(GetDC(hwnd), nullptr);
}

TEST(GdiWindow, DisplayListAndSnapshotOfAWindowTree) {
  Painter parentPaint = [](HWND, HDC dc, const PAINTSTRUCT&) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 128));
    // The length counts bytes, so 4 covers both characters only when the literal is compiled in a
    // double-byte code page such as GBK.
    TextOutA(dc, 5, 5, "行情", 4);
  };
  Painter leftPaint = [](HWND, HDC dc, const PAINTSTRUCT&) {
    Fill(dc, RECT{0, 0, 40, 30}, RGB(0, 128, 0));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, 0, 10, nullptr);
    LineTo(dc, 40, 10);
    SelectObject(dc, old);
    DeleteObject(pen);
  };
  Painter rightPaint = [](HWND, HDC dc, const PAINTSTRUCT&) {
    RECT r{0, 0, 60, 30};
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, "12.80", -1, &r, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
  };
  Painter hiddenPaint = [](HWND, HDC dc, const PAINTSTRUCT&) { TextOutA(dc, 0, 0, "hidden", 6); };
  HWND parent = MakeWindow(nullptr, RECT{0, 0, 200, 100}, &parentPaint);
  HWND left = MakeWindow(parent, RECT{10, 50, 50, 80}, &leftPaint);
  HWND right = MakeWindow(parent, RECT{120, 50, 180, 80}, &rightPaint);
  // This window overlaps the parent but lacks WS_VISIBLE, so its text must not reach the display
  // list.
  HWND hidden = MakeWindow(parent, RECT{0, 0, 20, 20}, &hiddenPaint, 0);
  ASSERT_TRUE(parent && left && right && hidden);

  qx::DisplayList list;
  HBITMAP shot = qx::RenderWindow(parent, &list);
  ASSERT_NE(shot, nullptr);
  const qx::DrawItem* title = list.FindText("行情");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->hwnd, parent);
  EXPECT_EQ(title->rect.left, 5);
  EXPECT_EQ(title->color, RGB(0, 0, 128));
  const auto lines = list.OfKind(qx::DrawKind::Line);
  // Only the left child draws a line. The fatal check also protects the indexing of lines[0]
  // below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->hwnd, left);
  EXPECT_EQ(lines[0]->points[0].x, 10);  // in the parent's coordinates
  // The line is at y 10 in a child placed at (10, 50), which gives (10, 60) in the parent.
  EXPECT_EQ(lines[0]->points[0].y, 60);
  const qx::DrawItem* price = list.FindText("12.80");
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->hwnd, right);
  // The text is right-aligned in a 60 wide rectangle, and the child starts at x 120, so its right
  // edge is 180.
  EXPECT_EQ(price->rect.right, 180);
  EXPECT_EQ(list.FindText("hidden"), nullptr);
  // Children lie above the parent: the green child, its red line, the erased parent.
  EXPECT_EQ(PixelOf(shot, 15, 55), RGB(0, 128, 0));
  EXPECT_EQ(PixelOf(shot, 15, 60), RGB(255, 0, 0));
  EXPECT_EQ(PixelOf(shot, 100, 90), GetSysColor(COLOR_BTNFACE));

  qx::test::TempFolder folder;
  const std::string path = folder / "tree.png";
  ASSERT_TRUE(qx::SaveWindowPng(parent, path.c_str()));
  qx::Image png;
  ASSERT_TRUE(qx::LoadImageFile(path.c_str(), &png));
  ASSERT_EQ(png.width, 200);
  ASSERT_EQ(png.height, 100);
  for (auto [x, y] : {std::pair{15, 55}, std::pair{15, 60}, std::pair{100, 90}, std::pair{150, 60}}) {
    const COLORREF c = PixelOf(shot, x, y);
    // COLORREF keeps red in the low byte, while the image pixel has alpha on top and blue lowest,
    // so the channels are swapped: RGB(0, 128, 0) becomes 0xFF008000 and RGB(255, 0, 0) becomes
    // 0xFFFF0000.
    EXPECT_EQ(png.At(x, y), 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c)) << x;
  }
  DeleteObject(shot);
  // Destroying the parent destroys its children too; after that the handle must yield no bitmap
  // and no file.
  DestroyWindow(parent);
  EXPECT_EQ(qx::RenderWindow(parent), nullptr);
  EXPECT_FALSE(qx::SaveWindowPng(parent, path.c_str()));
}

TEST(GdiWindow, SnapshotOfAWindowOfAnotherThreadPaintsOnThatThread) {
  DWORD paintThread = 0;
  Painter painter = [&](HWND, HDC dc, const PAINTSTRUCT&) {
    paintThread = GetCurrentThreadId();
    Fill(dc, RECT{0, 0, 30, 30}, RGB(0, 0, 255));
  };
  HWND hwnd = nullptr;
  // The window belongs to the thread that runs this lambda. The test reads hwnd right after
  // construction, so it relies on the lambda having finished by then. The painter and hwnd are
  // declared before ui and so outlive it.
  qxtest::UiThread ui([&] { hwnd = MakeWindow(nullptr, RECT{0, 0, 30, 30}, &painter); });
  ASSERT_NE(hwnd, nullptr);
  qx::DisplayList list;
  HBITMAP shot = qx::RenderWindow(hwnd, &list);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(paintThread, GetWindowThreadProcessId(hwnd, nullptr));
  EXPECT_NE(paintThread, GetCurrentThreadId());
  EXPECT_EQ(PixelOf(shot, 10, 10), RGB(0, 0, 255));
  ASSERT_FALSE(list.OfKind(qx::DrawKind::Fill).empty());
  EXPECT_EQ(list.OfKind(qx::DrawKind::Fill).back()->hwnd, hwnd);
  DeleteObject(shot);
  // DestroyWindow works only on the thread that created the window, so the call is handed to that
  // thread.
  ui.Run([&] { DestroyWindow(hwnd); });
}

// The pixels of `dc` over `r`, row by row.
std::vector<COLORREF> PixelsOf(HDC dc, RECT r) {
  // The result holds no coordinates, so pictures drawn at different origins compare equal when
  // their pixels match. A 120 by 44 area gives 5280 entries.
  std::vector<COLORREF> out;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) out.push_back(GetPixel(dc, x, y));
  return out;
}

// Two lines of text in a plain and an underlined font over a grey ground,
// with the top-left of the picture at `origin` (through the viewport).
void DrawTexts(HDC dc, POINT origin) {
  SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
  // The opaque ground covers whatever an earlier call left in the same area, so old text can't
  // show through.
  Fill(dc, RECT{0, 0, 120, 44}, RGB(90, 90, 90));
  HFONT plain = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
  HFONT underlined = CreateFontA(-14, 0, 0, 0, FW_BOLD, 0, TRUE, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
  HGDIOBJ old = SelectObject(dc, plain);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 0));
  TextOutA(dc, 3, 2, "Ag 12.34", 8);
  SelectObject(dc, underlined);
  TextOutA(dc, 5, 22, "Wy 5678", 7);
  SelectObject(dc, old);
  DeleteObject(plain);
  DeleteObject(underlined);
  // The viewport is put back so that later GetPixel calls on this context use unshifted
  // coordinates.
  SetViewportOrgEx(dc, 0, 0, nullptr);
}

// A window's contexts hand their laid-out lines on to its next context; the
// texts they draw are the same pixels as a memory context's, paint after
// paint, through a viewport, with two contexts of the window open at once and
// after the window's surface was made again for a new size.
TEST(GdiWindow, TextsAreTheSameFromOneContextOfAWindowToTheNext) {
  const RECT picture{0, 0, 120, 44};
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(mem, 120, 44);
  HGDIOBJ oldBitmap = SelectObject(mem, bitmap);
  DrawTexts(mem, POINT{0, 0});
  const std::vector<COLORREF> expected = PixelsOf(mem, picture);
  SelectObject(mem, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(mem);
  // Makes sure yellow text pixels exist; otherwise two plain grey pictures would match and the
  // comparisons would prove nothing.
  ASSERT_NE(std::count(expected.begin(), expected.end(), RGB(255, 255, 0)), 0);

  POINT origin{0, 0};
  // The origin is captured by reference, so setting it before an invalidation moves the next
  // paint.
  Painter painter = [&](HWND, HDC dc, const PAINTSTRUCT&) { DrawTexts(dc, origin); };
  HWND hwnd = MakeWindow(nullptr, RECT{0, 0, 160, 60}, &painter);
  ASSERT_NE(hwnd, nullptr);
  auto shown = [&](POINT at) {
    HDC dc = GetDC(hwnd);
    const std::vector<COLORREF> pixels = PixelsOf(dc, RECT{at.x, at.y, at.x + 120, at.y + 44});
    ReleaseDC(hwnd, dc);
    return pixels;
  };
  // The same place twice repeats a paint unchanged, (7, 3) shifts it, and the last step returns.
  // The 160 by 60 window holds the shifted picture, which ends at (127, 47).
  for (const POINT at : {POINT{0, 0}, POINT{0, 0}, POINT{7, 3}, POINT{0, 0}}) {
    origin = at;
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    EXPECT_EQ(shown(at), expected) << "paint at " << at.x << ", " << at.y;
  }

  // Two contexts at once, the later one released first.
  HDC first = GetDC(hwnd);
  HDC second = GetDC(hwnd);
  DrawTexts(first, POINT{0, 0});
  DrawTexts(second, POINT{30, 10});
  ReleaseDC(hwnd, second);
  // The first context draws again after the second was released. Its picture overlaps the one at
  // (30, 10) and is drawn last, so the area at (1, 1) must match in full.
  DrawTexts(first, POINT{1, 1});
  ReleaseDC(hwnd, first);
  EXPECT_EQ(shown(POINT{1, 1}), expected);
  origin = POINT{2, 0};
  InvalidateRect(hwnd, nullptr, TRUE);
  UpdateWindow(hwnd);
  EXPECT_EQ(shown(origin), expected);

  // A new size makes a new surface.
  ASSERT_TRUE(MoveWindow(hwnd, 0, 0, 150, 50, TRUE));
  origin = POINT{0, 0};
  InvalidateRect(hwnd, nullptr, TRUE);
  UpdateWindow(hwnd);
  // The picture still fits in the 150 by 50 window, so all of its pixels can be compared.
  EXPECT_EQ(shown(origin), expected);
  DestroyWindow(hwnd);
}

TEST(GdiPrint, PagesGoToAPdfFile) {
  qx::test::TempFolder folder;
  HDC dc = CreateDCA("WINSPOOL", "PDF", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
  EXPECT_EQ(StartPage(dc), 0);  // no document yet
  const std::string path = folder / "报表.pdf";
  // The third field names the output file, which sends the document there. The folder object must
  // live until the file has been read.
  DOCINFOA doc{sizeof(DOCINFOA), "quote", path.c_str(), nullptr, 0};
  ASSERT_GT(StartDocA(dc, &doc), 0);
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(StartPage(dc), 0);
    TextOutA(dc, 100, 100, "打印测试", 8);
    Rectangle(dc, 50, 50, 1000, 600);
    ASSERT_GT(EndPage(dc), 0);
  }
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  std::string bytes;
  // The file is read only after EndDoc has closed the document.
  ASSERT_TRUE(qx::ReadWholeFile(path.c_str(), &bytes));
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  // The [^s] keeps "/Type /Pages", the page tree node, out of the count, so the two matches are
  // the two pages printed by the loop.
  const std::regex page("/Type /Page[^s]");
  EXPECT_EQ(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page), std::sregex_iterator()), 2);
}

}  // namespace
