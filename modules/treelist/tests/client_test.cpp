// Starting the satellite-data client, and the program's command line run as
// a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/msgbox.h"
#include "libs/platform/process.h"
#include "libs/test_support/build_paths.h"
#include "modules/treelist/parvex_tool.h"
#include "modules/treelist/tests/parvex_test_support.h"

// The client's stand-in and the program, in the build folder.
#define QX_CLIENT_STUB (::qx::test::BuildPath(QX_CLIENT_STUB_SUBPATH))
#define QX_PARVEX_PROGRAM (::qx::test::BuildPath(QX_PARVEX_PROGRAM_SUBPATH))

extern char** environ;

namespace qx {
namespace {

using test::CRecordedBoxes;
using test::ReadText;
using test::TempFolder;

// Plain literals in these tests hold GBK, like the tool's messages, but the program is expected to
// write UTF-8 to standard error. Such texts are therefore u8 literals, whose bytes pass through
// here unchanged.
std::string Utf8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

// Given a null buffer, realpath allocates the result, which has to be freed here. A path that
// cannot be resolved gives an empty string, and freeing null is harmless.
std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : "";
  std::free(resolved);
  return out;
}

TEST(ParvexClient, StartedWithoutShellInTheFolder) {
  TempFolder folder;
  std::filesystem::copy_file(QX_CLIENT_STUB, folder / "VexoClient.exe");
  UniqueHandle process;
  const CActionResult result = CParvexTool(folder.Path()).StartClient(&process);
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_TRUE(process.Valid());
  // The exit code means something only once the process has ended, so the wait comes first. The
  // code variable starts as STILL_ACTIVE, so a value that was never filled in cannot pass for 0.
  ASSERT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  ASSERT_TRUE(GetExitCodeProcess(process.Get(), &code));
  EXPECT_EQ(code, 0u);
  // The stub reports getcwd, which has links resolved, so the folder's path must be resolved too
  // before the two are compared.
  EXPECT_EQ(ReadText(folder / "client_record.txt"),
            "arg=VexoClient.exe\narg=_cvexo_qmrtk\ncwd=" + RealPath(folder.Path()) + "\n");
}

TEST(ParvexClient, ClientThatCannotStartShowsTheMessageBox) {
  const struct {
    const char* what;
    bool present;
  } cases[] = {{"missing", false}, {"not executable", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    // The script would exit with 0 if anything ran it, so a failed result here shows that the
    // start itself was refused.
    if (c.present) folder.Write("VexoClient.exe", "#!/bin/sh\nexit 0\n");
    CRecordedBoxes boxes;
    const CActionResult result = CParvexTool(folder.Path()).StartClient();
    EXPECT_FALSE(result.ok);
    ShowActionResult(nullptr, result);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "程序运行错误");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Parvex");
    EXPECT_EQ(boxes.Boxes()[0].type, MB_OK);
  }
}

TEST(ParvexClient, SuccessShowsNoBox) {
  CRecordedBoxes boxes;
  ShowActionResult(nullptr, CActionResult{});
  EXPECT_TRUE(boxes.Boxes().empty());
}

// What a run of the program gave.
struct CRun {
  int exitCode = -1;
  std::string errors;  // standard error
};

// Runs Parvex.exe with `args` in `folder`, waiting at most 30 seconds.
CRun RunProgram(const std::string& folder, const std::vector<std::string>& args) {
  // Standard error is collected in a folder of its own, so the program's working folder gains no
  // extra file.
  TempFolder output;
  const std::string errors = output / "stderr";
  std::vector<std::string> argv = {QX_PARVEX_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn. The
  // list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added, so the error file is opened after the change
  // of folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, QX_PARVEX_PROGRAM, &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  CRun run;
  // posix_spawn returns its error instead of setting errno. The run handed back then keeps exit
  // code -1, which no case expects.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << QX_PARVEX_PROGRAM;
    return run;
  }
  // waitpid has no timeout. A pidfd becomes readable when the process ends, so poll can bound the
  // wait.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  // A poll result of 0 is the timeout and -1 an error. The child is killed in both cases, so the
  // waitpid below cannot block for good.
  if (pidfd < 0 || poll(&ended, 1, 30000) != 1) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << "the program did not end";
  }
  if (pidfd >= 0) close(pidfd);
  int status = 0;
  // A child ended by a signal has no exit code and leaves -1.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.errors = ReadText(errors);
  return run;
}

TEST(ParvexCommandLine, ActionsAndUsage) {
  const std::string usage = "usage: Parvex.exe [--build | --year-guide | --client]\n";
  // The exit codes expected are 0 for success, 1 for a failed action and 2 for wrong usage.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string errors;
  } cases[] = {
      {{"--build"}, 0, ""},
      {{"--year-guide"}, 1, Utf8(u8"Parvex: SysGuide2.txt 已存在, 未重写年度向导\n")},
      {{"--client"}, 1, Utf8(u8"Parvex: 程序运行错误\n")},
      {{"--bogus"}, 2, usage},
      {{"--build", "--client"}, 2, usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempFolder folder;
    test::CopyCase("tree/full", folder);
    folder.Write("SysGuide.xml", "<Guide/>");
    folder.Write("SysGuide2.txt", "");
    const CRun run = RunProgram(folder.Path(), c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.errors, c.errors);
    // Two actions at once count as wrong usage and run neither, so the document changes only for
    // exactly one argument, "--build".
    const std::string expected = c.args == std::vector<std::string>{"--build"}
                                     ? test::CaseFile("tree/full/expected.xml")
                                     : test::CaseFile("tree/full/" + test::kTreeDocumentOnDisk);
    EXPECT_EQ(ReadText(folder / test::kTreeDocumentOnDisk), expected);
  }
}

}  // namespace
}  // namespace qx
