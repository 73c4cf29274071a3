/*
 * These tests fix the exact text that numbers, prices and large amounts get on a quote screen. The
 * first character of a text is a sign column, blank unless a flag asks for a sign; then come the
 * digits, a unit word for 10^4, 10^8 and above, and a percent sign if wanted. Rounding helpers are
 * tested first, then each formatter through a table of inputs. Unit words come from registered
 * texts, so the fixture registers them before each test. Every formatter also has to leave an
 * empty text when its result does not fit.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "libs/common/quote_format.h"
#include "libs/common/tests/number_texts.h"

namespace {

class QuoteFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { qx::test::RegisterNumberTexts(); }
};

TEST_F(QuoteFormatTest, RoundingFunctions) {
  // Mode 1 rounds up, -1 rounds down and 0 goes to the nearest with halves away from zero: -7 / 2
  // is -3.5 and gives -3, -4 and -4. The smallest 64-bit value divided by -1 has no 64-bit result,
  // so the largest one is returned.
  struct Case {
    int64_t value;
    int divisor, mode;
    int64_t expected;
  } cases[] = {
      {-7, 2, 1, -3},
      {-7, 2, -1, -4},
      {-7, 2, 0, -4},
      {7, 2, 0, 4},
      {7, 2, 1, 4},
      {7, 2, -1, 3},
      {5, 4, 0, 1},
      {6, 3, 1, 2},
      {9, 0, 0, 9},  // a zero divisor counts as 1
      {std::numeric_limits<int64_t>::min(), -1, 0, std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundDivide(c.value, c.divisor, c.mode), c.expected)
        << c.value << " / " << c.divisor << " mode " << c.mode;
  }

  EXPECT_EQ(CeilDivide(7, 2), 4u);
  EXPECT_EQ(CeilDivide(8, 2), 4u);
  EXPECT_EQ(CeilDivide(0, 5), 0u);
  EXPECT_EQ(CeilDivide(7, 0), 7u);
  // Adding divisor - 1 before dividing would wrap around in 32 bits and give 0.
  EXPECT_EQ(CeilDivide(0xFFFFFFFFu, 2), 0x80000000u);  // no overflow on the way

  EXPECT_DOUBLE_EQ(RoundToDecimals(1.5, 0), 2.0);
  EXPECT_DOUBLE_EQ(RoundToDecimals(-1.5, 0), -2.0);
  // 2.125 is exact in binary, so this is a true tie and goes away from zero.
  EXPECT_DOUBLE_EQ(RoundToDecimals(-2.125, 2), -2.13);
  EXPECT_DOUBLE_EQ(RoundToDecimals(3.14159, 3), 3.142);

  // The digits have neither sign nor point, and the caller puts the point back. Leading zeros are
  // dropped, so 0.05 with two decimals is just "5". A value that rounds to zero gives an empty
  // text, while an exact zero gives "000". Negative decimals round before the point.
  EXPECT_EQ(DoubleToDigits(3.1415926535, 7), "31415927");
  EXPECT_EQ(DoubleToDigits(-1.5, 2), "150");
  EXPECT_EQ(DoubleToDigits(0.125, 2), "13");  // an exact tie rounds away from zero
  EXPECT_EQ(DoubleToDigits(0.05, 2), "5");
  EXPECT_EQ(DoubleToDigits(2048000001 / 2048.0, 10), "10000000004882813");  // a tie wider than an ulp
  EXPECT_EQ(DoubleToDigits(0.1, 30), "10000000000000001");                  // 17 decimals at most
  EXPECT_EQ(DoubleToDigits(0.0, 2), "000");
  EXPECT_EQ(DoubleToDigits(0.001, 2), "");
  EXPECT_EQ(DoubleToDigits(1234.5, -2), "1200");

  // The last argument is the number of decimals kept: "1.5" with 2 becomes 150. A null text counts
  // as 0.
  EXPECT_EQ(DecimalTextToInt("12.34", 0, 0, 2), 1234);
  EXPECT_EQ(DecimalTextToInt("1.5", 0, 0, 2), 150);
  EXPECT_EQ(DecimalTextToInt("0.5", 0, 0, 3), 500);
  EXPECT_EQ(DecimalTextToInt("7", 100, 0, 1), -70);  // below the threshold: negated
  EXPECT_EQ(DecimalTextToInt(nullptr, 0, 0, 2), 0);
}

// One call of FormatQuoteValue. Negative decimals mean a whole number padded with zeros to that
// many digits, and raw is a second figure that takes part in choosing the unit, with 0 meaning
// that value alone decides.
struct ValueCase {
  double value;
  int reference;
  int divisor;
  short decimals;
  int flags;
  int64_t raw;
  const char* expected;
};

TEST_F(QuoteFormatTest, QuoteValues) {
  // Negative zero marks a missing value. It compares equal to 0, so only its sign bit tells them
  // apart, and it prints a dash even where a zero would be blank.
  const double noValue = -0.0;
  // Some rows guard rules that are easy to break. With automatic units a negative value gets no
  // unit, and without decimals 3.7e8 is cut to 3, not rounded to 4. In doubles, 4503599627370497 +
  // 0.5 becomes ...498 and 0.49999999999999994 + 0.5 becomes 1, so plain addition would print the
  // wrong integer. In the sign column 12.5 against 12 stays blank, because only its integer part
  // is compared, while 11.9 counts as 11 and gets a minus.
  const ValueCase cases[] = {
      // Scaling by size, and a raw value that must reach the unit as well.
      {3.5e8, 0, 1, 2, QVF_UNIT_AUTO, 0, " 3.50亿"},
      {3.5e8, 0, 1, 2, QVF_UNIT_AUTO, 5, " 350000000"},
      {3.5e8, 0, 1, 2, QVF_UNIT_AUTO, -1, " 350000000"},
      {3.5e8, 0, 1, 2, QVF_UNIT_AUTO, 100000, " 35000.00万"},
      {2.5e12, 0, 1, 2, QVF_UNIT_AUTO, 0, " 2.50万亿"},
      {1.5e11, 0, 1, 2, QVF_UNIT_AUTO, 0, " 1.50千亿"},
      {3.7e8, 0, 1, 0, QVF_UNIT_AUTO, 0, " 3亿"},
      {1234.6, 0, 1, 2, QVF_UNIT_AUTO, 0, " 1235"},  // an integer although decimals were asked for
      {-3.5e8, 0, 1, 2, QVF_UNIT_AUTO, 0, " -350000000.00"},
      {2.5e8, 0, 1, 2, QVF_UNIT_1E8, 0, " 2.50亿"},
      {12.344995, 0, 1, 2, QVF_UNIT_1E8, 0, " 12.35"},
      {12.344995, 0, 1, 2, 0, 0, " 12.34"},
      {25000, 0, 1, 1, QVF_UNIT_1E4, 0, " 2.5万"},
      {9999, 0, 1, 1, QVF_UNIT_1E4, 0, " 9999.0"},
      // Divisors, decimals and ties.
      {123456, 0, 100, 2, 0, 0, " 1234.56"},
      {1234, 0, 0, 1, 0, 0, " 1234.0"},
      {0.125, 0, 1, 2, 0, 0, " 0.13"},
      {-0.125, 0, 1, 2, 0, 0, " -0.13"},
      // Ties of large values, where one ulp is wider than half the last digit.
      {254346243400042.875, 0, 1, 2, 0, 0, " 254346243400042.88"},
      {-254346243400042.875, 0, 1, 2, 0, 0, " -254346243400042.88"},
      // Rounded integers: v + 0.5 taken exactly.
      {4503599627370497.0, 0, 1, 2, QVF_UNIT_AUTO, 5, " 4503599627370497"},
      {0.49999999999999994, 0, 1, 2, QVF_UNIT_AUTO, 0, " 0"},
      {7.9, 0, 1, 0, 0, 0, " 7"},
      {0.3, 0, 1, 0, 0, 0, " 0"},
      {1234, 0, 1, -6, 0, 0, " 001234"},
      // Sign column against the reference, compared with the integer part.
      {12.5, 12, 1, 2, QVF_SIGN_PLUS | QVF_SIGN_MINUS, 0, " 12.50"},
      {13.2, 12, 1, 2, QVF_SIGN_PLUS | QVF_SIGN_MINUS, 0, "+13.20"},
      {11.9, 12, 1, 2, QVF_SIGN_PLUS | QVF_SIGN_MINUS, 0, "-11.90"},
      {-1.5, 0, 1, 2, QVF_SIGN_MINUS, 0, "-1.50"},
      {-1.5, 0, 1, 2, 0, 0, " -1.50"},
      {-1234, 0, 1, -6, QVF_SIGN_MINUS, 0, "-001234"},
      {3.25, 0, 1, 2, QVF_SIGN_PLUS | QVF_PERCENT, 0, "+3.25%"},
      // Zero and no value.
      {0, 0, 1, 2, QVF_ZERO_DASH, 0, " -"},
      {0, 0, 1, 2, QVF_ZERO_BLANK, 0, " "},
      {0, 0, 1, 2, QVF_ZERO_DECIMALS, 0, " 0.00"},
      {0, 0, 1, 2, QVF_ZERO_DECIMALS | QVF_PERCENT, 0, " 0.00%"},
      {0, 0, 1, -4, QVF_ZERO_DECIMALS, 0, " 0000"},
      {0, 0, 1, 2, 0, 0, " 0"},
      {0.0000004, 0, 1, 2, QVF_PERCENT, 0, " 0%"},
      {noValue, 0, 1, 2, QVF_ZERO_BLANK, 0, " -"},
  };
  for (const ValueCase& c : cases) {
    char out[64];
    EXPECT_TRUE(FormatQuoteValue(c.value, c.reference, c.divisor, 0, c.decimals, out, sizeof out,
                                 static_cast<short>(c.flags), c.raw))
        << c.value;
    EXPECT_STREQ(out, c.expected) << c.value << " flags " << std::hex << c.flags;
  }

  char out[32];
  // 4000000000 is above the range of a signed int; read as one it would be negative and get no
  // unit.
  EXPECT_TRUE(FormatQuoteValueU(4000000000u, 0, 1, 0, 2, out, sizeof out, QVF_UNIT_AUTO, 0));
  EXPECT_STREQ(out, " 40.00亿");
  // 3 * 2^40 is about 3.3e12, so the whole units are 3 and the rest is cut off.
  EXPECT_TRUE(FormatQuoteValue64(int64_t{3} << 40, 0, 1, 0, 0, out, sizeof out, QVF_UNIT_AUTO, 0));
  EXPECT_STREQ(out, " 3万亿");
}

TEST_F(QuoteFormatTest, LargeValues) {
  const struct {
    // The decimals asked for do not apply to every unit: with 2 requested, 10^12 prints none and
    // 10^11 prints one. A value below 10^4 prints as an integer.
    double value;
    short decimals;
    const char* expected;
  } cases[] = {
      {2e14, 2, " 200万亿"}, {3.5e11, 2, " 3.5千亿"}, {5e4, 2, " 5.00万"}, {123.0, 2, " 123"}, {0, 2, " -"},
  };
  for (const auto& c : cases) {
    char out[32];
    EXPECT_TRUE(FormatLargeValue(c.value, c.decimals, out, sizeof out));
    EXPECT_STREQ(out, c.expected) << c.value;
  }
}

TEST_F(QuoteFormatTest, PriceTexts) {
  // Prices are integers scaled by the divisor, and the sign column compares value and reference
  // before scaling: 1234 against 1200 gives a plus. Zero decimals round, so 2.5 becomes 3, but
  // zero padding cuts, so 1234.56 with -5 becomes 01234. A price that rounds to zero is shown like
  // zero, as a dash or a blank. If both zero flags are set, blank wins over decimals.
  const struct {
    int value, reference;
    int64_t divisor;
    short decimals;
    int flags;
    const char* expected;
  } cases[] = {
      {1234, 1200, 100, 2, QVF_SIGN_PLUS | QVF_SIGN_MINUS, "+12.34"},
      {1150, 1200, 100, 2, QVF_SIGN_PLUS | QVF_SIGN_MINUS, "-11.50"},
      {1200, 1200, 100, 2, QVF_SIGN_PLUS | QVF_SIGN_MINUS, " 12.00"},
      {-150, 0, 100, 2, QVF_SIGN_MINUS, "-1.50"},
      {250, 0, 100, 2, QVF_PERCENT, " 2.50%"},
      {1234, 0, 100, 11, 0, " 12.34"},  // more than 10 decimals means 2
      {123456, 0, 100, -5, 0, " 01234"},
      {5, 0, 2, 0, 0, " 3"},  // 2.5 rounds away from zero
      {2048000001, 0, 2048, 10, 0, " 1000000.0004882813"},
      {-2048000001, 0, 2048, 10, 0, " -1000000.0004882813"},
      {-5, 0, 2, 0, 0, " -3"},
      {1, 0, 10000, 0, 0, " -"},
      {1, 0, 10000, 0, QVF_ZERO_BLANK, " "},
      {1234, 0, 0, 0, 0, " 1234"},
      {0, 0, 100, 2, 0, " -"},
      {0, 0, 100, 2, QVF_PERCENT, " -"},
      {0, 0, 100, 2, QVF_ZERO_BLANK | QVF_ZERO_DECIMALS, " "},
      {0, 0, 100, 2, QVF_ZERO_DECIMALS | QVF_PERCENT, " 0.00%"},
      {0, 0, 100, 8, QVF_ZERO_DECIMALS, " 0.00000000"},
      {100, 0, -5, 2, 0, " -"},  // a negative divisor prints as zero
  };
  for (const auto& c : cases) {
    char out[32];
    EXPECT_TRUE(FormatPriceText(c.value, c.reference, c.divisor, c.decimals, out, sizeof out, c.flags));
    EXPECT_STREQ(out, c.expected) << c.value << " / " << c.divisor;
  }
}

TEST_F(QuoteFormatTest, WithUnitWords) {
  // With decimals 0 and a divisor, the flags choose the rounding: 5 / 4 gives 1, or 2 with
  // QVF_ROUND_UP, and 7 / 4 gives 2, or 1 with QVF_TRUNCATE. Rounding up goes toward plus
  // infinity, so -7 / 4 becomes -1. Without a unit, 1234.6 prints 1235 when decimals are asked for
  // and 1234 when they are not.
  const struct {
    double value;
    int divisor;
    short decimals;
    int flags;
    const char* expected;
  } cases[] = {
      {1.5e11, 1, 2, QVF_UNIT_AUTO, " 1.50千亿"},
      {2e12, 1, 2, QVF_UNIT_AUTO, " 20.00千亿"},  // no 10^12 unit with decimals
      {2e12, 1, 0, QVF_UNIT_AUTO, " 2万亿"},
      {1.5e11, 1, 0, QVF_UNIT_AUTO, " 1千亿"},
      {3.5e8, 1, 0, QVF_UNIT_AUTO, " 3亿"},
      {56789, 1, 1, QVF_UNIT_AUTO, " 5.7万"},
      {1234.6, 1, 2, QVF_UNIT_AUTO, " 1235"},
      {1234.6, 1, 0, QVF_UNIT_AUTO, " 1234"},
      {0, 1, 2, QVF_UNIT_AUTO, " 0.00"},
      {5e7, 1, 2, QVF_UNIT_1E8, " 50000000.00"},
      {2.5e8, 1, 2, QVF_UNIT_1E8, " 2.50亿"},
      {9999, 1, 2, QVF_UNIT_1E4, " 9999.00"},
      {12345, 1, 2, QVF_UNIT_1E4, " 1.23万"},
      {1234.7, 1, -6, QVF_UNIT_AUTO, " 001234"},
      {0, 1, 0, 0, " -"},
      {0, 1, 0, QVF_ZERO_BLANK, " "},
      {5, 4, 0, 0, " 1"},
      {5, 4, 0, QVF_ROUND_UP, " 2"},
      {7, 4, 0, 0, " 2"},
      {7, 4, 0, QVF_TRUNCATE, " 1"},
      {-5, 4, 0, 0, " -1"},
      {-7, 4, 0, QVF_ROUND_UP, " -1"},
      {-7, 4, 0, 0, " -2"},
      {9, 0, 0, 0, " 9"},
  };
  for (const auto& c : cases) {
    char out[32];
    EXPECT_TRUE(FormatWithUnitWords(c.value, c.divisor, c.decimals, out, sizeof out, c.flags));
    EXPECT_STREQ(out, c.expected) << c.value << " / " << c.divisor << " flags " << std::hex << c.flags;
  }
}

TEST_F(QuoteFormatTest, UnitWordsAreReadOncePerModuleExceptByTheStandAloneFormatter) {
  auto& texts = qx::test::RegisterNumberTexts();
  char out[32];
  ASSERT_TRUE(FormatQuoteValue(12345, 0, 1, 0, 2, out, sizeof out, QVF_UNIT_1E4, 0));  // loads the words
  // The text is changed only after FormatQuoteValue has loaded its words. It therefore keeps
  // printing the old word, while FormatWithUnitWords looks up the new one.
  texts.texts[10013] = "W";
  EXPECT_TRUE(FormatWithUnitWords(12345, 1, 2, out, sizeof out, QVF_UNIT_1E4));
  EXPECT_STREQ(out, " 1.23W");
  EXPECT_TRUE(FormatQuoteValue(12345, 0, 1, 0, 2, out, sizeof out, QVF_UNIT_1E4, 0));
  EXPECT_STREQ(out, " 1.23万");
  // Puts the word back for later calls of FormatWithUnitWords, which would otherwise print W.
  texts.texts[10013] = "万";
}

TEST_F(QuoteFormatTest, TextsThatDoNotFitAreNotWritten) {
  // " 3.50亿" takes 7 bytes and the terminator.
  char exact[8];
  EXPECT_TRUE(FormatQuoteValue(3.5e8, 0, 1, 0, 2, exact, sizeof exact, QVF_UNIT_AUTO, 0));
  EXPECT_STREQ(exact, " 3.50亿");

  // The text gets one byte less than it needs, and the guard directly behind it would show a write
  // past the end. The result must be an empty text, not a shortened number that could be taken for
  // a real one.
  struct {
    char text[7];
    char guard[9];
  } small;
  std::memset(&small, 'G', sizeof small);
  EXPECT_FALSE(FormatQuoteValue(3.5e8, 0, 1, 0, 2, small.text, sizeof small.text, QVF_UNIT_AUTO, 0));
  EXPECT_STREQ(small.text, "");
  EXPECT_EQ(std::string(small.guard, sizeof small.guard), std::string(sizeof small.guard, 'G'));

  // A garbled value from a server: 1e300 has 301 digits.
  char out[32];
  EXPECT_FALSE(FormatQuoteValue(1e300, 0, 1, 0, 2, out, sizeof out, 0, 0));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(FormatWithUnitWords(1e300, 1, 0, out, sizeof out, QVF_ROUND_UP));
  EXPECT_STREQ(out, "");
  // Forty digits of zero padding are more than the 32 bytes hold, however short the number itself
  // is.
  EXPECT_FALSE(FormatPriceText(123456789, 0, 1, -40, out, sizeof out, 0));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(FormatLargeValue(1e300, 2, out, 4));

  // A null buffer or a size of 0 is refused, as there is no room even for the terminator.
  EXPECT_FALSE(FormatQuoteValue(1, 0, 1, 0, 2, nullptr, 16, 0, 0));
  EXPECT_FALSE(FormatPriceText(1, 0, 1, 2, out, 0, 0));

  // Not a number prints as such, without a crash.
  EXPECT_TRUE(FormatWithUnitWords(std::nan(""), 1, 0, out, sizeof out, 0));
  // Comparisons with NaN are false, so it falls through checks for zero, sign and unit; only
  // success is required here, not a particular text.
  EXPECT_TRUE(FormatQuoteValue(std::nan(""), 0, 1, 0, 0, out, sizeof out, QVF_SIGN_PLUS, 0));
}

}  // namespace
