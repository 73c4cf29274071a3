// File names as the platform's file calls take them: in any letter case, and
// as GBK text that is UTF-8 on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/file.h"
#include "libs/platform/path.h"
#include "libs/test_support/temp_folder.h"

namespace {

using qx::test::ReadText;
using qx::test::WriteText;
using Names = std::vector<std::string>;

// A name as Linux sees it (UTF-8), whatever the narrow literals compile to.
std::string Utf8(const char8_t* text) {
  // In C++20 a char8_t string does not convert to std::string, so its bytes are read through a
  // char pointer, up to the terminating zero.
  return reinterpret_cast<const char*>(text);
}

// Going byte by byte cannot damage GBK text in this direction: '/' is 0x2F, and GBK trail bytes
// start at 0x40. The other direction needs a GBK-aware scan, since '\\' is 0x5C.
std::string Backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// The names in a folder as Linux lists them, sorted by byte.
Names Listing(const std::string& folder) {
  Names names;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  // Linux returns entries in no fixed order. In byte order capitals come before small letters, so
  // "NewFolder" is listed before "file.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// What FindFirstFileA/FindNextFileA give for a pattern, "." and ".." left out.
Names Find(const std::string& pattern) {
  // The names stay in the order the calls return them, so the tests that compare whole lists check
  // that order as well.
  Names names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  // No match and a refused pattern both end here as an empty list.
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled in the first entry, so the body must run once before
  // FindNextFileA is asked for more.
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &data));
  FindClose(h);
  return names;
}

std::string ReadThrough(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The error comes back as text, so one string comparison can check either the contents or the
  // refusal.
  if (h == INVALID_HANDLE_VALUE) return "(error " + std::to_string(GetLastError()) + ")";
  // A single read is made, so test contents must fit in 64 bytes. The buffer is not
  // zero-terminated, which is why the result is built from the count.
  char buf[64];
  DWORD n = 0;
  ReadFile(h, buf, sizeof buf, &n, nullptr);
  CloseHandle(h);
  return std::string(buf, n);
}

// CREATE_NEW refuses a name that already exists. On failure nothing else is called before
// returning, so the caller can still read the error with GetLastError.
BOOL CreateNew(const std::string& path, const char* text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  DWORD n = 0;
  WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
  return CloseHandle(h);
}

TEST(PathText, SeparatorsNeverSplitAGbkCharacter) {
  // "俓" is 0x82 0x5C in GBK: its trail byte is a '\\'.
  struct Case {
    std::string path;
    std::string native;
    std::string folder;
    std::string file;
  };
  // The first path is the bytes 61 5C 82 5C 5C 62 82 5C. Only the 5C at offsets 1 and 4 are
  // separators; those at 3 and 7 are trail bytes. The folder therefore ends after offset 4, and a
  // plain search for the last '\\' would leave an empty file name. The folder keeps its final
  // separator and its slashes as written, so folder plus file gives the path back.
  const Case cases[] = {
      {"a\\俓\\b俓", "a/俓/b俓", "a\\俓\\", "b俓"},
      {"俓\\", "俓/", "俓\\", ""},
      {"俓", "俓", "", "俓"},
      {"c:\\x/y", "c:/x/y", "c:\\x/", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(qx::NativePath(c.path), c.native);
    EXPECT_EQ(qx::PathFolder(c.path), c.folder);
    EXPECT_EQ(qx::PathFileName(c.path), c.file);
  }
}

class FileNameTest : public ::testing::Test {
 protected:
  // Parents come first because mkdir makes one level at a time. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_EQ(mkdir((m_dir / "Data").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((m_dir / "Data/Sub").c_str(), 0777), 0);
    WriteText(m_dir / "Data/Sub/File.TXT", "content");
  }
  // A path in the fixture folder, written the Windows way.
  std::string Win(const std::string& relative) const { return Backslashed(m_dir / relative); }

  // GoogleTest builds a new fixture object for each test, so no test sees files left in this
  // folder object by another.
  qx::test::TempFolder m_dir;
};

