// Per-module resource tables: lookups by id and language with the
// block-of-16 rule for strings, two modules with the same ids, templates,
// bitmaps, cursors and icons, and what fails as on Windows.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/icon.h"
#include "libs/platform/locale.h"
#include "libs/platform/module.h"
#include "libs/platform/resource.h"
#include "libs/test_support/build_paths.h"

namespace {

// Binary mode and raw stream iterators keep each byte, line ends included, so the size can be
// compared with the resource's. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& name) {
  std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/res/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LoadText(HINSTANCE module, UINT id, int size = 260) {
  // Filled with 'x' so that a call that writes no NUL shows up: a string that does not exist must
  // leave an empty text, not a row of x.
  std::string buffer(static_cast<size_t>(size), 'x');
  const int n = LoadStringA(module, id, buffer.data(), size);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer.c_str()));
  return buffer.c_str();
}

// Both modules are loaded once and shared by all tests of the suite, so a test must not free them.
class Resources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_a = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/ResModA.dll").c_str());
    s_b = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/ResModB.dll").c_str());
  }
  // Without this release, the ResourceUnload test at the end would not drop the last reference to
  // ResModB and its table would stay.
  static void TearDownTestSuite() {
    FreeLibrary(s_a);
    FreeLibrary(s_b);
  }
  void SetUp() override {
    // The loads are checked here because a null handle would otherwise give confusing failures; a
    // failed ASSERT in SetUp keeps the test body from running.
    ASSERT_NE(s_a, nullptr) << qx::LastLoadError();
    ASSERT_NE(s_b, nullptr) << qx::LastLoadError();
  }
  // The default language outlives a test, so it is reset even when a test stops early.
  void TearDown() override { qx::SetDefaultLangId(0); }

  static HMODULE s_a;
  static HMODULE s_b;
};
HMODULE Resources::s_a = nullptr;
HMODULE Resources::s_b = nullptr;

TEST_F(Resources, StringsByLanguageFollowTheBlockRule) {
  struct Case {
    LANGID language;
    UINT id;
    std::string expected;
  };
  const Case cases[] = {
      {2052, 4001, "行情Level1"},
      {2052, 4445, "只有简体"},
      {2052, 4446, "甲"},
      {3076, 4001, "行情Level1（港）"},
      // 3076 has the block of 4432-4447 (for 4446), so 4445 is empty there.
      {3076, 4445, ""},
      {3076, 4446, "乙"},
      {2052, 4002, ""},  // in a block, not defined
      {2052, 9999, ""},  // no block
  };
  for (const Case& c : cases) {
    qx::SetDefaultLangId(c.language);
    EXPECT_EQ(LoadText(s_a, c.id), c.expected) << c.language << "/" << c.id;
  }
  // Sixteen strings share one resource, named by its block number: 4445 >> 4 is 277, so the block
  // is 278, and 4446 falls into it too. 4001 gives 250 and block 251.
  const auto block = [](UINT id) { return MAKEINTRESOURCE((id >> 4) + 1); };
  EXPECT_NE(FindResourceExA(s_a, RT_STRING, block(4445), 3076), nullptr);
  // Clears any error left by an earlier call, so the one read below comes from this lookup.
  SetLastError(0);
  // An explicit language gets no fallback. The block exists in other languages, so the error
  // concerns the language and not the name.
  EXPECT_EQ(FindResourceExA(s_a, RT_STRING, block(4001), 1033), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  // A Hong Kong default finds the only (2052) copy of a resource through the neutral search.
  qx::SetDefaultLangId(3076);
  EXPECT_NE(FindResourceA(s_a, MAKEINTRESOURCE(3154), "XML"), nullptr);
}

TEST_F(Resources, TwoModulesWithTheSameIdsEachGetTheirOwn) {
  EXPECT_EQ(LoadText(s_a, 4001), "行情Level1");
  EXPECT_EQ(LoadText(s_b, 4001), "模块B");
  EXPECT_EQ(LoadText(s_b, 4446), "");
  for (auto [module, file] : {std::pair{s_a, "doc_a.xml"}, std::pair{s_b, "doc_b.xml"}}) {
    HRSRC r = FindResourceA(module, MAKEINTRESOURCE(3154), "xml");  // type names ignore case
    ASSERT_NE(r, nullptr) << file;
    const std::string expected = FileBytes(file);
    // The size is the exact byte count with no terminator, so the text below is built from pointer
    // and length.
    ASSERT_EQ(SizeofResource(module, r), expected.size());
    const void* data = LockResource(LoadResource(module, r));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), expected.size()), expected);
  }
  // A name of '#' and decimal digits means the same as the numeric id.
  EXPECT_NE(FindResourceA(s_a, "#3154", "XML"), nullptr);
}

