// Numbers in linkage parameter texts, which come from other modules and from
// layouts: the integer read is the C library's reading clamped to 32 bits,
// the floating-point read is the C library's reading in the C locale (hex
// forms apart, which the texts never use), and numbers written are "%f"
// and read back.
//
// Input: the text.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/linkage/param_text.h"

namespace {

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  long long wide = std::strtoll(text.c_str(), nullptr, 10);
  if (wide > INT_MAX) wide = INT_MAX;
  if (wide < INT_MIN) wide = INT_MIN;
  const LONG value = qx::ParamTextToLong(text);
  QX_FUZZ_CHECK(value == wide, std::to_string(value) + " read, " + std::to_string(wide) + " expected");
  QX_FUZZ_CHECK(qx::ParamTextToLong(qx::ParamTextFromInt(value)) == value, std::to_string(value));

  const double number = qx::ParamTextToDouble(text);
  if (text.find_first_of("xX") == std::string::npos) {
    const double expected = std::strtod(text.c_str(), nullptr);
    QX_FUZZ_CHECK(SameDouble(number, expected),
                  std::to_string(number) + " read, " + std::to_string(expected) + " expected");
  }
  if (std::isfinite(number)) {
    const std::string written = qx::ParamTextFromDouble(number);
    char printed[400];
    snprintf(printed, sizeof printed, "%f", number);
    QX_FUZZ_CHECK(written == printed, written + " written, " + printed + " expected");
    // Six decimals are off by half a unit of the last at most; reading the
    // decimal back rounds once more (0.0181815 -> "0.018181" is 5e-7 and a
    // little off).
    const double back = qx::ParamTextToDouble(written);
    QX_FUZZ_CHECK(std::fabs(back - number) <= (5e-7 + 1e-12) * std::fmax(1.0, std::fabs(number)),
                  written + " reads back as " + std::to_string(back));
  }
  return 0;
}
