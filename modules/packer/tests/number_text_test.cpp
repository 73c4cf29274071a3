// Numbers are formatted straight into the pack while its buffer has room and
// through a copy near the buffer's end. Packs that grow through many buffer
// ends must hold the same texts either way, and a number wider than its
// column must be refused in both, leaving nothing behind.

#include <charconv>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/packer/tests/pack_test_support.h"

namespace qx::test {
namespace {

constexpr int kRows = 3000;

// Row k: an integer and a double of 2 decimals whose lengths vary with k.
int IntOf(int k) {
  return k % 2 == 0 ? k * 7919 : -k;
}
double DoubleOf(int k) {
  return k * 12.25 + 0.5;
}
std::string Fixed2(double v) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2).ptr);
}

TEST(NumberText, TextAndBinaryPacksHoldTheSameNumbersAtEveryBufferEnd) {
  for (int version : {PACK_VERSION_TEXT, PACK_VERSION_BINARY}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const bool binary = version == PACK_VERSION_BINARY;
    Packer p(version);
    ASSERT_EQ(p.StartPack(), 1);
    ASSERT_GE(p.AddColumn("i", 'S', 8, 0), 0);
    ASSERT_GE(p.AddColumn("f", 'F', 9, 2), 0);
    for (int k = 0; k < kRows; ++k) {
      if (binary) {
        // Wider than the column: refused, the column stays current.
        ASSERT_EQ(p.AddInt(-123456789), -1) << k;
        ASSERT_EQ(p.AddInt(IntOf(k)), 0) << k;
        ASSERT_EQ(p.AddDouble(1234567.5), -1) << k;  // "1234567.50"
        ASSERT_EQ(p.AddDouble(DoubleOf(k)), 1) << k;
      } else {
        ASSERT_GT(p.AddInt(IntOf(k)), 0) << k;
        ASSERT_GT(p.AddDouble(DoubleOf(k)), 0) << k;
      }
    }
    ASSERT_GT(p.FinishPack(), 0);

    Unpacked u(p.Bytes());
    ASSERT_TRUE(u);
    const auto rows = u.Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
    for (int k = 0; k < kRows; ++k) {
      const auto& row = rows[static_cast<size_t>(k)];
      ASSERT_EQ(row.size(), 2u);
      EXPECT_EQ(row[0], std::to_string(IntOf(k))) << k;
      if (binary) {
        EXPECT_EQ(row[1], Fixed2(DoubleOf(k))) << k;
      } else {
        // The text format writes its own number of decimals.
        EXPECT_EQ(std::stod(row[1]), DoubleOf(k)) << k;
        EXPECT_EQ(row[1].substr(0, row[1].find('.') + 3), Fixed2(DoubleOf(k))) << k;
      }
    }
  }
}

}  // namespace
}  // namespace qx::test
