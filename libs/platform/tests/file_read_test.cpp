// Reading a regular file whole: what the open descriptor turns out to be
// decides, since the path may have been exchanged after the caller looked.

#include "libs/platform/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "libs/test_support/temp_folder.h"

namespace {

using qx::RegularRead;

// (what lies at the path, the bound) -> the result, the errno and the bytes.
// A FIFO without a writer is refused at once instead of waiting for one.
TEST(ReadRegularNative, ChecksWhatItOpenedAndTheBound) {
  qx::test::TempFolder tmp;
  tmp.Write("small.ini", "[a]\nb=1\n");
  std::filesystem::create_directory(tmp / "folder");
  ASSERT_EQ(mkfifo((tmp / "fifo.ini").c_str(), 0600), 0);
  struct Row {
    std::string path;
    size_t bound;
    RegularRead result;
    int error;
    const char* bytes;
  } rows[] = {
      {tmp / "small.ini", 8, RegularRead::kOk, 0, "[a]\nb=1\n"},  // exactly the bound
      {tmp / "small.ini", 7, RegularRead::kTooLarge, 0, ""},
      {tmp / "missing.ini", 100, RegularRead::kOpenFailed, ENOENT, ""},
      {tmp / "folder", 100, RegularRead::kNotRegular, 0, ""},
      {tmp / "fifo.ini", 100, RegularRead::kNotRegular, 0, ""},
      {"/dev/zero", 100, RegularRead::kNotRegular, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string bytes = "left over";
    struct stat status {};
    int error = -1;
    EXPECT_EQ(qx::ReadRegularNative(row.path, row.bound, &bytes, &status, &error), row.result);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(bytes, row.bytes);
    if (row.result == RegularRead::kOk) {
      EXPECT_EQ(status.st_size, static_cast<off_t>(bytes.size()));
    }
  }
}

}  // namespace
