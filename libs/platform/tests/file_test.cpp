/*
 * Checks the Win32-style file calls of libs/platform/file.h against a real Linux folder. The
 * fixture builds the same small tree for each test, which then drives the calls mostly with
 * backslashed paths and confirms the outcome through POSIX calls or the test helpers. Many
 * expectations sit in tables of input, result and last error. Some tables work on one shared
 * folder, so a row can rely on what an earlier row created or removed. The last error is read
 * straight after the call it belongs to, before another call can replace it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/file.h"
#include "libs/test_support/temp_folder.h"

namespace {

using qx::test::ReadText;
using qx::test::WriteText;

// Takes its argument by value, so the caller's string stays as it was. The leading slash is turned
// as well: "/tmp/x" becomes "\tmp\x", which the platform calls must still take as an absolute
// path.
std::string Backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// The iterator holds a descriptor of its own while it counts, so the number is one higher than
// what the process otherwise has open. Only the difference between two calls means something.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// One call with its expected result. The error is compared only when ok is FALSE, so the 0 in the
// successful rows is a filler and not an expectation.
struct ErrorCase {
  const char* name;
  BOOL (*call)(const std::string& path);
  std::string path;  // relative to the fixture folder
  BOOL ok;
  DWORD error;
};

// GoogleTest builds a new fixture object for each test, so changes made to the tree by one test do
// not reach the next.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((m_dir / "full").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((m_dir / "empty").c_str(), 0777), 0);
    WriteText(m_dir / "full/a.txt", "hello");
    WriteText(m_dir / "file.txt", "x");
    WriteText(m_dir / "readonly.txt", "r");
    // The mode is dropped last, because a file that is already 0444 would refuse the write of its
    // content.
    ASSERT_EQ(chmod((m_dir / "readonly.txt").c_str(), 0444), 0);
  }
  // Runs the rows strictly in order on the same folder. The order of a table is therefore part of
  // its meaning.
  void RunErrorCases(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + c.path);
      // A marker value: a call that fails without setting an error leaves 12345 behind and cannot
      // pass on the error of the row before.
      SetLastError(12345);
      EXPECT_EQ(c.call(Backslashed(m_dir / c.path)), c.ok);
      if (!c.ok) {
        EXPECT_EQ(GetLastError(), c.error);
      }
    }
  }
  qx::test::TempFolder m_dir;
};

// This and the next two adapters bring the calls to one signature, so that a table row can hold
// them as a plain function pointer.
BOOL CallCreateDirectory(const std::string& p) {
  return CreateDirectoryA(p.c_str(), nullptr);
}
BOOL CallRemoveDirectory(const std::string& p) {
  return RemoveDirectoryA(p.c_str());
}
BOOL CallDeleteFile(const std::string& p) {
  return DeleteFileA(p.c_str());
}

TEST_F(FileTest, CreateRemoveDeleteTable) {
  // The rows build on each other. "new" succeeds once and then already exists; "full" cannot be
  // removed until "full/a.txt" has been deleted near the end. A missing last component gives
  // ERROR_FILE_NOT_FOUND, a missing parent ERROR_PATH_NOT_FOUND.
  RunErrorCases({
      {"create", CallCreateDirectory, "new", TRUE, 0},
      {"create", CallCreateDirectory, "new", FALSE, ERROR_ALREADY_EXISTS},
      {"create", CallCreateDirectory, "file.txt", FALSE, ERROR_ALREADY_EXISTS},
      {"create", CallCreateDirectory, "missing/sub", FALSE, ERROR_PATH_NOT_FOUND},
      {"remove", CallRemoveDirectory, "full", FALSE, ERROR_DIR_NOT_EMPTY},
      {"remove", CallRemoveDirectory, "file.txt", FALSE, ERROR_DIRECTORY},
      {"remove", CallRemoveDirectory, "missing", FALSE, ERROR_FILE_NOT_FOUND},
      {"remove", CallRemoveDirectory, "missing/sub", FALSE, ERROR_PATH_NOT_FOUND},
      {"remove", CallRemoveDirectory, "empty/", TRUE, 0},
      {"delete", CallDeleteFile, "full", FALSE, ERROR_ACCESS_DENIED},
      {"delete", CallDeleteFile, "readonly.txt", FALSE, ERROR_ACCESS_DENIED},
      {"delete", CallDeleteFile, "missing.txt", FALSE, ERROR_FILE_NOT_FOUND},
      {"delete", CallDeleteFile, "missing/a.txt", FALSE, ERROR_PATH_NOT_FOUND},
      {"delete", CallDeleteFile, "full/a.txt", TRUE, 0},
      {"remove", CallRemoveDirectory, "full", TRUE, 0},
  });
  // Looks at the disk itself, so a call that reports TRUE without doing its work is noticed.
  EXPECT_TRUE(qx::test::Exists(m_dir / "new"));
  EXPECT_FALSE(qx::test::Exists(m_dir / "empty"));
  EXPECT_FALSE(qx::test::Exists(m_dir / "full"));
}

TEST_F(FileTest, AttributesTable) {
  // The link in "full" points to this folder. keep.txt shows at the end whether removing the link
  // has touched what it points to.
  ASSERT_EQ(mkdir((m_dir / "outside").c_str(), 0777), 0);
  WriteText(m_dir / "outside/keep.txt", "k");
  ASSERT_EQ(symlink((m_dir / "outside").c_str(), (m_dir / "full/link").c_str()), 0);
  struct Case {
    std::string path;
    DWORD attrs;
    DWORD error;
  };
  const Case cases[] = {
      {"full", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"full\\", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"file.txt", FILE_ATTRIBUTE_NORMAL, 0},
      {"readonly.txt", FILE_ATTRIBUTE_READONLY, 0},
      {"full/link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {"missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {"missing\\a.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The path is not passed through Backslashed here, so rows such as "missing\\a.txt" mix both
    // separators in one path.
    EXPECT_EQ(GetFileAttributesA((m_dir / c.path).c_str()), c.attrs);
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // The read-only bit goes on and off; a link to a folder is removed as a link.
  const std::string file = Backslashed(m_dir / "file.txt");
  // The order matters: the delete must fail while the bit is set, or there is no file left for
  // clearing the bit afterwards.
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(RemoveDirectoryA((m_dir / "full/link").c_str()));
  EXPECT_EQ(ReadText(m_dir / "outside/keep.txt"), "k");
}

// Returns the names in the order the search delivers them, which the tables compare as well. The
// error is the one that ended the search, or that of the failed start, in which case there is no
// handle to close.
std::vector<std::string> FindAll(const std::string& pattern, DWORD* error) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  // FindFirstFileA has already filled data with the first match, so the name is taken before the
  // next one is asked for.
  do {
    names.emplace_back(data.cFileName);
  } while (FindNextFileA(h, &data));
  *error = GetLastError();
  // Closing comes after the error has been stored, so it cannot disturb the value handed back.
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST_F(FileTest, FindWithWildcardsTable) {
  const std::string d = m_dir / "find";
  ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0777), 0);
  // Linux names are UTF-8; the platform hands them out as GBK.
  const std::string utf8Name = reinterpret_cast<const char*>(u8"股票.txt");
  for (const std::string& name : {std::string("a.txt"), std::string("B.TXT"), std::string("c.dat"),
                                  std::string("noext"), utf8Name, std::string("ab.txt")})
    WriteText(d + "/" + name, "");
  using Names = std::vector<std::string>;
  struct Case {
    std::string pattern;
    Names names;
    DWORD error;  // after the last entry, or of the failed FindFirstFileA
  };
  const Case cases[] = {
      {"*",
       {".", "..", "a.txt", "ab.txt", "B.TXT", "c.dat", "noext", "sub", "股票.txt"},
       ERROR_NO_MORE_FILES},
      {"*.*",
       {".", "..", "a.txt", "ab.txt", "B.TXT", "c.dat", "noext", "sub", "股票.txt"},
       ERROR_NO_MORE_FILES},
      {"*.TXT", {"a.txt", "ab.txt", "B.TXT", "股票.txt"}, ERROR_NO_MORE_FILES},
      {"?.txt", {"a.txt", "B.TXT"}, ERROR_NO_MORE_FILES},
      {"股?.txt", {"股票.txt"}, ERROR_NO_MORE_FILES},
      {"??.txt", {"ab.txt", "股票.txt"}, ERROR_NO_MORE_FILES},
      {"noext.*", {"noext"}, ERROR_NO_MORE_FILES},
      {"NOEXT.", {"noext"}, ERROR_NO_MORE_FILES},
      {"*.", {".", "..", "noext", "sub"}, ERROR_NO_MORE_FILES},
      {"A.TXT", {"a.txt"}, ERROR_NO_MORE_FILES},
      {"sub", {"sub"}, ERROR_NO_MORE_FILES},
      {"x*", {}, ERROR_FILE_NOT_FOUND},
      {"", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    DWORD error = 0;
    EXPECT_EQ(FindAll(Backslashed(d) + "\\" + c.pattern, &error), c.names);
    EXPECT_EQ(error, c.error);
  }
  DWORD error = 0;
  // A missing folder is told apart from a folder without a match, which the "x*" row reports as
  // ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(FindAll(m_dir / "missing/*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, FindDataDescribesTheEntry) {
  const std::string file = m_dir / "full/a.txt";
  // The first entry is the access time, the second the modification time. The 500 nanoseconds
  // check that the part below a second survives the conversion.
  const timespec times[2] = {{1600000000, 0}, {1700000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(Backslashed(m_dir / "full\\A.*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "a.txt");
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // FILETIME counts steps of 100 ns from 1601, and 11644473600 seconds lie between 1601 and 1970.
  // 500 ns are 5 steps, so the sum is 133444736000000005, compared below as two halves of 32 bits.
  const uint64_t expected = (1700000000ull + 11644473600ull) * 10000000ull + 5u;
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, static_cast<DWORD>(expected));
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, static_cast<DWORD>(expected >> 32));
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  // The first close ended the handle, so a second one has to report failure.
  EXPECT_FALSE(FindClose(h));

  h = FindFirstFileA((m_dir / "*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  bool sawFull = false;
  do {
    if (std::string(data.cFileName) == "full") {
      sawFull = true;
      EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
  } while (FindNextFileA(h, &data));
  EXPECT_TRUE(sawFull);
  FindClose(h);
}

TEST_F(FileTest, CopyAndMove) {
  const std::string src = Backslashed(m_dir / "full/a.txt");
  const std::string dst = Backslashed(m_dir / "copy.txt");
  // The last argument is "fail if it exists": TRUE copies only to a free name, FALSE overwrites.
  EXPECT_TRUE(CopyFileA(src.c_str(), dst.c_str(), TRUE));
  EXPECT_EQ(ReadText(m_dir / "copy.txt"), "hello");
  EXPECT_FALSE(CopyFileA(src.c_str(), dst.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // The new text is longer than "hello", so an overwrite that did not shorten the file would show
  // as a leftover tail.
  WriteText(m_dir / "copy.txt", "changed");
  EXPECT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
  EXPECT_EQ(ReadText(m_dir / "copy.txt"), "hello");
  EXPECT_FALSE(CopyFileA((m_dir / "missing").c_str(), dst.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Permission to overwrite does not extend to a read-only target, and its content must survive
  // the refused copy.
  EXPECT_FALSE(CopyFileA(src.c_str(), (m_dir / "readonly.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadText(m_dir / "readonly.txt"), "r");

  const std::string moved = Backslashed(m_dir / "moved.txt");
  // A plain move does not replace. The refused call must leave copy.txt in place, since the next
  // move starts from it.
  EXPECT_FALSE(MoveFileA(dst.c_str(), (m_dir / "file.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileA(dst.c_str(), moved.c_str()));
  EXPECT_FALSE(qx::test::Exists(m_dir / "copy.txt"));
  EXPECT_TRUE(MoveFileExA(moved.c_str(), (m_dir / "file.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadText(m_dir / "file.txt"), "hello");
  EXPECT_TRUE(MoveFileA((m_dir / "full").c_str(), (m_dir / "renamed").c_str()));
  EXPECT_EQ(ReadText(m_dir / "renamed/a.txt"), "hello");
  EXPECT_FALSE(MoveFileA((m_dir / "missing").c_str(), (m_dir / "x").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, CurrentAndTemporaryFolders) {
  // The current folder belongs to the whole process. It is kept here and set again below, so that
  // later tests do not run inside this test's folder.
  char saved[4096];
  DWORD n = GetCurrentDirectoryA(sizeof saved, saved);
  ASSERT_GT(n, 0u);
  // Without a buffer the result is the size needed including the NUL; with enough room it is the
  // length without it.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), n + 1);

  // The system reports the current folder with links resolved, so the expected text has to be
  // built from the resolved path too.
  const std::string real = std::filesystem::canonical(m_dir.Path()).string();
  ASSERT_TRUE(SetCurrentDirectoryA(Backslashed(real + "/full").c_str()));
  char buf[4096];
  // The 5 is the length of "/full". The folder was set with backslashes but is reported with
  // slashes.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), real.size() + 5);
  EXPECT_EQ(std::string(buf), real + "/full");
  EXPECT_EQ(GetFileAttributesA("a.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // That "a.txt" is found at all, and refused as not being a folder, shows that the failed change
  // before it left the current folder alone.
  EXPECT_FALSE(SetCurrentDirectoryA("a.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  ASSERT_TRUE(SetCurrentDirectoryA(saved));

  char temp[4096];
  DWORD t = GetTempPathA(sizeof temp, temp);
  ASSERT_GT(t, 0u);
  EXPECT_EQ(temp[t - 1], '/');
  EXPECT_EQ(GetTempPathA(t, temp), t + 1);  // no room for the NUL
}

TEST_F(FileTest, CreateFileDispositionsTable) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool ok;
    DWORD error;       // last error after the call
    std::string text;  // the file afterwards ("-" when it must not exist)
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  // Compared again after the table, so a descriptor left open by a successful or a refused open
  // shows up.
  const int fds = OpenDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
    const std::string path = m_dir / "d.bin";
    // Clears what the previous row left. The result is ignored because the file may not exist.
    unlink(path.c_str());
    if (c.exists) WriteText(path, "old");
    HANDLE h = CreateFileA(Backslashed(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, c.disposition, 0, nullptr);
    // Checked for successful opens as well: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing
    // file and still report ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(qx::test::Exists(path) ? ReadText(path) : "-", c.text);
  }
  EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  const std::string path = Backslashed(m_dir / "rw.bin");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  // From offset 2 three bytes give "234". Two before the end of 10 bytes is offset 8, where a
  // request for 16 bytes gets only "89".
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buf[16] = {};
  EXPECT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "234");
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 8u);
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "89");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(n, 0u);
  // The position is 10 here, so the target would be -10.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  LONG high = 1;  // 4 GiB + 4: beyond 32 bits, for the high part
  // Seeking past the end does not make the file longer; only SetEndOfFile below changes the size,
  // cutting it at offset 4 to "0123".
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  // Starts away from zero to prove that the call writes the high half.
  DWORD sizeHigh = 9;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 4u);
  EXPECT_EQ(sizeHigh, 0u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ReadText(m_dir / "rw.bin"), "0123");

  // Reading only: writes are refused. Read-only files and folders do not open for writing.
  h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  // Both exist, so the refusal comes from the read-only mode and from being a folder, not from a
  // missing name.
  for (const std::string& p : {m_dir / "readonly.txt", m_dir / "full"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // CREATE_ALWAYS may create the file but not the folder it should lie in.
  EXPECT_EQ(CreateFileA((m_dir / "missing/x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, OpenFileTakesWindowsPaths) {
  FILE* f = qx::OpenFile(Backslashed(m_dir / "full\\std.txt").c_str(), "wt");
  ASSERT_NE(f, nullptr);
  // The descriptor must carry close-on-exec, or a program started by this process would inherit
  // the open file.
  EXPECT_EQ(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  fputs("line\n", f);
  fclose(f);
  EXPECT_EQ(ReadText(m_dir / "full/std.txt"), "line\n");
  EXPECT_EQ(qx::OpenFile((m_dir / "missing\\x").c_str(), "r"), nullptr);
}

}  // namespace