TEST_F(Resources, MissingResourcesFailAsOnWindows) {
  struct Case {
    HMODULE module;
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  };
  // The type is looked up before the name: "XML" exists in ResModB, so id 3155 fails on its name,
  // while "PNG" and RT_BITMAP fail on the type whatever the id. After '#' there must be a nonzero
  // number and nothing else, so "#0" and "#12x" are refused as parameters.
  const Case cases[] = {
      {s_b, MAKEINTRESOURCE(3155), "XML", ERROR_RESOURCE_NAME_NOT_FOUND},
      {s_b, MAKEINTRESOURCE(3154), "PNG", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {s_b, MAKEINTRESOURCE(3032), RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {s_a, "#0", "XML", ERROR_INVALID_PARAMETER},
      {s_a, "#12x", "XML", ERROR_INVALID_PARAMETER},
      // A handle without a table.
      {reinterpret_cast<HMODULE>(0x1234), MAKEINTRESOURCE(1), RT_STRING, ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(c.module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
  // An invented handle must be recognised as unknown, not followed as a pointer.
  EXPECT_EQ(LoadResource(s_a, reinterpret_cast<HRSRC>(0x1000)), nullptr);
  EXPECT_EQ(SizeofResource(s_a, reinterpret_cast<HRSRC>(0x1000)), 0u);
  EXPECT_EQ(LockResource(nullptr), nullptr);
  EXPECT_EQ(LoadBitmapA(s_b, MAKEINTRESOURCE(3032)), nullptr);
  EXPECT_EQ(LoadCursorA(s_b, MAKEINTRESOURCE(106)), nullptr);
  // The program does have an icon 1, as a later test shows. A null module here means the system's
  // icons, whereas for strings it means the program.
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCE(1)), nullptr);
  char buffer[4] = "abc";
  // With size 0 there is no room even for a NUL, so the buffer must stay untouched.
  EXPECT_EQ(LoadStringA(s_a, 4001, buffer, 0), 0);
  EXPECT_STREQ(buffer, "abc");
}

TEST_F(Resources, ProgramStringsAcrossBlockEdgesAndCutsAtCharacters) {
  HMODULE self = GetModuleHandleA(nullptr);
  EXPECT_EQ(LoadText(nullptr, 1), "一");
  // Ids 15 and 16 are neighbours in different blocks: 15 >> 4 is 0 and 16 >> 4 is 1, giving blocks
  // 1 and 2.
  EXPECT_EQ(LoadText(self, 15), "十五");
  EXPECT_EQ(LoadText(self, 16), "十六");
  EXPECT_EQ(LoadText(self, 300, 6), "这是");  // 5 bytes would split a character
  // Seven bytes leave 6 for text, exactly three two-byte characters, so nothing more is dropped
  // than the size demands.
  EXPECT_EQ(LoadText(self, 300, 7), "这是一");
  EXPECT_EQ(LoadText(self, 300), "这是一段很长的文字");
}

TEST_F(Resources, MenuTemplatesPerLanguage) {
  HRSRC r = FindResourceExA(s_a, RT_MENU, MAKEINTRESOURCE(3038), 2052);
  ASSERT_NE(r, nullptr);
  std::vector<qx::MenuTemplateItem> menu;
  ASSERT_TRUE(qx::ReadMenuTemplate(LockResource(LoadResource(s_a, r)), SizeofResource(s_a, r), &menu));
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].text, "周期菜单");
  EXPECT_TRUE(menu[0].flags & MF_POPUP);
  ASSERT_EQ(menu[0].items.size(), 3u);
  EXPECT_EQ(menu[0].items[0].id, 32772u);
  EXPECT_EQ(menu[0].items[0].text, "分时走势\tF5");
  EXPECT_TRUE(menu[0].items[1].flags & MF_SEPARATOR);
  EXPECT_EQ(menu[0].items[2].id, 32773u);
  EXPECT_TRUE(menu[0].items[2].flags & MF_GRAYED);
  r = FindResourceExA(s_a, RT_MENU, MAKEINTRESOURCE(3038), 3076);
  // The vector still holds the other language's menu; the single item counted below shows that its
  // contents are replaced, not added to.
  ASSERT_TRUE(qx::ReadMenuTemplate(LockResource(LoadResource(s_a, r)), SizeofResource(s_a, r), &menu));
  EXPECT_EQ(menu[0].text, "週期菜單");
  EXPECT_EQ(menu[0].items.size(), 1u);
  // Every cut of the template is refused, never read past.
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(s_a, r)));
  // Runs from no bytes at all to one byte short, so the reader must accept an empty input and
  // refuse it.
  for (DWORD n = 0; n < SizeofResource(s_a, r); ++n) {
    // A vector of exactly n bytes puts the cut at the end of the allocation, where a memory
    // checker can notice a read beyond it.
    std::vector<uint8_t> cut(data, data + n);
    EXPECT_FALSE(qx::ReadMenuTemplate(cut.data(), cut.size(), &menu)) << n;
  }
}

