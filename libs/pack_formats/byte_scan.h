#pragma once
// Finds separator bytes 64 at a time: a bit mask with bit i set when byte i
// is a separator. Both unpackers walk their values with it instead of
// testing byte by byte.

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qx {

enum class ScanFor {
  Nul,       // 0x00
  NulOrSoh,  // 0x00 or 0x01
};

template <ScanFor kWhat>
inline uint64_t SeparatorMask64(const char* p) {
#if defined(__SSE2__)
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i hit;
    if constexpr (kWhat == ScanFor::Nul) {
      hit = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
    } else {
      // x <= 1 exactly when max(x, 1) == 1, taken unsigned.
      const __m128i one = _mm_set1_epi8(1);
      hit = _mm_cmpeq_epi8(_mm_max_epu8(bytes, one), one);
    }
    mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (kWhat == ScanFor::Nul ? c == 0 : c <= 1) mask |= uint64_t{1} << i;
  }
  return mask;
#endif
}

#if defined(__x86_64__)
// The NULs of the 64 bytes at p, with AVX2 (for callers that check the CPU).
__attribute__((target("avx2"), always_inline)) inline uint64_t NulMask64Avx2(const char* p) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto lowBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)));
  const auto highBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)));
  return (static_cast<uint64_t>(highBits) << 32) | lowBits;
}
#endif

// Length of the NUL-terminated text at p, whose NUL lies before end.
inline size_t TextLength(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    // Most values are short: one look at 16 bytes instead of a call.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int nuls = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
    if (nuls != 0) return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(nuls)));
    return 16 + std::strlen(p + 16);
  }
#endif
  (void)end;
  return std::strlen(p);
}

// Turns every byte 0x01 of the 64 bytes at p into 0x00.
inline void ZeroSeparators64(char* p) {
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  for (int i = 0; i < 4; ++i) {
    __m128i* lane = reinterpret_cast<__m128i*>(p + 16 * i);
    const __m128i bytes = _mm_loadu_si128(lane);
    const __m128i hit = _mm_cmpeq_epi8(_mm_max_epu8(bytes, one), one);
    _mm_storeu_si128(lane, _mm_andnot_si128(hit, bytes));
  }
#else
  for (int i = 0; i < 64; ++i) {
    if (p[i] == '\x01') p[i] = '\0';
  }
#endif
}

// The mask of the n bytes at p (n <= 64); nothing beyond them is read.
template <ScanFor kWhat>
inline uint64_t SeparatorMask(const char* p, int n) {
  if (n >= 64) return SeparatorMask64<kWhat>(p);
  if (n <= 0) return 0;
  char block[64];
  std::memset(block, 0x7F, sizeof block);
  std::memcpy(block, p, static_cast<size_t>(n));
  return SeparatorMask64<kWhat>(block);
}

// Walks the separators of [begin, end) of a buffer in order.
template <ScanFor kWhat>
class SeparatorScanner {
 public:
  SeparatorScanner(const char* data, int begin, int end) : m_data(data), m_end(end) { Load(begin); }

  // The next separator at or after the current position; false when there is
  // none before the end.
  bool Next(int* at) {
    while (m_mask == 0) {
      if (m_end - m_block <= 64) return false;
      Load(m_block + 64);
    }
    *at = m_block + __builtin_ctzll(m_mask);
    m_mask &= m_mask - 1;
    return true;
  }

 private:
  void Load(int pos) {
    m_block = pos;
    m_mask = SeparatorMask<kWhat>(m_data + pos, m_end - pos);
  }

  const char* m_data;
  int m_end;
  int m_block;  // position of bit 0 of the mask
  uint64_t m_mask;
};

// Finds where `needed` fields begin from pos on, each field ended by a
// separator: fields[0] = pos, fields[i] = one past the i-th separator (the
// entry after the last field is where the data go on). With kZero (for
// NulOrSoh) each of those separators becomes a NUL. False when the data end
// first. Callers compile it for their processors (target_clones).
template <ScanFor kWhat, bool kZero>
__attribute__((always_inline)) inline bool SplitFields(char* buffer, int length, int pos, int needed,
                                                       int* fields) {
  int found = 0;
  fields[0] = pos;
  // Whole blocks of 64 bytes, while every separator in them is one the fields need.
  while (length - pos >= 64 && needed - found > 64) {
    uint64_t mask = SeparatorMask64<kWhat>(buffer + pos);
    if constexpr (kZero) ZeroSeparators64(buffer + pos);
    const int count = __builtin_popcountll(mask);
    int* out = fields + found + 1;
    // Sixteen positions whatever the count, without a branch per field; those
    // past the count land in entries that later blocks overwrite.
    for (int j = 0; j < 16; ++j) {
      out[j] = pos + __builtin_ctzll(mask | (uint64_t{1} << 63)) + 1;
      mask &= mask - 1;
    }
    for (int j = 16; mask != 0; ++j) {
      out[j] = pos + __builtin_ctzll(mask) + 1;
      mask &= mask - 1;
    }
    found += count;
    pos += 64;
  }
  SeparatorScanner<kWhat> scan(buffer, pos, length);
  while (found < needed) {
    int at;
    if (!scan.Next(&at)) return false;
    if constexpr (kZero) buffer[at] = '\0';
    fields[++found] = at + 1;
  }
  return true;
}

}  // namespace qx
