// Image decoding (BMP of every depth, PNG, icons), damaged and absurd
// images refused without reading out of bounds, and image lists.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image.h"
#include "libs/platform/image_list.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"

namespace {

// Builds image files byte by byte, decodes them through the platform's image functions and
// compares pixels, then damages the same bytes and expects a refusal. MakeBmp lays out headers,
// masks, colour table and rows with the little-endian Put16 and Put32, which overwrite bytes in
// place and need a string that is already long enough. Tests reuse those helpers to spoil single
// header fields. The PNG test writes its file from a bitmap, the icon test reads one from the test
// data, and the image-list test checks drawing through GetPixel.
void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// Low half first. Negative sizes are passed as uint32_t and keep their two's-complement bits.
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

// A BMP file of `width` x `height` (negative: top-down) at `bpp` bits; the
// pixel function gives the colour index (bpp <= 8) or the packed value.
std::string MakeBmp(int width, int height, int bpp, const std::function<uint32_t(int, int)>& pixel,
                    uint32_t compression = 0, const std::vector<uint32_t>& masks = {}) {
  const int rows = height < 0 ? -height : height;
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, and (72 + 31) / 32
  // * 4 = 12 bytes.
  const size_t stride = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
  // Depths up to 8 bits carry a full table, 2 entries at 1 bit and 256 at 8; deeper ones have
  // none.
  const size_t colors = bpp <= 8 ? (size_t{1} << bpp) : 0;
  // File header (14) and info header (40), zeroed, so fields not set below stay 0, among them the
  // count of colours used at offset 46.
  std::string s(14 + 40, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 14, 40);
  Put32(s, 18, static_cast<uint32_t>(width));
  Put32(s, 22, static_cast<uint32_t>(height));
  Put16(s, 26, 1);
  Put16(s, 28, static_cast<uint32_t>(bpp));
  Put32(s, 30, compression);
  // The masks follow the 40-byte header directly and so must be added before the pixel offset is
  // taken.
  for (uint32_t m : masks) {
    std::string w(4, '\0');
    Put32(w, 0, m);
    s += w;
  }
  for (size_t i = 0; i < colors; ++i) {
    // Index i: blue = i, green = 2 i, red = 255 - i.
    s += static_cast<char>(i);
    // Wraps above 127: index 200 gives 400, stored as 144. Palette cuts it off the same way.
    s += static_cast<char>(2 * i);
    s += static_cast<char>(255 - i);
    s += '\0';
  }
  // The pixels start where the string ends now: 54 for plain 24 bits, 62 with a two-entry table,
  // 66 with three masks.
  Put32(s, 10, static_cast<uint32_t>(s.size()));
  for (int r = 0; r < rows; ++r) {
    // A positive height stores the bottom row first: with 5 rows, the first one written is y = 4.
    const int y = height < 0 ? r : rows - 1 - r;
    std::string row(stride, '\0');
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      switch (bpp) {
        case 1:
          // The leftmost pixel is the highest bit: x = 2 sets bit 5.
          row[x / 8] = static_cast<char>(row[x / 8] | ((v & 1) << (7 - x % 8)));
          break;
        case 4:
          // The even pixel takes the high half of the byte.
          row[x / 2] = static_cast<char>(row[x / 2] | ((v & 15) << (x % 2 ? 0 : 4)));
          break;
        case 8:
          row[x] = static_cast<char>(v);
          break;
        case 16:
          Put16(row, 2 * x, v);
          break;
        case 24:
          // Stored as blue, green, red, which is the packed value from its low byte up.
          row[3 * x] = static_cast<char>(v & 0xFF);
          row[3 * x + 1] = static_cast<char>((v >> 8) & 0xFF);
          row[3 * x + 2] = static_cast<char>((v >> 16) & 0xFF);
          break;
        default:
          Put32(row, 4 * x, v);
      }
    }
    s += row;
  }
  // The total file size is known only now that all rows are in.
  Put32(s, 2, static_cast<uint32_t>(s.size()));
  return s;
}

// The colour MakeBmp puts at index i, as opaque ARGB: index 1 gives 0xFFFE0201.
uint32_t Palette(uint32_t i) {
  return 0xFF000000u | ((255 - i) << 16) | ((2 * i & 0xFF) << 8) | i;
}

