#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/number_text.h"

namespace {

// The exact decimal value of a double, worked out with big integers: x is
// m * 2^e, that is m * 2^e as an integer when e >= 0 and m * 5^-e / 10^-e
// otherwise.
class ExactDecimal {
 public:
  explicit ExactDecimal(double x) : m_negative(std::signbit(x)) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);
    uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int e = exponent - 53;
    for (; m != 0; m /= kBase) m_limbs.push_back(static_cast<uint32_t>(m % kBase));
    if (e >= 0) {
      for (; e >= 31; e -= 31) Multiply(uint32_t{1} << 31);
      Multiply(uint32_t{1} << e);
      m_whole = Digits();
      return;
    }
    int fives = -e;
    for (; fives >= 13; fives -= 13) Multiply(1220703125);  // 5^13
    uint32_t rest = 1;
    for (; fives > 0; --fives) rest *= 5;
    Multiply(rest);
    std::string digits = Digits();
    const size_t decimals = static_cast<size_t>(-e);
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    m_whole = digits.substr(0, digits.size() - decimals);
    m_fraction = digits.substr(digits.size() - decimals);
  }

  // The value with `decimals` decimals, a remainder of one half or more
  // rounding the magnitude up; a minus sign whenever x has one, as printf.
  std::string Rounded(int decimals) const {
    std::string fraction = m_fraction;
    fraction.resize(static_cast<size_t>(decimals) + 1, '0');
    const bool up = fraction.back() >= '5';
    fraction.pop_back();
    std::string digits = m_whole + fraction;
    if (up) {
      size_t i = digits.size();
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i == 0)
        digits.insert(0, 1, '1');
      else
        ++digits[i - 1];
    }
    if (decimals > 0) digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
    return (m_negative ? "-" : "") + digits;
  }

 private:
  static constexpr uint32_t kBase = 1000000000;

  void Multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : m_limbs) {
      const uint64_t v = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(v % kBase);
      carry = v / kBase;
    }
    for (; carry != 0; carry /= kBase) m_limbs.push_back(static_cast<uint32_t>(carry % kBase));
  }

  std::string Digits() const {
    if (m_limbs.empty()) return "0";
    std::string out = std::to_string(m_limbs.back());
    for (size_t i = m_limbs.size() - 1; i-- > 0;) {
      const std::string limb = std::to_string(m_limbs[i]);
      out += std::string(9 - limb.size(), '0') + limb;
    }
    return out;
  }

  bool m_negative;
  std::vector<uint32_t> m_limbs;  // base 10^9, least significant first
  std::string m_whole;
  std::string m_fraction;
};

std::string Fixed(double x, int decimals) {
  char text[2000];
  const int n = qx::PrintFixed(text, sizeof text, x, decimals);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<int>(sizeof text));
  return text;
}

// A fixed-seed generator, so that every run checks the same values.
class Numbers {
 public:
  uint64_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state;
  }
  // An odd integer below 2^bits.
  uint64_t Odd(int bits) { return (Next() >> (64 - bits)) | 1; }

 private:
  uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

TEST(PrintFixedTest, OracleKnowsItsValues) {
  EXPECT_EQ(ExactDecimal(0.125).Rounded(2), "0.13");
  EXPECT_EQ(ExactDecimal(-0.125).Rounded(2), "-0.13");
  EXPECT_EQ(ExactDecimal(0.1).Rounded(20), "0.10000000000000000555");
  EXPECT_EQ(ExactDecimal(9.5).Rounded(0), "10");
  EXPECT_EQ(ExactDecimal(1e22).Rounded(1), "10000000000000000000000.0");
  EXPECT_EQ(ExactDecimal(-0.0).Rounded(2), "-0.00");
}

TEST(PrintFixedTest, TiesRoundAwayFromZeroOnTheExactValue) {
  const struct {
    double x;
    int decimals;
    const char* expected;
  } cases[] = {
      {0.5, 0, "1"},
      {-0.5, 0, "-1"},
      {2.5, 0, "3"},
      {9.5, 0, "10"},
      {-99.95, 1, "-100.0"},  // not a tie: the double is a little beyond the half
      {0.125, 2, "0.13"},
      {0.375, 2, "0.38"},
      {999.9375, 3, "999.938"},
      {1000000.00048828125, 10, "1000000.0004882813"},
      {254346243400042.875, 2, "254346243400042.88"},
      {35184372088832.3984375, 6, "35184372088832.398438"},
      {2251799813685247.5, 0, "2251799813685248"},
      {1.5, 3, "1.500"},  // exact with fewer decimals: nothing to round
  };
  for (const auto& c : cases) EXPECT_EQ(Fixed(c.x, c.decimals), c.expected) << c.x << " " << c.decimals;
}

TEST(PrintFixedTest, AgreesWithTheExactExpansion) {
  Numbers numbers;
  std::vector<std::pair<double, int>> values;
  // Ties of every size of integer part and count of decimals, and their neighbours.
  for (int decimals = 0; decimals <= 24; ++decimals) {
    for (int bits = 1; bits <= 53; bits += 4) {
      const double tie = std::ldexp(static_cast<double>(numbers.Odd(bits)), -(decimals + 1));
      for (double x : {tie, -tie, std::nextafter(tie, 0.0), std::nextafter(tie, INFINITY)})
        values.emplace_back(x, decimals);
    }
  }
  // Ties with long fractions, down to the smallest double.
  for (int decimals : {60, 300, 1021, 1072, 1073}) {
    const double tie = std::ldexp(static_cast<double>(numbers.Odd(20)), -(decimals + 1));
    values.emplace_back(tie, decimals);
    values.emplace_back(-tie, decimals);
  }
  // Any doubles of moderate size, and values next to powers of ten.
  for (int i = 0; i < 3000; ++i) {
    const double x =
        std::ldexp(static_cast<double>(numbers.Odd(53)), static_cast<int>(numbers.Next() % 120) - 110);
    values.emplace_back((numbers.Next() & 1) ? -x : x, static_cast<int>(numbers.Next() % 25));
  }
  for (int p = -8; p <= 22; ++p) values.emplace_back(std::nextafter(std::pow(10.0, p), 0.0), 8);
  values.emplace_back(1e300, 2);
  values.emplace_back(0.0, 3);

  for (const auto& [x, decimals] : values) {
    ASSERT_EQ(Fixed(x, decimals), ExactDecimal(x).Rounded(decimals)) << std::hexfloat << x << " " << decimals;
  }
}

TEST(PrintFixedTest, ReportsTheLengthLikeSnprintf) {
  char small[4];
  EXPECT_EQ(qx::PrintFixed(small, sizeof small, 99.5, 0), 3);  // "100" fits
  EXPECT_STREQ(small, "100");
  EXPECT_EQ(qx::PrintFixed(small, sizeof small, 999.5, 0), 4);  // "1000" does not
  EXPECT_EQ(qx::PrintFixed(nullptr, 0, -0.125, 2), 5);
  EXPECT_EQ(Fixed(1.25, -3), "1");  // a negative count of decimals counts as 0
}

}  // namespace
