/*
 * Checks the text helpers mostly through tables of input and expected result. Random strings are
 * tested with fixed seeds, which makes lengths and characters repeatable, while the clock-seeded
 * form is checked just for length, character set and its effect on the process's rand. The
 * splitting and literal cases work on raw bytes, since GBK trail bytes and UTF-8 sequences are
 * where a bytewise scan could go wrong.
 */
#include "libs/common/text_utils.h"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

namespace {

TEST(SplitStringTest, SkipsEmptyPieces) {
  const struct {
    std::string text;
    const char* delimiters;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,,b", ",", {"a", "b"}},
      {",a,", ",", {"a"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {"a;b,c;;d", ";,", {"a", "b", "c", "d"}},
      {"abc", "", {"abc"}},
      {"abc", nullptr, {"abc"}},
      {"1101,1201,1206,120d", ",", {"1101", "1201", "1206", "120d"}},
      // 0x81 0x7C is one GBK character: its trail byte is no '|'.
      {"\x81|a|\xD6\xD0", "|", {"\x81|a", "\xD6\xD0"}},
      {"x|\x81", "|", {"x", "\x81"}},  // a lone lead byte at the end stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The vector starts non-empty to prove that old content is cleared, also when there are no
    // pieces.
    std::vector<std::string> out = {"stale"};
    EXPECT_EQ(SplitString(c.text, c.delimiters, out), static_cast<int>(c.pieces.size()));
    EXPECT_EQ(out, c.pieces);
  }
}

// An empty string passes, so the length checks have to catch a result that is wrongly empty.
bool AllOf(const std::string& s, bool digitsOnly) {
  for (char c : s) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!(digit || (!digitsOnly && letter))) return false;
  }
  return true;
}

// shortest and longest are the extremes expected over all seeds, not bounds for one call. Limits
// 300 and 400 give 255 both times because of the cap, and 7 with 2 gives 7 because a smaller
// maximum is ignored.
TEST(MakeRandomStringTest, LengthsAndCharacters) {
  const struct {
    int minLen;
    int maxLen;
    bool digitsOnly;
    size_t shortest;
    size_t longest;
  } cases[] = {
      {5, 5, true, 5, 5},          {0, 9, false, 0, 0}, {-3, 9, false, 0, 0},
      {300, 400, false, 255, 255}, {7, 2, false, 7, 7}, {3, 8, false, 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minLen << "," << c.maxLen);
    std::set<size_t> lengths;
    // 200 seeds in a row are enough for the range 3 to 8 to show both of its ends, which the
    // checks after the loop demand.
    for (time_t seed = 1000; seed < 1200; ++seed) {
      std::string s = qx::MakeRandomStringAt(seed, c.minLen, c.maxLen, c.digitsOnly);
      EXPECT_TRUE(AllOf(s, c.digitsOnly)) << s;
      lengths.insert(s.size());
    }
    EXPECT_EQ(*lengths.begin(), c.shortest);
    EXPECT_EQ(*lengths.rbegin(), c.longest);
  }
  EXPECT_EQ(MakeRandomString(5, 5, true).size(), 5u);
  EXPECT_TRUE(AllOf(MakeRandomString(20, 20, false), false));
}

// With equal limits and digits only, each character takes exactly one number, modulo 10: 41,
// 18467, 6334 and 26500 give 1, 7, 4 and 0, hence "1740". An extra draw anywhere would change that
// text.
TEST(MakeRandomStringTest, SameSecondSameStringAndWindowsRandSequence) {
  EXPECT_EQ(qx::MakeRandomStringAt(77, 30, 30, false), qx::MakeRandomStringAt(77, 30, 30, false));
  EXPECT_NE(qx::MakeRandomStringAt(77, 30, 30, false), qx::MakeRandomStringAt(78, 30, 30, false));
  // Seed 1 gives 41, 18467, 6334, 26500, ... as the Windows C run-time's rand does.
  EXPECT_EQ(qx::MakeRandomStringAt(1, 4, 4, true), "1740");
  // Digits, upper- and lower-case letters all occur.
  std::string mixed = qx::MakeRandomStringAt(5, 200, 200, false);
  EXPECT_NE(mixed.find_first_of("0123456789"), std::string::npos);
  EXPECT_NE(mixed.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_NE(mixed.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(MakeRandomStringTest, LeavesTheProcessRandAlone) {
  // Seeding twice with 42 must give the same first number; a call in between that drew from rand
  // or reseeded it would shift the sequence.
  srand(42);
  const int expected = rand();
  srand(42);
  MakeRandomString(10, 20, false);
  EXPECT_EQ(rand(), expected);
}

TEST(TextToLongTest, ParsesLikeAtol) {
  EXPECT_EQ(TextToLong("123abc"), 123);
  EXPECT_EQ(TextToLong("  -7"), -7);
  EXPECT_EQ(TextToLong("x1"), 0);
  EXPECT_EQ(TextToLong(nullptr), 0);
}

// The NUL case passes its length explicitly, as a plain literal would end at the NUL. The dash
// case shares its first two bytes with the line separators, so it shows that the third byte is
// checked as well.
TEST(JsStringLiteralTest, NoTextEndsTheLiteralOrTheLine) {
  const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"", "''"},
      {"plain text", "'plain text'"},
      {"it's", "'it\\'s'"},
      {"a\\b", "'a\\\\b'"},
      {"say \"hi\"", "'say \\\"hi\\\"'"},
      {"line\nnext\r", "'line\\u000anext\\u000d'"},
      {std::string("nul\0x", 5), "'nul\\u0000x'"},
      {"del\x7f", "'del\\u007f'"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "'a\\u2028b\\u2029c'"},
      {"\xe2\x80\x94 dash", "'\xe2\x80\x94 dash'"},  // other three-byte characters stay
      {"\xe4\xb8\xad\xe6\x96\x87", "'\xe4\xb8\xad\xe6\x96\x87'"},
      {"cut \xe2\x80", "'cut \xe2\x80'"},  // a sequence cut at the end is left alone
  };
  for (const auto& c : cases) EXPECT_EQ(qx::JsStringLiteral(c.text), c.literal) << c.text;
}

}  // namespace
