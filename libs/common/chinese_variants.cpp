/*
 * Turns the generated pair lists into direct look-up tables and rewrites GBK texts in place
 * through them. Each table is built on the first request for it and then shared by later calls.
 */
#include "libs/common/chinese_variants.h"

#include <vector>

namespace qx {
namespace {

// Codes outside the GBK byte ranges are skipped, which keeps the index inside the table; a
// repeated `from` takes its last pair. For example 0x8140 lands at index 0 and 0x8240 at 191.
std::vector<uint16_t> BuildTable(const ChineseVariantPair* pairs, size_t count) {
  std::vector<uint16_t> table(kDbcsTableSize, 0);
  for (size_t i = 0; i < count; ++i) {
    const auto lead = static_cast<unsigned char>(pairs[i].from >> 8);
    const auto trail = static_cast<unsigned char>(pairs[i].from & 0xFF);
    if (IsDbcsLead(lead) && IsGbkTrail(trail)) table[DbcsIndex(lead, trail)] = pairs[i].to;
  }
  return table;
}

void MapGbk(std::string& text, const uint16_t* table) {
  auto* p = reinterpret_cast<unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (!IsDbcsLead(c) || i + 1 == n || !IsGbkTrail(p[i + 1])) {
      ++i;  // a single byte, or a lead byte without its trail byte
      continue;
    }
    if (const uint16_t to = table[DbcsIndex(c, p[i + 1])]) {
      p[i] = static_cast<unsigned char>(to >> 8);
      p[i + 1] = static_cast<unsigned char>(to & 0xFF);
    }
    // Steps over the trail byte even when nothing was mapped, since it could itself look like a
    // lead byte.
    i += 2;
  }
}

}  // namespace

const uint16_t* GbkTraditionalTable() {
  static const std::vector<uint16_t> table =
      BuildTable(kGbkSimplifiedToTraditional, kGbkSimplifiedToTraditionalCount);
  return table.data();
}

const uint16_t* GbkSimplifiedTable() {
  static const std::vector<uint16_t> table =
      BuildTable(kGbkTraditionalToSimplified, kGbkTraditionalToSimplifiedCount);
  return table.data();
}

void MapGbkToTraditional(std::string& gbk) {
  MapGbk(gbk, GbkTraditionalTable());
}

void MapGbkToSimplified(std::string& gbk) {
  MapGbk(gbk, GbkSimplifiedTable());
}

}  // namespace qx