TEST_F(Resources, DialogTemplates) {
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCE(6013), RT_DIALOG);
  ASSERT_NE(r, nullptr);
  const void* data = LockResource(LoadResource(nullptr, r));
  qx::DialogTemplate d;
  ASSERT_TRUE(qx::ReadDialogTemplate(data, SizeofResource(nullptr, r), &d));
  EXPECT_EQ(d.caption, "设置");
  EXPECT_EQ(d.pointSize, 9);
  EXPECT_EQ(d.face, "宋体");
  EXPECT_EQ(d.rect.left, 10);
  EXPECT_EQ(d.rect.bottom, 140);
  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.items[0].className, "BUTTON");
  EXPECT_EQ(d.items[0].id, 1u);
  EXPECT_EQ(d.items[0].text, "确定");
  EXPECT_EQ(d.items[0].style, 0x50010001u);
  EXPECT_EQ(d.items[1].className, "EDIT");
  EXPECT_EQ(d.items[1].style, 0x50000000u);
  EXPECT_EQ(d.items[2].className, "MyClass");
  EXPECT_EQ(d.items[2].text, "自定义");
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (DWORD n = 0; n < SizeofResource(nullptr, r); ++n) {
    std::vector<uint8_t> cut(bytes, bytes + n);
    EXPECT_FALSE(qx::ReadDialogTemplate(cut.data(), cut.size(), &d)) << n;
  }
  r = FindResourceA(nullptr, MAKEINTRESOURCE(105), RT_DIALOG);
  // d is used again after three controls and many refused cuts; a template without controls has to
  // leave its list empty.
  ASSERT_TRUE(qx::ReadDialogTemplate(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r), &d));
  EXPECT_TRUE(d.items.empty());
}

