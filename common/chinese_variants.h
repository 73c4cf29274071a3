#pragma once
// Simplified <-> traditional mapping of GBK characters, one character to one
// character. The pair tables are generated (common/tools/gen_chinese_variants.py).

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

// Maps every two-byte character of a GBK text that has a variant; other bytes
// are kept. A lead byte without a valid trail byte counts as one byte.
void MapGbkToTraditional(std::string& gbk);
void MapGbkToSimplified(std::string& gbk);

}  // namespace qx
