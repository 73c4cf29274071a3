#pragma once
// The GBK <-> Big5 conversions step by step, through UTF-16 as the code
// pages define them. The per-character tables are made from these; a text
// is converted so only when the tables could not be made.

#include <string>

#include "libs/common/chinese_variants.h"
#include "libs/platform/codepage.h"

namespace qx {

// GBK number symbols that Big5 lacks (A2C5 .. A2E2), spelled out.
inline constexpr const char* kSpelledNumbers[] = {
    "(1)",  "(2)",  "(3)",  "(4)",  "(5)",  "(6)",  "(7)",  "(8)",  "(9)",  "(10)",
    "(11)", "(12)", "(13)", "(14)", "(15)", "(16)", "(17)", "(18)", "(19)", "(20)",
    "1",    "2",    "3",    "4",    "5",    "6",    "7",    "8",    "9",    "10"};

inline bool IsSpelledNumber(unsigned char lead, unsigned char trail) {
  return lead == 0xA2 && trail >= 0xC5 && trail <= 0xE2;
}

// GBK -> traditional -> UTF-16 -> Big5 (number symbols not spelled out).
inline std::string GbkToBig5ThroughUtf16(std::string gbk) {
  MapGbkToTraditional(gbk);
  return Utf16ToMultiByte(CP_BIG5, MultiByteToUtf16(CP_GBK, gbk));
}

// Big5 -> UTF-16 -> GBK -> simplified.
inline std::string Big5ToGbkThroughUtf16(const std::string& big5) {
  std::string gbk = Utf16ToMultiByte(CP_GBK, MultiByteToUtf16(CP_BIG5, big5));
  MapGbkToSimplified(gbk);
  return gbk;
}

}  // namespace qx
