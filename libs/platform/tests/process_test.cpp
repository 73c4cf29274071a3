/*
 * Runs the Win32 process, environment and identity calls on real children and checks the results
 * with POSIX calls. A typical case starts the helper program, waits for it with a time limit, then
 * compares its exit code and the report it wrote with what was passed in. Run does the starting
 * and waiting, ReadReport parses the report, and RunBareName tells which file was actually run.
 * The executable path, working folder and environment belong to the whole test process, so a test
 * that changes one puts it back. Command-line splitting is tested on plain strings, without a
 * child.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/file.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"
#include "libs/platform/process.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"

// The helper program, in the build folder.
#define QX_PROC_HELPER (::qx::test::BuildPath(QX_PROC_HELPER_SUBPATH))

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplittingTable) {
  struct Case {
    std::string line;
    Args args;
  };
  // Backslashes count only before a quote: an even run is halved and the quote opens or closes a
  // quoted part, an odd run is halved and the quote is literal. So a\\\"b has three, giving one
  // backslash and a quote. A doubled quote inside a quoted part gives one quote and also ends that
  // part, which is why """a b""" splits at the space into "a and b".
  const Case cases[] = {
      {"prog", {"prog"}},
      {"  prog   a  b  ", {"prog", "a", "b"}},
      {"prog a\tb", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
      {"\"a b\"c d", {"a b", "c", "d"}},                // the program ends at its closing quote
      {"C:\\dir\\\"x y\" z", {"C:\\dir\\\"x", "y z"}},  // no escapes in the program name
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\b c\\\\d", {"p", "a\\b", "c\\\\d"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},
      {"p \"\"", {"p", ""}},
      {"p \"\"\"\"", {"p", "\""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"\"\"a b\"\"\"", {"p", "\"a", "b\""}},
      {"p \"unclosed arg", {"p", "unclosed arg"}},
      {"p ab\"c d\"e f", {"p", "abc de", "f"}},
      // A GBK character whose trail byte is '\' does not escape the quote after it.
      {"p \"\x95\\\" x", {"p", "\x95\\", "x"}},
      // A lead byte without its trail byte leaves the quote after it a quote.
      {"p \x95\"a b\"",
       {"p",
        "\x95"
        "a b"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(qx::SplitCommandLine(c.line), c.args);
  }
}

// The helper's report: its working folder, arguments, descriptors and variable.
struct Report {
  // Holds "?" when the helper cannot read its working folder.
  std::string cwd;
  // Starts with argv[0], so the first real argument is at index 1.
  Args args;
  // Descriptor numbers as text, without the two the helper opens itself for the report and for
  // listing the folder.
  std::vector<std::string> fds;
  // Holds "(none)" when the helper finds the variable unset, which differs from a variable set to
  // an empty value.
  std::string env;
};

Report ReadReport(const std::string& path) {
  Report r;
  std::string text = qx::test::ReadText(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // With no newline left, nl is npos and the count is huge; substr clamps it to the end of the
    // text, so an unfinished last line is still read.
    std::string line = text.substr(pos, nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // rfind with position 0 can match only at the start, which makes it a prefix test. A "cwd="
    // inside an argument is therefore not taken for a folder.
    if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
    if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
    if (line.rfind("fd=", 0) == 0) r.fds.push_back(line.substr(3));
    if (line.rfind("env=", 0) == 0) r.env = line.substr(4);
  }
  return r;
}

// True when `pid` is no child of ours any more: it was reaped.
bool Reaped(DWORD pid) {
  int status = 0;
  // waitpid gives 0 for a child still running and the pid for one that has ended but was not yet
  // collected; both count as not reaped. In the second case this call collects the child itself,
  // so asking again would give true.
  return waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == -1 && errno == ECHILD;
}

class ProcessTest : public ::testing::Test {
 protected:
  void TearDown() override { qx::SetExecutablePath(""); }

  // Starts `commandLine` and waits (bounded) for it to end; returns its exit code.
  DWORD Run(const std::string& commandLine, const char* folder = nullptr, void* env = nullptr) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable command line, so it gets a copy instead of the caller's
    // const string.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, env, folder, &si, &pi)) {
      ADD_FAILURE() << "CreateProcessA failed: " << GetLastError();
      // No caller here expects this value, so its own comparison fails too.
      return 0xDEAD;
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // A zero timeout only polls: once the process has ended, its thread handle must be signalled
    // already.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // Checked before the handles are closed, so reaping must not depend on CloseHandle.
    EXPECT_TRUE(Reaped(pi.dwProcessId));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  const std::string m_helper = QX_PROC_HELPER;
  qx::test::TempFolder m_dir;
};

TEST_F(ProcessTest, ExitCodeArgumentsAndWorkingFolder) {
  const std::string report = m_dir / "report.txt";
  ASSERT_EQ(mkdir((m_dir / "work dir").c_str(), 0777), 0);
  const std::string folder = qx::NativePath(m_dir / "work dir");
  std::string windowsFolder = folder;
  // The child is started with the backslash spelling, but its report is compared with the
  // forward-slash one, so the platform has to convert the folder.
  std::replace(windowsFolder.begin(), windowsFolder.end(), '/', '\\');
  // A descriptor that is not close-on-exec must not reach the child.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_TRUE(SetEnvironmentVariableA("QX_PROC_TEST", "从父进程"));

  // The raw line holds a\"b, which reaches the child as a"b. The report path stands unquoted, so
  // the temporary folder's path must contain no spaces. The 7 is both an argument and the exit
  // code the helper returns.
  EXPECT_EQ(Run("\"" + m_helper + "\" " + report + " 7 \"two words\" a\\\"b 中文", windowsFolder.c_str()),
            7u);
  close(leaky);
  Report r = ReadReport(report);
  EXPECT_EQ(r.cwd, folder);
  EXPECT_EQ(r.args, (Args{m_helper, report, "7", "two words", "a\"b", "中文"}));
  EXPECT_EQ(r.fds, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(r.env, "从父进程");
  // A null value deletes the variable, so the next child cannot inherit it and "given" can come
  // only from the block.
  SetEnvironmentVariableA("QX_PROC_TEST", nullptr);

  // An environment block of our own replaces the caller's.
  const char block[] = "QX_PROC_TEST=given\0OTHER=1\0";
  // The literal's implicit NUL follows the written one, and the empty string they form ends the
  // block.
  EXPECT_EQ(Run("\"" + m_helper + "\" " + report + " 0", nullptr, const_cast<char*>(block)), 0u);
  EXPECT_EQ(ReadReport(report).env, "given");
}

TEST_F(ProcessTest, ProgramSearchTable) {
  const std::string helperFolder = qx::PathFolder(m_helper);
  const std::string report = m_dir / "r.txt";
  // The folder already ends in its separator, so the program name is appended directly.
  qx::SetExecutablePath(helperFolder + "fakehost");
  struct Case {
    std::string commandLine;
    DWORD exitCode;
  };
  // The helper returns the number it is given, so a different code in each row shows that this
  // very command line ran.
  const Case cases[] = {
      {"QxProcHelper.exe " + report + " 3", 3u},  // in the executable's folder
      {"QxProcHelper " + report + " 4", 4u},      // ".exe" added
      {"qxprochelper.EXE " + report + " 5", 5u},  // in any case
      {"false", 1u},                              // on PATH
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(Run(c.commandLine), c.exitCode);
  }
  // A relative path with a folder starts at the current folder, as on Windows.
  char saved[4096];
  ASSERT_TRUE(GetCurrentDirectoryA(sizeof saved, saved));
  // With the executable's folder moved away from the helper, only the working folder can lead to
  // it.
  qx::SetExecutablePath(m_dir / "fakehost");
  ASSERT_TRUE(SetCurrentDirectoryA(helperFolder.c_str()));
  EXPECT_EQ(Run(".\\QxProcHelper.exe " + report + " 6"), 6u);
  ASSERT_TRUE(SetCurrentDirectoryA(saved));
  // An application name is the program; the command line gives the arguments.
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string line = "anything " + report + " 8";
  ASSERT_TRUE(
      CreateProcessA(m_helper.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 8u);
  // The child still sees the command line's first word as argv[0], although that word played no
  // part in finding the program.
  EXPECT_EQ(ReadReport(report).args[0], "anything");
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// Starts a bare program name from `folder` as the working folder; returns the
// path of the program that ran, or the error.
std::string RunBareName(const char* applicationName, const std::string& commandLine,
                        const std::string& folder) {
  char saved[4096];
  EXPECT_TRUE(GetCurrentDirectoryA(sizeof saved, saved));
  EXPECT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string line = commandLine;
  BOOL started =
      CreateProcessA(applicationName, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  // Read before the working folder is restored, since that call may replace the error.
  DWORD error = GetLastError();
  EXPECT_TRUE(SetCurrentDirectoryA(saved));
  if (!started) return "error " + std::to_string(error);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  char path[4096];
  // Goes in as the buffer's capacity and comes back as the path's length without the NUL.
  DWORD size = sizeof path;
  // The child has ended by now, so its path must stay available for as long as the handle is open.
  EXPECT_TRUE(QueryFullProcessImageNameA(pi.hProcess, 0, path, &size));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return std::string(path, size);
}

TEST_F(ProcessTest, BareNamesNeverRunAProgramPlantedInTheWorkingFolder) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(fs::create_directory(m_dir / "install"));
  ASSERT_TRUE(fs::create_directory(m_dir / "work"));
  const std::string planted = m_dir / "work/Tool.exe";
  // Both copies are the same program and would behave alike, so only the path returned by
  // RunBareName tells which one ran.
  ASSERT_TRUE(fs::copy_file(m_helper, planted));
  qx::SetExecutablePath(m_dir / "install/fakehost");
  const std::string report = m_dir / "r.txt";
  const std::string notFound = "error " + std::to_string(ERROR_FILE_NOT_FOUND);
  // Only the working folder has it: nothing runs.
  EXPECT_EQ(RunBareName(nullptr, "Tool.exe " + report + " 0", m_dir / "work"), notFound);
  EXPECT_EQ(RunBareName(nullptr, "Tool " + report + " 0", m_dir / "work"), notFound);
  EXPECT_EQ(RunBareName("Tool.exe", "Tool.exe " + report + " 0", m_dir / "work"), notFound);
  // Installed too: the installed one runs.
  const std::string installed = m_dir / "install/Tool.exe";
  // Must follow the not-found checks: with this copy in place the same names succeed.
  ASSERT_TRUE(fs::copy_file(m_helper, installed));
  EXPECT_EQ(RunBareName(nullptr, "Tool.exe " + report + " 0", m_dir / "work"), installed);
  EXPECT_EQ(RunBareName("Tool.exe", "Tool.exe " + report + " 0", m_dir / "work"), installed);
  // ".exe" is added and case is ignored, yet the path comes back as the file is spelled on disk,
  // Tool.exe.
  EXPECT_EQ(RunBareName(nullptr, "tool " + report + " 0", m_dir / "work"), installed);
}

TEST_F(ProcessTest, GbkProgramAndFolderNamesAreUtf8OnDisk) {
  namespace fs = std::filesystem;
  const std::string folderUtf8 = m_dir / reinterpret_cast<const char*>(u8"程序 目录");
  ASSERT_TRUE(fs::create_directory(folderUtf8));
  ASSERT_TRUE(fs::copy_file(m_helper, folderUtf8 + "/QxProcHelper.exe"));
  const std::string folderGbk = m_dir / "程序 目录";
  const std::string program = folderGbk + "/QxProcHelper.exe";
  std::string windowsFolder = folderGbk;
  std::replace(windowsFolder.begin(), windowsFolder.end(), '/', '\\');
  const std::string report = m_dir / "report.txt";
  // The folder name contains a space, so the program must be quoted; the working folder is passed
  // as a separate string and needs no quotes.
  EXPECT_EQ(Run("\"" + windowsFolder + "\\QxProcHelper.exe\" " + report + " 3", windowsFolder.c_str()), 3u);
  // The helper writes the bytes getcwd gives it, which are UTF-8 with symbolic links resolved,
  // hence the canonical form of the UTF-8 name.
  EXPECT_EQ(ReadReport(report).cwd, fs::canonical(folderUtf8).string());

  // Read back from the process list and the handle as GBK.
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  // In this mode the helper stays alive until killed, which keeps it in the process list while it
  // is looked up.
  std::string line = "\"" + program + "\" --wait";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  char path[4096];
  DWORD size = sizeof path;
  EXPECT_TRUE(QueryFullProcessImageNameA(pi.hProcess, 0, path, &size));
  EXPECT_EQ(std::string(path, size), program);
  auto list = qx::ListProcesses();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const qx::ProcessEntry& e) { return e.pid == pi.dwProcessId; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->imagePath, program);
  EXPECT_EQ(qx::ProcessImagePath(pi.dwProcessId), program);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(ProcessTest, StartFailuresTable) {
  struct Case {
    std::string commandLine;
    const char* folder;
    DWORD error;
  };
  // A working folder that does not exist and one that is really a file give the same error, and it
  // differs from the one for a missing program. An empty line names no program at all, so it is a
  // bad parameter.
  const Case cases[] = {
      {"NoSuchProgram.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {m_dir / "missing/prog.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {"\"" + m_helper + "\" x 0", "/no/such/folder", ERROR_DIRECTORY},
      {"\"" + m_helper + "\" x 0", QX_PROC_HELPER, ERROR_DIRECTORY},
      {"", nullptr, ERROR_INVALID_PARAMETER},
  };
  const std::string notExecutable = m_dir / "plain.exe";
  qx::test::WriteText(notExecutable, "not a program");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    std::string line = c.commandLine;
    EXPECT_FALSE(
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, c.folder, &si, &pi));
    EXPECT_EQ(GetLastError(), c.error);
    // pi starts zeroed in each pass, so this shows that a failed start hands out no handle to
    // close.
    EXPECT_EQ(pi.hProcess, nullptr);
  }
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string line = notExecutable;
  EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The file is found but cannot be run, so the error is not ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(ProcessTest, ChildIsReapedWithoutAWaiter) {
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string line = "\"" + m_helper + "\" " + (m_dir / "r.txt") + " 0";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Kept aside because after the handles are closed the pid is the only way left to name the
  // child.
  const DWORD pid = pi.dwProcessId;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // While the platform still tracks the child, a handle to it can be waited on.
  HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // Null is also a good outcome: the child may have ended and been forgotten before OpenProcess
  // ran. In both cases it must be reaped by the check below.
  if (again) {
    EXPECT_EQ(WaitForSingleObject(again, 20000), WAIT_OBJECT_0);
    CloseHandle(again);
  }
  EXPECT_TRUE(Reaped(pid));
}

TEST_F(ProcessTest, TerminateQueryAndList) {
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string line = "\"" + m_helper + "\" --wait";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // A running process has no exit code yet, but the query still succeeds and gives this
  // placeholder.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);

  // The image path, through a handle of our own and through the process list.
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pi.dwProcessId);
  ASSERT_NE(h, nullptr);
  HMODULE module = nullptr;
  DWORD needed = 0;
  // There is room for one module only; the checks below expect it to be the program's own image.
  ASSERT_TRUE(EnumProcessModules(h, &module, sizeof module, &needed));
  char path[MAX_PATH];
  // The result counts characters without the NUL, so it equals the string's size.
  EXPECT_EQ(GetModuleFileNameExA(h, module, path, sizeof path), m_helper.size());
  EXPECT_EQ(std::string(path), m_helper);
  DWORD size = sizeof path;
  EXPECT_TRUE(QueryFullProcessImageNameA(h, 0, path, &size));
  EXPECT_EQ(std::string(path, size), m_helper);
  CloseHandle(h);
  auto list = qx::ListProcesses();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const qx::ProcessEntry& e) { return e.pid == pi.dwProcessId; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->exeFile, "QxProcHelper.exe");
  EXPECT_EQ(it->imagePath, m_helper);
  // The child must be started directly by this process; a go-between would show up here as its
  // parent.
  EXPECT_EQ(it->parentPid, static_cast<DWORD>(getpid()));
  EXPECT_EQ(it->uid, geteuid());

  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(Reaped(pi.dwProcessId));
  // The process has already ended, so there is nothing left to terminate and the code 9 read above
  // stands.
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  // The entry must be gone although both handles are still open.
  list = qx::ListProcesses();
  EXPECT_TRUE(std::none_of(list.begin(), list.end(),
                           [&](const qx::ProcessEntry& e) { return e.pid == pi.dwProcessId; }));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  // Another process: queries work, waits do not.
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_FAILED);
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // The earlier query left the length of the helper's path here, so the capacity has to be set
  // again.
  size = sizeof path;
  EXPECT_TRUE(QueryFullProcessImageNameA(self, 0, path, &size));
  EXPECT_EQ(std::string(path, size), qx::ProcessImagePath(static_cast<DWORD>(getpid())));
  CloseHandle(self);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
}

TEST(Environment, VariablesAndBlock) {
  char buf[64];
  EXPECT_EQ(GetEnvironmentVariableA("QX_ENV_TEST", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  ASSERT_TRUE(SetEnvironmentVariableA("QX_ENV_TEST", "value 1"));
  // On success the length excludes the NUL: 7 for "value 1". When the buffer is too small the
  // result is the size needed with the NUL, 8, so a result not below the buffer size means the
  // value did not fit.
  EXPECT_EQ(GetEnvironmentVariableA("QX_ENV_TEST", buf, sizeof buf), 7u);
  EXPECT_STREQ(buf, "value 1");
  EXPECT_EQ(GetEnvironmentVariableA("qx_env_test", buf, sizeof buf), 7u);  // names without case
  EXPECT_EQ(GetEnvironmentVariableA("QX_ENV_TEST", buf, 7), 8u);           // needs room for the NUL
  ASSERT_TRUE(SetEnvironmentVariableA("Qx_Env_Test", "value 2"));          // the same variable
  // getenv compares case exactly, so these two lines show that the variable kept its first
  // spelling and no second one appeared.
  EXPECT_STREQ(getenv("QX_ENV_TEST"), "value 2");
  EXPECT_EQ(getenv("Qx_Env_Test"), nullptr);
  // '=' separates name from value in the environment, so a name cannot contain it.
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  LPCH block = GetEnvironmentStrings();
  ASSERT_NE(block, nullptr);
  bool found = false;
  // The strings lie back to back, each with its NUL, and an empty one ends the block; strlen(p) +
  // 1 steps over the text and its NUL.
  for (const char* p = block; *p; p += strlen(p) + 1)
    found = found || std::string(p) == "QX_ENV_TEST=value 2";
  EXPECT_TRUE(found);
  EXPECT_TRUE(FreeEnvironmentStringsA(block));

  ASSERT_TRUE(SetEnvironmentVariableA("QX_ENV_TEST", nullptr));
  EXPECT_EQ(getenv("QX_ENV_TEST"), nullptr);
}

TEST(Identity, UserAndComputerNames) {
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string user = pw->pw_name;
  char buf[UNLEN + 1];
  DWORD size = 1;
  EXPECT_FALSE(GetUserNameA(buf, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The failed call writes back the size needed, NUL included, so a caller can allocate that much
  // and retry.
  EXPECT_EQ(size, user.size() + 1);
  size = sizeof buf;
  ASSERT_TRUE(GetUserNameA(buf, &size));
  EXPECT_EQ(std::string(buf), user);
  EXPECT_EQ(size, user.size() + 1);

  char host[256] = {};
  // The last byte is held back and stays zero, because gethostname need not terminate a name it
  // cuts.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // Drops the domain, then keeps 15 characters: "build-server-host01.lan" becomes
  // "build-server-ho", and upper case in the next step.
  std::string expected = std::string(host).substr(0, std::string(host).find('.')).substr(0, 15);
  for (char& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(std::string(name), expected);
  // Unlike GetUserNameA, success here reports the length without the NUL. A failure reports the
  // size with it, and under a different error code.
  EXPECT_EQ(size, expected.size());
  size = 1;
  EXPECT_FALSE(GetComputerNameA(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, expected.size() + 1);
}

}  // namespace
