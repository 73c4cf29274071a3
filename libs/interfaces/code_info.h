#pragma once
// The 8-byte security code record of the quote views, the diagram foundation
// and the market-data engine: the code type (market class in bits 12-15,
// exchange or sub-class in bits 8-11, kind in bits 0-3) and 6 code bytes
// (text, NUL-padded, not terminated when all 6 are used; integer and option
// types pack their codes, see the diagram holder's codec). Little-endian,
// no padding.

#include "libs/platform/types.h"

#pragma pack(push, 1)
struct CodeInfo {
  WORD m_wType = 0;      // code type
  char m_cCode[6] = {};  // code bytes
};
#pragma pack(pop)
static_assert(sizeof(CodeInfo) == 8);
