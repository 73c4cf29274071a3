// The security code record's text form: plain, integer and option codes.

#include "modules/diagram/layout/code_info.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t Packed(const CodeInfo& code) {
  uint32_t value = 0;
  std::memcpy(&value, code.m_cCode + 2, 4);  // little-endian host
  return value;
}

constexpr uint32_t Pack(uint32_t year, uint32_t month, bool put, uint32_t strike) {
  return strike | month << 21 | year << 25 | (put ? 1u << 20 : 0u);
}

TEST(CodeInfoText, RoundTripsEveryKindOfCode) {
  struct Case {
    WORD type;
    const char* text;
    const char* bytes;  // the 6 code bytes
  };
  const Case cases[] = {
      {0x1101, "600000", "600000"},
      {0x1201, "00700", "00700\0"},
      {0x7100, "123456", "\x40\xE2\x01\x00\0\0"},
      {0x720F, "-5", "\xFB\xFF\xFF\xFF\0\0"},
      {0x7300, "SR2009C5000", "SR\x88\x13\x20\x29"},
      {0x740A, "A2112P300", "A\0\x2C\x01\x90\x2B"},
      {0x760A, "IO2603C4100", "IO\x04\x10\x60\x34"},
      // Only the low 4 bits are free: 0x7410 is a plain code.
      {0x7410, "A2112P", "A2112P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CodeInfo code;
    ASSERT_TRUE(TextToCodeInfo(c.type, c.text, code));
    EXPECT_EQ(code.m_wType, c.type);
    EXPECT_EQ(std::memcmp(code.m_cCode, c.bytes, 6), 0);
    EXPECT_EQ(CodeInfoToText(code), c.text);
  }
}

TEST(CodeInfoText, PlainCodesAreCutAtSixBytesAndTheFirstNul) {
  CodeInfo code;
  TextToCodeInfo(0x1101, "6000001234", code);
  EXPECT_EQ(std::string(code.m_cCode, 6), "600000");
  EXPECT_EQ(CodeInfoToText(code), "600000");
  TextToCodeInfo(0x1101, nullptr, code);
  EXPECT_EQ(CodeInfoToText(code), "");
  std::memcpy(code.m_cCode,
              "60\0"
              "999",
              6);
  EXPECT_EQ(CodeInfoToText(code), "60");
}

TEST(CodeInfoText, IntegerCodesSaturateInsteadOfOverflowing) {
  CodeInfo code;
  TextToCodeInfo(0x7100, "99999999999", code);
  EXPECT_EQ(CodeInfoToText(code), "2147483647");
  TextToCodeInfo(0x7100, "abc", code);
  EXPECT_EQ(CodeInfoToText(code), "0");
}

TEST(CodeInfoText, OptionTextsParseAsTheirLettersDigitsAndKind) {
  struct Case {
    const char* text;
    const char* letters;  // bytes 2-3
    uint32_t packed;
    BOOL result;
  };
  const Case cases[] = {
      {"SR2009C5000", "SR", Pack(20, 9, false, 5000), TRUE},
      {"sr2009p12", "sr", Pack(20, 9, true, 12), TRUE},
      {"m2009c7", "m\0", Pack(20, 9, false, 7), TRUE},
      // A third letter is dropped, a fourth ends the parse.
      {"ABC2009C5000", "AB", Pack(20, 9, false, 5000), TRUE},
      {"ABCD2009C5000", "AB", 0, TRUE},
      // Six digits end the parse; five are the year and month.
      {"SR200901C5", "SR", 0, TRUE},
      {"SR10105C5", "SR", Pack(101, 5, false, 5), TRUE},
      // A digit before the kind letter ends the parse.
      {"SR2009X5C7", "SR", 0, TRUE},
      // Digits at the end: the kind scan starts at the digits and meets one.
      {"SR2009", "SR", 0, TRUE},
      // No kind letter: a call, the strike from after the digits.
      {"SR2009X", "SR", Pack(20, 9, false, 0), TRUE},
      // Strike digits are gathered past other characters.
      {"SR2009P1-2", "SR", Pack(20, 9, true, 12), TRUE},
      // No digit at all: everything scans from the front.
      {"SR", "SR", 0, TRUE},
      {"CP", "CP", 0, TRUE},
      {"", "\0\0", 0, TRUE},
      // Fields that do not fit their bits are refused, not folded into others.
      {"SR2016C1", "SR", 0, FALSE},
      {"SR12809C1", "SR", 0, FALSE},
      {"SR2009C1048576", "SR", 0, FALSE},
      {"SR2009C99999999999999999999", "SR", 0, FALSE},
      {"SR12712C1048575", "SR", Pack(127, 12, false, 1048575), TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CodeInfo code;
    EXPECT_EQ(TextToCodeInfo(0x7300, c.text, code), c.result);
    EXPECT_EQ(std::memcmp(code.m_cCode, c.letters, 2), 0);
    EXPECT_EQ(Packed(code), c.packed);
  }
}

TEST(CodeInfoText, SameCodeComparesTypeAndAllSixBytes) {
  CodeInfo a;
  CodeInfo b;
  TextToCodeInfo(0x1101, "600000", a);
  TextToCodeInfo(0x1101, "600000", b);
  EXPECT_FALSE(IsSameCode(nullptr, b));
  EXPECT_TRUE(IsSameCode(&a, b));
  b.m_cCode[5] = '1';
  EXPECT_FALSE(IsSameCode(&a, b));
  TextToCodeInfo(0x1201, "600000", b);
  EXPECT_FALSE(IsSameCode(&a, b));
}

}  // namespace
