/*
 * Checks folder deletion and file creation against real files in a temporary folder that each test
 * makes for itself. The deletion tests look at what is left as well as at the result, so a link
 * that was followed or a locked file that vanished shows up. The creation tests cover mixed
 * separators, existing files and paths where no file can be made.
 */
#include "common/file_utils.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using qxtest::Exists;
using qxtest::ReadText;
using qxtest::WriteText;

TEST(DeleteFolderTreeTest, DeletesTheTreeButNotWhatLinksPointTo) {
  qxtest::TempFolder tmp;
  const std::string outside = tmp / "outside";
  fs::create_directories(outside + "/inner");
  WriteText(outside + "/keep.txt", "keep");
  WriteText(outside + "/inner/keep2.txt", "keep");

  const std::string tree = tmp / "tree";
  fs::create_directories(tree + "/a/b/c");
  WriteText(tree + "/top.txt", "1");
  WriteText(tree + "/a/b/c/deep.txt", "2");
  WriteText(tree + "/a/noext", "3");
  // Three kinds of link sit in the tree: to a folder, to a file and to nothing. Following the
  // first would empty outside, which the two ReadText checks at the end would show.
  fs::create_directory_symlink(outside, tree + "/a/linkdir");
  fs::create_symlink(outside + "/keep.txt", tree + "/linkfile");
  fs::create_symlink(tmp / "nowhere", tree + "/dangling");

  // Mixed separators and trailing separators are accepted.
  EXPECT_TRUE(DeleteFolderTree(tmp.path() + "\\tree\\\\"));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ReadText(outside + "/keep.txt"), "keep");
  EXPECT_EQ(ReadText(outside + "/inner/keep2.txt"), "keep");
}

TEST(DeleteFolderTreeTest, LinkGivenAsTheFolderIsRemovedAsALink) {
  qxtest::TempFolder tmp;
  fs::create_directories(tmp / "real");
  WriteText(tmp / "real/keep.txt", "keep");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_TRUE(DeleteFolderTree(tmp / "link"));
  EXPECT_FALSE(Exists(tmp / "link"));
  EXPECT_EQ(ReadText(tmp / "real/keep.txt"), "keep");
}

TEST(DeleteFolderTreeTest, EmptyMissingAndUndeletablePaths) {
  qxtest::TempFolder tmp;
  EXPECT_FALSE(DeleteFolderTree(""));
  // A folder that is already gone counts as deleted, unlike the empty path.
  EXPECT_TRUE(DeleteFolderTree(tmp / "does-not-exist"));

  WriteText(tmp / "plain.txt", "x");
  EXPECT_FALSE(DeleteFolderTree(tmp / "plain.txt"));  // a file is no folder
  EXPECT_TRUE(Exists(tmp / "plain.txt"));

  // A read-only file cannot be deleted: the folder stays and the result is FALSE.
  fs::create_directories(tmp / "ro");
  WriteText(tmp / "ro/locked.txt", "x");
  WriteText(tmp / "ro/free.txt", "x");
  // In a writable folder POSIX lets a file be unlinked whatever its own mode, so the refusal has
  // to come from DeleteFolderTree itself.
  chmod((tmp / "ro/locked.txt").c_str(), 0444);
  EXPECT_FALSE(DeleteFolderTree(tmp / "ro"));
  EXPECT_TRUE(Exists(tmp / "ro/locked.txt"));
  // The locked file does not stop its deletable neighbour from being removed.
  EXPECT_FALSE(Exists(tmp / "ro/free.txt"));
}

TEST(CreateFileAndFoldersTest, CreatesFoldersAndKeepsExistingFiles) {
  qxtest::TempFolder tmp;
  const std::string deep = tmp.path() + "\\a\\b/c\\file.dat";
  EXPECT_TRUE(CreateFileAndFolders(deep));
  ASSERT_TRUE(Exists(tmp / "a/b/c/file.dat"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "a/b/c/file.dat"));
  EXPECT_EQ(fs::file_size(tmp / "a/b/c/file.dat"), 0u);

  // The second call meets a file with content; opening it with truncation would fail the ReadText
  // check.
  WriteText(tmp / "a/b/c/file.dat", "content");
  EXPECT_TRUE(CreateFileAndFolders(deep));
  EXPECT_EQ(ReadText(tmp / "a/b/c/file.dat"), "content");
}

TEST(CreateFileAndFoldersTest, FailsWhereNoFileCanBe) {
  qxtest::TempFolder tmp;
  fs::create_directories(tmp / "folder");
  EXPECT_FALSE(CreateFileAndFolders(tmp / "folder"));
  WriteText(tmp / "file", "x");
  EXPECT_FALSE(CreateFileAndFolders(tmp / "file/child.txt"));
  EXPECT_FALSE(CreateFileAndFolders(""));
}

}  // namespace
