/*
 * Turns quote numbers into display text and holds the rounding helpers around that job. The
 * FormatQuoteValue family and FormatLargeValue convert their input to double and run one
 * CQuoteValueFormatter, which picks the no-value, zero or number form, writes the sign column and
 * then scales to a unit word. FormatPriceText and FormatWithUnitWords write to a text sink
 * directly with rules of their own. The formatter's unit words are shared by the module and loaded
 * once, before the first text is written.
 */
#include "libs/common/quote_format.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "libs/common/config_text_table.h"

namespace {

// Values closer to zero than this take the zero form in Format, so 0.0000005 is written as a zero.
constexpr double kZero = 0.000001;
// Compared as bits, because -0.0 == 0.0 is true for doubles and would make the marker look like an
// ordinary zero.
constexpr uint64_t kNoValueBits = 0x8000000000000000ull;  // -0.0

// Unit words of this module: 1 thousand, 2 ten thousand, 3 hundred million,
// 4 = 1 + 3 (10^11), 5 = 2 + 3 (10^12).
std::string g_unitWords[6];
std::once_flag g_unitWordsLoaded;

std::string SystemText(int id) {
  return CConfigTextTable::GetInstance()->GetText(id, "system", "");
}

// Casting a double outside the int64 range is undefined, so the ends are tested first. The upper
// test is >= because 2^63 itself no longer fits; the lower one is < because -2^63 does.
int64_t ClampToInt64(double r) {
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775808.0) return INT64_MAX;
  if (r < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}

// For q = -2.5 the ceiling is -2, the floor is -3 and the rounded value is -3.
double RoundByMode(double q, int mode) {
  return mode > 0 ? std::ceil(q) : mode < 0 ? std::floor(q) : std::round(q);
}

// The integer of v + 0.5 for a positive v, taken on the exact sum (in doubles
// the sum itself can round up to the next integer).
void PutRounded(qx::CTextSink& sink, double v) {
  sink.PutFixed(v, 0);
}

}  // namespace

// 7 / 2 is 3.5: mode 0 and mode 1 give 4, mode -1 gives 3.
int64_t RoundDivide(int64_t value, int divisor, int mode) {
  if (divisor == 0) divisor = 1;
  return ClampToInt64(RoundByMode(static_cast<double>(value) / divisor, mode));
}

// Adds 1 for a remainder instead of computing (a + b - 1) / b, whose sum could wrap around for a
// large a. 7 / 3 gives 2 + 1 = 3.
unsigned CeilDivide(unsigned a, unsigned b) {
  if (b == 0) b = 1;
  return a / b + (a % b != 0 ? 1 : 0);
}

double RoundToDecimals(double x, int n) {
  const double whole = std::trunc(x);
  const double scale = std::pow(10.0, n);
  return whole + std::trunc((x - whole) * scale + std::copysign(0.5, x)) / scale;
}

std::string DoubleToDigits(double x, int decimals) {
  if (decimals > 1100 || decimals < -400 || !std::isfinite(x)) return "";
  if (decimals < 0) {
    // Rounding left of the point is fcvt's own.
    char buffer[512];
    int point = 0, negative = 0;
    if (fcvt_r(x, decimals, &point, &negative, buffer, sizeof buffer) != 0) return "";
    return buffer;
  }
  // As fcvt: at most 17 decimals, no sign and no point, and no leading zeros
  // unless the value is 0.
  char text[400];  // 309 integer digits at most
  // The sign is dropped here by fabs. 309 integer digits, a point and 17 decimals stay below the
  // 400 bytes.
  const int n = qx::PrintFixed(text, sizeof text, std::fabs(x), decimals < 17 ? decimals : 17);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return "";
  std::string digits;
  const char* p = text;
  // 0.05 with 3 decimals prints as "0.050" and leaves "50"; 0.001 with 2 decimals leaves nothing.
  // An exact 0 skips this step and keeps its zeros.
  if (p[0] == '0' && p[1] == '.' && x != 0) {
    for (p += 2; *p == '0'; ++p) {
    }
  }
  for (; *p; ++p) {
    if (*p != '.') digits += *p;
  }
  return digits;
}

