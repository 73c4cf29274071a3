#include "libs/common/file_utils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "libs/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using qx::test::Exists;
using qx::test::ReadText;
using qx::test::WriteText;

TEST(DeleteFolderTreeTest, DeletesTheTreeButNotWhatLinksPointTo) {
  qx::test::TempFolder tmp;
  const std::string outside = tmp / "outside";
  fs::create_directories(outside + "/inner");
  WriteText(outside + "/keep.txt", "keep");
  WriteText(outside + "/inner/keep2.txt", "keep");

  const std::string tree = tmp / "tree";
  fs::create_directories(tree + "/a/b/c");
  WriteText(tree + "/top.txt", "1");
  WriteText(tree + "/a/b/c/deep.txt", "2");
  WriteText(tree + "/a/noext", "3");
  fs::create_directory_symlink(outside, tree + "/a/linkdir");
  fs::create_symlink(outside + "/keep.txt", tree + "/linkfile");
  fs::create_symlink(tmp / "nowhere", tree + "/dangling");

  // Mixed separators and trailing separators are accepted.
  EXPECT_TRUE(DeleteFolderTree(tmp.Path() + "\\tree\\\\"));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ReadText(outside + "/keep.txt"), "keep");
  EXPECT_EQ(ReadText(outside + "/inner/keep2.txt"), "keep");
}

TEST(DeleteFolderTreeTest, LinkGivenAsTheFolderIsRemovedAsALink) {
  qx::test::TempFolder tmp;
  fs::create_directories(tmp / "real");
  WriteText(tmp / "real/keep.txt", "keep");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_TRUE(DeleteFolderTree(tmp / "link"));
  EXPECT_FALSE(Exists(tmp / "link"));
  EXPECT_EQ(ReadText(tmp / "real/keep.txt"), "keep");
}

// While the tree is deleted, another thread keeps exchanging an inner folder
// with a link to a folder outside the tree. The walk must never go through
// the link: whatever it finds at a name is removed as what it is then.
TEST(DeleteFolderTreeTest, FolderSwappedForALinkIsNeverEntered) {
  qx::test::TempFolder tmp;
  const std::string outside = tmp / "outside";
  fs::create_directories(outside);
  constexpr int kOutsideFiles = 40;
  for (int i = 0; i < kOutsideFiles; ++i) WriteText(outside + "/keep" + std::to_string(i), "keep");

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::string tree = tmp / "tree";
    const std::string sub = tree + "/a/sub", link = tree + "/a/zlink";  // the folder is met first
    fs::create_directories(sub);
    for (int i = 0; i < 60; ++i) WriteText(sub + "/f" + std::to_string(i), "x");
    fs::create_directory_symlink(outside, link);
    if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
      GTEST_SKIP() << "no RENAME_EXCHANGE on this file system";
    }

    std::atomic<bool> stop{false};
    std::promise<void> started;
    std::thread swapper([&] {
      started.set_value();
      // Bounded, in case the deletion never ends.
      for (int i = 0; i < 10000000 && !stop.load(); ++i) {
        renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    });
    started.get_future().wait();
    DeleteFolderTree(tree);
    stop = true;
    swapper.join();

    int kept = 0;
    for (int i = 0; i < kOutsideFiles; ++i) kept += Exists(outside + "/keep" + std::to_string(i)) ? 1 : 0;
    ASSERT_EQ(kept, kOutsideFiles);
    // Undisturbed, whatever is left goes, and the link's target stays.
    EXPECT_TRUE(DeleteFolderTree(tree));
    ASSERT_FALSE(Exists(tree));
    ASSERT_TRUE(fs::is_directory(outside));
  }
}

TEST(DeleteFolderTreeTest, DepthIsBounded) {
  qx::test::TempFolder tmp;
  for (int levels : {256, 257}) {
    SCOPED_TRACE(levels);
    std::string deepest = tmp / "tree";
    for (int i = 0; i < levels; ++i) deepest += "/d";
    fs::create_directories(deepest);
    WriteText(deepest + "/f", "x");
    // 256 levels below the folder go; deeper ones stay, and so do the folders above them.
    EXPECT_EQ(DeleteFolderTree(tmp / "tree"), levels == 256 ? TRUE : FALSE);
    EXPECT_EQ(Exists(deepest + "/f"), levels != 256);
    fs::remove_all(tmp / "tree");
  }
}

