// The "From" operations of the language object read the resources of the
// module they are given (here LangOther.dll, whose ids collide with
// Mirelle.dll's), while their twins keep reading Mirelle.dll's own.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "libs/platform/gdi/gdi.h"
#include "libs/platform/icon.h"
#include "libs/platform/image.h"
#include "libs/platform/locale.h"
#include "libs/platform/menu.h"
#include "libs/test_support/build_paths.h"
#include "modules/language/png_resource.h"
#include "modules/language/tests/language_test_support.h"

namespace langtest {
namespace {

// Holds both modules at once, so a test can ask for the same id in either and tell the answers
// apart.
class FromOtherModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_mirelle.object(), nullptr);
    ASSERT_NE(m_other, nullptr) << qx::LastLoadError();
  }
  // The default language is shared by the whole process, so it is put back here or the next test
  // would read the wrong string table. This runs before the members are destroyed, so
  // LangOther.dll is released while Mirelle.dll is still loaded.
  void TearDown() override {
    qx::SetDefaultLangId(0);
    FreeLibrary(m_other);
  }

  // Members are built in this order: the folder must be in place before Mirelle.dll loads, because
  // the module reads its override file while loading. Destruction runs the other way, so the
  // module goes before the folder does.
  InstallFolder m_folder;
  LoadedMirelle m_mirelle;
  HMODULE m_other = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/LangOther.dll").c_str());
};

TEST_F(FromOtherModule, StringsComeFromTheGivenModule) {
  EXPECT_EQ(m_mirelle->LoadStringFrom(m_other, 4828), "另一模块的文本");
  EXPECT_EQ(m_mirelle->LoadStringFrom(m_mirelle.module(), 4828), "关闭");
  EXPECT_EQ(m_mirelle->GetString(4828), "关闭");
  // Mirelle.dll has a text for 4829 and LangOther.dll has none. The empty answer shows that a
  // lookup in a given module does not fall back to the object's own strings.
  EXPECT_EQ(m_mirelle->LoadStringFrom(m_other, 4829), "");
  // The language is switched with both modules already loaded, and the next calls give the other
  // table from either of them, so the choice is made at the lookup and not at load time.
  qx::SetDefaultLangId(3076);
  EXPECT_EQ(m_mirelle->LoadStringFrom(m_other, 4828), "另一模組的文字");
  EXPECT_EQ(m_mirelle->GetString(4828), "關閉");
}

TEST_F(FromOtherModule, ResourceStringsAreCutToWholeCharactersWithin259Bytes) {
  // 4999 is 130 two-byte characters, 5001 one letter and the same 130.
  const std::string t4999 = m_mirelle->LoadStringFrom(m_other, 4999);
  // 130 two-byte characters are 260 bytes, one over the limit of 259. A plain cut would leave half
  // a character, so 4999 gives 129 characters, 258 bytes. With the single letter in front, 1 + 129
  // * 2 is exactly 259 and 5001 fills the limit.
  const std::string t5001 = m_mirelle->LoadStringFrom(m_other, 5001);
  EXPECT_EQ(t4999.size(), 258u);
  EXPECT_EQ(t5001.size(), 259u);
  // Both texts must keep the same 129 characters; the extra letter only shifts them by one byte.
  EXPECT_EQ(t5001.substr(1), t4999.substr(0, 258));
  // The text ends on a whole character: its last two bytes are one.
  EXPECT_GE(static_cast<unsigned char>(t4999[256]), 0x81);
  EXPECT_EQ(t4999.substr(0, 6), "长文本");
}

