#pragma once
// Quote numbers (prices, changes, percentages, volumes, amounts) as text in
// one style: a sign column (' ', '+' or '-'), then the number with a fixed
// count of decimals (decimals > 0), as an integer (0) or as a zero-padded
// integer of width -decimals (< 0), then "%"; large values are scaled to the
// host's unit words. Every formatter writes into the caller's buffer of
// `outSize` bytes and returns false, leaving an empty text, when the text does
// not fit. After a '-' sign column the number is written without its own minus.
//
// Decimals round half away from zero.

#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/common/number_text.h"

// Formatting flags; the same bits serve every formatter.
constexpr int QVF_UNIT_AUTO = 0x1;         // scale by 10^12, 10^11, 10^8 or 10^4
constexpr int QVF_UNIT_1E8 = 0x2;          // scale by 10^8 only
constexpr int QVF_UNIT_1E4 = 0x4;          // scale by 10^4 only
constexpr int QVF_TRUNCATE = 0x10;         // FormatWithUnitWords: an unscaled integer is truncated
constexpr int QVF_ROUND_UP = 0x80;         // FormatWithUnitWords: an unscaled integer is rounded up
constexpr int QVF_SIGN_PLUS = 0x100;       // '+' when the value is above the reference
constexpr int QVF_SIGN_MINUS = 0x200;      // '-' when the value is below the reference
constexpr int QVF_PERCENT = 0x400;         // append "%"
constexpr int QVF_ZERO_BLANK = 0x1000;     // zero prints " "
constexpr int QVF_ZERO_DASH = 0x2000;      // zero prints " -"
constexpr int QVF_ZERO_DECIMALS = 0x4000;  // zero prints " " and 0 with the decimals

// value / divisor as a double: mode > 0 its ceiling, < 0 its floor, 0 rounded
// half away from zero. A divisor of 0 counts as 1; results beyond the int64
// range are clamped to it.
int64_t RoundDivide(int64_t value, int divisor, int mode);

// a / b rounded up; a divisor of 0 counts as 1.
unsigned CeilDivide(unsigned a, unsigned b);

// x rounded half away from zero to n decimals.
double RoundToDecimals(double x, int n);

// The digits of x with `decimals` decimals, without sign, point or leading
// zeros ("" for a value that rounds to nothing), as fcvt gives them.
std::string DoubleToDigits(double x, int decimals);

// The number in `text` as an integer count of 10^-decimals units; a result
// below threshold is negated.
int DecimalTextToInt(const char* text, int threshold, int ignored, short decimals);

// An integer quote value / divisor. Zero (or a negative divisor) prints " "
// with QVF_ZERO_BLANK, " 0.00" (decimals) with QVF_ZERO_DECIMALS, else " -".
bool FormatPriceText(int value, int reference, int64_t divisor, short decimals, char* out, size_t outSize,
                     int flags);

// A quote value / divisor with the unit words. `raw` is the value as the
// server sent it (0 when the caller has none): a unit applies only when raw is
// 0 or also at least the unit. The no-value marker (-0.0) prints " -".
bool FormatQuoteValue(double value, int reference, int divisor, int ignored, short decimals, char* out,
                      size_t outSize, short flags, int64_t raw);
bool FormatQuoteValueU(unsigned value, int reference, int divisor, int ignored, short decimals, char* out,
                       size_t outSize, short flags, int64_t raw);
bool FormatQuoteValue64(int64_t value, int reference, int divisor, int ignored, short decimals, char* out,
                        size_t outSize, short flags, int64_t raw);

// A volume or amount scaled to unit words, zero as " -"; above 10^11 with one
// decimal, or none from 10^14 on.
bool FormatLargeValue(double value, short decimals, char* out, size_t outSize);

// value / divisor scaled to unit words read from the host at each call.
bool FormatWithUnitWords(double value, int divisor, short decimals, char* out, size_t outSize, int flags);

// One formatting job of FormatQuoteValue, built on the stack.
class CQuoteValueFormatter {
 public:
  CQuoteValueFormatter(int64_t raw, double value, int reference, int divisor, short decimals, short flags,
                       char* output, size_t outputSize);
  // Writes the text; false when there is no buffer or the text does not fit.
  bool Format();
  // Reads the unit words from the host once per module.
  static void LoadUnitWords();

 private:
  void WriteZero();
  void WriteNonZero();
  void WriteScaledInteger(double v);
  void WriteScaledFixed(double v);
  void WriteScaled(double v, bool integer);
  void PutNumber(double number, bool integer);

  int64_t m_raw;
  double m_value;
  int m_reference;
  int m_divisor;
  short m_decimals;
  short m_flags;
  char* m_output;
  qx::CTextSink m_sink;
  bool m_magnitude = false;  // the sign column shows the minus
};
