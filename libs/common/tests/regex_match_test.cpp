#include "libs/common/regex_match.h"

#include <regex>

#include <gtest/gtest.h>

namespace {

TEST(RegexFullMatchTest, Table) {
  const struct {
    const char* pattern;
    std::string text;
    bool match;
  } cases[] = {
      {"\\d+", "12a", false},
      {"\\d+", "12", true},
      {"", "anything", true},
      {"", "", true},
      {"abc", "xabcx", false},  // the whole text, not a search
      {"a|ab", "ab", true},     // any alternative that covers the whole text
      {"[0-9]{6}", "600000", true},
      {"[0-9]{6}", "60000", false},
      {"\\w+@\\w+\\.com", "user_1@host.com", true},
      {"^\\s*$", " \t", true},
      {"a.c", "a\nc", false},
      {"[^]", "\n", true},
      {"中文.*", "中文abc", true},
      {".", "中", true},  // a GBK character is one character
      {"..", "中", false},
      {"\\x41\\u0042\\0", std::string("AB\0", 3), true},
      {"\\bab\\b", "ab", true},
      {"a\\Bb", "ab", true},
      {"[[:digit:]]+x", "12x", true},
      {"(?:ab)+?", "abab", true},
      // Invalid patterns: false, no exception.
      {"(", "(", false},
      {")", ")", false},
      {"a{2,1}", "aa", false},
      {"[z-a]", "b", false},
      {"*a", "a", false},
      {"a**", "a", false},
      {"\\", "\\", false},
      {"[a", "a", false},
      {"a{", "a{", false},
      {"[\\d-z]", "5", false},
      {"[[:nope:]]", "a", false},
      {"\\xZZ", "x", false},
      {"\\u4e2d", "-", false},
      // Back-references and look-ahead are not run.
      {"(a)\\1", "aa", false},
      {"(?=a)a", "a", false},
      {"(?!b)a", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(RegexFullMatch(c.pattern, c.text), c.match);
  }
}

// A GBK character is one character: its trail byte (here 'a', 'A', '\' and
// ']') is never read as an ASCII character of its own, in the text or in the
// pattern.
TEST(RegexFullMatchTest, GbkCharactersAreWhole) {
  const struct {
    const char* pattern;
    std::string text;
    bool match;
  } cases[] = {
      {"[^a]a",
       "\x81"
       "a",
       false},
      {"\\W\\w",
       "\x81"
       "A",
       false},
      {"\\S",
       "\x81"
       "A",
       true},
      {".\\\\", "\x95\\", false},     // no name ending in a separator
      {"[^\\\\/]+", "\x95\\", true},  // a name without separators
      {".\\ba",
       "\x81"
       "Aa",
       true},  // no word character before the boundary
      {"[^中]", "文", true},
      {"[^中]", "中", false},
      {"[中文]+", "中文中", true},
      {"[啊-座]", "中", true},  // ranges run by GBK code
      {"[啊-座]", "丂", false},
      {"[a-座]", "a", false},  // a range from a byte to a GBK character
      {"\\中+", "中中", true},
      {"\x95\\+", "\x95\\\x95\\", true},  // the pattern's trail byte '\' escapes nothing
      {"[\x81]]+", "\x81]\x81]", true},
      {"\\x81.",
       "\x81"
       "A",
       false},  // an escaped byte is not half of a character
      {"\\x81", "\x81", true},
      {"a\\x81", "a\x81", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(RegexFullMatch(c.pattern, c.text), c.match);
  }
}

// Where std::regex (ECMAScript) runs safely, on short texts, both agree.
TEST(RegexFullMatchTest, AgreesWithStdRegexOnShortTexts) {
  const char* patterns[] = {
      "a*",
      "a+b?",
      "(a|b)*c",
      "a{2}",
      "a{2,}",
      "a{1,3}b",
      "x{0}",
      "[abc]+",
      "[^abc]*",
      "[a-c0-2_]+",
      "[-a]",
      "[a-]",
      "[\\w-]+",
      "\\d\\D\\s\\S",
      "\\W+",
      ".*",
      ".+x",
      "(ab|a)(bc|c)",
      "((a|b)c)+",
      "(|a)+",
      "(a*)*b",
      "^a$",
      "a$|b",
      "^$",
      "\\ba",
      "a\\b",
      "\\Ba",
      "a??b",
      "(?:a|b){2,3}",
      "[\\]a]+",
      "[\\b]",
      "\\.\\*\\+",
      "\\/",
      "]",
      "}",
      "a|",
      "|",
      "()",
      "[.a.]",
      "[=a=]",
      "\\t\\n",
      "a{1}?",
      "[[:alpha:]][[:alnum:]]*",
      "[[:space:][:punct:]]+",
      "\\q",
      "(((a)))",
      "a|b|c|d",
  };
  const char* texts[] = {"",    "a",    "b",    "c",   "aa",  "ab", "abc", "aab", "ac",  "bc",
                         "aaa", "abab", "aabc", "a b", "1 x", "_",  "-",   "a-",  "]",   "}",
                         "x",   "\t\n", ".*+",  "/",   "\b",  "q",  "ba",  "bac", "!? ", "abcabc"};
  for (const char* p : patterns) {
    std::regex re;
    ASSERT_NO_THROW(re = std::regex(p, std::regex::ECMAScript)) << p;
    for (const char* t : texts) {
      EXPECT_EQ(RegexFullMatch(p, t), std::regex_match(t, re)) << "pattern " << p << " text '" << t << "'";
    }
  }
}

TEST(RegexFullMatchTest, LongTextsNeitherOverflowNorBacktrack) {
  std::string ab;
  for (int i = 0; i < 100000; ++i) ab += "ab";
  EXPECT_TRUE(RegexFullMatch("(a|b)*", ab));
  EXPECT_TRUE(RegexFullMatch("(ab)+", ab));
  EXPECT_FALSE(RegexFullMatch("(a|b)*c", ab));
  EXPECT_TRUE(RegexFullMatch(".*b", ab));
  // Exponential for a backtracking matcher; one pass here.
  const std::string as(200000, 'a');
  EXPECT_FALSE(RegexFullMatch("(a+)+b", as));
  EXPECT_TRUE(RegexFullMatch("(a*)*a", as));
}

TEST(RegexFullMatchTest, HugePatternsAreRefused) {
  EXPECT_FALSE(RegexFullMatch(std::string(100000, '(') + "a" + std::string(100000, ')'), "a"));
  EXPECT_FALSE(RegexFullMatch("a{100001}", std::string(100001, 'a')));
  EXPECT_FALSE(RegexFullMatch("(a{1000}){1000}", std::string(1000000, 'a')));
  EXPECT_TRUE(RegexFullMatch("(a{100}){10}", std::string(1000, 'a')));
  EXPECT_TRUE(RegexFullMatch(std::string(50, '(') + "a" + std::string(50, ')'), "a"));
}

}  // namespace
