// The packers' fixed-point formatting of doubles against std::to_chars, which
// defines the text: exact ties, signs, the edges of the integer arithmetic
// and many random values at every precision.

#include "libs/pack_formats/fixed_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Expected(double v, int precision) {
  char text[1500];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, precision);
  return std::string(text, r.ptr);
}

std::string Formatted(double v, int precision) {
  char text[1500];
  char* end = qx::FormatFixed(text, text + sizeof text, v, precision);
  return end != nullptr ? std::string(text, end) : std::string("<no room>");
}

TEST(FixedFormat, EdgesMatchToChars) {
  const double values[] = {0.0,
                           -0.0,
                           0.125,  // ties: rounded half to even
                           0.375,
                           2.5,
                           3.5,
                           -2.5,
                           0.5,
                           1.5,
                           0.005,
                           1.005,
                           -0.001,  // a negative value that rounds to 0 keeps its sign
                           1e-300,
                           -1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           9223372036854775807.0,   // 2^63: the last shifted mantissa
                           18446744073709551616.0,  // 2^64
                           1e19,
                           9.999999999999999e18,
                           1844674407370955.1615,  // near 2^64 once scaled by 10^4
                           123456789.125,
                           1234.56,
                           99999.995,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    for (int precision = 0; precision <= 25; ++precision) {
      SCOPED_TRACE(std::to_string(v) + " at " + std::to_string(precision));
      EXPECT_EQ(Formatted(v, precision), Expected(v, precision));
    }
  }
}

TEST(FixedFormat, RandomValuesMatchToChars) {
  std::mt19937_64 rng(20240612);
  for (int i = 0; i < 200000; ++i) {
    double v;
    switch (i % 4) {
      case 0:  // any bit pattern of a finite double
        do {
          v = std::bit_cast<double>(rng());
        } while (!std::isfinite(v));
        break;
      case 1:  // prices and amounts: whole cents
        v = static_cast<double>(static_cast<int64_t>(rng() % 10000000000ull) - 5000000000ll) / 100.0;
        break;
      case 2:  // halves, quarters and eighths: exact ties
        v = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 8.0;
        break;
      default:  // magnitudes from 1e-25 to 1e25
        v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 170) - 136);
        break;
    }
    const int precision = static_cast<int>(rng() % 21);
    ASSERT_EQ(Formatted(v, precision), Expected(v, precision)) << v << " at " << precision;
  }
}

TEST(FixedFormat, RefusesWhatDoesNotFit) {
  char text[8];
  EXPECT_EQ(qx::FormatFixed(text, text + sizeof text, 1234.5, 2), text + 7);
  EXPECT_EQ(std::string(text, 7), "1234.50");
  EXPECT_EQ(qx::FormatFixed(text, text + sizeof text, 12345.5, 3), nullptr);
  EXPECT_EQ(qx::FormatFixed(text, text + sizeof text, 1e300, 0), nullptr);
}

}  // namespace