TEST_F(FromOtherModule, DocumentsComeFromTheGivenModule) {
  int length = -1;
  // The length counts the document without its terminator, which is why text[length] can be read
  // below and must be zero.
  char* text = m_mirelle->LoadXmlFromEx(m_other, 3154, &length);
  ASSERT_NE(text, nullptr);
  const std::string expected = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<root><default/></root>\r\n";
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected);
  EXPECT_EQ(text[length], '\0');
  // The buffer was allocated inside the module, so it goes back through the object's FreeBuffer
  // and not through a delete here.
  m_mirelle->FreeBuffer(text, true);
  char* plain = m_mirelle->LoadXmlFrom(m_other, 3154);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain), expected);
  m_mirelle->FreeBuffer(plain, true);
  // The value set beforehand must survive the failed call: the length is written only on success.
  // Id 3017 suits this because Mirelle.dll has that document, as the LoadXml call below shows, so
  // a search in the wrong module would succeed.
  length = 5;
  EXPECT_EQ(m_mirelle->LoadXmlFromEx(m_other, 3017, &length), nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(m_mirelle->LoadXmlFrom(m_other, 3017), nullptr);
  char* own = m_mirelle->LoadXml(3017);
  ASSERT_NE(own, nullptr);
  m_mirelle->FreeBuffer(own, true);
}

TEST_F(FromOtherModule, PicturesComeFromTheGivenModule) {
  // With width and height 0 and no size flag the bitmap keeps its stored size, 5 x 3. The caller
  // owns the handle and deletes it.
  HANDLE bitmap = m_mirelle->LoadImageFrom(m_other, 3032, IMAGE_BITMAP, 0, 0, 0);
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 5);
  EXPECT_EQ(info.bmHeight, 3);
  DeleteObject(bitmap);
  // Scaled as LoadImage scales.
  HANDLE scaled = m_mirelle->LoadImageFrom(m_other, 3032, IMAGE_BITMAP, 10, 6, 0);
  ASSERT_NE(scaled, nullptr);
  ASSERT_NE(GetObjectA(scaled, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 10);
  DeleteObject(scaled);

  HANDLE cursor = m_mirelle->LoadImageFrom(m_other, 106, IMAGE_CURSOR, 0, 0, 0);
  ASSERT_NE(cursor, nullptr);
  qx::Image image;
  POINT hotspot{};
  bool isCursor = false;
  WORD systemId = 1;
  // Cursors and icons share one handle kind on the platform, so a cursor may be passed as an
  // HICON; isCursor then tells which it is. The hotspot has a meaning of its own only for a
  // cursor.
  ASSERT_TRUE(qx::GetIconDetails(static_cast<HICON>(cursor), &image, &hotspot, &isCursor, &systemId));
  EXPECT_TRUE(isCursor);
  EXPECT_EQ(image.width, 24);
  EXPECT_EQ(hotspot.x, 3);
  EXPECT_EQ(hotspot.y, 5);
  // The cursor was loaded without LR_SHARED, so it belongs to the caller and must be destroyed,
  // unlike the shared icon further down.
  DestroyCursor(static_cast<HCURSOR>(cursor));
  // Mirelle.dll's own cursor 106 is another picture.
  HANDLE own = m_mirelle->LoadImage(106, IMAGE_CURSOR, 0, 0, 0);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(qx::GetIconDetails(static_cast<HICON>(own), &image, &hotspot, &isCursor, &systemId));
  EXPECT_EQ(image.width, 32);
  DestroyCursor(static_cast<HCURSOR>(own));

  // A shared icon stays with the system, so a second load gives the same handle and the test does
  // not destroy it.
  HICON icon = m_mirelle->LoadIconFrom(m_other, 1);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(m_mirelle->LoadIconFrom(m_other, 1), icon);  // shared, as LoadIcon gives it
  EXPECT_EQ(m_mirelle->LoadIcon(1), nullptr);            // Mirelle.dll ships no icon
  EXPECT_EQ(m_mirelle->LoadIconFrom(m_other, 2), nullptr);
}

