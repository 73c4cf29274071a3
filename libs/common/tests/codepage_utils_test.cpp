/*
 * Tests the conversions between GBK, Big5, UTF-8 and UTF-16 text, the variant tables behind them
 * and the kept Hong Kong locale flag. Tables of byte strings pin down single cases, such as cut
 * characters and characters the target lacks, which become '?'. Generated texts are then compared
 * with a slower reference that goes through UTF-16 step by step. The locale tests change
 * process-wide state, so their fixture puts it back after each one.
 */
#include "libs/common/codepage_utils.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/chinese_variants.h"
#include "libs/platform/codepage.h"
#include "libs/platform/locale.h"

namespace {

// The default language and the flag outlive a test, so both are reset here; otherwise the next
// test would see the language left by the last one.
class HongKongLocaleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    qx::SetDefaultLangId(0);
    qx::ResetHongKongLocaleFlag();
  }
};

TEST_F(HongKongLocaleTest, ReadsTheDefaultLanguageOnceAndKeepsIt) {
  const struct {
    LANGID lang;
    bool hongKong;
  } cases[] = {{2052, false}, {3076, true}, {1028, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    qx::SetDefaultLangId(c.lang);
    qx::ResetHongKongLocaleFlag();
    EXPECT_EQ(IsHongKongLocale(), c.hongKong);
    // Switches to a language that would give the opposite answer, without a reset, so the second
    // check fails if the flag is computed again.
    qx::SetDefaultLangId(c.hongKong ? 2052 : 3076);
    EXPECT_EQ(IsHongKongLocale(), c.hongKong);  // kept from the first call
  }
}

TEST_F(HongKongLocaleTest, PrimerComputesTheFlagWhenConstructed) {
  qx::SetDefaultLangId(3076);
  qx::ResetHongKongLocaleFlag();
  { CLocalePrimer primer; }
  // The language changes before the first query, so a true result can only come from the primer's
  // construction.
  qx::SetDefaultLangId(2052);
  EXPECT_TRUE(IsHongKongLocale());
}

struct ConversionCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(GbkToBig5Test, ConvertsSpellsOutNumbersAndMapsToTraditional) {
  // A literal is split where a hex digit follows a hex escape, since the escape would swallow it.
  // In "\xB0\xA2\xC5" the first two bytes form one character, which leaves C5 as a lone lead byte
  // and gives '?'. The byte '0' is below 0x40 and so no trail byte: only the lead before it is
  // replaced.
  const ConversionCase cases[] = {
      {"letter then parenthesised 1", "A\xA2\xC5", "A(1)"},
      {"parenthesised 9", "\xA2\xCD", "(9)"},
      {"parenthesised 10", "\xA2\xCE", "(10)"},
      {"parenthesised 19", "\xA2\xD7", "(19)"},
      {"parenthesised 20", "\xA2\xD8", "(20)"},
      {"circled 1", "\xA2\xD9", "1"},
      {"circled 9", "\xA2\xE1", "9"},
      {"circled 10", "\xA2\xE2", "10"},
      {"numbers between characters", "\xD6\xD0\xA2\xD9\xA2\xE2x",
       "\xA4\xA4"
       "110x"},
      // A2 as the trail byte of a character is no number symbol.
      {"A2 as a trail byte", "\xB0\xA2\xC5", "\xAA\xFC?"},
      {"simplified to traditional", "简体中文", "\xC2\xB2\xC5\xE9\xA4\xA4\xA4\xE5"},
      {"这是发", "这是发", "\xB3\x6F\xAC\x4F\xB5\x6F"},
      {"symbol Big5 lacks", "a\xA2\xB1z", "a?z"},  // digit with full stop
      {"lone lead byte at the end", "abc\xB0", "abc?"},
      {"lone A2 at the end", "ab\xA2", "ab?"},
      {"lead byte before an invalid trail",
       "\x81"
       "0",
       "?0"},
      {"ASCII", "Hello, world 123", "Hello, world 123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size heap copy without a NUL: any read past the end shows.
    std::vector<char> buffer(c.in.begin(), c.in.end());
    // The old content must be gone afterwards, which shows that the result replaces the output and
    // is not appended.
    std::string out = "sentinel";
    GbkToBig5(buffer.data(), out, static_cast<int>(buffer.size()));
    EXPECT_EQ(out, c.out);
    out = "sentinel";
    // A length of -1 reads up to the terminating NUL and must give the same result as the exact
    // length.
    GbkToBig5(c.in.c_str(), out, -1);
    EXPECT_EQ(out, c.out);
  }
}

// Null, an empty text and a length of 0 all return before the output is touched, in both
// directions.
TEST(GbkToBig5Test, EmptyInputLeavesOutputUnchanged) {
  std::string out = "sentinel";
  GbkToBig5(nullptr, out, -1);
  GbkToBig5("", out, -1);
  GbkToBig5("abc", out, 0);
  Big5ToGbk(nullptr, out, -1);
  Big5ToGbk("", out, -1);
  Big5ToGbk("abc", out, 0);
  EXPECT_EQ(out, "sentinel");
}

// The output string may be reused (longer or shorter than the result) or may
// itself hold the text being converted.
TEST(GbkToBig5Test, OutputStringReusedOrHoldingTheInput) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text +=
        "\xD6\xD0\xA2\xCE"
        "ab";  // 中 (10) a b: the output is longer
  std::string expected;
  GbkToBig5(std::string(text).c_str(), expected, -1);
  // Each group of 6 bytes becomes 8: two for the character, four for "(10)" and two for "ab".
  ASSERT_EQ(expected.size(), 5000u * 8);

  std::string longer(100000, 'x');
  GbkToBig5(text.c_str(), longer, -1);
  EXPECT_EQ(longer, expected);
  std::string shorter = "y";
  GbkToBig5(text.c_str(), shorter, -1);
  EXPECT_EQ(shorter, expected);

  // Input and output share one buffer, and the result grows from 30000 to 40000 bytes, so writing
  // straight into it would destroy text not yet read.
  std::string self = text;
  GbkToBig5(self.c_str(), self, -1);
  EXPECT_EQ(self, expected);
  self = text;
  self.reserve(4 * text.size());  // room enough that nothing moves
  // The input starts one 6-byte group into the output's own buffer, so the result lacks the first
  // 8 bytes of the expected text.
  GbkToBig5(self.data() + 6, self, static_cast<int>(text.size() - 6));
  EXPECT_EQ(self, expected.substr(8));

  std::string big5 = expected;
  Big5ToGbk(big5.c_str(), big5, -1);
  std::string fromCopy;
  Big5ToGbk(expected.c_str(), fromCopy, -1);
  EXPECT_EQ(big5, fromCopy);
}

TEST(Big5ToGbkTest, ConvertsAndMapsToSimplified) {
  const ConversionCase cases[] = {
      {"traditional to simplified", "\xC2\xB2\xC5\xE9\xA4\xA4\xA4\xE5", "简体中文"},
      {"這是發", "\xB3\x6F\xAC\x4F\xB5\x6F", "这是发"},
      {"ASCII", "abc 1", "abc 1"},
      {"lone lead byte at the end", "ab\xC2", "ab?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(c.in.begin(), c.in.end());
    std::string out;
    Big5ToGbk(buffer.data(), out, static_cast<int>(buffer.size()));
    EXPECT_EQ(out, c.out);
  }
}

TEST(Big5ToGbkTest, SimplifiedTextSurvivesTheRoundTrip) {
  const std::string text = "行情报价：上证指数涨了，成交量很大。请选择您的账户并确认订单。";
  std::string big5;
  GbkToBig5(text.c_str(), big5, -1);
  // No '?' means that each character had a Big5 form after mapping; a replaced one could not come
  // back.
  EXPECT_EQ(big5.find('?'), std::string::npos);
  std::string back;
  Big5ToGbk(big5.c_str(), back, -1);
  EXPECT_EQ(back, text);
}

// The conversions as the code pages define them, step by step: spell out,
// map, GBK -> UTF-16 -> Big5 (and back, then map).
std::string ReferenceGbkToBig5(const std::string& gbk) {
  std::string text;
  for (size_t i = 0; i < gbk.size(); ++i) {
    auto c = static_cast<unsigned char>(gbk[i]);
    // At the end of the text the trail is 0, which fails the range test below, so a lone lead byte
    // is copied as a single byte.
    auto t = i + 1 < gbk.size() ? static_cast<unsigned char>(gbk[i + 1]) : 0;
    if (c >= 0x81 && c <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F) {
      if (c == 0xA2 && t >= 0xC5 && t <= 0xD8) {
        // The number follows from the trail byte: C5 gives 1 and D8 gives 0xD8 - 0xC5 + 1 = 20.
        text += "(" + std::to_string(t - 0xC5 + 1) + ")";
      } else if (c == 0xA2 && t >= 0xD9 && t <= 0xE2) {
        text += std::to_string(t - 0xD9 + 1);
      } else {
        text += gbk.substr(i, 2);
      }
      // Skips the trail byte too, so that an A2 in that place is not taken for the start of a
      // number symbol.
      ++i;
    } else {
      text += gbk[i];
    }
  }
  // The mapping works on GBK text, so it comes before the conversion here and after it in the
  // opposite direction.
  qx::MapGbkToTraditional(text);
  return qx::Utf16ToMultiByte(CP_BIG5, qx::MultiByteToUtf16(CP_GBK, text));
}

std::string ReferenceBig5ToGbk(const std::string& big5) {
  std::string text = qx::Utf16ToMultiByte(CP_GBK, qx::MultiByteToUtf16(CP_BIG5, big5));
  qx::MapGbkToSimplified(text);
  return text;
}

// Every character in a row, then random byte soup: the one-pass conversion
// gives what the step-by-step one gives, character boundaries included.
TEST(CodePageEquivalenceTest, OnePassMatchesConvertingThroughUtf16) {
  // Starts with one empty string, which the loops fill with all 126 * 191 = 24066 pairs of lead
  // and trail, the invalid trail 7F included.
  std::vector<std::string> texts(1);
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      texts[0] += static_cast<char>(lead);
      texts[0] += static_cast<char>(trail);
    }
  }
  // The fixed seed gives the same texts on each run, so a failing index can be reproduced.
  std::mt19937 rng(20240601);
  const unsigned char special[] = {0x00, 0x0A, 0x7F, 0x80, 0xA2, 0xFF, 0x40, 0xA1};
  for (int n = 0; n < 50; ++n) {
    // A few long ones, whose characters also straddle the converter's chunks.
    const int tokens = n < 3 ? 60000 : 3000;
    std::string soup;
    for (int i = 0; i < tokens; ++i) {
      // About a quarter of the tokens are printable ASCII, 65 percent are byte pairs in the lead
      // and trail ranges, and the rest are single bytes at the edges of those ranges, which shift
      // the pairing of what follows.
      unsigned r = rng() % 100;
      if (r < 25) {
        soup += static_cast<char>(0x20 + rng() % 0x5F);
      } else if (r < 90) {
        soup += static_cast<char>(0x81 + rng() % 0x7E);
        soup += static_cast<char>(0x40 + rng() % 0xBF);
      } else {
        soup += static_cast<char>(special[rng() % sizeof special]);
      }
    }
    texts.push_back(soup);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& text = texts[i];
    std::string out;
    GbkToBig5(text.data(), out, static_cast<int>(text.size()));
    EXPECT_EQ(out, ReferenceGbkToBig5(text));
    // The same bytes are read as Big5 here, so many pairs are not valid characters and test the
    // replacement as well.
    Big5ToGbk(text.data(), out, static_cast<int>(text.size()));
    EXPECT_EQ(out, ReferenceBig5ToGbk(text));
  }
}

