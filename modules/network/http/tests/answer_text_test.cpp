// The answer's body as GBK text: AnswerBodyGbk keeps bytes that read back
// the same and converts the rest in pieces, and must give exactly what the
// whole-body conversion through UTF-16 gives, for every charset and ANSI
// code page, whatever the bytes. Request texts converted to and from UTF-16
// likewise give what the code page's conversion gives.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "libs/common/codepage_utils.h"
#include "libs/platform/codepage.h"
#include "modules/network/http/async_win_http.h"

namespace {

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Bytes drawn from `alphabet`, the same on every run.
std::string RandomBytes(size_t size, const std::string& alphabet, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out(size, '\0');
  for (char& c : out) c = alphabet[pick(random)];
  return out;
}

std::string AllBytes() {
  std::string out;
  for (int c = 0; c < 256; ++c) out += static_cast<char>(c);
  return out;
}

struct Body {
  const char* name;
  std::string bytes;
};

std::vector<Body> Bodies() {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // two characters in UTF-8
  const std::string gbk = "\xD6\xD0\xCE\xC4";           // the same in GBK
  const std::string big5 = "\xAD\xBB\xB4\xE4";          // two characters in Big5
  // Mostly high bytes, with few bytes below 0x40 (where pieces may end).
  std::string high;
  for (int c = 0x40; c < 256; ++c) high += static_cast<char>(c);
  return {
      {"empty", ""},
      {"ascii with a NUL", std::string("a\0b\r\n{\"k\":1}", 13)},
      {"gbk", gbk},
      {"utf-8", utf8},
      {"big5", big5},
      {"utf-8 outside the BMP", "a\xF0\x9F\x98\x80z"},
      {"lone high bytes", "a\x80z\xFF"},
      {"lead byte at the end", "ab\xD6"},
      {"lead byte before a newline", "a\xD6\nb"},
      {"lead byte before a letter",
       "a\xD6"
       "Ab"},
      {"every byte", AllBytes()},
      {"long utf-8 without a break", Repeat(utf8, 20000)},
      {"long utf-8 with lines", Repeat(utf8 + utf8 + "\n", 10000)},
      {"long gbk without a break", Repeat(gbk, 30000)},
      {"long gbk with lines", Repeat("x=" + gbk + ";\r\n", 10000)},
      {"long utf-8, a GBK pair near the end", Repeat(utf8 + " ", 15000) + gbk + "."},
      {"long utf-8, cut mid-character", Repeat(utf8 + "\n", 15000) + utf8.substr(0, 2)},
      {"random bytes", RandomBytes(120000, AllBytes(), 1)},
      {"random high bytes", RandomBytes(120000, high + "\n", 2)},
      {"random gbk-range pairs", RandomBytes(120000, high.substr(0x41), 3)},
  };
}

class AnswerBodyGbkTest : public ::testing::Test {
 protected:
  void TearDown() override { qx::SetAnsiCodePage(0); }
};

// The charset only picks UTF-8 or the ANSI code page to read with: every
// spelling is tried on the short bodies, and one of each kind on the long
// ones (which take most of the time under the sanitizers).
TEST_F(AnswerBodyGbkTest, GivesWhatTheConversionThroughUtf16Gives) {
  const std::vector<Body> bodies = Bodies();
  for (const UINT ansi : {CP_GBK, CP_BIG5}) {
    qx::SetAnsiCodePage(ansi);
    for (const char* charset : {"", "utf-8", "UTF-8", "utf-8x", "utf8", "gb2312"}) {
      const bool onLongBodies = charset == std::string("") || charset == std::string("utf-8");
      for (const Body& body : bodies) {
        if (body.bytes.size() > 1000 && !onLongBodies) continue;
        const std::u16string wideCharset(charset, charset + std::char_traits<char>::length(charset));
        const std::string expected = WideToGbkString(AnswerBodyText(body.bytes, wideCharset));
        const std::string actual = AnswerBodyGbk(body.bytes, charset);
        EXPECT_EQ(actual.size(), expected.size())
            << body.name << ", charset " << charset << ", ANSI " << ansi;
        EXPECT_TRUE(actual == expected) << body.name << ", charset " << charset << ", ANSI " << ansi;
      }
    }
  }
}

// Text that needs no conversion comes back as it is, and text that does is
// converted: the pieces must neither drop nor repeat anything.
TEST_F(AnswerBodyGbkTest, KnownTexts) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
  EXPECT_EQ(AnswerBodyGbk(Repeat(gbk + "\n", 30000), ""), Repeat(gbk + "\n", 30000));
  EXPECT_EQ(AnswerBodyGbk(Repeat(utf8, 30000), "utf-8"), Repeat(gbk, 30000));
  EXPECT_EQ(AnswerBodyGbk(Repeat(utf8 + "\t", 30000), "UTF-8"), Repeat(gbk + "\t", 30000));
  // Not UTF-8 after all, only near the end: read as GBK from the start.
  const std::string mixed = Repeat("ab", 50000) + gbk;
  EXPECT_EQ(AnswerBodyGbk(mixed, "utf-8"), mixed);
}

}  // namespace

namespace {

// Request texts take a shortcut when they are ASCII: both ways must give what
// the code-page conversion gives, for every code page they go through.
TEST_F(AnswerBodyGbkTest, RequestTextsConvertAsTheCodePageDoes) {
  const std::vector<std::string> texts = {
      "",
      std::string("a\0b", 3),
      "http://host:8/p?q=1&r=%20#f",
      "Content-Type:text/plain\r\nX:1\r\n",
      "\x7F",
      "\x80",
      "/\xD6\xD0\xCE\xC4/",          // GBK
      "/\xE4\xB8\xAD\xE6\x96\x87/",  // UTF-8
      "ab\xD6",                      // a lead byte at the end
  };
  for (const UINT ansi : {CP_GBK, CP_BIG5}) {
    qx::SetAnsiCodePage(ansi);
    for (const UINT codePage : {static_cast<UINT>(CP_ACP), static_cast<UINT>(CP_UTF8)}) {
      for (const std::string& text : texts) {
        const std::u16string wide = qx::MultiByteToUtf16(codePage, text);
        EXPECT_TRUE(RequestTextToWide(codePage, text) == wide) << text << ", code page " << codePage;
        EXPECT_EQ(RequestTextFromWide(codePage, wide), qx::Utf16ToMultiByte(codePage, wide))
            << text << ", code page " << codePage;
      }
    }
  }
}

}  // namespace
