// The built-in functions, called from assembled scripts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

#include "libs/platform/msgbox.h"
#include "modules/script/tests/script_test_support.h"

namespace qx::vexo_test {
namespace {

// Calls name(p1, ..., pn) (assembler literals) and describes the result.
// The result variable starts as the integer -999.
std::string Call(const std::string& name, const std::vector<std::string>& params) {
  // Starting at -999 separates a result variable the call never touched ("i -999") from one it
  // released ("n").
  std::string source = "var r int\nfunc " + name + "\nmov r -999\n";
  // Pushed last to first, so the first parameter is pushed last: pow(2, 10) becomes push 10, push
  // 2, call pow.
  for (auto it = params.rbegin(); it != params.rend(); ++it) source += "push " + *it + "\n";
  source += "call " + name + " r\npopf\n";
  return RunAndDescribe(source, "r");
}

// The parameters are assembler source, so a string carries its own quotes: "7" is the integer 7,
// "\"7\"" would be a string. In result the letter gives the type (i, d, s, or n for none) and the
// value follows.
struct Case {
  const char* name;
  std::vector<std::string> params;
  const char* result;
};

// Each case runs in a program of its own, so no state passes between them, and a mismatch does not
// stop the later ones. The trace shows the failing call, such as log(8, 2).
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string call = std::string(c.name) + "(";
    for (size_t i = 0; i < c.params.size(); ++i) call += (i ? ", " : "") + c.params[i];
    SCOPED_TRACE(call + ")");
    EXPECT_EQ(Call(c.name, c.params), c.result);
  }
}

// A function that rejects its arguments leaves the result as the call found
// it: released, so of no type.
TEST(VexoBuiltins, Conversions) {
  // Strings convert as far as they read as a number: "12abc" gives 12, and "1.5e1x" stops at the x
  // and gives 15. abs and ceil keep an integer an integer. The lowest 32-bit integer has no
  // positive counterpart, so abs returns it unchanged.
  RunCases({
      {"int", {"2.7"}, "i 2"},
      {"int", {"-2.7"}, "i -2"},
      {"int", {"7"}, "i 7"},
      {"int", {"\"12abc\""}, "i 12"},
      {"int", {"1e300"}, "i -2147483648"},
      {"int", {}, "n"},
      {"int", {"1", "2"}, "n"},
      {"float", {"2.5"}, "d 2.5"},
      {"float", {"3"}, "d 3"},
      {"float", {"\"1.5e1x\""}, "d 15"},
      {"str", {"\"x\""}, "s x"},
      {"str", {"-5"}, "s -5"},
      {"str", {"2.5"}, "s 2.500000"},
      {"abs", {"-3"}, "i 3"},
      {"abs", {"-2.5"}, "d 2.5"},
      {"abs", {"-2147483648"}, "i -2147483648"},
      {"abs", {"\"a\""}, "n"},
      {"ceil", {"2.1"}, "d 3"},
      {"ceil", {"-2.1"}, "d -2"},
      {"ceil", {"5"}, "i 5"},
  });
}

TEST(VexoBuiltins, Mathematics) {
  // With one argument log uses base 10; with two the base comes second, so log(8, 2) is 3. A
  // number outside the domain gives "d 0", which looks the same as the true log(1, 10), while a
  // wrong type or count gives "n".
  RunCases({
      {"exp", {"0"}, "d 1"},
      {"exp", {"1"}, "d 2.718281828"},
      {"sqr", {"3"}, "d 9"},
      {"sqr", {"1.5"}, "d 2.25"},
      {"sqrt", {"16"}, "d 4"},
      {"sin", {"0"}, "d 0"},
      {"cos", {"0"}, "d 1"},
      {"tan", {"0.5"}, "d 0.5463024898"},
      {"cot", {"0.5"}, "d 1.830487722"},
      {"ln", {"1"}, "d 0"},
      {"ln", {"\"e\""}, "n"},
      {"pow", {"2", "10"}, "d 1024"},
      {"pow", {"4", "0.5"}, "d 2"},
      {"pow", {"2"}, "n"},
      {"log", {"100"}, "d 2"},
      {"log", {"8", "2"}, "d 3"},
      {"log", {"1", "10"}, "d 0"},
      // Both values must be positive and the base must not be 1.
      {"log", {"8", "1"}, "d 0"},
      {"log", {"-8", "2"}, "d 0"},
      {"log", {"8", "-2"}, "d 0"},
      {"log", {"8", "0"}, "d 0"},
      {"log", {"\"8\"", "2"}, "n"},
  });
}

