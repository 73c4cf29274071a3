/*
 * Rounds ties away from zero when printing fixed decimals and collects formatted text in a
 * caller's buffer. The Put methods format through Printf, which appends whole pieces and stops at
 * the first one that does not fit. The overflow mark then lasts until Clear, and Finish turns it
 * into an empty string and false.
 */
#include "common/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qx {

double TieAwayFromZero(double x, int decimals) {
  if (!std::isfinite(x) || x == 0 || decimals < 0 || decimals > 1100) return x;
  // |x| = m * 2^e with m odd; x * 2 * 10^decimals = m * 5^decimals * 2^(e + 1 + decimals)
  // is an odd integer, that is x is a tie, exactly when e = -(decimals + 1).
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(x), &exponent);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int e = exponent - 53;
  const int zeros = __builtin_ctzll(m);
  m >>= zeros;
  e += zeros;
  if (e != -(decimals + 1)) return x;
  // One step outward makes printf round the tie up: 0.125 with 2 decimals gives m = 1, e = -3 and
  // prints 0.13, where ties-to-even would give 0.12.
  return std::nextafter(x, std::copysign(INFINITY, x));
}

CTextSink::CTextSink(char* out, size_t size) : m_out(out), m_size(out ? size : 0) {
  if (HasBuffer()) m_out[0] = '\0';
}

void CTextSink::Put(const char* text) {
  Printf("%s", text);
}

void CTextSink::PutChar(char c) {
  Printf("%c", c);
}

void CTextSink::Printf(const char* format, ...) {
  if (!HasBuffer() || m_overflow) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(m_out + m_length, m_size - m_length, format, args);
  va_end(args);
  // n excludes the terminator, so n equal to the space left does not fit either; the partial piece
  // is cut off again.
  if (n < 0 || static_cast<size_t>(n) >= m_size - m_length) {
    m_overflow = true;
    m_out[m_length] = '\0';
    return;
  }
  m_length += static_cast<size_t>(n);
}

void CTextSink::PutFixed(double x, int decimals) {
  Printf("%.*f", decimals, TieAwayFromZero(x, decimals));
}

void CTextSink::PutTruncated(double x) {
  Printf("%.0f", std::trunc(x) + 0.0);  // + 0.0 turns -0 into 0
}

void CTextSink::PutPadded(double x, int width) {
  Printf("%0*.0f", width, std::trunc(x) + 0.0);
}

void CTextSink::PutZero(int decimals) {
  if (decimals < 0)
    Printf("%0*d", -decimals, 0);
  else
    Printf("%.*f", decimals, 0.0);
}

void CTextSink::Clear() {
  m_length = 0;
  m_overflow = false;
  if (HasBuffer()) m_out[0] = '\0';
}

bool CTextSink::Finish() {
  if (!HasBuffer()) return false;
  if (m_overflow) {
    m_out[0] = '\0';
    m_length = 0;
    return false;
  }
  return true;
}

}  // namespace qx