TEST_F(FromOtherModule, MenusComeFromTheGivenModule) {
  // A loaded menu attached to no window is the caller's to destroy. Destroying it takes its popups
  // along, so the popup fetched below needs no call of its own.
  HMENU menu = m_mirelle->LoadMenuFrom(m_other, 3038);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  char text[64] = {};
  GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "另一菜单");
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(GetMenuItemCount(popup), 3);
  EXPECT_EQ(GetMenuItemID(popup, 0), 100u);
  // GetMenuState returns several flags in one value, so the one of interest is masked out before
  // comparing.
  EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(GetMenuState(popup, 2, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(m_mirelle->LoadMenuFrom(m_other, 3040), nullptr);
  EXPECT_EQ(m_mirelle->LoadMenuFrom(m_other, 0x10000 + 3038), nullptr);  // not cut to 3038
  HMENU own = m_mirelle->LoadMenu(3038);
  ASSERT_NE(own, nullptr);
  GetMenuStringA(own, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "周期菜单");
  EXPECT_TRUE(DestroyMenu(own));
}

// LoadPngResource is called directly here, without the language object, so the test needs only the
// module that holds the picture.
TEST(PngResource, DecodesAndPremultipliesAModulesPng) {
  HMODULE other = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/LangOther.dll").c_str());
  ASSERT_NE(other, nullptr) << qx::LastLoadError();
  // The picture as the platform decodes the file (4 x 2 pixels with alpha).
  std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/alpha.png", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  qx::Image decoded;
  ASSERT_TRUE(qx::DecodePng(file.data(), file.size(), &decoded));
  ASSERT_EQ(decoded.pixels.size(), 8u);
  // Pixels are 32-bit values with alpha in the top byte, then red, green and blue: 0xFFC86432 is
  // alpha 255 and the colours 200, 100 and 50. The shifts below rely on this layout.
  EXPECT_EQ(decoded.pixels[3], 0xFFC86432u);  // an opaque pixel as written
  // Without the flag the bitmap must hold the decoder's pixels unchanged; with it, colours are
  // scaled by alpha.
  for (bool premultiply : {false, true}) {
    SCOPED_TRACE(premultiply);
    HBITMAP bitmap = LoadPngResource(other, 7001, premultiply);
    ASSERT_NE(bitmap, nullptr);
    qx::Image image;
    ASSERT_TRUE(qx::ImageFromBitmap(bitmap, &image));
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 2);
    for (size_t i = 0; i < 8; ++i) {
      const uint32_t p = decoded.pixels[i], a = p >> 24;
      uint32_t expected = p;
      if (premultiply) {
        // Each colour becomes colour * alpha / 255 in integer arithmetic, while alpha itself is
        // kept. The division comes before the shift back, so a remainder cannot spill into the
        // neighbouring channel.
        expected = (a << 24) | (((p >> 16) & 0xFF) * a / 255) << 16 | (((p >> 8) & 0xFF) * a / 255) << 8 |
                   ((p & 0xFF) * a / 255);
      }
      EXPECT_EQ(image.pixels[i], expected) << i;
    }
    DeleteObject(bitmap);
  }
  EXPECT_EQ(LoadPngResource(other, 7002, true), nullptr);
  EXPECT_EQ(LoadPngResource(other, 3154, true), nullptr);  // an XML resource is no PNG
  FreeLibrary(other);
}

// The cases tell truncation from rounding: 1 * 254 / 255 is just under 1 and must give 0, as must
// 254 * 1 / 255. Alpha 255 leaves a colour as it is, alpha 0 clears it, and 128 * 128 / 255 gives
// 64.
TEST(PngResource, PremultiplyTruncatesEachColourAndKeepsAlpha) {
  struct Case {
    uint8_t colour, alpha, expected;
  };
  for (const Case& c : {Case{255, 128, 128}, Case{1, 254, 0}, Case{200, 0, 0}, Case{200, 255, 200},
                        Case{254, 1, 0}, Case{255, 255, 255}, Case{128, 128, 64}}) {
    qx::Image image;
    image.width = 1;
    image.height = 1;
    // The three channels get the same colour, so one expected value serves for all of them.
    image.pixels = {static_cast<uint32_t>(c.alpha) << 24 | c.colour << 16 | c.colour << 8 | c.colour};
    PremultiplyAlpha(&image);
    const uint32_t e = c.expected;
    EXPECT_EQ(image.pixels[0], static_cast<uint32_t>(c.alpha) << 24 | e << 16 | e << 8 | e)
        << int(c.colour) << " " << int(c.alpha);
  }
}

}  // namespace
}  // namespace langtest
