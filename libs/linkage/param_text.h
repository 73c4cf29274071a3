#pragma once
// Numbers read from and written to parameter texts, always in the C
// locale's form (a '.' for the decimal point), whatever the process locale.

#include <string>

#include "libs/platform/types.h"

namespace qx {

// The text's leading decimal integer after white space, with an optional
// sign, clamped to the 32-bit range; 0 when there is none ("12abc" -> 12,
// "abc" -> 0).
LONG ParamTextToLong(const std::string& text);
// The text's leading floating-point number after white space; 0.0 when
// there is none ("3.5x" -> 3.5).
double ParamTextToDouble(const std::string& text);
// "%d" and "%f" (six decimals).
std::string ParamTextFromInt(int value);
std::string ParamTextFromDouble(double value);

}  // namespace qx