TEST_F(Resources, BitmapsKeepTheirRowsAndColours) {
  HBITMAP bitmap = LoadBitmapA(s_a, MAKEINTRESOURCE(3032));
  ASSERT_NE(bitmap, nullptr);
  BITMAP bm{};
  GetObjectA(bitmap, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 3);
  HDC dc = CreateCompatibleDC(nullptr);
  // GetPixel reads from the bitmap selected into the context, and the old object is put back
  // before DeleteObject, since a selected bitmap must not be deleted.
  HGDIOBJ old = SelectObject(dc, bitmap);
  // The rows differ in colour, so an image loaded upside down would show blue here instead of red.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 3, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  // Scaled, as a DIB section, and from a file.
  auto* scaled =
      static_cast<HBITMAP>(LoadImageA(s_a, MAKEINTRESOURCE(3032), IMAGE_BITMAP, 8, 6, LR_CREATEDIBSECTION));
  ASSERT_NE(scaled, nullptr);
  DIBSECTION ds{};
  // The full DIBSECTION size comes back only for a DIB section; a plain bitmap would fill just a
  // BITMAP.
  ASSERT_EQ(GetObjectA(scaled, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidth, 8);
  EXPECT_NE(ds.dsBm.bmBits, nullptr);
  old = SelectObject(dc, scaled);
  // The 4 by 3 image is doubled to 8 by 6, so (7, 0) comes from source pixel (3, 0) and (0, 5)
  // from (0, 2).
  EXPECT_EQ(GetPixel(dc, 7, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 0, 5), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteObject(scaled);
  const std::string path = std::string(QX_TEST_DATA_DIR) + "/res/rgb.bmp";
  auto* fromFile =
      static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(fromFile, nullptr);
  old = SelectObject(dc, fromFile);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  SelectObject(dc, old);
  DeleteObject(fromFile);
  DeleteDC(dc);
}

TEST_F(Resources, CursorsAreSharedAndKeepTheirHotspot) {
  HCURSOR hand = LoadCursorA(s_a, MAKEINTRESOURCE(106));
  ASSERT_NE(hand, nullptr);
  // A second load gives the same handle, so no holder may destroy it for the others.
  EXPECT_EQ(LoadCursorA(s_a, MAKEINTRESOURCE(106)), hand);
  qx::Image image;
  POINT hotspot{};
  bool cursor = false;
  ASSERT_TRUE(qx::GetIconDetails(hand, &image, &hotspot, &cursor, nullptr));
  EXPECT_TRUE(cursor);
  EXPECT_EQ(hotspot.x, 3);
  EXPECT_EQ(hotspot.y, 1);
  ASSERT_EQ(image.width, 8);
  // The top byte is alpha: this pixel is opaque black, while the one at (0, 0) is fully
  // transparent.
  EXPECT_EQ(image.At(3, 3), 0xFF000000u);
  EXPECT_EQ(image.At(0, 0) >> 24, 0u);
  EXPECT_TRUE(DestroyCursor(hand));  // shared: stays
  // The outputs are optional; with all of them null the call just tells whether the handle is
  // still valid.
  EXPECT_TRUE(qx::GetIconDetails(hand, nullptr, nullptr, nullptr, nullptr));

  HCURSOR sizeWe = LoadCursorA(nullptr, IDC_SIZEWE);
  WORD id = 0;
  ASSERT_TRUE(qx::GetIconDetails(sizeWe, nullptr, nullptr, nullptr, &id));
  EXPECT_EQ(id, 32644);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_SIZEWE), sizeWe);
  EXPECT_NE(LoadCursorA(nullptr, IDC_SIZENS), sizeWe);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCE(1)), nullptr);
  HCURSOR before = SetCursor(hand);
  EXPECT_EQ(GetCursor(), hand);
  // SetCursor returns the cursor it replaces, so this line both restores the earlier one and
  // confirms which was set.
  EXPECT_EQ(SetCursor(before), hand);
}

TEST_F(Resources, IconsChooseTheirSizeAndKeepTheMask) {
  HMODULE self = GetModuleHandleA(nullptr);
  HICON icon = LoadIconA(self, MAKEINTRESOURCE(1));
  ASSERT_NE(icon, nullptr);
  qx::Image image;
  ASSERT_TRUE(qx::GetIconDetails(icon, &image, nullptr, nullptr, nullptr));
  EXPECT_EQ(image.width, 32);  // the standard icon size
  EXPECT_EQ(image.At(2, 2), 0xFFFF0000u);
  EXPECT_EQ(image.At(30, 2) >> 24, 0u);
  // This image is the caller's own, not shared: the first DestroyIcon really frees it and the
  // second must fail. LoadIconA above took 32 pixels, but zero sizes without flags give the
  // 16-pixel image.
  auto* own = static_cast<HICON>(LoadImageA(self, "appicon", IMAGE_ICON, 0, 0, 0));
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(qx::GetIconDetails(own, &image, nullptr, nullptr, nullptr));
  EXPECT_EQ(image.width, 16);
  EXPECT_TRUE(DestroyIcon(own));
  EXPECT_FALSE(DestroyIcon(own));
  // Drawn over white: red on the left, the background on the right.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 32, 32);
  HGDIOBJ old = SelectObject(dc, bitmap);
  PatBlt(dc, 0, 0, 32, 32, WHITENESS);
  // The 32-pixel icon is drawn at half size, so (1, 1) shows source pixel (2, 2), which is red,
  // and (12, 1) shows column 24 in the transparent half.
  EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 12, 1), RGB(255, 255, 255));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace

namespace {

// After the resource tests have let their modules go.
TEST(ResourceUnload, AModulesTableGoesWithIt) {
  HMODULE b = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/ResModB.dll").c_str());
  ASSERT_NE(b, nullptr);
  HRSRC r = FindResourceA(b, MAKEINTRESOURCE(3154), "XML");
  ASSERT_NE(r, nullptr);
  // From here on b and r are stale values: the calls below may only look them up in the tables,
  // never follow them into the unloaded module.
  ASSERT_TRUE(FreeLibrary(b));
  SetLastError(0);
  EXPECT_EQ(FindResourceA(b, MAKEINTRESOURCE(3154), "XML"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  EXPECT_EQ(LoadResource(b, r), nullptr);  // the old handle no longer names anything
  EXPECT_EQ(SizeofResource(b, r), 0u);
}

}  // namespace