TEST(DeleteFolderTreeTest, EmptyMissingAndUndeletablePaths) {
  qx::test::TempFolder tmp;
  EXPECT_FALSE(DeleteFolderTree(""));
  EXPECT_TRUE(DeleteFolderTree(tmp / "does-not-exist"));

  WriteText(tmp / "plain.txt", "x");
  EXPECT_FALSE(DeleteFolderTree(tmp / "plain.txt"));  // a file is no folder
  EXPECT_TRUE(Exists(tmp / "plain.txt"));

  // A read-only file cannot be deleted: the folder stays and the result is FALSE.
  fs::create_directories(tmp / "ro");
  WriteText(tmp / "ro/locked.txt", "x");
  WriteText(tmp / "ro/free.txt", "x");
  chmod((tmp / "ro/locked.txt").c_str(), 0444);
  EXPECT_FALSE(DeleteFolderTree(tmp / "ro"));
  EXPECT_TRUE(Exists(tmp / "ro/locked.txt"));
  EXPECT_FALSE(Exists(tmp / "ro/free.txt"));
}

TEST(CreateFileAndFoldersTest, CreatesFoldersAndKeepsExistingFiles) {
  qx::test::TempFolder tmp;
  const std::string deep = tmp.Path() + "\\a\\b/c\\file.dat";
  EXPECT_TRUE(CreateFileAndFolders(deep));
  ASSERT_TRUE(Exists(tmp / "a/b/c/file.dat"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "a/b/c/file.dat"));
  EXPECT_EQ(fs::file_size(tmp / "a/b/c/file.dat"), 0u);

  WriteText(tmp / "a/b/c/file.dat", "content");
  EXPECT_TRUE(CreateFileAndFolders(deep));
  EXPECT_EQ(ReadText(tmp / "a/b/c/file.dat"), "content");
}

TEST(CreateFileAndFoldersTest, FailsWhereNoFileCanBe) {
  qx::test::TempFolder tmp;
  fs::create_directories(tmp / "folder");
  EXPECT_FALSE(CreateFileAndFolders(tmp / "folder"));
  WriteText(tmp / "file", "x");
  EXPECT_FALSE(CreateFileAndFolders(tmp / "file/child.txt"));
  EXPECT_FALSE(CreateFileAndFolders(""));
}

}  // namespace

namespace {

// (what lies at the path, the bound) -> the result and the bytes read. A
// FIFO without writer is refused at once: a blocking open would wait for
// ever, and this test with it.
TEST(ReadRegularFileTest, OnlyRegularFilesWithinTheBound) {
  qx::test::TempFolder tmp;
  WriteText(tmp / "small.xml", "<root/>");
  WriteText(tmp / "empty.xml", "");
  fs::create_directory(tmp / "folder");
  ASSERT_EQ(mkfifo((tmp / "fifo.xml").c_str(), 0600), 0);
  fs::create_symlink(tmp / "fifo.xml", tmp / "to_fifo.xml");
  fs::create_symlink(tmp / "small.xml", tmp / "to_small.xml");
  struct Row {
    const char* name;
    size_t bound;
    ReadFileResult result;
    const char* bytes;
  } rows[] = {
      {"small.xml", 7, ReadFileResult::Ok, "<root/>"},  // exactly the bound
      {"small.xml", 6, ReadFileResult::TooLarge, ""},
      {"empty.xml", 0, ReadFileResult::Ok, ""},
      {"to_small.xml", 100, ReadFileResult::Ok, "<root/>"},
      {"missing.xml", 100, ReadFileResult::Missing, ""},
      {"folder/missing.xml", 100, ReadFileResult::Missing, ""},
      {"small.xml/below", 100, ReadFileResult::Missing, ""},
      {"folder", 100, ReadFileResult::NotRegular, ""},
      {"fifo.xml", 100, ReadFileResult::NotRegular, ""},
      {"to_fifo.xml", 100, ReadFileResult::NotRegular, ""},
      {"/dev/zero", 100, ReadFileResult::NotRegular, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = row.name[0] == '/' ? std::string(row.name) : tmp / row.name;
    std::string bytes = "left over";
    EXPECT_EQ(ReadRegularFile(path, row.bound, &bytes), row.result);
    EXPECT_EQ(bytes, row.bytes);
  }
  // Windows-style separators are taken as the platform takes them.
  std::string bytes;
  std::string windows = tmp / "small.xml";
  std::replace(windows.begin(), windows.end(), '/', '\\');
  EXPECT_EQ(ReadRegularFile(windows, 100, &bytes), ReadFileResult::Ok);
  EXPECT_EQ(bytes, "<root/>");
}

}  // namespace
