#pragma once
// Simplified <-> traditional mapping of GBK characters, one character to one
// character. The pair tables are generated (libs/common/tools/gen_chinese_variants.py).

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

struct ChineseVariantPair {
  uint16_t from;  // GBK code: lead byte << 8 | trail byte
  uint16_t to;
};

extern const ChineseVariantPair kGbkSimplifiedToTraditional[];
extern const size_t kGbkSimplifiedToTraditionalCount;
extern const ChineseVariantPair kGbkTraditionalToSimplified[];
extern const size_t kGbkTraditionalToSimplifiedCount;

// Two-byte characters of GBK and Big5: a lead byte 0x81..0xFE and a trail
// byte 0x40..0xFE. Tables over them are indexed by DbcsIndex.
constexpr size_t kDbcsTrailCount = 0xFF - 0x40;
constexpr size_t kDbcsTableSize = (0xFE - 0x81 + 1) * kDbcsTrailCount;
inline bool IsDbcsLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}
inline bool IsGbkTrail(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}
inline bool IsBig5Trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
}
inline size_t DbcsIndex(unsigned char lead, unsigned char trail) {
  return static_cast<size_t>(lead - 0x81) * kDbcsTrailCount + (trail - 0x40);
}

// Direct tables (kDbcsTableSize entries): the variant's GBK code, or 0 for a
// character without one.
const uint16_t* GbkTraditionalTable();
const uint16_t* GbkSimplifiedTable();

// Maps every two-byte character of a GBK text that has a variant; other bytes
// are kept. A lead byte without a valid trail byte counts as one byte.
void MapGbkToTraditional(std::string& gbk);
void MapGbkToSimplified(std::string& gbk);

}  // namespace qx
