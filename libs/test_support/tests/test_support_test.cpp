/*
 * Checks the test helpers themselves, against real files, threads and clocks. Waits that another
 * thread must satisfy get a bound of 30000 ms, to leave room for a slow machine, while waits meant
 * to fail get 0 or 20 ms.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libs/test_support/fake_disks.h"
#include "libs/test_support/recording_logger.h"
#include "libs/test_support/temp_folder.h"
#include "libs/test_support/wait_until.h"

namespace qx::test {
namespace {

TEST(TempFolder, WritesNestedFilesAndRemovesEverythingEvenWhenLockedUp) {
  std::string path;
  {
    // The inner block ends the folder's life before the last check; path is a copy and outlives
    // it.
    TempFolder folder;
    path = folder.Path();
    ASSERT_TRUE(std::filesystem::is_directory(path));
    // The length is given because the NUL would otherwise end the text after x; all three bytes
    // must survive.
    const std::string file = folder.Write("a/b/c.txt", std::string("x\0y", 3));
    EXPECT_EQ(file, path + "/a/b/c.txt");
    EXPECT_EQ(ReadText(file), std::string("x\0y", 3));
    EXPECT_EQ(folder / "a", path + "/a");
    // A test may take the write permission away from the folder itself.
    ASSERT_EQ(chmod(path.c_str(), S_IRUSR | S_IXUSR), 0);
  }
  EXPECT_FALSE(Exists(path));
}

TEST(TempFolder, AFileThatCannotBeWrittenFailsLoudly) {
  TempFolder folder;
  // WriteText makes no folders on the way, unlike TempFolder::Write, so the missing parent makes
  // it throw.
  EXPECT_THROW(WriteText(folder / "missing/file", "x"), std::runtime_error);
  EXPECT_THROW(WriteText(folder.Path(), "x"), std::runtime_error);  // a folder
  EXPECT_EQ(ReadText(folder / "missing/file"), "");
  EXPECT_FALSE(Exists(folder / "missing"));
}

TEST(RecordingLogger, CountsByLevelAndPartAndWakesWaiters) {
  RecordingLogger logger;
  ILogger& log = logger;
  log.WriteLog(100, "connect failed: site a");
  log.WriteLog(200, "connect failed: site b");
  EXPECT_EQ(logger.Count(100, "connect failed"), 1);
  // An empty part is found in every text, so this counts by level alone.
  EXPECT_EQ(logger.Count(200, ""), 1);
  EXPECT_EQ(logger.Count(300, ""), 0);
  EXPECT_FALSE(logger.WaitCount(100, "connect failed", 2, 0));

  // The line may come before or during the wait; WaitCount tests its condition before sleeping, so
  // neither order is missed.
  std::thread writer([&] { log.WriteLog(100, "connect failed: site c"); });
  EXPECT_TRUE(logger.WaitCount(100, "connect failed", 2, 30000));
  writer.join();
  EXPECT_EQ(logger.Lines().size(), 3u);
  logger.Clear();
  EXPECT_TRUE(logger.Empty());
}

TEST(LogRecord, KeepsEachModulesLinesApart) {
  LogRecord record;
  record.Add({"A", 1, "one"});
  record.Add({"B", 1, "two"});
  record.Add({"A", 2, "three"});
  EXPECT_EQ(record.Texts("A"), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(record.Texts("B"), (std::vector<std::string>{"two"}));
  EXPECT_TRUE(record.Texts("C").empty());
}

TEST(FakeDisks, IdentifyBlockWordsHoldTwoCharactersHighByteFirst) {
  const IdentifyBlock block = MakeIdentify("AB", std::string("MODEL"));
  EXPECT_EQ(block[kSerialFirstWord], 0x4142);      // "AB"
  EXPECT_EQ(block[kSerialFirstWord + 1], 0x0000);  // padded with NULs
  EXPECT_EQ(block[27], 0x4D4F);                    // "MO"
  EXPECT_EQ(block[29], 0x4C00);                    // "L" and a NUL
  // Words 9 and 26 lie just before the serial and the model, so a write that starts one word early
  // would show here.
  EXPECT_EQ(block[9], 0x5858);
  EXPECT_EQ(block[26], 0x5858);
  EXPECT_EQ(MakeIdentify("AB")[27], 0x5858);  // no model: left as it was
}

TEST(WaitUntil, SeesWhatAnotherThreadDoesAndGivesUpAtTheBound) {
  std::atomic<bool> set{false};
  std::thread setter([&] { set = true; });
  EXPECT_TRUE(WaitUntil([&] { return set.load(); }, 30000));
  setter.join();

  int calls = 0;
  EXPECT_FALSE(WaitUntil(
      [&] {
        ++calls;
        return false;
      },
      20));
  EXPECT_GT(calls, 1);  // polled, not asked once

  calls = 0;
  EXPECT_FALSE(WaitUntil(
      [&] {
        ++calls;
        return false;
      },
      0));
  // A bound of 0 still asks once.
  EXPECT_EQ(calls, 1);
}

// What holds once the bound has passed is still seen: the last look is
// taken at or after it.
TEST(WaitUntil, TakesItsLastLookAtTheBound) {
  // Taken before the call, so that WaitUntil's own 30 ms cannot end before this bound; a last look
  // made at its end must find the condition true.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  EXPECT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() >= bound; }, 30));
}

}  // namespace
}  // namespace qx::test
