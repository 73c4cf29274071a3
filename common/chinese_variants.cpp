/*
 * Replaces GBK characters by their variants in place, through one flat table per direction. The
 * first call in a direction expands its pair list into the table, and later calls reuse it. The
 * text never changes length, because a two-byte code is always replaced by two bytes.
 */
#include "common/chinese_variants.h"

#include <vector>

namespace qx {
namespace {

constexpr int kLeadCount = 0xFE - 0x81 + 1;
// 191 slots per lead byte, including one for 0x7F that stays unused.
constexpr int kTrailStride = 0xFF - 0x40;  // trail bytes 0x40..0xFE

inline bool IsLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}
inline bool IsTrail(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}
// Both bytes must be in range. For 0xB0A1: 47 * 191 + 97 = 9074.
inline size_t IndexOf(unsigned lead, unsigned trail) {
  return (lead - 0x81) * kTrailStride + (trail - 0x40);
}

// A direct table over every GBK code; 0 where a character has no variant.
std::vector<uint16_t> BuildTable(const ChineseVariantPair* pairs, size_t count) {
  std::vector<uint16_t> table(static_cast<size_t>(kLeadCount) * kTrailStride, 0);
  for (size_t i = 0; i < count; ++i) {
    unsigned lead = pairs[i].from >> 8;
    unsigned trail = pairs[i].from & 0xFF;
    // A pair outside the ranges would index past the table, so it is dropped.
    if (IsLead(static_cast<unsigned char>(lead)) && IsTrail(static_cast<unsigned char>(trail))) {
      table[IndexOf(lead, trail)] = pairs[i].to;
    }
  }
  return table;
}

void MapGbk(std::string& text, const std::vector<uint16_t>& table) {
  auto* p = reinterpret_cast<unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (!IsLead(c)) {
      ++i;
      continue;
    }
    if (i + 1 == n || !IsTrail(p[i + 1])) {  // a lead byte without its trail byte stands alone
      ++i;
      continue;
    }
    if (uint16_t to = table[IndexOf(c, p[i + 1])]) {
      p[i] = static_cast<unsigned char>(to >> 8);
      p[i + 1] = static_cast<unsigned char>(to & 0xFF);
    }
    // Skips both bytes even when unmapped, so a trail byte is never taken for a lead.
    i += 2;
  }
}

}  // namespace

void MapGbkToTraditional(std::string& gbk) {
  static const std::vector<uint16_t> table =
      BuildTable(kGbkSimplifiedToTraditional, kGbkSimplifiedToTraditionalCount);
  MapGbk(gbk, table);
}

void MapGbkToSimplified(std::string& gbk) {
  static const std::vector<uint16_t> table =
      BuildTable(kGbkTraditionalToSimplified, kGbkTraditionalToSimplifiedCount);
  MapGbk(gbk, table);
}

}  // namespace qx
