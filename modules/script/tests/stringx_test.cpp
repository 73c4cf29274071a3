/*
 * Checks stringx, a growable byte string, by building small values, changing them and comparing
 * the text that results. Most comparisons go through Checked, which also tests that length and
 * terminator agree, so a wrong stored length fails even where the text looks right. CapacityOf
 * looks at the allocation instead and uses its string up, so it has to be the last step for an
 * object. Wide text crosses into and out of the string as GBK bytes, which is why many expected
 * values are byte escapes. Tables of cases are used where one method has many input forms.
 */
#include "modules/script/stringx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The text is terminated at its length; returns the text.
std::string Checked(const stringx& s) {
  // The copy is bounded by the stored length and not by the terminator, so a stray zero byte
  // inside the text also shows up as a mismatch.
  EXPECT_GE(s.length(), 0);
  EXPECT_EQ(s.c_str()[s.length()], '\0');
  return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

// The capacity, read through Detach (which leaves the string empty).
int CapacityOf(stringx& s) {
  // After Detach the buffer belongs to the caller and comes from malloc, so it is freed here. The
  // capacity is a plain member of the detached record and stays readable after the free.
  tagStringDataX d = s.Detach();
  free(d.pBuf);
  return d.nCapacity;
}

TEST(Stringx, GrowsInStepsOfFifty) {
  stringx s;
  EXPECT_EQ(Checked(s), "");
  stringx probe;
  EXPECT_EQ(CapacityOf(probe), 50);
  s += std::string(60, 'x').c_str();
  EXPECT_EQ(s.length(), 60);
  // The copy has to be made before the capacity of s is read, because that reading empties s. The
  // 60 characters exceed the first step of 50, so both report 100; likewise a request for 120 ends
  // at 150.
  stringx copy(s);
  EXPECT_EQ(CapacityOf(s), 100);
  EXPECT_EQ(CapacityOf(copy), 100) << "a copy has the source's capacity";
  stringx t("abc");
  t.RellocBuffer(120);
  EXPECT_EQ(CapacityOf(t), 150);
}

TEST(Stringx, ConstructionForms) {
  EXPECT_EQ(Checked(stringx("hello", 3)), "hel");
  // A length of -1 takes the whole text, while 3 cuts it. A null text gives the empty string even
  // with a length of 5, and a negative repeat count gives no characters.
  EXPECT_EQ(Checked(stringx("hello", -1)), "hello");
  EXPECT_EQ(Checked(stringx(static_cast<const char*>(nullptr), 5)), "");
  EXPECT_EQ(Checked(stringx(static_cast<const char*>(nullptr))), "");
  EXPECT_EQ(Checked(stringx('z', 4)), "zzzz");
  EXPECT_EQ(Checked(stringx('z', -2)), "");
  const unsigned short wide[] = {0x4E2D, 0x6587, 'A', 0};
  // A count of 0 converts up to the zero unit, a count of 1 converts one unit, which becomes two
  // GBK bytes. The literal is split because \xC4 followed directly by A would be read as one
  // longer hex escape.
  EXPECT_EQ(Checked(stringx(wide, 0)),
            "\xD6\xD0\xCE\xC4"
            "A");
  EXPECT_EQ(Checked(stringx(wide, 1)), "\xD6\xD0");
}

TEST(Stringx, DetachHandsOutTheBufferAndTakeOverAdoptsIt) {
  stringx s("payload");
  tagStringDataX d = s.Detach();
  EXPECT_EQ(Checked(s), "");
  ASSERT_NE(d.pBuf, nullptr);
  EXPECT_STREQ(d.pBuf, "payload");
  EXPECT_EQ(d.nLength, 7);
  // Construction from the record takes ownership, so the test must not free d.pBuf itself.
  stringx adopted(d);
  EXPECT_EQ(Checked(adopted), "payload");
  // A length that lies is corrected from the text itself.
  char* raw = static_cast<char*>(malloc(8));
  // Copies three letters and their terminator into the 8 bytes. The record then claims a length of
  // 99, and the expected text is still just the three letters.
  memcpy(raw, "abc\0", 4);
  stringx fixed(tagStringDataX{raw, 8, 99});
  EXPECT_EQ(Checked(fixed), "abc");
}

TEST(Stringx, GetBufferAndReleaseBuffer) {
  stringx s;
  char* buf = s.GetBuffer(100);
  ASSERT_NE(buf, nullptr);
  strcpy(buf, "written");
  // Writing through the raw pointer does not update the stored length. ReleaseBuffer(-1) measures
  // the text again, and without it s would still count as empty.
  s.ReleaseBuffer(-1);
  EXPECT_EQ(Checked(s), "written");
  EXPECT_EQ(s.GetBuffer(-1), s.c_str());
  stringx t("written");
  t.GetBuffer(100);
  t.ReleaseBuffer(-1);
  // Seven characters and the terminator make 8; releasing does not round up to a step of 50. An
  // explicit size, as in the 40 below, becomes the capacity exactly.
  EXPECT_EQ(CapacityOf(t), 8) << "release shrinks to the text";
  stringx u("abc");
  u.GetBuffer(1);
  u.ReleaseBuffer(40);
  EXPECT_EQ(CapacityOf(u), 40);
}

TEST(Stringx, ShrinkingTheBufferBelowTheTextKeepsItTerminated) {
  stringx s("abcdef");
  // A buffer of 3 holds two characters and the terminator, so "abcdef" becomes "ab". The append
  // afterwards shows that the stored length was cut as well, since Z lands right behind the b.
  s.GetBuffer(3);
  EXPECT_EQ(Checked(s), "ab");
  s += "Z";
  EXPECT_EQ(Checked(s), "abZ");
}

TEST(Stringx, AssignmentAndAppending) {
  stringx s;
  s = "one";
  // Assigning null leaves the old text, and appending null further down adds nothing. The cast
  // names the const char* overload among the several that exist.
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(Checked(s), "one");
  s = -42;
  EXPECT_EQ(Checked(s), "-42");
  // The value is above INT_MAX, so it only prints correctly if the unsigned overload is kept apart
  // from the int one.
  s = 4000000000u;
  EXPECT_EQ(Checked(s), "4000000000");
  s = 2.5;
  EXPECT_EQ(Checked(s), "2.500000");
  s = "ab";
  s += 'c';
  s += stringx("de");
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(Checked(s), "abcde");
  // Source and target share one buffer here, so growing or overwriting it must not destroy the
  // text still to be read. The 200-character case below repeats this with a size that has to
  // outgrow its first allocation.
  s += s;
  EXPECT_EQ(Checked(s), "abcdeabcde");
  s = s.c_str() + 3;  // from the string's own text
  EXPECT_EQ(Checked(s), "deabcde");
  stringx big(std::string(200, 'q').c_str());
  big += big;
  EXPECT_EQ(Checked(big), std::string(400, 'q'));
  stringx other;
  other = big;
  EXPECT_EQ(Checked(other), std::string(400, 'q'));
  other = other;
  EXPECT_EQ(other.length(), 400);
}

TEST(Stringx, ComparisonsUseUnsignedBytes) {
  // As a signed char 0xB0 would be -80 and sort before 'a'; compared as unsigned it is 176 against
  // 97. GBK text depends on this, as its lead bytes have the high bit set.
  stringx a("abc"), b("abd"), high("\xB0");
  EXPECT_EQ(a < b, 1);
  EXPECT_EQ(a <= b, 1);
  EXPECT_EQ(a > b, 0);
  EXPECT_EQ(b >= a, 1);
  EXPECT_EQ(high > a, 1) << "0xB0 sorts after 'a'";
  EXPECT_EQ(a == "abc", 1);
  EXPECT_EQ(a == "ab", 0);
  EXPECT_EQ(a.Compare("abd"), -1);
  EXPECT_EQ(a.Compare("abc"), 0);
  EXPECT_EQ(b.Compare("abc"), 1);
  EXPECT_EQ(a.CompareNoCase("ABC"), 0);
  EXPECT_LT(a.CompareNoCase("ABD"), 0);
  EXPECT_EQ(stringx("abcdef").IsEmpty(), 0);
  EXPECT_EQ(stringx().IsEmpty(), 1);
}

TEST(Stringx, IndexOperatorClampsToTheText) {
  stringx s("abc");
  // An index past the end gives the last character, not the terminator, and a negative one gives
  // the first. With no characters at all the terminator is returned.
  EXPECT_EQ(s[100], 'c');
  EXPECT_EQ(s[-5], 'a');
  EXPECT_EQ(s[1], 'b');
  stringx empty;
  EXPECT_EQ(empty[3], '\0');
}

TEST(Stringx, NumericConversions) {
  EXPECT_EQ(static_cast<int>(stringx("12abc")), 12);
  EXPECT_EQ(static_cast<int>(stringx("-7")), -7);
  // Where long has 64 bits, strtol would return this number unchanged, so the limit to the int
  // range has to be made explicitly.
  EXPECT_EQ(static_cast<int>(stringx("99999999999")), INT_MAX) << "as a 32-bit strtol saturates";
  EXPECT_EQ(stringx("ff").toInt(16), 255);
  EXPECT_DOUBLE_EQ(static_cast<double>(stringx("2.5x")), 2.5);
  EXPECT_DOUBLE_EQ(stringx("1e3").toDbl(), 1000.0);

  // Passing these checks does not prove that a number is present: the empty text passes both, and
  // "1.2.3" passes IsFloat. A minus sign fails both, although the int conversion above accepts
  // "-7".
  struct Case {
    const char* text;
    int isInt, isFloat;
  } cases[] = {{"12a", 0, 0}, {"3.14", 0, 1}, {"", 1, 1}, {"007", 1, 1}, {"-1", 0, 0}, {"1.2.3", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stringx(c.text).IsInt(), c.isInt);
    EXPECT_EQ(stringx(c.text).IsFloat(), c.isFloat);
  }
}

TEST(Stringx, CodePageConversions) {
  stringx s("\xD6\xD0\xCE\xC4");  // 中文 in GBK
  // The conversions return arrays made with new[], which the caller must release with delete[].
  char* utf8 = s.toUTF8();
  EXPECT_STREQ(utf8, "\xE4\xB8\xAD\xE6\x96\x87");
  delete[] utf8;
  unsigned short* wide = s.toUnicode();
  EXPECT_EQ(wide[0], 0x4E2D);
  EXPECT_EQ(wide[1], 0x6587);
  EXPECT_EQ(wide[2], 0);
  // A length of -1 reads up to the zero unit, so the round trip has to run before the array is
  // deleted.
  EXPECT_EQ(Checked(stringx(wide, -1)), "\xD6\xD0\xCE\xC4") << "round trip";
  delete[] wide;
  char* ascii = s.toAscii();
  EXPECT_STREQ(ascii, "\xD6\xD0\xCE\xC4");
  delete[] ascii;
}

// Goes through FormatV, so one call yields a comparable value. Nothing ties the arguments to the
// directives at run time; each must already have the width its directive reads, hence the suffixes
// and casts in the calls.
std::string Formatted(const char* format, ...) {
  stringx s;
  va_list args;
  va_start(args, format);
  s.FormatV(format, args);
  va_end(args);
  return Checked(s);
}

TEST(Stringx, FormatMatchesPrintfForStandardConversions) {
  // The C library supplies the expected text, so both argument lists must stay identical when a
  // directive is added.
  char expected[256];
  snprintf(expected, sizeof expected, "%d|%5.2f|%s|%x|%X|%o|%c|%%|%-8s|%e|%+d|%05d|%g|%u|%10.3s|", 42,
           3.14159, "str", 255, 255, 8, 'Q', "left", 12345.678, 7, 42, 0.0001, 3000000000u, "abcdef");
  stringx s;
  s.Format("%d|%5.2f|%s|%x|%X|%o|%c|%%|%-8s|%e|%+d|%05d|%g|%u|%10.3s|", 42, 3.14159, "str", 255, 255, 8, 'Q',
           "left", 12345.678, 7, 42, 0.0001, 3000000000u, "abcdef");
  EXPECT_EQ(Checked(s), expected);
  EXPECT_EQ(s.length(), static_cast<int>(strlen(expected)));
}

TEST(Stringx, FormatUnderstandsWindowsConversions) {
  // The unsigned value is beyond the signed 64-bit maximum of about 9.22e18, so a signed reading
  // would print a negative number.
  EXPECT_EQ(Formatted("%I64d %I64u", -5000000000LL, 18000000000000000000ULL),
            "-5000000000 18000000000000000000");
  EXPECT_EQ(Formatted("%lld %I32d %Id", 1LL << 40, -3, static_cast<ptrdiff_t>(-9)), "1099511627776 -3 -9");
  EXPECT_EQ(Formatted("[%S] [%ls] [%C]", u"中文", u"ab", static_cast<int>(u'文')),
            "[\xD6\xD0\xCE\xC4] [ab] [\xCE\xC4]");
  EXPECT_EQ(Formatted("%hs|%hc", "narrow", 'n'), "narrow|n");
  // Each * takes its argument before the value it applies to: width 5 then 42, width 4 then 7,
  // precision 2 then 3.14159.
  EXPECT_EQ(Formatted("[%*d] [%-*d] [%.*f]", 5, 42, 4, 7, 2, 3.14159), "[   42] [7   ] [3.14]");
  EXPECT_EQ(Formatted("%s|%S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
            "(null)|(null)");
  int count = 1234;
  EXPECT_EQ(Formatted("ab%ncd", &count), "abcd");
  EXPECT_EQ(count, 1234) << "%n writes nothing";
  EXPECT_EQ(Formatted("100%"), "100%");
  std::string longText(5000, 'w');
  EXPECT_EQ(Formatted("<%s>", longText.c_str()), "<" + longText + ">");
  stringx keep("kept");
  keep.Format(nullptr);
  EXPECT_EQ(Checked(keep), "kept");
}

// Every size prefix with each kind of conversion it changes, the '*'
// arguments' signs, the remaining flags and the directives passed through.
TEST(Stringx, FormatDirectiveParts) {
  int local = 0;
  char pointer[32];
  // The printed form of a pointer differs between C libraries, so the expected text is made from
  // the same address.
  snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&local));
  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  };
  // The narrow cases pass values too large for their size, to make the cut visible: 300 - 256 is
  // 44, 70000 - 65536 is 4464, 511 keeps its low byte 255, and 0x12345 keeps 2345.
  const Case cases[] = {
      {"negative * width aligns left", Formatted("[%*d]", -5, 42), "[42   ]"},
      {"negative * precision is none", Formatted("[%.*f]", -1, 2.5), "[2.500000]"},
      {"# and blank flags", Formatted("%#x|% d|%#o", 255, 5, 8), "0xff| 5|010"},
      {"hh signed", Formatted("%hhd", 300), "44"},
      {"h signed", Formatted("%hi", 70000), "4464"},
      {"l signed", Formatted("%ld", -7L), "-7"},
      {"hh unsigned", Formatted("%hhu", 511u), "255"},
      {"h unsigned", Formatted("%hx", 0x12345u), "2345"},
      {"l unsigned", Formatted("%lu", 4000000000ul), "4000000000"},
      {"ll unsigned", Formatted("%llX", 0xABCDEF0123ull), "ABCDEF0123"},
      {"I unsigned", Formatted("%Io", size_t{8}), "10"},
      {"I32 unsigned", Formatted("%I32x", 0xBEEFu), "beef"},
      {"L floating", Formatted("%.2Lf|%LG", 1.25L, 0.5L), "1.25|0.5"},
      {"F and N prefixes ignored", Formatted("%Fd %Nd", 1, 2), "1 2"},
      {"floating conversions", Formatted("%E|%G|%a|%A", 1.5, 0.00001, 1.0, 2.0),
       "1.500000E+00|1E-05|0x1p+0|0X1P+1"},
      {"lc wide character", Formatted("[%lc]", static_cast<int>(u'文')), "[\xCE\xC4]"},
      {"hC narrow character", Formatted("[%hC]", 'z'), "[z]"},
      {"hS narrow text", Formatted("[%hS]", "narrow"), "[narrow]"},
      {"pointer", Formatted("%p", static_cast<void*>(&local)), pointer},
      {"unknown conversion kept", Formatted("a%5yb", 1), "a%5yb"},
      {"directive cut at the end kept", Formatted("ab%-5.2l"), "ab%-5.2l"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(Stringx, IndexAndReplace) {
  stringx s("hello world");
  EXPECT_EQ(s.Index("world"), 6);
  EXPECT_EQ(s.Index("xyz"), -1);
  EXPECT_EQ(s.Index(nullptr), -1);

  // Replacement resumes behind the inserted text. "aaaa" with "aa" to "a" therefore gives "aa";
  // starting over each time would shrink it to "a". An empty or null search text changes nothing,
  // and a null replacement deletes the matches.
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {"aaaa", "aa", "a", "aa"},    {"abcabc", "b", "XYZ", "aXYZcaXYZc"},
      {"aaa", "a", "aa", "aaaaaa"},  // continues after each inserted text
      {"abc", "", "x", "abc"},      {"abc", nullptr, "x", "abc"},
      {"abc", "b", nullptr, "ac"},  {"abc", "zz", "y", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    stringx t(c.text);
    t.Replace(c.from, c.to);
    EXPECT_EQ(Checked(t), c.result);
  }
}

TEST(Stringx, Subst) {
  stringx s("abcdef"), out("untouched");
  // Ten characters are asked for from position 2, but only four remain, and the return value is
  // the number copied. A count of -1 takes the rest.
  EXPECT_EQ(s.Subst(2, 10, out), 4);
  EXPECT_EQ(Checked(out), "cdef");
  EXPECT_EQ(s.Subst(1, 2, out), 2);
  EXPECT_EQ(Checked(out), "bc");
  EXPECT_EQ(s.Subst(3, -1, out), 3);
  EXPECT_EQ(Checked(out), "def");
  stringx keep("kept");
  // Position 6 equals the length and is already outside. A refused call returns 0 and leaves the
  // output string as it was.
  EXPECT_EQ(s.Subst(6, 1, keep), 0);
  EXPECT_EQ(s.Subst(-1, 1, keep), 0);
  EXPECT_EQ(Checked(keep), "kept");
  EXPECT_EQ(stringx().Subst(0, 1, keep), 0) << "the empty string has no position 0";
  s.Subst(2, 2, s);  // into itself
  EXPECT_EQ(Checked(s), "cd");
}

TEST(Stringx, TrimsBySetAndByWord) {
  // The plain trims treat the argument as a set of characters, the word trims as a unit removed
  // repeatedly. "aab" shows the difference: it does not begin with "ab", so the word trim leaves
  // it alone.
  struct Case {
    const char* text;
    void (stringx::*trim)(const char*);
    const char* arg;
    const char* result;
  } cases[] = {
      {"xxhixx", &stringx::Trim, "x", "hi"},
      {"xyhiyx", &stringx::Trim, "xy", "hi"},
      {"xxhixx", &stringx::TrimLeft, "x", "hixx"},
      {"xxhixx", &stringx::TrimRight, "x", "xxhi"},
      {"xxxx", &stringx::Trim, "x", ""},
      {"hi", &stringx::Trim, "", "hi"},
      {"abab", &stringx::TrimLeftWord, "ab", ""},
      {"ababcab", &stringx::TrimLeftWord, "ab", "cab"},
      {"abcabab", &stringx::TrimRightWord, "ab", "abc"},
      {"ababcabab", &stringx::TrimWord, "ab", "c"},
      {"aab", &stringx::TrimLeftWord, "ab", "aab"},
      {"abab", &stringx::TrimWord, "", "abab"},
      {"abab", &stringx::TrimWord, nullptr, "abab"},
  };
  for (const auto& c : cases) {
    // The null argument needs a replacement here, because appending a null pointer to a
    // std::string is undefined.
    SCOPED_TRACE(std::string(c.text) + " / " + (c.arg ? c.arg : "NULL"));
    stringx s(c.text);
    (s.*c.trim)(c.arg);
    EXPECT_EQ(Checked(s), c.result);
  }
}

TEST(Stringx, SplitteSkipsEmptyPiecesAndCutsTheString) {
  stringx s("a,b,,c");
  int count = -1;
  // The source string is cut in place while it is split, so it must not be expected to survive.
  // The returned array ends with a null pointer, and splitte_clean releases it.
  stringx** pieces = s.splitte(",", count, 10);
  ASSERT_NE(pieces, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Checked(*pieces[0]), "a");
  EXPECT_EQ(Checked(*pieces[1]), "b");
  EXPECT_EQ(Checked(*pieces[2]), "c");
  EXPECT_EQ(pieces[3], nullptr);
  stringx::splitte_clean(pieces);
  // The string keeps its text up to the first cut, and its length agrees.
  EXPECT_EQ(Checked(s), "a");
  EXPECT_EQ(s.length(), 1);
  s += "Z";
  EXPECT_EQ(Checked(s), "aZ");

  stringx limited("1 2 3 4");
  // The limit stops the split after two pieces; the closing null pointer comes in addition to
  // them.
  pieces = limited.splitte(" ", count, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Checked(*pieces[1]), "2");
  EXPECT_EQ(pieces[2], nullptr);
  stringx::splitte_clean(pieces);
  stringx::splitte_clean(nullptr);
}

TEST(Stringx, DupMakesAnIndependentCopy) {
  stringx s("orig");
  // The copy is a separate heap object that the caller deletes.
  stringx* d = s.dup();
  *d += "inal";
  EXPECT_EQ(Checked(s), "orig");
  EXPECT_EQ(Checked(*d), "original");
  delete d;
}

}  // namespace