TEST(ImageDecode, EveryBmpDepthAndRowOrder) {
  // A row gives what is written and what must be read back; a negative height writes the file
  // top-down, while the decoded height is 5 either way.
  struct Case {
    int bpp;
    int height;
    std::function<uint32_t(int, int)> pixel;
    std::function<uint32_t(int, int)> expected;
    uint32_t compression;
    std::vector<uint32_t> masks;
  };
  // Gives each pixel of the 3 x 5 picture its own value, 0 to 14, which still fits in 4 bits, so
  // swapped rows or columns show up.
  auto index = [](int x, int y) { return static_cast<uint32_t>(x + 3 * y); };
  const Case cases[] = {
      {1,
       5,
       [](int x, int y) { return static_cast<uint32_t>((x + y) & 1); },
       [](int x, int y) { return Palette(static_cast<uint32_t>((x + y) & 1)); },
       0,
       {}},
      {4, 5, index, [&](int x, int y) { return Palette(index(x, y) & 15); }, 0, {}},
      {8, -5, index, [&](int x, int y) { return Palette(index(x, y)); }, 0, {}},
      {16,
       5,
       [](int x, int y) {
         // Five bits per channel: the left column is red, the rest of the top row green and
         // everything else blue. Full 5-bit channels must come back as 255.
         return static_cast<uint32_t>(x == 0 ? 0x7C00 : y == 0 ? 0x03E0 : 0x001F);
       },
       [](int x, int y) { return x == 0   ? 0xFFFF0000u
                                 : y == 0 ? 0xFF00FF00u
                                          : 0xFF0000FFu; },
       0,
       {}},
      {16,
       5,
       [](int, int) { return 0xF800u; },
       [](int, int) { return 0xFFFF0000u; },
       BI_BITFIELDS,
       {0xF800, 0x07E0, 0x001F}},
      {24,
       5,
       [](int x, int y) { return static_cast<uint32_t>(x * 40) << 8 | static_cast<uint32_t>(y); },
       [](int x, int y) {
         return 0xFF000000u | static_cast<uint32_t>(x * 40) << 8 | static_cast<uint32_t>(y);
       },
       0,
       {}},
      // 32 bits without alpha are opaque; with alpha they keep it.
      {32, 5, [](int, int) { return 0x00123456u; }, [](int, int) { return 0xFF123456u; }, 0, {}},
      {32,
       -5,
       [](int x, int) { return x ? 0x80123456u : 0u; },
       [](int x, int) { return x ? 0x80123456u : 0u; },
       0,
       {}},
  };
  for (const Case& c : cases) {
    const std::string file = MakeBmp(3, c.height, c.bpp, c.pixel, c.compression, c.masks);
    qx::Image img;
    ASSERT_TRUE(qx::DecodeBmp(file.data(), file.size(), &img)) << c.bpp;
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(img.At(x, y), c.expected(x, y)) << c.bpp << " at " << x << "," << y;
    }
    // The same bytes without the file header are a packed DIB.
    ASSERT_TRUE(qx::DecodeDib(file.data() + 14, file.size() - 14, &img)) << c.bpp;
    // The last pixel of the last row is enough here, since the whole picture was compared above.
    EXPECT_EQ(img.At(2, 4), c.expected(2, 4));
  }
}