// "12.34" with 2 decimals becomes the digits "1234" and then 1234. With a threshold of 2000 the
// result is -1234. Empty digits give 0.
int DecimalTextToInt(const char* text, int threshold, int ignored, short decimals) {
  if (!text) return 0;
  const std::string digits = DoubleToDigits(std::atof(text), decimals);
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE must be
  // cleared first.
  errno = 0;
  long long units = std::strtoll(digits.c_str(), nullptr, 10);
  // The cap at INT_MAX also keeps the negation below within the int range.
  if (errno == ERANGE || units > INT_MAX) units = INT_MAX;
  int result = static_cast<int>(units);
  if (result < threshold) result = -result;
  return result;
}

bool FormatPriceText(int value, int reference, int64_t divisor, short decimals, char* out, size_t outSize,
                     int flags) {
  qx::CTextSink sink(out, outSize);
  if (!sink.HasBuffer()) return false;
  if (divisor == 0) divisor = 1;
  if (decimals > 10) decimals = 2;
  // A negative divisor takes the zero form too, so the code below divides by a positive number.
  if (value == 0 || divisor < 0) {
    if (flags & QVF_ZERO_BLANK) {
      sink.Put(" ");
    } else if (!(flags & QVF_ZERO_DECIMALS)) {
      sink.Put(" -");
    } else {
      sink.Put(" ");
      sink.PutZero(decimals);
      if (flags & QVF_PERCENT) sink.Put("%");
    }
    return sink.Finish();
  }
  char sign = ' ';
  // The sign comes from the undivided value, so reference must be in the same units as value.
  if ((flags & QVF_SIGN_PLUS) && value > reference)
    sign = '+';
  else if ((flags & QVF_SIGN_MINUS) && value < reference)
    sign = '-';
  sink.PutChar(sign);
  const bool magnitude = sign == '-';
  const double quotient = static_cast<double>(value) / static_cast<double>(divisor);
  // Integer division drops the fraction: value 712, divisor 100 and decimals -3 give 7, written as
  // "007" after the sign column.
  if (decimals < 0) {
    const int64_t q = value / divisor;
    sink.Printf("%0*lld", -decimals, static_cast<long long>(magnitude && q < 0 ? -q : q));
  } else if (decimals > 0) {
    sink.PutFixed(magnitude ? std::fabs(quotient) : quotient, decimals);
  } else if (std::fabs(quotient) > 0.001) {
    sink.PutFixed(magnitude ? std::fabs(quotient) : quotient, 0);
  } else {
    // A quotient of 0.001 or less in size counts as zero. Clear removes the sign column, since the
    // zero text brings its own blank.
    sink.Clear();
    sink.Put((flags & QVF_ZERO_BLANK) ? " " : " -");
  }
  if (flags & QVF_PERCENT) sink.Put("%");
  return sink.Finish();
}

CQuoteValueFormatter::CQuoteValueFormatter(int64_t raw, double value, int reference, int divisor,
                                           short decimals, short flags, char* output, size_t outputSize)
    : m_raw(raw),
      m_value(value),
      m_reference(reference),
      m_divisor(divisor == 0 ? 1 : divisor),
      m_decimals(decimals),
      m_flags(flags),
      m_output(output),
      m_sink(output, outputSize) {}

void CQuoteValueFormatter::LoadUnitWords() {
  // Words 4 and 5 are joined from the first three, so those must be read first. call_once lets
  // several threads format at once without a race on the words.
  std::call_once(g_unitWordsLoaded, [] {
    g_unitWords[1] = SystemText(10012);
    g_unitWords[2] = SystemText(10013);
    g_unitWords[3] = SystemText(10014);
    g_unitWords[4] = g_unitWords[1] + g_unitWords[3];
    g_unitWords[5] = g_unitWords[2] + g_unitWords[3];
  });
}

bool CQuoteValueFormatter::Format() {
  LoadUnitWords();
  if (!m_output || !m_sink.HasBuffer()) return false;
  // This test must come before the zero test, which -0.0 would pass as well.
  if (std::bit_cast<uint64_t>(m_value) == kNoValueBits)
    m_sink.Put(" -");
  else if (std::fabs(m_value) < kZero)
    WriteZero();
  else
    WriteNonZero();
  return m_sink.Finish();
}

