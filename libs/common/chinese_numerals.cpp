#include "libs/common/chinese_numerals.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "libs/common/number_text.h"

namespace {

constexpr double kZero = 0.000001;

const char* const kNumeralDigits[10] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
const char* const kNumeralUnits[8] = {"十", "百", "千", "万", "十", "百", "千", "亿"};
const char* const kAmountDigits[10] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
const char* const kAmountUnits[8] = {"拾", "佰", "仟", "万", "拾", "佰", "仟", "亿"};

// x printed with six decimals and split at the point; false when x is not
// finite or its integer part has 20 digits or more.
bool SplitDecimal(double x, std::string& whole, std::string& fraction) {
  if (!std::isfinite(x)) return false;
  char text[400];
  const int n = qx::PrintFixed(text, sizeof text, x, 6);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;
  const char* point = std::strchr(text, '.');
  if (!point) return false;
  whole.assign(text, static_cast<size_t>(point - text));
  fraction.assign(point + 1);
  return whole.size() < 20;
}

// Spells the integer digits; returns whether one of them is not zero.
// `zeroAlone` writes the digit of an integer part that is the single digit 0.
bool SpellWhole(const std::string& whole, const char* const digits[10], const char* const units[8],
                bool zeroAlone, std::string& out) {
  const int length = static_cast<int>(whole.size());
  int zeros = 0;  // zeros met since the last non-zero digit
  bool nonZero = false;
  for (int i = 0; i < length; ++i) {
    const int d = whole[i] - '0';
    const int e = length - 1 - i;  // digits to the right
    if (d != 0) {
      if ((zeros > 0 && (e - 3) % 4 != 0) || zeros > 3) out += digits[0];
      out += digits[d];
      if (e > 0) out += units[(e - 1) % 8];
      zeros = 0;
      nonZero = true;
    } else {
      if (length == 1 && zeroAlone) out += digits[0];
      // The 万 and 亿 of a group that has digits; the 亿 of 10^8 always,
      // since the groups above it may be empty.
      if (e >= 4 && e % 4 == 0 && (e == 8 || zeros < 3)) out += units[(e - 1) % 8];
      ++zeros;
    }
  }
  return nonZero;
}

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

void RemoveTail(std::string& text, const char* tail) {
  text.resize(text.size() - std::strlen(tail));
}

}  // namespace

std::string ToChineseNumerals(double x) {
  if (std::fabs(x) < kZero) return "零";
  if (x < 0) {
    const std::string magnitude = ToChineseNumerals(-x);
    return magnitude.empty() ? magnitude : "负" + magnitude;
  }
  std::string whole, fraction;
  if (!SplitDecimal(x, whole, fraction)) return "";
  std::string out;
  SpellWhole(whole, kNumeralDigits, kNumeralUnits, true, out);
  if (!fraction.empty()) {
    out += "点";
    for (char c : fraction) out += kNumeralDigits[c - '0'];
  }
  for (;;) {
    if (EndsWith(out, "零"))
      RemoveTail(out, "零");
    else if (EndsWith(out, "点"))
      RemoveTail(out, "点");
    else
      break;
  }
  return out;
}

std::string ToChineseAmount(double amount) {
  if (std::fabs(amount) < kZero) return "零元整";
  if (amount < 0) {
    const std::string magnitude = ToChineseAmount(-amount);
    return magnitude.empty() ? magnitude : "负" + magnitude;
  }
  std::string whole, fraction;
  if (!SplitDecimal(amount, whole, fraction)) return "";
  std::string out;
  const bool yuan = SpellWhole(whole, kAmountDigits, kAmountUnits, false, out);
  if (yuan) out += "元";
  const int jiao = fraction[0] - '0';
  const int fen = fraction[1] - '0';
  out += kAmountDigits[jiao];
  if (jiao != 0) out += "角";
  if (fen == 0) {
    if (jiao == 0) RemoveTail(out, kAmountDigits[0]);
  } else {
    if (!yuan && jiao == 0) RemoveTail(out, kAmountDigits[0]);
    out += kAmountDigits[fen];
    out += "分";
  }
  if (out.empty()) return "零元整";  // less than one fen
  if (EndsWith(out, "元") || EndsWith(out, "角")) out += "整";
  return out;
}
