// The short copy must move exactly n bytes at every length around its word
// sizes: nothing before or after the destination range is touched.

#include "libs/pack_formats/short_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShortCopy, CopiesExactlyTheGivenBytes) {
  std::string source;
  for (int i = 0; i < 40; ++i) source += static_cast<char>('a' + i % 26);
  for (size_t n = 0; n <= 33; ++n) {
    for (size_t offset : {0, 1, 7}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", offset " + std::to_string(offset));
      std::string target(48, '#');
      qx::CopyShort(target.data() + offset, source.data() + 3, n);
      const std::string expected =
          std::string(offset, '#') + source.substr(3, n) + std::string(48 - offset - n, '#');
      EXPECT_EQ(target, expected);
    }
  }
}

}  // namespace
