/*
 * These tests run against the real Linux system: they read the environment, start copies of small
 * system programs in temporary folders and look them up in the process list. RunProcess splits its
 * command line itself and passes it to no shell, and its last argument says whether to wait for
 * the child. Files left behind by the child show which arguments and which folder it received.
 */
#include "libs/common/process_utils.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "libs/platform/module.h"
#include "libs/platform/process.h"
#include "libs/platform/sync.h"
#include "libs/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using qx::test::Exists;

TEST(EnvironmentTest, ListsAndJoinsTheEnvironment) {
  // The value contains an equals sign itself, so splitting an entry at the wrong one would lose
  // part of it.
  setenv("QX_COMMON_ENV_T", "a=b", 1);
  std::vector<std::string> entries = {"kept"};
  GetEnvironmentList(entries);
  EXPECT_EQ(entries.front(), "kept");  // appends
  EXPECT_NE(std::find(entries.begin(), entries.end(), "QX_COMMON_ENV_T=a=b"), entries.end());
  const std::string text = GetEnvironmentText();
  EXPECT_NE(text.find("QX_COMMON_ENV_T=a=b\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // Each entry ends with a newline in the text. The entry "kept" exists only in the list, hence
  // one less.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), entries.size() - 1);
  unsetenv("QX_COMMON_ENV_T");
}

TEST(RunProcessTest, WaitsInTheGivenFolderWithoutAShell) {
  qx::test::TempFolder tmp;
  // Quotes group words into one argument, while the semicolon and $( ) are ordinary characters.
  // Files named "x;touch injected" and "$(touch" are the proof; a shell would have created
  // "injected" and "sub" instead.
  ASSERT_TRUE(RunProcess("touch made \"with space\" \"x;touch injected\" $(touch sub)", tmp.Path(), TRUE));
  // The child has ended and its files are there when the call returns.
  EXPECT_TRUE(Exists(tmp / "made"));
  EXPECT_TRUE(Exists(tmp / "with space"));
  EXPECT_TRUE(Exists(tmp / "x;touch injected"));
  EXPECT_TRUE(Exists(tmp / "$(touch"));
  EXPECT_FALSE(Exists(tmp / "injected"));
  EXPECT_FALSE(Exists(tmp / "sub"));
}

TEST(RunProcessTest, MissingProgramFails) {
  qx::test::TempFolder tmp;
  EXPECT_FALSE(RunProcess(tmp / "NoSuchProgram.exe", tmp.Path(), TRUE));
  EXPECT_FALSE(RunProcess("", tmp.Path(), FALSE));
}

// A bare name is looked up beside the running program, not in the current folder. The first run
// must fail while the only copy lies in work; once a copy is in install, the same name starts.
TEST(RunProcessTest, ABareNameNeverRunsAProgramPlantedInTheWorkingFolder) {
  qx::test::TempFolder tmp;
  for (const char* folder : {"install", "work", "out"}) fs::create_directory(tmp / folder);
  fs::copy_file("/bin/touch", tmp / "work/QxTouch.exe");
  qx::SetExecutablePath(tmp / "install/qxhost");
  const fs::path saved = fs::current_path();
  fs::current_path(tmp / "work");
  EXPECT_FALSE(RunProcess("QxTouch.exe planted", tmp / "out", TRUE));
  EXPECT_FALSE(Exists(tmp / "out/planted"));
  fs::copy_file("/bin/touch", tmp / "install/QxTouch.exe");
  EXPECT_TRUE(RunProcess("QxTouch.exe installed", tmp / "out", TRUE));
  EXPECT_TRUE(Exists(tmp / "out/installed"));
  // The current folder belongs to the whole process, so tests that run later would otherwise start
  // in a temporary one.
  fs::current_path(saved);
  qx::SetExecutablePath("");
}

TEST(ProcessLookupTest, ImagePathOfOwnAndMissingProcesses) {
  EXPECT_EQ(GetProcessImagePath(static_cast<DWORD>(getpid())), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(GetProcessImagePath(0), "");
  // This number lies above the highest process ID Linux hands out, so no process can have it.
  EXPECT_EQ(GetProcessImagePath(0x7FFFFFF0u), "");
}

// A program of our own name, started without waiting, is found by name
// (without case) and by path, and no longer once it has ended.
TEST(ProcessLookupTest, StartedProcessIsRunningUntilItEnds) {
  qx::test::TempFolder tmp;
  const std::string exe = tmp / "QxSleeper.exe";
  // A private copy of sleep gives the process a name that nothing else on the machine should be
  // using.
  fs::copy_file("/bin/sleep", exe);
  ASSERT_FALSE(IsProcessRunning("QxSleeper.exe"));

  ASSERT_TRUE(RunProcess("\"" + exe + "\" 120", tmp.Path(), FALSE));
  // Names are compared without case but with their extension. Paths must match in case, though a
  // backslash is accepted as separator.
  EXPECT_TRUE(IsProcessRunning("qxsleeper.EXE"));
  EXPECT_TRUE(IsProcessPathRunning(tmp.Path() + "\\QxSleeper.exe"));
  EXPECT_FALSE(IsProcessPathRunning(tmp.Path() + "/qxsleeper.exe"));  // another file on Linux
  EXPECT_FALSE(IsProcessRunning("QxSleeper"));
  EXPECT_FALSE(IsProcessPathRunning(""));

  DWORD pid = 0;
  for (const qx::ProcessEntry& p : qx::ListProcesses()) {
    if (p.imagePath == exe) pid = p.pid;
  }
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(GetProcessImagePath(pid), exe);

  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(TerminateProcess(process, 1));
  // Termination is only requested by the call before, so the test waits for the real end, up to
  // ten seconds, before it expects the name to be gone.
  ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_FALSE(IsProcessRunning("QxSleeper.exe"));
  EXPECT_FALSE(IsProcessPathRunning(exe));
}

}  // namespace
