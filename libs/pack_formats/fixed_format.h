#pragma once
// The fixed-point text of a double with a given number of decimals, byte for
// byte what std::to_chars(first, last, v, std::chars_format::fixed,
// precision) writes: the exact binary value rounded half to even, a '-' for
// any negative value (also one that rounds to 0). The usual case (up to 19
// decimals, a value below 2^64 once scaled) is worked out with integer
// arithmetic, which is several times quicker; the rest goes to std::to_chars.

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace qx {

namespace fixed_format_detail {

inline constexpr uint64_t kPowersOf10[] = {1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};

// The formatter for one number of decimals, known when compiling, so that
// the divisions by its power of ten become multiplications.
template <int kPrecision>
char* FormatFixedWith(char* first, char* last, double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  // Room for a sign, 20 digits, the point and the decimals.
  if (biased != 0x7FF && last - first >= 22 + kPrecision) {
    // v = m * 2^e exactly.
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
      m |= uint64_t{1} << 52;
      e = biased - 1075;
    }
    // n = v * 10^precision, rounded half to even.
    using U128 = unsigned __int128;
    constexpr uint64_t kScale = kPowersOf10[kPrecision];
    U128 n = 0;
    bool fits = true;
    if (e >= 0) {
      fits = e <= 10;  // m << e below 2^63
      if (fits) n = static_cast<U128>(m << e) * kScale;
    } else if (const int shift = -e; shift < 118) {
      // m * scale is below 2^117: a quotient from a shift of 118 or more is
      // below one half and rounds to 0.
      const U128 product = static_cast<U128>(m) * kScale;
      const U128 half = static_cast<U128>(1) << (shift - 1);
      const U128 rest = product & ((half << 1) - 1);
      n = product >> shift;
      if (rest > half || (rest == half && (n & 1) != 0)) ++n;
    }
    if (fits && n <= UINT64_MAX) {
      const auto scaled = static_cast<uint64_t>(n);
      char* p = first;
      if (bits >> 63) *p++ = '-';
      p = std::to_chars(p, last, scaled / kScale).ptr;
      if constexpr (kPrecision > 0) {
        *p++ = '.';
        uint64_t decimals = scaled % kScale;
        for (int i = kPrecision - 1; i >= 0; --i) {
          p[i] = static_cast<char>('0' + decimals % 10);
          decimals /= 10;
        }
        p += kPrecision;
      }
      return p;
    }
  }
  const auto r = std::to_chars(first, last, v, std::chars_format::fixed, kPrecision);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

using FixedFormatter = char* (*)(char*, char*, double);

template <size_t... kPrecisions>
constexpr auto FormattersFor(std::index_sequence<kPrecisions...>) {
  return std::array<FixedFormatter, sizeof...(kPrecisions)>{
      &FormatFixedWith<static_cast<int>(kPrecisions)>...};
}

inline constexpr auto kFormatters = FormattersFor(std::make_index_sequence<std::size(kPowersOf10)>());

}  // namespace fixed_format_detail

// Returns the end of the text, or nullptr when it does not fit in [first, last).
inline char* FormatFixed(char* first, char* last, double v, int precision) {
  if (precision >= 0 && precision < static_cast<int>(fixed_format_detail::kFormatters.size()))
    return fixed_format_detail::kFormatters[static_cast<size_t>(precision)](first, last, v);
  const auto r = std::to_chars(first, last, v, std::chars_format::fixed, precision);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

}  // namespace qx
