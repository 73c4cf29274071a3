#pragma once
// Writing numbers into a caller's buffer for the quote formatters and spellers.
// Fixed-point output rounds half away from zero on the exact value of the
// double: every finite double is an exact binary fraction, so a tie is an
// exact tie, which printf would round to even.

#include <cstdarg>
#include <cstddef>

namespace qx {

// x with `decimals` decimals (a negative count counts as 0), as
// snprintf(out, size, "%.*f") writes it, except that a value exactly halfway
// between two such numbers goes to the one farther from zero. Returns what
// snprintf returns: the length of the whole text, also when it did not fit.
int PrintFixed(char* out, size_t size, double x, int decimals);

// A bounded text in a caller's buffer. Writing past the end marks it
// overflowed; Finish then leaves an empty text and gives false.
class CTextSink {
 public:
  CTextSink(char* out, size_t size);
  bool HasBuffer() const { return m_out != nullptr && m_size > 0; }
  void Put(const char* text);
  void PutChar(char c);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // x with `decimals` decimals.
  void PutFixed(double x, int decimals);
  // The integer part of x (any magnitude).
  void PutTruncated(double x);
  // The integer part of x, zero-padded to `width`.
  void PutPadded(double x, int width);
  // Zero in the style of `decimals`: "0.00", "0" or "0000".
  void PutZero(int decimals);
  // Drops what was written.
  void Clear();
  bool Finish();

 private:
  // Takes the n bytes a print call wrote at the end (n as snprintf returns it).
  void Advance(int n);

  char* m_out;
  size_t m_size;
  size_t m_length = 0;
  bool m_overflow = false;
};

}  // namespace qx