void CQuoteValueFormatter::WriteZero() {
  // When several zero flags are set, the blank wins over the decimals and the decimals win over
  // the dash.
  if (m_flags & QVF_ZERO_BLANK) {
    m_sink.Put(" ");
  } else if (m_flags & QVF_ZERO_DECIMALS) {
    m_sink.Put(" ");
    m_sink.PutZero(m_decimals);
    if (m_flags & QVF_PERCENT) m_sink.Put("%");
  } else if (m_flags & QVF_ZERO_DASH) {
    m_sink.Put(" -");
  } else {
    m_sink.Put(" 0");
    if (m_flags & QVF_PERCENT) m_sink.Put("%");
  }
}

void CQuoteValueFormatter::WriteNonZero() {
  // The fraction is cut before the comparison with the integer reference: 10.9 against 10 gets no
  // '+'.
  const double whole = std::trunc(m_value);
  char sign = ' ';
  if ((m_flags & QVF_SIGN_PLUS) && whole > m_reference)
    sign = '+';
  else if ((m_flags & QVF_SIGN_MINUS) && whole < m_reference)
    sign = '-';
  m_sink.PutChar(sign);
  // Must be set before a number is written, since PutNumber reads it to leave out the second
  // minus.
  m_magnitude = sign == '-';
  const double v = m_value / m_divisor;
  if (m_decimals < 0)
    m_sink.PutPadded(m_magnitude ? std::fabs(v) : v, -m_decimals);
  else if (m_decimals == 0)
    WriteScaledInteger(v);
  else
    WriteScaledFixed(v);
  if (m_flags & QVF_PERCENT) m_sink.Put("%");
}

void CQuoteValueFormatter::WriteScaledInteger(double v) {
  WriteScaled(v, true);
}

void CQuoteValueFormatter::WriteScaledFixed(double v) {
  WriteScaled(v, false);
}

void CQuoteValueFormatter::PutNumber(double number, bool integer) {
  if (m_magnitude) number = std::fabs(number);
  if (integer)
    m_sink.PutTruncated(number);
  else
    m_sink.PutFixed(number, m_decimals);
}

// Units are tried from the largest down and the first that fits is used. With QVF_UNIT_AUTO and 2
// decimals, 250000000 passes the 1e8 test and is written as 2.50 with word 3. A negative v reaches
// no threshold and stays unscaled.
void CQuoteValueFormatter::WriteScaled(double v, bool integer) {
  if (m_flags & QVF_UNIT_AUTO) {
    static constexpr struct {
      double threshold;
      int word;
    } kUnits[] = {{1e12, 5}, {1e11, 4}, {1e8, 3}, {1e4, 2}};
    for (const auto& unit : kUnits) {
      // A raw value below the unit blocks it: v = 20000 with raw = 5000 is written without a word.
      if (v >= unit.threshold && (m_raw == 0 || static_cast<double>(m_raw) >= unit.threshold)) {
        PutNumber(v / unit.threshold, integer);
        m_sink.Put(g_unitWords[unit.word].c_str());
        return;
      }
    }
    // Below the units a positive value is written as a rounded integer whatever the decimals:
    // 1234.56 becomes 1235.
    if (v > 0)
      PutRounded(m_sink, v);
    else
      PutNumber(v, integer);
  } else if (m_flags & QVF_UNIT_1E8) {
    if (v >= 1e8) {
      PutNumber(v / 1e8, integer);
      m_sink.Put(g_unitWords[3].c_str());
    } else {
      // The small addition lifts a value just under an integer over it before the cut: 2.999995
      // becomes 3.000005 and prints 3.
      PutNumber(v + 0.00001, integer);
    }
  } else if (m_flags & QVF_UNIT_1E4) {
    if (v >= 1e4) {
      PutNumber(v / 1e4, integer);
      m_sink.Put(g_unitWords[2].c_str());
    } else {
      PutNumber(v, integer);
    }
  } else {
    PutNumber(v, integer);
  }
}