TEST(ImageDecode, DamagedAndAbsurdImagesAreRefused) {
  // A 4 x 4 picture at 24 bits: 54 bytes of headers and 4 rows of 12 bytes, 102 in all.
  const std::string good = MakeBmp(4, 4, 24, [](int, int) { return 0x112233u; });
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // Each change touches one aspect of the good file. The offsets are the info header's: 14 its
  // size, 18 width, 22 height, 26 planes, 28 bits and 30 compression.
  const Case cases[] = {
      {"empty", [](std::string& s) { s.clear(); }},
      {"no signature", [](std::string& s) { s[0] = 'X'; }},
      {"header cut", [](std::string& s) { s.resize(20); }},
      {"bits cut", [](std::string& s) { s.resize(s.size() - 1); }},
      {"zero width", [](std::string& s) { Put32(s, 18, 0); }},
      {"negative width", [](std::string& s) { Put32(s, 18, static_cast<uint32_t>(-4)); }},
      {"zero height", [](std::string& s) { Put32(s, 22, 0); }},
      {"100000 x 100000", [](std::string& s) { Put32(s, 18, 100000), Put32(s, 22, 100000); }},
      {"most negative height", [](std::string& s) { Put32(s, 22, 0x80000000u); }},
      {"width overflows the stride", [](std::string& s) { Put32(s, 18, 0x7FFFFFFF); }},
      {"7 bits", [](std::string& s) { Put16(s, 28, 7); }},
      {"two planes", [](std::string& s) { Put16(s, 26, 2); }},
      {"RLE8", [](std::string& s) { Put32(s, 30, BI_RLE8); }},
      {"odd header size", [](std::string& s) { Put32(s, 14, 41); }},
      {"huge header size", [](std::string& s) { Put32(s, 14, 0xFFFFFFF0u); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damages do not add up.
    std::string bad = good;
    c.damage(bad);
    qx::Image img;
    EXPECT_FALSE(qx::DecodeBmp(bad.data(), bad.size(), &img)) << c.what;
    // The general entry point must refuse the file too, and not just the BMP decoder.
    EXPECT_FALSE(qx::DecodeImage(bad.data(), bad.size(), &img)) << c.what;
  }
  // A colour table with more entries than the depth allows.
  std::string palette = MakeBmp(2, 2, 1, [](int, int) { return 1u; });
  // Offset 46 is the number of colours used: 3, where 1 bit allows 2.
  Put32(palette, 46, 3);
  qx::Image img;
  EXPECT_FALSE(qx::DecodeBmp(palette.data(), palette.size(), &img));
  // Every cut of a good file is refused, never read past.
  for (size_t n = 0; n < good.size(); ++n) {
    // A string of its own, so that the bytes after the cut are not simply the rest of the good
    // picture.
    std::string cut = good.substr(0, n);
    EXPECT_FALSE(qx::DecodeBmp(cut.data(), cut.size(), &img)) << n;
  }
}

TEST(ImageDecode, PngRoundTripThroughAWindowlessSnapshot) {
  qx::test::TempFolder folder;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 5, 4);
  HGDIOBJ old = SelectObject(dc, bitmap);
  PatBlt(dc, 0, 0, 5, 4, WHITENESS);
  // The far corner differs from the white ground, so a flipped picture would be noticed.
  SetPixel(dc, 4, 3, RGB(10, 20, 30));
  // The bitmap is taken out of the DC before the DC is deleted; it is saved afterwards without
  // one.
  SelectObject(dc, old);
  DeleteDC(dc);
  const std::string path = folder / "快照.png";
  ASSERT_TRUE(qx::SaveBitmapPng(bitmap, path.c_str()));
  DeleteObject(bitmap);
  qx::Image img;
  ASSERT_TRUE(qx::LoadImageFile(path.c_str(), &img));
  EXPECT_EQ(img.width, 5);
  // 10, 20, 30 are 0x0A, 0x14, 0x1E, with full alpha in front.
  EXPECT_EQ(img.At(4, 3), 0xFF0A141Eu);
  EXPECT_EQ(img.At(0, 0), 0xFFFFFFFFu);
  std::string bytes;
  ASSERT_TRUE(qx::ReadWholeFile(path.c_str(), &bytes));
  // A header claiming 100000 x 100000 is refused before anything is allocated.
  std::string huge = bytes;
  // PNG keeps the width in bytes 16 to 19 and the height in 20 to 23, high byte first: 00 01 86 A0
  // is 100000.
  huge[16] = huge[20] = 0;
  huge[17] = huge[21] = 0x01;
  huge[18] = huge[22] = static_cast<char>(0x86);
  huge[19] = huge[23] = static_cast<char>(0xA0);
  EXPECT_FALSE(qx::DecodePng(huge.data(), huge.size(), &img));
  // Cuts at nothing, after the 8-byte signature, inside the header chunk, in the middle and one
  // byte before the end.
  for (size_t n : {size_t{0}, size_t{8}, size_t{30}, bytes.size() / 2, bytes.size() - 1}) {
    std::string cut = bytes.substr(0, n);
    EXPECT_FALSE(qx::DecodeImage(cut.data(), cut.size(), &img)) << n;
  }
  EXPECT_FALSE(qx::LoadImageFile((folder / "none.png").c_str(), &img));
}

TEST(ImageDecode, IconDirectoriesAndDamagedIconImages) {
  std::string bytes;
  ASSERT_TRUE(qx::ReadWholeFile((std::string(QX_TEST_DATA_DIR) + "/res/hand.cur").c_str(), &bytes));
  std::vector<qx::IconDirEntry> entries;
  bool cursor = false;
  ASSERT_TRUE(qx::ReadIconDirectory(bytes.data(), bytes.size(), &entries, &cursor));
  EXPECT_TRUE(cursor);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].hotspot.x, 3);
  qx::Image img;
  // The entry's offset and size select the image within the file; the decoder gets only that part.
  EXPECT_TRUE(qx::DecodeIconImage(bytes.data() + entries[0].offset, entries[0].size, &img));
  // The AND mask lies beyond the colour bits: a cut there is refused.
  EXPECT_FALSE(qx::DecodeIconImage(bytes.data() + entries[0].offset, entries[0].size - 1, &img));
  std::string bad = bytes;
  // The directory header has 6 bytes, and the image offset sits 12 bytes into the first entry.
  Put32(bad, 6 + 12, 5000);  // image offset beyond the file
  EXPECT_FALSE(qx::ReadIconDirectory(bad.data(), bad.size(), &entries, &cursor));
  bad = bytes;
  // The entry count is at offset 4; 200 entries of 16 bytes would need 3206 bytes with the header.
  Put16(bad, 4, 200);  // more entries than the file holds
  EXPECT_FALSE(qx::ReadIconDirectory(bad.data(), bad.size(), &entries, &cursor));
  // Three bytes do not even hold the 6-byte directory header.
  EXPECT_FALSE(qx::ReadIconDirectory(bytes.data(), 3, &entries, &cursor));
}

