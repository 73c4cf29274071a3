/*
 * Checks the spelling of numbers as Chinese numerals and as money amounts against tables of values
 * and expected texts. Both tests walk their table with EXPECT_EQ, so one wrong case does not hide
 * the others, and the value is printed with a failure.
 */
#include <string>

#include <gtest/gtest.h>

#include "libs/common/chinese_numerals.h"

namespace {

struct Case {
  double value;
  const char* expected;
};

// The fraction is rounded to six decimals: 3.14159265 ends in 593. A value that rounds to zero
// also loses its sign.
TEST(ChineseNumeralsTest, Numerals) {
  const Case cases[] = {
      {0, "零"},
      {0.0000004, "零"},
      {0.5, "零点五"},
      {10, "一十"},
      {20, "二十"},
      {101, "一百零一"},
      {1001, "一千零一"},
      {10010, "一万零一十"},
      {100000, "一十万"},
      {10001000, "一千万一千"},
      {100000000, "一亿"},
      {100010000, "一亿零一万"},
      {100001000, "一亿零一千"},
      {1e12, "一万亿"},
      {1234.5678, "一千二百三十四点五六七八"},
      {3.14159265, "三点一四一五九三"},
      {0.000001, "零点零零零零零一"},
      {1e16, "一亿亿"},
      {1e16 + 1e8, "一亿零一亿"},
      {9e18, "九百亿亿"},
      {1e19, ""},  // 20 digits
      {35184372088832.3984375, "三十五万一千八百四十三亿七千二百零八万八千八百三十二点三九八四三八"},
      {-12, "负一十二"},
      {-0.0000004, "零"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToChineseNumerals(c.value), c.expected) << c.value;
}

TEST(ChineseNumeralsTest, MoneyAmounts) {
  const Case cases[] = {
      {0, "零元整"},
      {0.5, "伍角整"},
      {0.05, "伍分"},
      {1.25, "壹元贰角伍分"},
      {10, "壹拾元整"},
      {10.5, "壹拾元伍角整"},
      {10.05, "壹拾元零伍分"},
      {100.05, "壹佰元零伍分"},
      {1001.1, "壹仟零壹元壹角整"},
      {10010, "壹万零壹拾元整"},
      {20000, "贰万元整"},
      {100000.01, "壹拾万元零壹分"},
      {100000000, "壹亿元整"},
      {123456789.12, "壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖元壹角贰分"},
      {1000000000000.5, "壹万亿元伍角整"},
      // Fen are cut, not rounded; less than one fen is nothing.
      {0.999, "玖角玖分"},
      {1.009, "壹元整"},
      {0.001, "零元整"},
      {0.009, "零元整"},
      {-12.5, "负壹拾贰元伍角整"},
      {-0.05, "负伍分"},
      // A tie at the sixth decimal rounds on the exact value, not one ulp away.
      {35184372088832.3984375, "叁拾伍万壹仟捌佰肆拾叁亿柒仟贰佰零捌万捌仟捌佰叁拾贰元叁角玖分"},
      {1e19, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToChineseAmount(c.value), c.expected) << c.value;
}

}  // namespace
