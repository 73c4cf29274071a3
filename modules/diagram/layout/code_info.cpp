/*
 * Converts a security code record to text and back, and compares two records byte by byte. The
 * type word picks one of three encodings through the same two predicates in both directions, so a
 * record is read the way it was written. Numbers cross to and from the code bytes through ReadU32
 * and WriteU32, which fix the byte order whatever the host's. Parsing zeroes the code bytes first;
 * the early exits and the comparison rely on that.
 */
#include "modules/diagram/layout/code_info.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t ReadU32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void WriteU32(char* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Adds a digit to a value that saturates instead of overflowing.
uint32_t AddDigit(uint32_t value, char digit) {
  // The largest value let through is 429496728, which gives at most 4294967289. Once at UINT32_MAX
  // the value stays there, so an overlong strike fails the range check instead of wrapping to a
  // small number.
  if (value > (UINT32_MAX - 9) / 10) return UINT32_MAX;
  return value * 10 + static_cast<uint32_t>(digit - '0');
}

constexpr uint32_t kMaxStrike = (1u << 20) - 1;
constexpr uint32_t kMaxMonth = 15;
constexpr uint32_t kMaxYear = 127;

// Parses an option text into the letters (bytes 2-3) and the packed word
// (bytes 4-7). A parse that ends early keeps what it wrote so far.
BOOL ParseOptionText(const char* text, CodeInfo& out) {
  // AB2406-C-3900 stores A and B, reads year 24 and month 6, takes C as a call and skips the dash
  // before 3900. The word is then 3900 | 6 << 21 | 24 << 25.
  const size_t length = std::strlen(text);
  size_t pos = 0;
  int nonDigits = 0;
  while (pos < length && !IsDigit(text[pos])) {
    ++nonDigits;
    if (nonDigits <= 2) {
      out.m_cCode[nonDigits - 1] = text[pos];
    } else if (nonDigits == 4) {
      return TRUE;  // a fourth letter ends the parse
    }
    ++pos;
  }
  if (pos == length) pos = 0;  // no digit at all: the digit scan starts at the front

  // Year and month: up to five digits.
  const size_t digitsStart = pos;
  uint32_t yearMonth = 0;
  int digits = 0;
  while (pos < length && IsDigit(text[pos])) {
    if (++digits == 6) return TRUE;
    yearMonth = yearMonth * 10 + static_cast<uint32_t>(text[pos] - '0');
    ++pos;
  }
  // A text that ends in these digits, such as AB2406, goes back to them; the next loop then meets
  // a digit and returns TRUE with the word unwritten.
  if (digits > 0 && pos == length) pos = digitsStart;

  // Call or put.
  const size_t afterDigits = pos;
  bool put = false;
  bool found = false;
  while (pos < length) {
    const char c = text[pos];
    if (IsDigit(c)) return TRUE;
    ++pos;
    if (c == 'C' || c == 'c' || c == 'P' || c == 'p') {
      put = c == 'P' || c == 'p';
      found = true;
      break;
    }
  }
  // No digit can follow here, as one would have returned above, so the strike stays 0 and the code
  // counts as a call.
  if (!found) pos = afterDigits;

  uint32_t strike = 0;
  for (; pos < length; ++pos) {
    if (IsDigit(text[pos])) strike = AddDigit(strike, text[pos]);
  }

  const uint32_t month = yearMonth % 100;
  const uint32_t year = yearMonth / 100;
  // Checked before packing, as a value too wide for its bits would spill into the next field: a
  // strike of 1048576 would set the put bit.
  if (strike > kMaxStrike || month > kMaxMonth || year > kMaxYear) return FALSE;
  WriteU32(out.m_cCode + 2, strike | month << 21 | year << 25 | (put ? 1u << 20 : 0u));
  return TRUE;
}

}  // namespace

bool IsOptionCodeType(WORD type) {
  // Only the low four bits are dropped: 0x7305 passes, 0x7310 does not.
  const WORD masked = type & 0xFFF0;
  return masked == 0x7300 || masked == 0x7400 || masked == 0x7500 || masked == 0x7600;
}

bool IsIntegerCodeType(WORD type) {
  const WORD masked = type & 0xFFF0;
  return masked == 0x7100 || masked == 0x7200;
}

std::string CodeInfoToText(const CodeInfo& code) {
  char text[64];
  if (IsIntegerCodeType(code.m_wType)) {
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(ReadU32(code.m_cCode)));
    return text;
  }
  if (IsOptionCodeType(code.m_wType)) {
    const uint32_t packed = ReadU32(code.m_cCode + 2);
    const int year = static_cast<int>(packed >> 25);
    const int month = static_cast<int>((packed >> 21) & 0xF);
    const char kind = (packed >> 20) & 1 ? 'P' : 'C';
    const int strike = static_cast<int>(packed & kMaxStrike);
    if (code.m_cCode[1] != '\0') {
      std::snprintf(text, sizeof text, "%c%c%02d%02d%c%d", code.m_cCode[0], code.m_cCode[1], year, month,
                    kind, strike);
    } else {
      std::snprintf(text, sizeof text, "%c%02d%02d%c%d", code.m_cCode[0], year, month, kind, strike);
    }
    return text;  // a record without letters reads as empty, as the text stops at the NUL
  }
  return std::string(code.m_cCode, strnlen(code.m_cCode, sizeof code.m_cCode));
}

BOOL TextToCodeInfo(WORD type, const char* text, CodeInfo& out) {
  out.m_wType = type;
  std::memset(out.m_cCode, 0, sizeof out.m_cCode);
  if (text == nullptr) text = "";
  if (IsIntegerCodeType(type)) {
    // Text without a number gives 0, and 3000000000 is clamped to 2147483647.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    WriteU32(out.m_cCode, static_cast<uint32_t>(static_cast<int32_t>(value)));
    return TRUE;
  }
  if (IsOptionCodeType(type)) {
    if (!ParseOptionText(text, out)) {
      std::memset(out.m_cCode + 2, 0, 4);
      return FALSE;
    }
    return TRUE;
  }
  std::memcpy(out.m_cCode, text, strnlen(text, sizeof out.m_cCode));
  return TRUE;
}

BOOL IsSameCode(const CodeInfo* a, const CodeInfo& b) {
  if (a == nullptr) return FALSE;
  // Bytes after a NUL count too, so equal texts match only when their padding is equal.
  return a->m_wType == b.m_wType && std::memcmp(a->m_cCode, b.m_cCode, sizeof b.m_cCode) == 0;
}