TEST(VexoBuiltins, Strings) {
  // Replacement goes on behind the inserted text: "aaaa" with aa to a gives "aa", not "a", and a
  // new text containing the old one still ends. sgetc clamps its position, so 100 reads the last
  // character (99, c) and -5 the first (97, a). trim takes a set of characters, trimword a whole
  // word, removed repeatedly.
  RunCases({
      {"len", {"\"abc\""}, "i 3"},
      {"len", {"\"\""}, "i 0"},
      {"len", {"3"}, "n"},
      {"subst", {"\"abcdef\"", "2", "10"}, "s cdef"},
      {"subst", {"\"abcdef\"", "1", "2"}, "s bc"},
      {"subst", {"\"abcdef\"", "6", "1"}, "s "},
      {"subst", {"5", "1", "1"}, "s "},  // a string result even when rejected
      {"subst", {"\"abc\""}, "s "},
      {"index", {"\"hello\"", "\"ll\""}, "i 2"},
      {"index", {"\"hello\"", "\"z\""}, "i -1"},
      {"replace", {"\"aaaa\"", "\"aa\"", "\"a\""}, "s aa"},
      {"replace", {"\"a-b-c\"", "\"-\"", "\"+-\""}, "s a+-b+-c"},
      {"replace", {"1", "\"a\"", "\"b\""}, "s "},
      {"sgetc", {"\"abc\"", "100"}, "i 99"},
      {"sgetc", {"\"abc\"", "-5"}, "i 97"},
      {"sgetc", {"\"abc\"", "1"}, "i 98"},
      {"sgetc", {"\"\"", "0"}, "i 0"},
      {"trim", {"\"xxhixx\"", "\"x\""}, "s hi"},
      {"trimleft", {"\"xxhixx\"", "\"x\""}, "s hixx"},
      {"trimright", {"\"xxhixx\"", "\"x\""}, "s xxhi"},
      {"trimword", {"\"ababcab\"", "\"ab\""}, "s c"},
      {"trimleftword", {"\"abab\"", "\"ab\""}, "s "},
      {"trimrightword", {"\"cabab\"", "\"ab\""}, "s c"},
      {"trim", {"\"x\""}, "s "},
  });
}

TEST(VexoBuiltins, SputcWritesIntoTheArgumentItself) {
  TempFolder dir;
  CVexoScript e;
  // The string is pushed last, so the calls read sputc(s, 1, 88), sputc(s, 100, 90) and
  // sputc(empty, 0, 65). Position 100 clamps to the last character: abc, aXc, aXZ.
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var s str
      var empty str
      var r int
      var n int
      func sputc
      func len
      mov s "abc"
      mov r 7
      push 88
      push 1
      push s
      call sputc r
      popf
      push 90
      push 100
      push s
      call sputc r
      popf
      push 65
      push 0
      push empty
      call sputc r
      popf
      push empty
      call len n
      popf
  )"));
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Describe(Var(e, "s")), "s aXZ");
  // Read after the third call, so this is the result for the empty string; the earlier 7 shows
  // that it was written.
  EXPECT_EQ(Describe(Var(e, "r")), "i 0");
  // The empty string has no character to replace and stays terminated.
  EXPECT_EQ(Describe(Var(e, "empty")), "s ");
  EXPECT_EQ(Describe(Var(e, "n")), "i 0");
}

