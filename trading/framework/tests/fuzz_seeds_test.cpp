// Replays the seed corpora of the fuzz targets (and any saved reproducers
// placed beside them): each input ends without a crash or a foreign error.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace qx::fuzz {
int ExpressionOneInput(const uint8_t* data, size_t size);
int UnpackOneInput(const uint8_t* data, size_t size);
}  // namespace qx::fuzz

namespace {

int Replay(const char* folder, int (*target)(const uint8_t*, size_t)) {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(QX_TEST_DATA_DIR) + "/" + folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++count;
  }
  return count;
}

TEST(FuzzSeedsTest, ExpressionSeedsEndCleanly) {
  EXPECT_GT(Replay("fuzz_expression", &qx::fuzz::ExpressionOneInput), 0);
}

TEST(FuzzSeedsTest, UnpackSeedsEndCleanly) {
  EXPECT_GT(Replay("fuzz_unpack", &qx::fuzz::UnpackOneInput), 0);
}

}  // namespace
