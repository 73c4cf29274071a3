#include "libs/common/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qx {

namespace {

// Below 2^53 a double's integer part has at most 16 digits, and a double has
// at most 1074 binary, hence decimal, fraction digits; a tie has both at once.
constexpr size_t kTieTextMax = 1 + 16 + 1 + 1074 + 1;

// Whether x lies exactly halfway between two numbers of `decimals` decimals.
// |x| = m * 2^e with m odd; x * 10^decimals = m * 5^decimals * 2^(e + decimals)
// is an odd integer plus one half exactly when e = -(decimals + 1).
bool IsDecimalTie(double x, int decimals) {
  if (!std::isfinite(x) || x == 0 || decimals < 0) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(x), &exponent);
  const uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int e = exponent - 53 + __builtin_ctzll(m);
  return e == -(decimals + 1);
}

}  // namespace

int PrintFixed(char* out, size_t size, double x, int decimals) {
  if (decimals < 0) decimals = 0;
  if (!IsDecimalTie(x, decimals)) return std::snprintf(out, size, "%.*f", decimals, x);
  // A tie has exactly decimals + 1 decimals, the last a 5: printed with them
  // the text is exact. Drop the 5 and add one unit to the last digit kept.
  char text[kTieTextMax];
  int n = std::snprintf(text, sizeof text, "%.*f", decimals + 1, x);
  if (n < 2 || static_cast<size_t>(n) >= sizeof text) return -1;
  --n;
  if (text[n - 1] == '.') --n;
  text[n] = '\0';
  const int first = text[0] == '-' ? 1 : 0;
  bool carry = true;
  for (int i = n - 1; carry && i >= first; --i) {
    if (text[i] == '.') continue;
    if (text[i] == '9') {
      text[i] = '0';
    } else {
      ++text[i];
      carry = false;
    }
  }
  if (carry) {  // all nines: one digit more in front (the dropped 5 made room)
    std::memmove(text + first + 1, text + first, static_cast<size_t>(n - first) + 1);
    text[first] = '1';
  }
  return std::snprintf(out, size, "%s", text);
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
  Advance(n);
}

void CTextSink::Advance(int n) {
  if (n < 0 || static_cast<size_t>(n) >= m_size - m_length) {
    m_overflow = true;
    m_out[m_length] = '\0';
    return;
  }
  m_length += static_cast<size_t>(n);
}

void CTextSink::PutFixed(double x, int decimals) {
  if (!HasBuffer() || m_overflow) return;
  Advance(PrintFixed(m_out + m_length, m_size - m_length, x, decimals));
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