// Sets TZ for one test and restores it.
class ZoneGuard {
 public:
  // TZ belongs to the whole process, so the guard has to live as long as the date calls it is
  // meant for.
  explicit ZoneGuard(const char* zone) {
    const char* old = getenv("TZ");
    // Unset and empty are different settings of TZ, so whether it existed is kept apart from its
    // text. The text is copied because setenv may invalidate the pointer from getenv.
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv("TZ", zone, 1);
    // localtime_r need not reread TZ by itself, so the change is applied here.
    tzset();
  }
  // Runs also when a failed ASSERT leaves the test early, so later tests get their own zone back.
  ~ZoneGuard() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

TEST(VexoBuiltins, DatesAreCalendarArithmetic) {
  // A zone with daylight saving: 2024-03-10 has 23 hours there and
  // 2024-11-03 has 25; neither changes a count of days.
  ZoneGuard zone("America/New_York");
  // dateadd takes years, months, days and carries the excess over: January 31 plus a month is
  // February 31, which in 2024 is March 2. Month 13, day 40 becomes January 2025, day 40, so
  // February 9. datediff is the second date minus the first. March 9 to 11 spans only 47 hours
  // here, which whole 24-hour periods would count as 1 instead of 2.
  RunCases({
      {"dateadd", {"\"2024-01-31\"", "0", "1", "0"}, "s 2024-03-02"},
      {"dateadd", {"\"2024-02-29\"", "1", "0", "0"}, "s 2025-03-01"},
      {"dateadd", {"\"2024-03-01\"", "0", "0", "-1"}, "s 2024-02-29"},
      {"dateadd", {"\"2024-01-15\"", "0", "-13", "0"}, "s 2022-12-15"},
      {"dateadd", {"\"2024-03-09\"", "0", "0", "1"}, "s 2024-03-10"},
      {"dateadd", {"\"2024-03-10\"", "0", "0", "1"}, "s 2024-03-11"},
      {"dateadd", {"\"2024-13-40\"", "0", "0", "0"}, "s 2025-02-09"},  // rolled over as mktime does
      {"dateadd", {"\"999-1-1\"", "0", "0", "0"}, "s  999-01-01"},
      {"dateadd", {"\"2024/01/01\"", "0", "0", "0"}, "n"},
      {"dateadd", {"\"2024-01-01\"", "0", "0"}, "n"},
      {"dateadd", {"\"2024-01-01\"", "0", "1.5", "0"}, "n"},
      {"datediff", {"\"2024-02-28\"", "\"2024-03-01\""}, "i 2"},
      {"datediff", {"\"2024-03-01\"", "\"2024-02-28\""}, "i -2"},
      {"datediff", {"\"2024-03-09\"", "\"2024-03-11\""}, "i 2"},
      {"datediff", {"\"2024-03-11\"", "\"2024-03-09\""}, "i -2"},
      {"datediff", {"\"2024-11-02\"", "\"2024-11-04\""}, "i 2"},
      {"datediff", {"\"2023-01-01\"", "\"2024-01-01\""}, "i 365"},
      {"datediff", {"\"2024-01-01\"", "\"x\""}, "n"},
  });
}

TEST(VexoBuiltins, NowIsTodaysLocalDate) {
  // This zone is eight hours ahead of UTC, so for part of each day a UTC date would differ from
  // the expected one.
  ZoneGuard zone("Asia/Shanghai");
  auto today = [] {
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    char buf[32];
    snprintf(buf, sizeof buf, "s %4d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return std::string(buf);
  };
  // The date is taken on both sides of the call, so midnight passing in between cannot fail the
  // test.
  std::string before = today();
  std::string now = Call("now", {});
  std::string after = today();
  EXPECT_TRUE(now == before || now == after) << now;
  EXPECT_EQ(Call("now", {"1"}), "n");
}

TEST(VexoBuiltins, MsgboxShowsTheValueWithAnEmptyTitle) {
  struct Shown {
    HWND owner;
    std::string text, caption;
    UINT type;
  };
  // Static, so that the handler can reach it without a capture; cleared because it would keep its
  // entries if the test ran again in the same process.
  static std::vector<Shown> shown;
  shown.clear();
  qx::SetMessageBoxAnswerSource(
      [](HWND owner, const std::string& text, const std::string& caption, UINT type) {
        shown.push_back({owner, text, caption, type});
        return IDOK;
      });
  std::string r1 = Call("msgbox", {"42"});
  std::string r2 = Call("msgbox", {"2.5"});
  // The doubled backslashes leave the escapes for the assembler to turn into bytes; the four bytes
  // must reach the box unconverted.
  std::string r3 = Call("msgbox", {"\"\\xD6\\xD0\\xCE\\xC4\""});
  std::string r4 = Call("msgbox", {});
  // Removed before the first assertion, so a failure cannot leave the handler installed for other
  // tests.
  qx::SetMessageBoxAnswerSource(nullptr);
  // Four calls but three boxes: msgbox without an argument shows none. It must be an ASSERT, as
  // the entries are indexed next.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "42");
  EXPECT_EQ(shown[1].text, "2.500000");
  EXPECT_EQ(shown[2].text, "\xD6\xD0\xCE\xC4");
  for (const auto& s : shown) {
    EXPECT_EQ(s.caption, "");
    EXPECT_EQ(s.type, MB_OK);
  }
  EXPECT_EQ(r1, "n") << "msgbox gives no result";
  EXPECT_EQ(r4, "n");
}

}  // namespace
}  // namespace qx::vexo_test