TEST_F(FileNameTest, ExistingNamesAreFoundInAnyCaseInEveryComponent) {
  for (const char* spelling : {"Data\\Sub\\File.TXT", "data\\sub\\file.txt", "DATA\\SUB\\FILE.TXT",
                               "dAtA/sUb/fIlE.tXt", "data\\Sub\\FILE.txt"}) {
    SCOPED_TRACE(spelling);
    const std::string path = Win(spelling);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadThrough(path), "content");
    FILE* f = qx::OpenFile(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    // EXPECT_NE lets the test go on after a failure, so a null stream must be kept from fclose.
    if (f) fclose(f);
    // Found by its name and by a pattern, both give the name on disk.
    EXPECT_EQ(Find(path), Names{"File.TXT"});
    // PathFolder keeps the trailing separator, so the pattern can be appended directly.
    EXPECT_EQ(Find(qx::PathFolder(path) + "*.txt"), Names{"File.TXT"});
  }
  EXPECT_EQ(GetFileAttributesA(Win("DATA\\sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // What is missing in every case stays missing, with Windows' errors.
  EXPECT_EQ(GetFileAttributesA(Win("data\\sub\\none.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  // Only the last component is missing here, so the error is about the file.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA(Win("data\\none\\file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  // Here a folder before the last component is missing, which has an error code of its own.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileNameTest, CallsActOnTheEntryOfAnyCaseAndNewNamesKeepTheirCase) {
  // The steps run in order on one tree, and each relies on what the earlier ones left behind.
  // Moving or removing a row changes the listings expected after it.
  struct Step {
    const char* what;
    std::function<BOOL()> call;
    BOOL ok;
    // Compared only when the call is expected to fail.
    DWORD error;
    Names sub;  // Data/Sub afterwards, as Linux lists it
  };
  const std::string sub = m_dir / "Data/Sub";
  const Step steps[] = {
      {"new folder",
       [&] { return CreateDirectoryA(Win("data\\SUB\\NewFolder").c_str(), nullptr); },
       TRUE,
       0,
       {"File.TXT", "NewFolder"}},
      {"the folder again",
       [&] { return CreateDirectoryA(Win("DATA\\sub\\newfolder").c_str(), nullptr); },
       FALSE,
       ERROR_ALREADY_EXISTS,
       {"File.TXT", "NewFolder"}},
      {"new file",
       [&] { return CreateNew(Win("data\\sub\\New File.Txt"), "new"); },
       TRUE,
       0,
       {"File.TXT", "New File.Txt", "NewFolder"}},
      {"the file again",
       [&] { return CreateNew(Win("DATA\\SUB\\NEW FILE.TXT"), "again"); },
       FALSE,
       ERROR_FILE_EXISTS,
       {"File.TXT", "New File.Txt", "NewFolder"}},
      {"copy over",
       [&] {
         // The target exists as "New File.Txt". The copy must replace its contents and keep that
         // spelling, without adding a second entry; the contents are checked after the loop.
         return CopyFileA(Win("data\\sub\\file.txt").c_str(), Win("Data\\Sub\\new file.txt").c_str(), FALSE);
       },
       TRUE,
       0,
       {"File.TXT", "New File.Txt", "NewFolder"}},
      {"read-only",
       [&] { return SetFileAttributesA(Win("data\\sub\\NEW file.txt").c_str(), FILE_ATTRIBUTE_READONLY); },
       TRUE,
       0,
       {"File.TXT", "New File.Txt", "NewFolder"}},
      {"rename in case only",
       [&] { return MoveFileA(Win("data\\sub\\FILE.txt").c_str(), Win("data\\sub\\file.txt").c_str()); },
       TRUE,
       0,
       {"New File.Txt", "NewFolder", "file.txt"}},
      {"move into",
       [&] {
         // The listing covers Data/Sub only, so the moved file just disappears from it. The later
         // "delete" step shows that it arrived, and also empties the folder so that "remove
         // folder" can succeed.
         return MoveFileA(Win("DATA\\SUB\\FILE.TXT").c_str(), Win("data\\sub\\newfolder\\Moved.txt").c_str());
       },
       TRUE,
       0,
       {"New File.Txt", "NewFolder"}},
      {"delete read-only",
       [&] { return DeleteFileA(Win("data\\sub\\new file.txt").c_str()); },
       FALSE,
       ERROR_ACCESS_DENIED,
       {"New File.Txt", "NewFolder"}},
      {"delete",
       [&] { return DeleteFileA(Win("DATA\\SUB\\NEWFOLDER\\MOVED.TXT").c_str()); },
       TRUE,
       0,
       {"New File.Txt", "NewFolder"}},
      {"remove folder",
       [&] { return RemoveDirectoryA(Win("data\\sub\\newFOLDER").c_str()); },
       TRUE,
       0,
       {"New File.Txt"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A marker value, so that a call that fails without setting an error is not passed by a
    // leftover from an earlier step.
    SetLastError(12345);
    EXPECT_EQ(step.call(), step.ok);
    if (!step.ok) {
      EXPECT_EQ(GetLastError(), step.error);
    }
    EXPECT_EQ(Listing(sub), step.sub);
  }
  // This file was created with "new", so "content" shows that the copy went into the existing
  // entry and that the refused delete left it alone.
  EXPECT_EQ(ReadText(sub + "/New File.Txt"), "content");
  // The differently spelled paths must not have created a second folder such as "data" or "DATA".
  EXPECT_EQ(Listing(m_dir.Path()), Names{"Data"});

  // The current folder belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  char saved[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  // The temporary path may contain symbolic links, while the current folder is reported with them
  // resolved. Comparing against the canonical path avoids a false mismatch.
  const std::string real = std::filesystem::canonical(m_dir.Path()).string();
  ASSERT_TRUE(SetCurrentDirectoryA(Backslashed(real + "/DATA/SUB").c_str()));
  char cwd[4096];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  // The folder was entered as DATA\SUB but is reported with the spelling on disk and with forward
  // slashes.
  EXPECT_EQ(std::string(cwd), real + "/Data/Sub");
  // Relative names are found in any case too.
  EXPECT_EQ(GetFileAttributesA("NEW FILE.txt"), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetCurrentDirectoryA(saved));
}

TEST_F(FileNameTest, SeveralMatchesTakeTheFirstInByteOrderAndAnExactNameWins) {
  WriteText(m_dir / "Data/Sub/dup.txt", "lower");
  WriteText(m_dir / "Data/Sub/Dup.txt", "mixed");
  WriteText(m_dir / "Data/Sub/DUP.txt", "upper");
  // A second tree that differs only in the case of its top folder, so the choice must also be made
  // for folders, not just for the last component.
  ASSERT_EQ(mkdir((m_dir / "data").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((m_dir / "data/Sub").c_str(), 0777), 0);
  WriteText(m_dir / "data/Sub/File.TXT", "other");
  struct Case {
    const char* path;
    const char* text;
  };
  // 'D' is 0x44, 'U' 0x55, 'd' 0x64 and 'u' 0x75, so the order is DUP.txt, Dup.txt, dup.txt.
  // "dUP.TXT" equals none of them and takes DUP.txt, "upper". Likewise "dATA" takes Data, which
  // holds "content", while "data" is an exact name and leads to "other".
  const Case cases[] = {
      {"Data\\Sub\\dup.txt", "lower"},    {"Data\\Sub\\Dup.txt", "mixed"},
      {"Data\\Sub\\DUP.txt", "upper"},    {"Data\\Sub\\dUP.TXT", "upper"},
      {"DATA\\Sub\\File.TXT", "content"}, {"data\\Sub\\File.TXT", "other"},
      {"dATA\\SUB\\FILE.TXT", "content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ReadThrough(Win(c.path)), c.text);
  }
  // A pattern lists every entry it matches.
  EXPECT_EQ(Find(Win("DATA\\SUB\\dup.*")), (Names{"DUP.txt", "Dup.txt", "dup.txt"}));
  // Without a wildcard the pattern is resolved like a file name: one entry, the first in byte
  // order, although three match when case is ignored.
  EXPECT_EQ(Find(Win("DATA\\sub\\DUP.TXT")), Names{"DUP.txt"});
}

TEST_F(FileNameTest, GbkNamesAreUtf8OnDiskAndComeBackAsGbk) {
  // Made through the platform, seen by Linux.
  ASSERT_TRUE(CreateDirectoryA(Win("中文目录").c_str(), nullptr));
  ASSERT_TRUE(CreateNew(Win("中文目录\\文件.txt"), "gbk"));
  // "俓" is 0x82 0x5C in GBK: its trail byte is no separator.
  ASSERT_TRUE(CreateNew(Win("中文目录\\俓.txt"), "trail"));
  ASSERT_TRUE(CopyFileA(Win("中文目录\\文件.txt").c_str(), Win("中文目录\\副本.txt").c_str(), TRUE));
  EXPECT_EQ(Listing(m_dir.Path()), (Names{"Data", Utf8(u8"中文目录")}));
  // These are in UTF-8 byte order, the order in which Listing sorts.
  EXPECT_EQ(Listing(m_dir / Utf8(u8"中文目录")),
            (Names{Utf8(u8"俓.txt"), Utf8(u8"副本.txt"), Utf8(u8"文件.txt")}));
  EXPECT_EQ(ReadText(m_dir / Utf8(u8"中文目录/文件.txt")), "gbk");
  EXPECT_EQ(ReadText(m_dir / Utf8(u8"中文目录/俓.txt")), "trail");

  // Made by Linux, seen through the platform.
  ASSERT_EQ(mkdir((m_dir / Utf8(u8"股票")).c_str(), 0777), 0);
  WriteText(m_dir / Utf8(u8"股票/行情.ini"), "quotes");
  EXPECT_EQ(Find(Win("股票\\*.ini")), Names{"行情.ini"});
  // The order is that of the GBK bytes: 股 starts with 0xB9 and 中 with 0xD6. By their UTF-8 bytes,
  // 0xE8 and 0xE4, the two would be the other way round.
  EXPECT_EQ(Find(Win("*")), (Names{"Data", "股票", "中文目录"}));
  EXPECT_EQ(ReadThrough(Win("股票\\行情.ini")), "quotes");
  EXPECT_TRUE(MoveFileA(Win("股票\\行情.ini").c_str(), Win("股票\\旧行情.ini").c_str()));
  EXPECT_EQ(Listing(m_dir / Utf8(u8"股票")), Names{Utf8(u8"旧行情.ini")});

  char saved[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  const std::string real = std::filesystem::canonical(m_dir.Path()).string();
  ASSERT_TRUE(SetCurrentDirectoryA((real + "\\股票").c_str()));
  char cwd[4096];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  EXPECT_EQ(std::string(cwd), real + "/股票");
  ASSERT_TRUE(SetCurrentDirectoryA(saved));
}

TEST_F(FileNameTest, NamesThatCannotBeConvertedFailWithInvalidName) {
  // Not GBK: a lead byte without its trail byte, and a byte GBK never uses.
  const std::string badLead = Win("bad\x81.txt");
  // In badLead, 0x81 is followed by '.', which is 0x2E and below the lowest trail byte, 0x40. Here
  // the bad byte is a whole component, so it can also serve as a folder name.
  const std::string badByte = Win("Data\\\xFF");
  struct Case {
    const char* what;
    std::function<BOOL()> call;
  };
  // An existing source, so that copy and move can fail only because of their target.
  const std::string good = Win("Data\\Sub\\File.TXT");
  const Case cases[] = {
      {"create file", [&] { return CreateNew(badLead, "x"); }},
      {"create folder", [&] { return CreateDirectoryA(badByte.c_str(), nullptr); }},
      {"attributes", [&] { return GetFileAttributesA(badLead.c_str()) != INVALID_FILE_ATTRIBUTES; }},
      {"delete", [&] { return DeleteFileA(badLead.c_str()); }},
      {"copy to", [&] { return CopyFileA(good.c_str(), badLead.c_str(), FALSE); }},
      {"move to", [&] { return MoveFileA(good.c_str(), badLead.c_str()); }},
      {"find in",
       [&] {
         // The bad byte is in the folder part, ahead of the wildcard, so the refusal does not
         // depend on matching any entry.
         WIN32_FIND_DATAA data;
         return FindFirstFileA((badByte + "\\*").c_str(), &data) != INVALID_HANDLE_VALUE;
       }},
      {"current folder", [&] { return SetCurrentDirectoryA(badByte.c_str()); }},
      {"fopen",
       [&] {
         FILE* f = qx::OpenFile(badLead.c_str(), "wb");
         if (f) fclose(f);
         return f != nullptr;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case; otherwise the ERROR_INVALID_NAME of the previous one would satisfy
    // the check.
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  }
  // Nothing was created under a damaged name, and the refused move left its source in place.
  EXPECT_EQ(Listing(m_dir.Path()), Names{"Data"});
  EXPECT_EQ(Listing(m_dir / "Data/Sub"), Names{"File.TXT"});
}

TEST_F(FileNameTest, NamesOnDiskThatGbkLacksShowQuestionMarksThatOpenNothing) {
  WriteText(m_dir / Utf8(u8"a😀.txt"), "emoji");  // no GBK character
  WriteText(m_dir / "b\xFF.txt", "bytes");       // not UTF-8
  WriteText(m_dir / "a?.txt", "literal");        // a name no Windows file has
  // Each character that cannot be shown becomes one question mark, even the emoji, which is four
  // bytes on disk. It then looks the same as the literal "a?.txt", so that name appears twice.
  EXPECT_EQ(Find(Win("*.txt")), (Names{"a?.txt", "a?.txt", "b?.txt"}));
  // Calls that take a single name refuse '?' and '*' outright, even though a file literally called
  // "a?.txt" exists, so a name shown with question marks cannot reach the wrong file.
  for (const char* name : {"a?.txt", "b?.txt", "a*.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadThrough(Win(name)), "(error " + std::to_string(ERROR_INVALID_NAME) + ")");
    EXPECT_EQ(GetFileAttributesA(Win(name).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(DeleteFileA(Win(name).c_str()));
  }
  // Data and the three files: none of the DeleteFileA calls removed anything.
  EXPECT_EQ(Listing(m_dir.Path()).size(), 4u);
}

}  // namespace
