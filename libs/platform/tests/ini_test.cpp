/*
 * Tests the private-profile (INI) calls against real files in temporary folders, checking the
 * returned text and count, the error code and the exact bytes left on disk. The tests on the
 * shared fixture read one prepared text, written afresh before each of them, and run tables of
 * inputs with their expected results. The free-standing tests build their own files for writes,
 * refusals, threads, FIFOs, size limits and changes from outside. Series of writes go through one
 * helper that compares the whole file after each step, so each expected text builds on the steps
 * before it. The executable path and the size limit are set through global functions, and the
 * tests that change them put them back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/file.h"
#include "libs/platform/ini.h"
#include "libs/platform/module.h"
#include "libs/test_support/temp_folder.h"

namespace {

using qx::test::ReadText;
using qx::test::WriteText;

// Two GBK characters with the same lead byte whose trail bytes are 'A' and
// 'a': different characters that a byte-wise case fold would confuse.
const std::string kGbkUpper =
    "\xB0"
    "A";
// A hex escape takes in every hex digit that follows, and both 'A' and 'a' are hex digits. The
// literals are therefore split: written as one, "\xB0A" would be a single escape too large for a
// char, not two bytes.
const std::string kGbkLower =
    "\xB0"
    "a";

// Exact bytes matter here: k=v ends in a bare LF among CRLF lines, the last line has no line end,
// and [general] repeats [General] in another case. A new section, or a new line in [Lists],
// changes the expected lists and counts in the tests below.
const std::string kFixture =
    "; settings\r\n"
    "[General]\r\n"
    "Name = Alice \r\n"
    "Quoted=\" padded \"\r\n"
    "Single='x'\r\n"
    "Mismatch=\"abc'\r\n"
    "Lone=\"\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "  Indented  =  yes  \r\n"
    ";Commented=1\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "Num=42\r\n"
    "Neg=-5\r\n"
    "Hex=0x10\r\n"
    "Junk=12abc\r\n"
    "Text=abc\r\n"
    "QuotedNum=\"12\"\r\n"
    "Max=2147483647\r\n"
    "\r\n"
    "[general]\r\n"
    "Extra=1\r\n"
    "[ Spaced ]\r\n"
    "k=v\n"
    "[股票]\r\n"
    "名称=中文\r\n"
    "[" +
    kGbkUpper +
    "]\r\n"
    "k=upper\r\n"
    "[Lists]\r\n"
    "a=1\r\n"
    "bb=2\r\n"
    "; c=3\r\n"
    "loose\r\n"
    "BB=dup\r\n"
    "ccc=3";

// GoogleTest builds a new object for each test, so SectionBlock can rewrite its copy of the file
// without disturbing the table tests.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = m_dir / "fixture.ini";
    WriteText(m_file, kFixture);
  }
  // Returns all size bytes of the buffer, embedded NULs included, so that callers can compare
  // terminators as well as text; the call's own count goes to ret. Bytes the call did not write
  // stay '#'. The buffer has one byte more than the call is told of.
  std::string Get(const char* section, const char* key, const char* def, DWORD size, DWORD* ret) {
    std::vector<char> buf(size + 1, '#');
    *ret = GetPrivateProfileStringA(section, key, def, buf.data(), size, m_file.c_str());
    return std::string(buf.data(), size ? size : 0);
  }

  qx::test::TempFolder m_dir;
  std::string m_file;
};

struct ValueCase {
  const char* section;
  const char* key;
  // Null is allowed and acts as an empty default.
  const char* def;
  std::string expected;
};

// Names match without regard to case or outer blanks, and the first of two equal keys wins. One
// matching pair of quotes is removed and the blanks inside it stay, while a mismatched pair or a
// lone quote is kept as text. A key with an empty value gives "" and not the default, but a line
// without '=' is no key and gives the default, whose trailing blanks are cut.
TEST_F(IniTest, ValuesTable) {
  const ValueCase cases[] = {
      {"General", "Name", "d", "Alice"},
      {"GENERAL", "nAmE", "d", "Alice"},
      {" General ", " Name ", "d", "Alice"},
      {"General", "Quoted", "d", " padded "},
      {"General", "Single", "d", "x"},
      {"General", "Mismatch", "d", "\"abc'"},
      {"General", "Lone", "d", "\""},
      {"General", "Empty", "d", ""},
      {"General", "NoEquals", "d", "d"},
      {"General", "Indented", "d", "yes"},
      {"General", "Commented", "d", "d"},
      {"General", ";Commented", "d", "d"},
      {"General", "Dup", "d", "first"},
      {"General", "Extra", "d", "d"},  // the repeated section is not read
      {"General", "Missing", "dflt \t ", "dflt"},
      {"General", "Missing", nullptr, ""},
      {"General", "", "d", "d"},
      {"Spaced", "K", "d", "v"},
      {"股票", "名称", "d", "中文"},
      {"Nowhere", "Name", "d", "d"},
      {kGbkUpper.c_str(), "k", "d", "upper"},
      {kGbkLower.c_str(), "k", "d", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    char buf[64];
    DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, sizeof buf, m_file.c_str());
    EXPECT_EQ(std::string(buf), c.expected);
    // The count leaves out the terminating NUL, so an empty value gives 0.
    EXPECT_EQ(n, c.expected.size());
  }
}

// Text that does not fit is cut to size - 1 bytes and still gets its NUL, and the count is of the
// bytes kept. "Alice" needs 6 bytes: size 5 leaves "Alic" and returns 4, size 1 leaves only the
// NUL and returns 0. A default is cut in the same way.
TEST_F(IniTest, ValueTruncationTable) {
  struct Case {
    const char* key;
    const char* def;
    DWORD size;
    std::string text;  // buffer contents up to `size`
    DWORD ret;
  };
  // The explicit lengths put the NUL into the expected string; without them the text would stop
  // before it and the terminator would go unchecked.
  const Case cases[] = {
      {"Name", "", 6, std::string("Alice\0", 6), 5},
      {"Name", "", 5, std::string("Alic\0", 5), 4},
      {"Name", "", 1, std::string("\0", 1), 0},
      {"Missing", "abcdef", 4, std::string("abc\0", 4), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
    DWORD ret = 0;
    EXPECT_EQ(Get("General", c.key, c.def, c.size, &ret), c.text);
    EXPECT_EQ(ret, c.ret);
  }
  // With size 0 not even a terminator may be written, so a single char is enough to show a stray
  // write.
  char untouched = '#';
  EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "", &untouched, 0, m_file.c_str()), 0u);
  EXPECT_EQ(untouched, '#');
}

// A null key lists the section's keys and a null section lists the sections. Each name ends in a
// NUL and one more NUL ends the list; the count leaves out that last one. A list that is too long
// is cut to size - 2 bytes and ended with two NULs: at size 9 "ccc" becomes "cc" and the count is
// 7.
TEST_F(IniTest, KeyAndSectionListsTable) {
  struct Case {
    const char* section;
    DWORD size;
    std::string text;
    DWORD ret;
  };
  // Lists: comments and lines without '=' are no keys; a repeated key (any case) is named once.
  const std::string keys("a\0bb\0ccc\0\0", 10);
  // The 20 bytes are 8 for General, 7 for Spaced and 5 for the Chinese name, each with its NUL.
  // That sum holds only when the literal is compiled to GBK, at two bytes a character.
  const std::string sections =
      std::string("General\0Spaced\0股票\0", 20) + kGbkUpper + std::string("\0Lists\0\0", 8);
  const Case cases[] = {
      {"Lists", 10, keys, 9},
      {"Lists", 64, keys, 9},
      {"Lists", 9, std::string("a\0bb\0cc\0\0", 9), 7},
      {"Lists", 5, std::string("a\0b\0\0", 5), 3},
      {"Lists", 2, std::string("\0\0", 2), 0},
      {"Nowhere", 8, std::string("\0\0", 2), 0},
      {nullptr, 64, sections, static_cast<DWORD>(sections.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(sections)") + " size " + std::to_string(c.size));
    DWORD ret = 0;
    // The default must not show up in a list: an unknown section gives an empty list, not
    // "ignored".
    std::string got = Get(c.section, nullptr, "ignored", c.size, &ret);
    // Only the expected bytes are compared, because at size 64 the buffer goes on past the end of
    // the list.
    EXPECT_EQ(got.substr(0, c.text.size()), c.text);
    EXPECT_EQ(ret, c.ret);
  }
  char buf[64];
  // This call must give the same list and count as a null section does above.
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, m_file.c_str()), sections.size() - 1);
  EXPECT_EQ(std::string(buf, sections.size()), sections);
}

// Reading stops at the first character that is not part of a decimal number: "12abc" gives 12,
// "0x10" gives 0 and "abc" gives 0. The default is used only when the key is missing or its value
// is empty. Negative values wrap into UINT, so -5 is expected as 4294967291.
TEST_F(IniTest, IntegersTable) {
  struct Case {
    const char* key;
    INT def;
    UINT expected;
  };
  const Case cases[] = {
      {"Num", 7, 42u},         {"Neg", 7, static_cast<UINT>(-5)},
      {"Hex", 7, 0u},          {"Junk", 7, 12u},
      {"Text", 7, 0u},         {"QuotedNum", 7, 12u},
      {"Max", 7, 2147483647u}, {"Empty", 7, 7u},
      {"NoEquals", 7, 7u},     {"Missing", -1, static_cast<UINT>(-1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileIntA("general", c.key, c.def, m_file.c_str()), c.expected);
  }
}

// Unlike the key list, the block holds whole lines in file order, with the line without '=' and
// the repeated BB, but not the comment. The lines take 4 + 5 + 6 + 7 + 6 bytes with their NULs,
// and the closing NUL makes 29, of which 28 are counted.
TEST_F(IniTest, SectionBlock) {
  char buf[64];
  DWORD n = GetPrivateProfileSectionA("lists", buf, sizeof buf, m_file.c_str());
  const std::string expected("a=1\0bb=2\0loose\0BB=dup\0ccc=3\0\0", 29);
  EXPECT_EQ(n, expected.size() - 1);
  EXPECT_EQ(std::string(buf, expected.size()), expected);

  // The literal's own hidden NUL follows the written one and makes the double NUL that ends the
  // block.
  const char block[] = "x=1\0y=2\0";
  ASSERT_TRUE(WritePrivateProfileSectionA("Spaced", block, m_file.c_str()));
  EXPECT_EQ(GetPrivateProfileSectionA("Spaced", buf, sizeof buf, m_file.c_str()), 8u);
  EXPECT_EQ(std::string(buf, 9), std::string("x=1\0y=2\0\0", 9));
  // The header keeps its inner blanks and the next section follows directly. The new lines get
  // CRLF, although the line they replace ended in a bare LF.
  EXPECT_NE(ReadText(m_file).find("[ Spaced ]\r\nx=1\r\ny=2\r\n[股票]"), std::string::npos);
}

TEST(Ini, MissingFileGivesDefaultsAndCreatesNothing) {
  qx::test::TempFolder dir;
  const std::string file = dir / "none.ini";
  char buf[16] = "junk";
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "def", buf, sizeof buf, file.c_str()), 3u);
  EXPECT_STREQ(buf, "def");
  // The buffer still holds "def" from the call before, so the empty first byte shows that this
  // call wrote an empty list and did not use the default.
  EXPECT_EQ(GetPrivateProfileStringA("S", nullptr, "def", buf, sizeof buf, file.c_str()), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 5, file.c_str()), 5u);
  // Deleting from a missing file succeeds without making one.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("S", nullptr, nullptr, file.c_str()));
  EXPECT_FALSE(qx::test::Exists(file));
}

// Each step's write and the whole file after it.
struct WriteStep {
  const char* section;
  const char* key;
  // Null deletes the key, or the whole section when the key is null too. An empty string is a
  // value and writes "k=".
  const char* value;
  std::string after;
};

// All steps work on the same file. A failed step does not stop the run, so look at the lowest step
// number first: later mismatches may only follow from it.
void RunSteps(const std::string& file, const std::vector<WriteStep>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_TRUE(WritePrivateProfileStringA(s.section, s.key, s.value, file.c_str()));
    EXPECT_EQ(ReadText(file), s.after);
  }
}

// Rewriting " K " in section "s" finds k in [S] and keeps the stored spelling and place. Writing a
// value that is already there, or deleting a key that is not, succeeds and leaves the file
// unchanged.
TEST(Ini, WritesCreateFileSectionAndKeyWithCrlf) {
  qx::test::TempFolder dir;
  RunSteps(dir / "new.ini", {
                                {"S", "k", "v", "[S]\r\nk=v\r\n"},
                                {"S", "k2", "v 2", "[S]\r\nk=v\r\nk2=v 2\r\n"},
                                {"s", " K ", "new", "[S]\r\nk=new\r\nk2=v 2\r\n"},
                                {"T", "a", "1", "[S]\r\nk=new\r\nk2=v 2\r\n[T]\r\na=1\r\n"},
                                {"S", "K2", nullptr, "[S]\r\nk=new\r\n[T]\r\na=1\r\n"},
                                {"s", nullptr, nullptr, "[T]\r\na=1\r\n"},
                                {"T", "a", "1", "[T]\r\na=1\r\n"},
                                {"T", "gone", nullptr, "[T]\r\na=1\r\n"},
                            });
}

// New lines take the file's LF ending. A new key goes after the last line with text in its
// section, before the blank line and the comment that precede [B]. Adding w must first end the
// unfinished line y=2. Rewriting x replaces the rest of its line, "; kept" included, and deleting
// [B] leaves "; about B", which lies in the section above.
TEST(Ini, WritesKeepOtherLinesAndLfEndings) {
  qx::test::TempFolder dir;
  const std::string file = dir / "keep.ini";
  WriteText(file,
            "; top\n"
            "[A]\n"
            "x = 1 ; kept\n"
            "\n"
            "; about B\n"
            "[B]\n"
            "y=2");
  RunSteps(file, {
                     {"A", "z", "3", "; top\n[A]\nx = 1 ; kept\nz=3\n\n; about B\n[B]\ny=2"},
                     {"B", "w", "4", "; top\n[A]\nx = 1 ; kept\nz=3\n\n; about B\n[B]\ny=2\nw=4\n"},
                     {"a", "X", "9", "; top\n[A]\nx=9\nz=3\n\n; about B\n[B]\ny=2\nw=4\n"},
                     {"b", nullptr, nullptr, "; top\n[A]\nx=9\nz=3\n\n; about B\n"},
                     {"C", "k", "", "; top\n[A]\nx=9\nz=3\n\n; about B\n[C]\nk=\n"},
                 });
}

TEST(Ini, GbkNamesKeepTheirTrailBytes) {
  qx::test::TempFolder dir;
  const std::string file = dir / "gbk.ini";
  ASSERT_TRUE(WritePrivateProfileStringA(kGbkUpper.c_str(), "k", "1", file.c_str()));
  // A different character: a new section, not the first one rewritten.
  ASSERT_TRUE(WritePrivateProfileStringA(kGbkLower.c_str(), "k", "2", file.c_str()));
  EXPECT_EQ(ReadText(file), "[" + kGbkUpper + "]\r\nk=1\r\n[" + kGbkLower + "]\r\nk=2\r\n");
  // Asking for K shows that plain ASCII letters are still folded while the two section names stay
  // apart.
  EXPECT_EQ(GetPrivateProfileIntA(kGbkUpper.c_str(), "K", 0, file.c_str()), 1u);
  EXPECT_EQ(GetPrivateProfileIntA(kGbkLower.c_str(), "K", 0, file.c_str()), 2u);
  ASSERT_TRUE(WritePrivateProfileStringA("证券", "代码", "600000", file.c_str()));
  EXPECT_EQ(GetPrivateProfileIntA("证券", "代码", 0, file.c_str()), 600000u);
}

TEST(Ini, WriteFailures) {
  qx::test::TempFolder dir;
  const std::string file = dir / "f.ini";
  WriteText(file, "[S]\r\nk=v\r\n");
  struct Case {
    std::string path;
    const char* section;
    const char* key;
    const char* value;
    DWORD error;
  };
  // A line break in a key or value would turn into lines of its own, so it is refused like a null
  // section. The last row names a folder as the file.
  const Case cases[] = {
      {dir / "no/such/folder.ini", "S", "k", "v", ERROR_PATH_NOT_FOUND},
      {file, "S", "k", "two\r\nlines", ERROR_INVALID_PARAMETER},
      {file, "S", "k\n[X]", "v", ERROR_INVALID_PARAMETER},
      {file, nullptr, "k", "v", ERROR_INVALID_PARAMETER},
      {dir.Path(), "S", "k", "v", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared first, so that the code checked below must come from this call and not from the row
    // before.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, c.path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
  // The failed write must not have created the missing parent folders.
  EXPECT_FALSE(qx::test::Exists(dir / "no"));
  EXPECT_EQ(ReadText(file), "[S]\r\nk=v\r\n");

  // A read-only file stays as it is.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  // The folder is still writable, so putting a new file in place by renaming would succeed on
  // POSIX. The refusal has to come from the permissions of the file itself.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "w", file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadText(file), "[S]\r\nk=v\r\n");
}

TEST(Ini, BareFileNameLivesInTheExecutableFolder) {
  qx::test::TempFolder dir;
  // Only the folder part counts; host.exe is never created.
  qx::SetExecutablePath(dir / "host.exe");
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "bare.ini"));
  char buf[8];
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, "bare.ini"), 1u);
  // Reset so that later tests do not resolve bare names in this folder. The checks before it are
  // EXPECTs, which do not leave the test, so this line is reached even when they fail.
  qx::SetExecutablePath("");
  EXPECT_EQ(ReadText(dir / "bare.ini"), "[S]\r\nk=v\r\n");
}

// Each write reads, changes and stores the whole file, so writers that overlapped without a lock
// would drop each other's keys. Every thread writes its own keys with distinct values: thread 3,
// key 7 is k3_7=307.
TEST(Ini, ConcurrentWritersLoseNothingAndLeaveNoTemporaryFiles) {
  qx::test::TempFolder dir;
  const std::string file = dir / "busy.ini";
  const int kThreads = 4;
  const int kKeys = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
        WritePrivateProfileStringA("S", key.c_str(), std::to_string(t * 100 + k).c_str(), file.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
      // A lost key gives the default -1, which as a UINT equals none of the written values.
      EXPECT_EQ(GetPrivateProfileIntA("S", key.c_str(), -1, file.c_str()), static_cast<UINT>(t * 100 + k))
          << key;
    }
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  // The one entry is busy.ini itself; a lock file or temporary file left beside it would raise the
  // count.
  EXPECT_EQ(entries, 1);
}

TEST(Ini, NamesTheReaderWouldMisreadAreRefusedAndTheFileStaysAsItWas) {
  qx::test::TempFolder dir;
  const std::string file = dir / "names.ini";
  const std::string original = "[S]\r\nk=v\r\n";
  WriteText(file, original);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case keys[] = {
      {"S", "[Evil]", "v"},  // would be read as a section
      {"S", "[x", "]"},      // a section too, once the line holds a ']'
      {"S", " [x", "v"},     //
      {"S", "k=v", "w"},     // would be read as the key "k"
      {"S", ";c", "v"},      // would be read as a comment
      {"S", " ;c", "v"},     //
      {"S", "", "v"},        // no name to read back
      {"S", "  \t", "v"},    //
      {"S", "\x1a", "v"},    // a blank the reader trims
      {"S", "[Evil]", nullptr}, {"New", "=", "v"},
  };
  // Names are checked on deletion too, as the row with a null value shows. The refused key "="
  // must not leave an empty [New] section behind.
  for (const auto& c : keys) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ReadText(file), original);
  }
  // The lengths take in the literal's hidden NUL, so each block ends in two: 4 + 6 + 1 = 11 for
  // the first. There the good line a=1 is not written either, since one bad line refuses the whole
  // block.
  const std::string blocks[] = {
      std::string("a=1\0[X]=1\0", 11), std::string("[X]\0", 5), std::string("=v\0", 4),
      std::string(";c=1\0", 6),        std::string("  \0", 4),
  };
  for (const auto& block : blocks) {
    SCOPED_TRACE(block);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileSectionA("S", block.c_str(), file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ReadText(file), original);
  }

  // What the reader reads back as written is accepted: brackets in section
  // names (the name runs to the last ']'), and inside key names.
  RunSteps(file, {
                     {"a]b", "k", "1", original + "[a]b]\r\nk=1\r\n"},
                     {"[x", "k", "2", original + "[a]b]\r\nk=1\r\n[[x]\r\nk=2\r\n"},
                     {"S", "k[1]", "[3]", "[S]\r\nk=v\r\nk[1]=[3]\r\n[a]b]\r\nk=1\r\n[[x]\r\nk=2\r\n"},
                     {"S", "a;b", ";", "[S]\r\nk=v\r\nk[1]=[3]\r\na;b=;\r\n[a]b]\r\nk=1\r\n[[x]\r\nk=2\r\n"},
                 });
  char buf[16];
  const Case readBack[] = {{"a]b", "k", "1"}, {"[x", "k", "2"}, {"S", "k[1]", "[3]"}, {"S", "a;b", ";"}};
  for (const auto& c : readBack) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // "default" differs from every expected value, so a name that is not found cannot pass.
    GetPrivateProfileStringA(c.section, c.key, "default", buf, sizeof buf, file.c_str());
    EXPECT_STREQ(buf, c.value);
  }
}

// Runs `call`, which opens `fifo`. Should it block there, a writer lets it
// go (an open FIFO reads as empty) and the test fails instead of hanging.
template <typename Call>
auto WithoutBlocking(const std::string& fifo, Call call) {
  // launch::async gives the call its own thread. A deferred call would run only inside get(),
  // where nothing could release it.
  auto result = std::async(std::launch::async, call);
  // The wait ends as soon as the call does, so the 20 seconds are spent only when it is stuck. The
  // release is repeated because the call may open the FIFO again; after five tries get() waits
  // without a bound.
  for (int tries = 0; result.wait_for(std::chrono::seconds(20)) != std::future_status::ready && tries < 5;
       ++tries) {
    ADD_FAILURE() << "blocked on a FIFO";
    // With O_NONBLOCK, opening for writing fails at once when no reader is there, instead of
    // blocking this thread as well; hence the check of fd.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  return result.get();
}

TEST(Ini, AFifoIsNoFileAndNeverBlocks) {
  qx::test::TempFolder dir;
  const std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string value = WithoutBlocking(fifo, [&] {
    char buf[16];
    DWORD n = GetPrivateProfileStringA("S", "k", "default", buf, sizeof buf, fifo.c_str());
    return std::string(buf, n);
  });
  EXPECT_EQ(value, "default");
  DWORD error = 0;
  EXPECT_FALSE(WithoutBlocking(fifo, [&] {
    BOOL ok = WritePrivateProfileStringA("S", "k", "v", fifo.c_str());
    // Read inside the lambda because the last error belongs to the thread that made the call, and
    // this runs on another thread than the test.
    error = GetLastError();
    return ok;
  }));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  struct stat st {};
  // The refused write must not have replaced the FIFO with a regular file; lstat looks at the
  // entry itself.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Sets the INI size limit for one test.
class SizeLimit {
 public:
  explicit SizeLimit(size_t bytes) { qx::SetIniFileSizeLimit(bytes); }
  // The destructor runs on every way out of the test, a failed ASSERT included, so the small limit
  // does not reach later tests.
  ~SizeLimit() { qx::SetIniFileSizeLimit(0); }
};

TEST(Ini, FilesOverTheSizeLimitAreNeitherReadNorWritten) {
  // Checked before the limit is changed, so a limit left behind by another test shows up here.
  EXPECT_EQ(qx::IniFileSizeLimit(), qx::kDefaultIniFileSizeLimit);
  qx::test::TempFolder dir;
  const std::string file = dir / "big.ini";
  const std::string fits = "[S]\r\nk=0123456789\r\n";  // 19 bytes
  WriteText(file, fits);
  // The limit equals the file's size, which shows that a file of exactly that size is still read.
  SizeLimit limit(fits.size());
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, file.c_str()), 10u);
  // A write that would pass the limit is refused, and the file kept.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k2", "x", file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(ReadText(file), fits);
  // A file past the limit reads as missing and is not written.
  WriteText(file, "[S]\r\nk=0123456789A\r\n");
  // One more digit makes 20 bytes, one past the limit, and the count is now the length of
  // "default".
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "default", buf, sizeof buf, file.c_str()), 7u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_STREQ(buf, "default");
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 5, file.c_str()), 5u);
  // Refused although the result would be only 10 bytes: what counts is also the size of the file
  // already there.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "1", file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(ReadText(file), "[S]\r\nk=0123456789A\r\n");
}

TEST(Ini, ManySectionsAndKeysAreListedOnceEachInFileOrder) {
  qx::test::TempFolder dir;
  const std::string file = dir / "many.ini";
  const int kCount = 20000;
  std::string text;
  std::string sections;
  for (int i = 0; i < kCount; ++i) {
    text += "[Section" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\r\n";
    // The NUL is added as a char; in a string literal it would end the text and be lost.
    sections += "Section" + std::to_string(i) + '\0';
  }
  // Repeats in another case are listed once, as their first occurrence.
  text += "[SECTION7]\r\nk=repeat\r\n[Keys]\r\n";
  sections += std::string("Keys\0", 5);
  std::string keys;
  for (int i = 0; i < kCount; ++i) {
    text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    keys += "Key" + std::to_string(i) + '\0';
  }
  text += "KEY3=repeat\r\nnovalue\r\n";
  WriteText(file, text);

  // The spare bytes keep the list from being cut. The expected text holds each name's NUL but not
  // the closing one, so its size is exactly the count.
  std::vector<char> buf(sections.size() + 16);
  DWORD n = GetPrivateProfileSectionNamesA(buf.data(), static_cast<DWORD>(buf.size()), file.c_str());
  EXPECT_EQ(n, sections.size());
  EXPECT_EQ(std::string(buf.data(), n), sections);
  buf.assign(keys.size() + 16, '#');
  n = GetPrivateProfileStringA("keys", nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), file.c_str());
  EXPECT_EQ(n, keys.size());
  EXPECT_EQ(std::string(buf.data(), n), keys);
  EXPECT_EQ(GetPrivateProfileIntA("section19999", "K", -1, file.c_str()), 19999u);
  // The first occurrence wins. Had the later [SECTION7] been read, "repeat" would give 0; the same
  // goes for key3 below.
  EXPECT_EQ(GetPrivateProfileIntA("Section7", "k", -1, file.c_str()), 7u);
  EXPECT_EQ(GetPrivateProfileIntA("Keys", "key3", -1, file.c_str()), 3u);
  EXPECT_EQ(GetPrivateProfileIntA("Keys", "KEY19999", -1, file.c_str()), 19999u);
}

TEST(Ini, WritesAreReadBackAtOnce) {
  qx::test::TempFolder dir;
  const std::string a = dir / "a.ini";
  const std::string b = dir / "b.ini";
  WriteText(a, "[S]\nk=1\n");
  WriteText(b, "[S]\nk=2\n");
  char buf[16];
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string value = "v" + std::to_string(round);
    // Round 0 sees the original 1. Later rounds see "v0" or "v1", which have no leading digits and
    // read as 0. The written values are equally long, so from the second write on the size of the
    // file does not give a change away.
    EXPECT_EQ(GetPrivateProfileIntA("S", "k", 0, a.c_str()), round == 0 ? 1u : 0u);
    EXPECT_EQ(GetPrivateProfileIntA("S", "k", 0, b.c_str()), 2u);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", value.c_str(), a.c_str()));
    GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, a.c_str());
    EXPECT_EQ(std::string(buf), value);
    EXPECT_EQ(ReadText(a), "[S]\nk=" + value + "\n");
  }
  const char block[] = "x=1\0y=2\0";
  ASSERT_TRUE(WritePrivateProfileSectionA("T", block, a.c_str()));
  EXPECT_EQ(GetPrivateProfileIntA("T", "y", 0, a.c_str()), 2u);
  ASSERT_TRUE(WritePrivateProfileStringA("T", nullptr, nullptr, a.c_str()));
  EXPECT_EQ(GetPrivateProfileIntA("T", "y", 0, a.c_str()), 0u);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, a.c_str()));
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "gone", buf, sizeof buf, a.c_str()), 4u);
  // Deleting the last key leaves the section's header in place.
  EXPECT_EQ(ReadText(a), "[S]\n");
}

// Each step keeps something the same between two reads, so a reader that held on to the text and
// compared only the time, or only time and size, would return an old value.
TEST(Ini, ChangesByOtherProgramsAreSeen) {
  qx::test::TempFolder dir;
  const std::string file = dir / "outside.ini";
  WriteText(file, "[S]\nk=1\n");
  char buf[16];
  auto value = [&] {
    GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, file.c_str());
    return std::string(buf);
  };
  // Whole seconds with zero nanoseconds make two times exactly equal. The ASSERT leaves only the
  // lambda, so the test goes on after a failure here.
  auto setTime = [&](const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  setTime(file, 1600000000);
  EXPECT_EQ(value(), "1");
  // The same size, a new time.
  WriteText(file, "[S]\nk=2\n");
  setTime(file, 1600000001);
  EXPECT_EQ(value(), "2");
  // A new size, the same time.
  WriteText(file, "[S]\nk=33\n");
  setTime(file, 1600000001);
  EXPECT_EQ(value(), "33");
  // Another file put in its place, with the same size and time.
  const std::string other = dir / "other.ini";
  WriteText(other, "[S]\nk=44\n");
  setTime(other, 1600000001);
  // The rename puts a different file under the old name, while size and modification time match
  // those of the last read.
  ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
  EXPECT_EQ(value(), "44");
}

TEST(Ini, FileNamesAreGbkAndFoundInAnyCase) {
  qx::test::TempFolder dir;
  ASSERT_TRUE(CreateDirectoryA((dir / "配置").c_str(), nullptr));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "v", (dir / "配置\\设置.ini").c_str()));
  // On disk the name is UTF-8 with '/' for the backslash. The cast is needed where u8 literals
  // have the type char8_t.
  const std::string onDisk = dir / reinterpret_cast<const char*>(u8"配置/设置.ini");
  EXPECT_EQ(ReadText(onDisk), "[S]\r\nk=v\r\n");
  WriteText(dir / "Config.INI", "[S]\r\nk=case\r\n");
  char buf[16];
  GetPrivateProfileStringA("s", "K", "", buf, sizeof buf, (dir / "config.ini").c_str());
  EXPECT_STREQ(buf, "case");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "new", (dir / "CONFIG.ini").c_str()));
  EXPECT_EQ(ReadText(dir / "Config.INI"), "[S]\r\nk=new\r\n");
  // On a case-sensitive file system a write that ignored Config.INI would have made this second
  // file.
  EXPECT_FALSE(qx::test::Exists(dir / "CONFIG.ini"));
  // 0x81 is a GBK lead byte and '.' cannot be its trail byte, so the name has no valid conversion.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir / "bad\x81.ini").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

}  // namespace