TEST(ChineseVariantsTest, TablesAreSortedGbkPairs) {
  // Strictly rising keys rule out duplicates, and a high byte of at least 0x81 means that both
  // sides are double-byte characters. A pair mapping a character to itself is not allowed.
  auto check = [](const qx::ChineseVariantPair* pairs, size_t count) {
    ASSERT_GT(count, 2000u);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_GE(pairs[i].from >> 8, 0x81);
      EXPECT_GE(pairs[i].to >> 8, 0x81);
      EXPECT_NE(pairs[i].from, pairs[i].to);
      if (i > 0) {
        EXPECT_LT(pairs[i - 1].from, pairs[i].from);
      }
    }
  };
  check(qx::kGbkSimplifiedToTraditional, qx::kGbkSimplifiedToTraditionalCount);
  check(qx::kGbkTraditionalToSimplified, qx::kGbkTraditionalToSimplifiedCount);
}

TEST(Utf8ToGbkTest, ConvertsWithReplacement) {
  const ConversionCase cases[] = {
      {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
      {"euro sign", "\xE2\x82\xAC", "\x80"},
      {"emoji GBK lacks", "a\xF0\x9F\x98\x80z", "a?z"},
      {"Thai GBK lacks", "\xE0\xB8\x81", "?"},
      {"invalid UTF-8",
       "a\xFF"
       "b",
       "a?b"},
      {"cut sequence at the end", "ab\xE4\xB8", "ab?"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike GbkToBig5, an empty input has to clear the old output here.
    std::string out = "stale";
    // The return value is the length of the result plus 2: the four bytes of the first case give
    // 6, and an empty text gives 2.
    EXPECT_EQ(Utf8ToGbk(c.in, out), static_cast<int>(c.out.size()) + 2);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(Utf8ToGbkString(c.in), c.out);
    EXPECT_EQ(Utf8CharsToGbkString(c.in.c_str()), c.out);
  }
  EXPECT_EQ(Utf8CharsToGbkString(nullptr), "");
}

TEST(WideToGbkTest, ConvertsWithReplacement) {
  const struct {
    const char* name;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"Chinese and euro", u"中文€", "\xD6\xD0\xCE\xC4\x80"},
      {"emoji as a surrogate pair", u"a\U0001F600z", "a?z"},
      {"lone surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", "x?y"},
      {"Thai", u"\u0E01", "?"},
      {"empty", u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideToGbkString(c.in), c.out);
  }
}

}  // namespace