bool FormatQuoteValue(double value, int reference, int divisor, int ignored, short decimals, char* out,
                      size_t outSize, short flags, int64_t raw) {
  return CQuoteValueFormatter(raw, value, reference, divisor, decimals, flags, out, outSize).Format();
}

bool FormatQuoteValueU(unsigned value, int reference, int divisor, int ignored, short decimals, char* out,
                       size_t outSize, short flags, int64_t raw) {
  return FormatQuoteValue(static_cast<double>(value), reference, divisor, ignored, decimals, out, outSize,
                          flags, raw);
}

bool FormatQuoteValue64(int64_t value, int reference, int divisor, int ignored, short decimals, char* out,
                        size_t outSize, short flags, int64_t raw) {
  return FormatQuoteValue(static_cast<double>(value), reference, divisor, ignored, decimals, out, outSize,
                          flags, raw);
}

bool FormatLargeValue(double value, short decimals, char* out, size_t outSize) {
  // 5e11 keeps one decimal. 2.5e14 is 2500 times 1e11, so it gets none and prints as 250 with the
  // 1e12 unit.
  if (value > 1e11) decimals = value / 1e11 >= 1000 ? 0 : 1;
  return FormatQuoteValue(value, 0, 1, 0, decimals, out, outSize, QVF_ZERO_DASH | QVF_UNIT_AUTO, 0);
}

bool FormatWithUnitWords(double value, int divisor, short decimals, char* out, size_t outSize, int flags) {
  qx::CTextSink sink(out, outSize);
  if (!sink.HasBuffer()) return false;
  if (divisor == 0) divisor = 1;
  const std::string thousand = SystemText(10012), tenThousand = SystemText(10013),
                    hundredMillion = SystemText(10014);
  const double v = value / divisor;
  sink.Put(" ");
  if (decimals < 0) {
    sink.PutPadded(v, -decimals);
    return sink.Finish();
  }
  // A number and the words after it.
  auto put = [&](double number, const std::string& word1, const std::string& word2 = std::string()) {
    if (decimals > 0)
      sink.PutFixed(number, decimals);
    else
      sink.PutTruncated(number);
    sink.Put(word1.c_str());
    sink.Put(word2.c_str());
  };
  const std::string none;
  if (flags & QVF_UNIT_AUTO) {
    // The 1e12 unit needs decimals == 0. With 2 decimals, 2e12 is written as 20.00 in units of
    // 1e11.
    if (decimals == 0 && v >= 1e12)
      put(v / 1e12, tenThousand, hundredMillion);
    else if (v >= 1e11)
      put(v / 1e11, thousand, hundredMillion);
    else if (v >= 1e8)
      put(v / 1e8, hundredMillion);
    else if (v >= 1e4)
      put(v / 1e4, tenThousand);
    else if (decimals > 0 && v > 0)
      PutRounded(sink, v);
    else
      put(v, none);
  } else if (flags & QVF_UNIT_1E8) {
    if (v < 1e8)
      put(decimals > 0 ? v + 0.00001 : v, none);
    else
      put(v / 1e8, hundredMillion);
  } else if (flags & QVF_UNIT_1E4) {
    if (v < 1e4)
      put(v, none);
    else
      put(v / 1e4, tenThousand);
  } else if (decimals > 0) {
    put(v, none);
  } else if (v == 0) {
    // Drops the leading blank already written, because the zero text has its own.
    sink.Clear();
    sink.Put((flags & QVF_ZERO_BLANK) ? " " : " -");
  } else if ((flags & QVF_TRUNCATE) || !(std::fabs(value) < 9.2e18)) {  // beyond int64, or NaN
    // QVF_TRUNCATE takes precedence over QVF_ROUND_UP when both are set.
    sink.PutTruncated((flags & QVF_TRUNCATE) ? v : RoundByMode(v, (flags & QVF_ROUND_UP) ? 1 : 0));
  } else {
    sink.Printf("%lld", static_cast<long long>(RoundDivide(static_cast<int64_t>(value), divisor,
                                                           (flags & QVF_ROUND_UP) ? 1 : 0)));
  }
  return sink.Finish();
}
