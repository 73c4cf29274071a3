#pragma once
// The text form of the security code record (libs/interfaces/code_info.h).
//
// Plain codes keep their text (NUL-padded, not terminated when all 6 bytes are used);
// integer types keep a 32-bit integer in bytes 2-5; option types keep one or
// two letters in bytes 2-3 and a packed word in bytes 4-7 (year in bits
// 25-31, month in 21-24, put in 20, strike in 0-19), all little-endian.

#include <cstdint>
#include <string>

#include "libs/interfaces/code_info.h"
#include "libs/platform/types.h"

// Market class (type & 0xF000), exchange or sub-class (type & 0x0F00), kind.
constexpr WORD MarketClass(WORD type) {
  return type & 0xF000;
}
constexpr WORD SubClass(WORD type) {
  return type & 0x0F00;
}
constexpr WORD CodeKind(WORD type) {
  return type & 0x000F;
}

// Option types (0x73n0 to 0x76nF) and integer types (0x71n0, 0x72n0).
bool IsOptionCodeType(WORD type);
bool IsIntegerCodeType(WORD type);

// The text of a record: the integer in decimal, the option code as letters,
// two-digit year and month, 'C' or 'P' and the strike, or the code bytes up
// to the first NUL (at most 6).
std::string CodeInfoToText(const CodeInfo& code);

// Fills `out` from a type and a text (NULL reads as empty). An option text
// whose year, month or strike do not fit their bits leaves bytes 4-7 zero
// and gives FALSE; everything else gives TRUE.
BOOL TextToCodeInfo(WORD type, const char* text, CodeInfo& out);

// FALSE when `a` is NULL; else whether the type and all 6 code bytes match.
BOOL IsSameCode(const CodeInfo* a, const CodeInfo& b);
