#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/codepage.h"
#include "libs/test_support/temp_folder.h"

namespace {

std::u16string ToWide(UINT cp, const std::string& s) {
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string ToNarrow(UINT cp, const std::u16string& s, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0)
    WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, usedDefault);
  return out;
}

struct RoundTrip {
  UINT cp;
  std::string bytes;
  std::u16string text;
};

TEST(CodePage, RoundTripsTable) {
  const RoundTrip cases[] = {
      {936, "\xD6\xD0\xCE\xC4", u"中文"},
      {CP_ACP, "abc\xB9\xC9\xC6\xB1", u"abc股票"},
      {950, "\xA4\xA4\xA4\xE5", u"中文"},
      {950, "\xAA\xD1\xB2\xBC", u"股票"},
      {CP_UTF8, "\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
      {CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {936, "", u""},
      // ASCII, a NUL and DEL included, is the same in every code page.
      {936, std::string("a\\~\0\x7F", 5), std::u16string(u"a\\~\0\x7F", 5)},
      {950, "Quote=600000&ask", u"Quote=600000&ask"},
      {54936, "{}[]|", u"{}[]|"},
      {CP_UTF8, std::string("x\0y", 3), std::u16string(u"x\0y", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text);
    EXPECT_EQ(ToNarrow(c.cp, c.text), c.bytes);
  }
}

TEST(CodePage, SourceLiteralsAreGbk) {
  EXPECT_EQ(std::string("中文"), std::string("\xD6\xD0\xCE\xC4"));
}

struct Replace {
  const char* name;
  UINT cp;
  std::string bytes;
  std::u16string text;
};

TEST(CodePage, BadBytesAreReplacedNotFatal) {
  const Replace cases[] = {
      {"lone lead byte at end", 936, "ab\xD6", u"ab?"},
      {"lead byte before a non-trail byte", 936,
       "\xD6"
       "0",
       u"?0"},
      {"0xFF in GBK", 936, "x\xFFy", u"x?y"},
      {"bad utf-8 byte", CP_UTF8,
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"cut utf-8 sequence", CP_UTF8, "a\xE4\xB8", u"a\uFFFD"},
      {"big5 lone lead", 950, "\xA4", u"?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text);
  }
}

TEST(CodePage, StrictUtf8FailsOnBadBytes) {
  const char bad[] = "a\xFF";
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, UnmappableCharactersBecomeDefaultChar) {
  BOOL used = FALSE;
  // U+00E9 and a Hangul syllable have no GBK... the first has one; pick what GBK lacks.
  EXPECT_EQ(ToNarrow(936, u"a\u20A9b", &used), "a?b");  // WON SIGN
  EXPECT_TRUE(used);
  EXPECT_EQ(ToNarrow(950, u"简", &used), "?");  // simplified form, not in Big5
  EXPECT_TRUE(used);
  EXPECT_EQ(ToNarrow(936, u"\U0001F600", &used), "?");  // one '?' for a surrogate pair
  EXPECT_EQ(ToNarrow(936, u"x\xD800y", &used), "x?y");  // lone surrogate
  EXPECT_EQ(ToNarrow(CP_UTF8, u"x\xD800y", &used), "x\xEF\xBF\xBDy");
  used = TRUE;
  ToNarrow(936, u"中", &used);
  EXPECT_FALSE(used);
}

TEST(CodePage, CountsAndTerminators) {
  // -1 converts through the terminator and counts it.
  WCHAR wbuf[8];
  EXPECT_EQ(MultiByteToWideChar(936, 0,
                                "\xD6\xD0"
                                "a",
                                -1, wbuf, 8),
            3);
  EXPECT_EQ(wbuf[0], u'中');
  EXPECT_EQ(wbuf[2], u'\0');
  // Too small a buffer: 0 and ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(MultiByteToWideChar(936, 0, "abcd", 4, wbuf, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char buf[8];
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"中a", -1, buf, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(buf,
               "\xD6\xD0"
               "a");
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"中a", 2, buf, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Bad arguments.
  EXPECT_EQ(MultiByteToWideChar(936, 0, nullptr, 3, wbuf, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, wbuf, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, LongTextConvertsWhole) {
  std::string gbk;
  std::u16string wide;
  for (int i = 0; i < 5000; ++i) {
    gbk +=
        "\xB9\xC9"
        "A";
    wide += u"股A";
  }
  EXPECT_EQ(qx::MultiByteToUtf16(936, gbk), wide);
  EXPECT_EQ(qx::Utf16ToMultiByte(936, wide), gbk);
}

TEST(CodePage, FileNamesBetweenGbkAndUtf8) {
  auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
  struct Case {
    std::string gbk;
    bool valid;
    std::string utf8;
  };
  const Case cases[] = {
      {"plain/name.txt", true, "plain/name.txt"},
      {"股票\\行情.ini", true, utf8(u8"股票\\行情.ini")},
      {"\x82\x5C", true, utf8(u8"俓")},  // a trail byte that is '\\'
      {"\x80", true, utf8(u8"€")},
      {"bad\x81", false, ""},  // a lead byte at the end
      {"\x81\x7F", false, ""},
      {"\xFF", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gbk);
    std::string out = "untouched";
    EXPECT_EQ(qx::GbkNameToUtf8(c.gbk, out), c.valid);
    if (c.valid) {
      EXPECT_EQ(out, c.utf8);
      bool replaced = true;
      EXPECT_EQ(qx::Utf8NameToGbk(out, &replaced), c.gbk);
      EXPECT_FALSE(replaced);
    }
  }
  // What GBK cannot show comes back as '?', one per character or bad byte.
  bool replaced = false;
  EXPECT_EQ(qx::Utf8NameToGbk(utf8(u8"a😀b"), &replaced), "a?b");
  EXPECT_TRUE(replaced);
  EXPECT_EQ(qx::Utf8NameToGbk("x\xFF\xFEy", &replaced), "x??y");
  EXPECT_TRUE(replaced);
}

}  // namespace

namespace {

// The installation's setting file: only "AnsiCodePage=950" in [Platform]
// makes Big5 the ANSI code page.
TEST(AnsiCodePage, TheInstallationSettingChoosesBig5OrGbk) {
  // A folder of its own: another copy of the tests may run beside this one.
  const qx::test::TempFolder folder;
  const std::string path = folder / "qx_codepage_setting.ini";
  const struct {
    const char* text;  // nullptr: no file
    UINT cp;
  } cases[] = {
      {nullptr, CP_GBK},
      {"", CP_GBK},
      {"[Platform]\nAnsiCodePage=950\n", CP_BIG5},
      {"; comment\n[platform]\r\n  ansicodepage = 950 \r\n", CP_BIG5},
      {"[Platform]\nAnsiCodePage=936\n", CP_GBK},
      {"[Platform]\nAnsiCodePage=65001\n", CP_GBK},
      {"[Other]\nAnsiCodePage=950\n", CP_GBK},
      {"AnsiCodePage=950\n", CP_GBK},
      {"[Platform]\nAnsiCodePage=950x\n", CP_GBK},
  };
  for (const auto& c : cases) {
    std::remove(path.c_str());
    if (c.text) {
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(c.text, f);
      fclose(f);
    }
    EXPECT_EQ(qx::AnsiCodePageFromSetting(path), c.cp) << (c.text ? c.text : "(no file)");
  }
  std::remove(path.c_str());
}

// CP_ACP converts with the chosen code page; GBK without a choice.
TEST(AnsiCodePage, AnsiConversionsFollowTheChoice) {
  const std::string big5 = "\xAD\xBB\xB4\xE4";  // 香港 in Big5
  const std::string gbk = "\xCF\xE3\xB8\xDB";   // 香港 in GBK
  EXPECT_EQ(GetACP(), CP_GBK);
  EXPECT_EQ(ToWide(CP_ACP, gbk), u"香港");
  EXPECT_NE(ToWide(CP_ACP, big5), u"香港");
  qx::SetAnsiCodePage(CP_BIG5);
  EXPECT_EQ(GetACP(), CP_BIG5);
  EXPECT_EQ(ToWide(CP_ACP, big5), u"香港");
  EXPECT_EQ(ToNarrow(CP_ACP, u"香港"), big5);
  EXPECT_EQ(qx::MultiByteToUtf16(CP_OEMCP, big5), u"香港");
  // Explicit code pages do not follow it.
  EXPECT_EQ(ToWide(CP_GBK, gbk), u"香港");
  qx::SetAnsiCodePage(0);
  EXPECT_EQ(GetACP(), CP_GBK);
  EXPECT_EQ(ToWide(CP_ACP, gbk), u"香港");
}

}  // namespace
