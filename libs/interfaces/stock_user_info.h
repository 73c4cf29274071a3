#pragma once
// StockUserInfo: the security record the host's market-data engine fills and
// the quote views keep in their lists and hand to layers and diagrams. The
// engine writes records into arrays the views own, so the byte layout is
// fixed: 170 bytes, no padding, little-endian.
//
// The first word is the slot where the engine's record keeps its table of
// one virtual operation; here it is a reserved word, always 0, and CopyFrom
// is an ordinary member, so the record is plain data on every platform.
//
// The fields the views only copy belong to the engine; the views rely on the
// code, the name, the code text, the price divisor and decimals and the
// quick-order price.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "libs/interfaces/code_info.h"

#pragma pack(push, 1)
struct StockUserInfo {
  uint32_t m_reserved = 0;     // 0: the engine's table slot
  CodeInfo m_ciStockCode;      // 4: code type and code bytes
  char m_cStockName[32];       // 12: name, GBK, NUL-padded
  int32_t m_nEngineA[4];       // 44: the engine's, copied unchanged
  char m_cCode[32];            // 60: code text as displayed and sent ("stock_code")
  int32_t m_nEngineB;          // 92
  int32_t m_nEngineC;          // 96
  int16_t m_nPriceUnit;        // 100: prices are integers in units of 1/m_nPriceUnit
  int16_t m_nDecimal;          // 102: price decimals
  int16_t m_nEngineD;          // 104
  int32_t m_lQuickPrice;       // 106: price of quick orders, units of 1/m_nPriceUnit
  int32_t m_nEngineE;          // 110
  int32_t m_nEngineF;          // 114
  int32_t m_nValueCount;       // 118: valid words of m_nValues (0 to 4 when well-formed)
  int32_t m_nValues[4];        // 122
  uint8_t m_cEngineBytes[32];  // 138

  StockUserInfo() { Reset(); }

  // The defaults of bytes 4 to 169: zero everywhere except the price
  // divisor (1), the word at 104 (1) and the four words at 122 (-1).
  void Reset() {
    std::memset(reinterpret_cast<uint8_t*>(this) + 4, 0, sizeof(StockUserInfo) - 4);
    m_nPriceUnit = 1;
    m_nEngineD = 1;
    for (int i = 0; i < 4; ++i) m_nValues[i] = -1;
  }

  // Nothing for NULL or itself; else bytes 4 to 121 and 138 to 169, and of
  // the words at 122 the first n of `other` when 1 <= n <= 4 (n, at 118, is
  // copied whatever it is: readers go through ValueCount).
  void CopyFrom(const StockUserInfo* other) {
    if (other == nullptr || other == this) return;
    const auto* from = reinterpret_cast<const uint8_t*>(other);
    auto* to = reinterpret_cast<uint8_t*>(this);
    std::memcpy(to + 4, from + 4, 122 - 4);
    std::memcpy(to + 138, from + 138, 170 - 138);
    const int32_t n = other->m_nValueCount;
    if (n >= 1 && n <= 4) std::memcpy(to + 122, from + 122, static_cast<size_t>(n) * 4);
  }

  // m_nValueCount clamped to [0, 4]: the engine may leave any value there.
  int ValueCount() const {
    const int32_t n = m_nValueCount;
    return n < 0 ? 0 : (n > 4 ? 4 : n);
  }
};
#pragma pack(pop)

static_assert(sizeof(StockUserInfo) == 170);
static_assert(offsetof(StockUserInfo, m_ciStockCode) == 4);
static_assert(offsetof(StockUserInfo, m_cStockName) == 12);
static_assert(offsetof(StockUserInfo, m_nEngineA) == 44);
static_assert(offsetof(StockUserInfo, m_cCode) == 60);
static_assert(offsetof(StockUserInfo, m_nEngineB) == 92);
static_assert(offsetof(StockUserInfo, m_nPriceUnit) == 100);
static_assert(offsetof(StockUserInfo, m_nDecimal) == 102);
static_assert(offsetof(StockUserInfo, m_nEngineD) == 104);
static_assert(offsetof(StockUserInfo, m_lQuickPrice) == 106);
static_assert(offsetof(StockUserInfo, m_nValueCount) == 118);
static_assert(offsetof(StockUserInfo, m_nValues) == 122);
static_assert(offsetof(StockUserInfo, m_cEngineBytes) == 138);

// The code text at byte 60 (at most 32 characters).
inline std::string GetStockCode(const StockUserInfo& stock) {
  return std::string(stock.m_cCode, strnlen(stock.m_cCode, sizeof stock.m_cCode));
}

// The name text at byte 12 (at most 32 characters).
inline std::string GetStockText(const StockUserInfo& stock) {
  return std::string(stock.m_cStockName, strnlen(stock.m_cStockName, sizeof stock.m_cStockName));
}

// Stores a text into a fixed text field, cut to fit and NUL-padded.
template <size_t N>
inline void SetStockField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}