TEST(ImageLists, MaskedImagesDrawTransparentlyAndLeaveTheirSource) {
  // Two 4 x 4 images side by side: blue with a magenta corner, then red.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP strip = CreateCompatibleBitmap(dc, 8, 4);
  HGDIOBJ old = SelectObject(dc, strip);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255)), red = CreateSolidBrush(RGB(255, 0, 0));
  RECT left{0, 0, 4, 4}, right{4, 0, 8, 4};
  FillRect(dc, &left, blue);
  FillRect(dc, &right, red);
  SetPixel(dc, 0, 0, RGB(255, 0, 255));
  // Takes the strip out of the DC before the list reads it, since a bitmap selected into a DC is
  // not free for other use.
  SelectObject(dc, old);
  HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR24 | ILC_MASK, 2, 2);
  ASSERT_NE(list, nullptr);
  // Returns the index of the first image added; the 8-pixel strip is cut into two images of 4.
  EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 4);
  IMAGEINFO info{};
  ASSERT_TRUE(ImageList_GetImageInfo(list, 1, &info));
  // Image 1 is the second one and covers x from 4 up to, but not including, 8.
  EXPECT_EQ(info.rcImage.left, 4);
  EXPECT_EQ(info.rcImage.right, 8);
  ASSERT_NE(info.hbmMask, nullptr);
  EXPECT_FALSE(ImageList_GetImageInfo(list, 2, &info));

  HBITMAP target = CreateCompatibleBitmap(dc, 8, 8);
  old = SelectObject(dc, target);
  PatBlt(dc, 0, 0, 8, 8, WHITENESS);
  // Drawn at (2, 2), the image's corner (0, 0) lands on (2, 2), where the white ground must show
  // through, and its pixel (1, 1) on (3, 3), which must be blue.
  EXPECT_TRUE(ImageList_Draw(list, 0, dc, 2, 2, ILD_NORMAL));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255));  // the masked corner
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 255));
  EXPECT_FALSE(ImageList_Draw(list, 5, dc, 0, 0, ILD_NORMAL));
  SelectObject(dc, old);
  // The source bitmap keeps its magenta corner.
  old = SelectObject(dc, strip);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 255));
  SelectObject(dc, old);
  EXPECT_TRUE(ImageList_Destroy(list));
  // The handle is dead after the first call: destroying it again fails, and adding to it gives -1.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_Add(list, strip, nullptr), -1);
  EXPECT_EQ(ImageList_Create(0, 4, ILC_COLOR32, 1, 1), nullptr);
  DeleteObject(blue);
  DeleteObject(red);
  DeleteObject(strip);
  // Both bitmaps were taken out of the DC above, so they can be deleted before it.
  DeleteObject(target);
  DeleteDC(dc);
}

}  // namespace
