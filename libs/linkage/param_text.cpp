#include "libs/linkage/param_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace qx {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipSpace(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i;
}

}  // namespace

LONG ParamTextToLong(const std::string& text) {
  size_t i = SkipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a magnitude that stops growing past the 32-bit range.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<LONG>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<LONG>::max()) value = std::numeric_limits<LONG>::max();
  return static_cast<LONG>(value);
}

double ParamTextToDouble(const std::string& text) {
  size_t i = SkipSpace(text);
  // from_chars takes no '+'; "+-1" is no number either.
  if (i < text.size() && text[i] == '+') {
    ++i;
    if (i < text.size() && text[i] == '-') return 0.0;
  }
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  double value = 0.0;
  auto [end, error] = std::from_chars(first, last, value);
  if (end == first) return 0.0;
  // Out of range: the result strtod gives (infinity or zero, with the sign).
  // Too large or too small goes by the power of ten of the first significant
  // digit, the written exponent added ("5000...0e-0" is too large).
  if (error == std::errc::result_out_of_range) {
    const bool negative = *first == '-';
    const char* p = negative ? first + 1 : first;
    long long scale = 0;
    bool significant = false, point = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        point = true;
      } else if (significant || *p != '0') {
        significant = true;
        if (!point) ++scale;
      } else if (point) {
        --scale;
      }
    }
    long long exponent = 0;
    if (p < end) {
      ++p;
      const bool down = p < end && *p == '-';
      if (p < end && (*p == '-' || *p == '+')) ++p;
      for (; p < end && exponent < 1000000000; ++p) exponent = exponent * 10 + (*p - '0');
      if (down) exponent = -exponent;
    }
    const bool tiny = scale + exponent <= 0;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return value;
}

std::string ParamTextFromInt(int value) {
  return std::to_string(value);
}

std::string ParamTextFromDouble(double value) {
  char buffer[400];  // the largest double has 309 digits before the point
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) return "0.000000";
  return std::string(buffer, end);
}

}  // namespace qx
