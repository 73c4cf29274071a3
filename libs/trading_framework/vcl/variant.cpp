/*
 * Converts and computes with values that may be empty, null, integer, float, date or text. Dates
 * are doubles counting days from 1899-12-30, with the time of day as the fraction. Arithmetic
 * first turns its operands into numbers through ToNumber; sums, differences and products stay
 * 64-bit integers while they fit and become doubles otherwise. Text that cannot be converted
 * raises EConvertError, and a result outside the range of its type EOverflowError.
 */
#include "libs/trading_framework/vcl/variant.h"

#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qx::vcl {

namespace {

[[noreturn]] void NotNumber(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid floating point value");
}

double Finite(double v) {
  // NaN is refused along with the infinities.
  if (!std::isfinite(v)) throw EOverflowError("Floating point overflow");
  return v;
}

// strtod in the C locale, whatever locale the process has.
double CStrtod(const char* text) {
  // Made once and kept. Under a locale with a decimal comma, plain strtod would stop at the point
  // and read "1.5" as 1.
  static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return strtod_l(text, nullptr, c);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Days since 1899-12-30 of a civil date (no range checks).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The 399 makes the division round down for negative years,
  // so year -1 falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here, and (153 * month + 2) / 5 gives the days before it: 0 for March, 31 for
  // April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count from 0000-03-01 to 1970-01-01. For that second date, era 4 gives 584388
  // and doe is 135080; they sum to 719468, which leaves 25569.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;  // 1970-01-01 is day 25569
}

// The inverse of DaysFromCivil: day 25569 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
// hence 1970-01-01.
void CivilFromDays(int64_t days, int* y, int* m, int* d) {
  const int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days passed so far out of the count, so that dividing by 365 gives the year
  // within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(year + (*m <= 2));
}

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month must be 1 to 12, as it indexes the table.
  return m == 2 && leap ? 29 : days[m - 1];
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Parses the digits of [p, end) as an unsigned number; false for none or more than `maxDigits`.
bool Digits(const char*& p, const char* end, int maxDigits, int* value) {
  // The caller's pointer moves past the digits read, so the next separator can be tested right
  // after the call.
  int n = 0, v = 0;
  while (p < end && IsDigit(*p) && n < maxDigits) {
    v = v * 10 + (*p++ - '0');
    ++n;
  }
  if (n == 0 || (p < end && IsDigit(*p))) return false;
  *value = v;
  return true;
}

std::string DateText(double days) {
  // Floor keeps the fraction positive for days before the epoch too: -0.25 is day -1 plus 0.75, or
  // "1899-12-29 18:00:00".
  double whole = std::floor(days);
  double fraction = days - whole;
  // Milliseconds, rounded, may carry into the next day.
  int64_t ms = std::llround(fraction * 86400000.0);
  if (ms >= 86400000) {
    whole += 1;
    ms -= 86400000;
  }
  char text[64];
  std::string out;
  // A time alone, such as 0.5, prints as "12:00:00" without a date; zero prints as the date
  // 1899-12-30.
  if (whole != 0 || ms == 0) {
    if (std::fabs(whole) > 3.0e6) return FloatToText(days);  // beyond the calendar's years
    int y, m, d;
    CivilFromDays(static_cast<int64_t>(whole), &y, &m, &d);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    out = text;
  }
  if (ms != 0) {
    // Milliseconds left after the rounding are cut from the text.
    const int64_t s = ms / 1000;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

bool BothInt(const Variant& a, const Variant& b) {
  return a.Type() == VarType::Int && b.Type() == VarType::Int;
}

// Text, empty and null values must pass through ToNumber first, as only Int is told apart here.
double Num(const Variant& v) {
  return v.Type() == VarType::Int ? static_cast<double>(v.IntValue()) : v.FloatValue();
}

// The integer part of a number toward zero, for MOD.
int64_t IntegerPart(const Variant& number) {
  if (number.Type() == VarType::Int) return number.IntValue();
  const double v = std::trunc(number.FloatValue());
  // The limits are -2^63 and 2^63. The upper one is excluded because it is one more than an
  // int64_t holds, and the negated test also catches NaN.
  if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) throw EOverflowError("Integer overflow");
  return static_cast<int64_t>(v);
}

}  // namespace

// Blank text counts as 0. Point and comma both serve as the decimal separator, but just once:
// "1,5" is 1.5, while "1.234,5" is refused. Digits alone give an Int, a separator or an exponent a
// Float, so "1.0" is a Float. Failure returns false and leaves the target untouched.
bool ParseNumber(const std::string& raw, Variant* number) {
  const std::string text = Trim(raw);
  if (text.empty()) {
    *number = Variant(0);
    return true;
  }
  const char* p = text.c_str();
  const char* const end = p + text.size();
  std::string normal;
  normal.reserve(text.size());
  if (*p == '+' || *p == '-') normal += *p++;
  bool separator = false, exponent = false;
  int digits = 0;
  for (; p < end && (IsDigit(*p) || *p == '.' || *p == ','); ++p) {
    if (IsDigit(*p)) {
      ++digits;
      normal += *p;
    } else {
      if (separator) return false;
      separator = true;
      normal += '.';
    }
  }
  // ".5" and "5." pass; a lone separator or sign does not.
  if (digits == 0) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    normal += *p++;
    if (p < end && (*p == '+' || *p == '-')) normal += *p++;
    int expDigits = 0;
    for (; p < end && IsDigit(*p); ++p, ++expDigits) normal += *p;
    if (expDigits == 0) return false;
  }
  if (p != end) return false;
  if (!separator && !exponent) {
    // Accumulated negative, so that the lowest integer fits too.
    int64_t v = 0;
    bool fits = true;
    // "-12" runs through -1 to -12 and is kept; "12" reaches the same value and is negated. A sign
    // is skipped as a non-digit.
    for (char c : normal) {
      if (IsDigit(c))
        fits = fits && !__builtin_mul_overflow(v, 10, &v) && !__builtin_sub_overflow(v, c - '0', &v);
    }
    // 9223372036854775808 without a minus reaches INT64_MIN, which has no positive counterpart, so
    // it goes on to the double path.
    if (fits && normal[0] != '-' && v == INT64_MIN) fits = false;
    if (fits) {
      *number = Variant(normal[0] == '-' ? v : -v);
      return true;
    }
  }
  // Integers too long for 64 bits arrive here as well and may lose their low digits; "1e400"
  // overflows and is refused.
  const double v = CStrtod(normal.c_str());
  if (!std::isfinite(v)) return false;
  *number = Variant(v);
  return true;
}

Variant ToNumber(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return Variant(0);
    case VarType::Text: {
      Variant n;
      if (!ParseNumber(v.TextValue(), &n)) NotNumber(v.TextValue());
      return n;
    }
    default:
      // Dates keep their type, which lets VarAdd and VarSub decide whether the result is a date.
      return v;
  }
}

std::string FloatToText(double v) {
  // Negative zero also ends here and prints without a sign.
  if (v == 0) return "0";
  char text[64];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
  std::snprintf(text, sizeof text, "%.15g", v);
  // "1e+20" -> "1E20", "1e-05" -> "1E-5"
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != 'e') {
      out += *p;
      continue;
    }
    out += 'E';
    ++p;
    if (*p == '-') out += '-';
    if (*p == '-' || *p == '+') ++p;
    while (*p == '0' && p[1] != '\0') ++p;
    out += p;
    break;
  }
  return out;
}

double Variant::AsFloat() const {
  return Num(ToNumber(*this));
}

std::string Variant::AsString() const {
  switch (m_type) {
    case VarType::Empty:
    case VarType::Null:
      return std::string();
    case VarType::Int:
      return std::to_string(m_int);
    case VarType::Float:
      return FloatToText(m_float);
    case VarType::Date:
      return DateText(m_float);
    case VarType::Text:
      return m_text;
  }
  return std::string();
}

bool Variant::AsBool() const {
  switch (m_type) {
    case VarType::Empty:
    case VarType::Null:
      return false;
    case VarType::Int:
      return m_int != 0;
    case VarType::Float:
    case VarType::Date:
      return m_float != 0;
    case VarType::Text: {
      const std::string t = Trim(m_text);
      if (strcasecmp(t.c_str(), "true") == 0) return true;
      if (strcasecmp(t.c_str(), "false") == 0) return false;
      Variant n;
      // Blank text is refused here, although ParseNumber alone would read it as 0.
      if (t.empty() || !ParseNumber(t, &n)) {
        throw EConvertError("'" + m_text + "' is not a valid boolean value");
      }
      return Num(n) != 0;
    }
  }
  return false;
}

bool operator==(const Variant& a, const Variant& b) {
  // Stricter than VarCompare: Int 1 and Float 1.0 differ here but compare as 0 there, and Empty
  // differs from Null.
  if (a.m_type != b.m_type) return false;
  switch (a.m_type) {
    case VarType::Int:
      return a.m_int == b.m_int;
    case VarType::Float:
    case VarType::Date:
      return a.m_float == b.m_float;
    case VarType::Text:
      return a.m_text == b.m_text;
    default:
      return true;
  }
}

int64_t TextToInt(const std::string& raw) {
  const std::string text = Trim(raw);
  const char* p = text.c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '\0') throw EConvertError("'" + raw + "' is not a valid integer value");
  uint64_t v = 0;
  for (; *p != '\0'; ++p) {
    // Checked before the multiplication, so v * 10 plus a digit cannot wrap around 64 bits.
    if (!IsDigit(*p) || v > (UINT64_MAX - 9) / 10)
      throw EConvertError("'" + raw + "' is not a valid integer value");
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  // A negative number may be larger by one, since INT64_MIN is -2^63.
  if (v > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
    throw EConvertError("'" + raw + "' is not a valid integer value");
  }
  // Negated while unsigned, because 2^63 does not fit a signed value.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Takes "20240229" or year, month and day with one of "-", "/" or "." between them, the same one
// both times; "2024/2/9" is fine.
Variant TextToDate(const std::string& raw) {
  const std::string text = Trim(raw);
  const char* p = text.c_str();
  const char* const end = p + text.size();
  int y = 0, m = 0, d = 0;
  bool ok;
  if (text.size() == 8 && std::strspn(p, "0123456789") == 8) {
    y = std::atoi(text.substr(0, 4).c_str());
    m = std::atoi(text.substr(4, 2).c_str());
    d = std::atoi(text.substr(6, 2).c_str());
    ok = true;
  } else {
    ok = Digits(p, end, 4, &y) && p < end && std::strchr("-/.", *p) != nullptr;
    const char separator = ok ? *p++ : 0;
    ok = ok && Digits(p, end, 2, &m) && p < end && *p++ == separator && Digits(p, end, 2, &d) && p == end;
  }
  // The month is tested before DaysInMonth uses it as an index.
  if (!ok || y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) {
    throw EConvertError("'" + raw + "' is not a valid date");
  }
  return Variant::Date(
      static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d))));
}

Variant TextToTime(const std::string& raw) {
  const std::string text = Trim(raw);
  const char* p = text.c_str();
  const char* const end = p + text.size();
  int h = 0, mi = 0, s = 0, ms = 0;
  bool ok;
  // Five digits are a time that lost its leading zero: 93015 gives 9, 30 and 15.
  if ((text.size() == 6 || text.size() == 5) && std::strspn(p, "0123456789") == text.size()) {
    const int v = std::atoi(p);
    h = v / 10000;
    mi = v / 100 % 100;
    s = v % 100;
    ok = true;
  } else {
    ok = Digits(p, end, 2, &h) && p < end && *p++ == ':' && Digits(p, end, 2, &mi);
    // Seconds may be missing, and milliseconds can follow only after seconds.
    if (ok && p < end) ok = *p++ == ':' && Digits(p, end, 2, &s);
    if (ok && p < end) ok = *p++ == '.' && Digits(p, end, 3, &ms);
    ok = ok && p == end;
  }
  if (!ok || h > 23 || mi > 59 || s > 59) throw EConvertError("'" + raw + "' is not a valid time");
  // At most 86399999 / 86400000, so the result stays below one day; "12:00" gives 0.5.
  return Variant::Date((((h * 60 + mi) * 60 + s) * 1000 + ms) / 86400000.0);
}

Variant VarAdd(const Variant& a, const Variant& b) {
  const bool textA = a.IsText(), textB = b.IsText();
  const bool emptyA = a.IsEmpty() || a.IsNull(), emptyB = b.IsEmpty() || b.IsNull();
  // Two texts are joined, and so is a text with an empty value; a text beside a number is added:
  // "2" + "3" is "23", but "2" + 3 is 5.
  if ((textA && (textB || emptyB)) || (textB && emptyA)) return Variant(a.AsString() + b.AsString());
  const Variant x = ToNumber(a), y = ToNumber(b);
  if (BothInt(x, y)) {
    int64_t r;
    // On overflow, control falls through to the sum in doubles.
    if (!__builtin_add_overflow(x.IntValue(), y.IntValue(), &r)) return Variant(r);
  }
  const double r = Finite(Num(x) + Num(y));
  if (x.Type() == VarType::Date || y.Type() == VarType::Date) return Variant::Date(r);
  return Variant(r);
}

Variant VarSub(const Variant& a, const Variant& b) {
  const Variant x = ToNumber(a), y = ToNumber(b);
  if (BothInt(x, y)) {
    int64_t r;
    if (!__builtin_sub_overflow(x.IntValue(), y.IntValue(), &r)) return Variant(r);
  }
  const double r = Finite(Num(x) - Num(y));
  // A date less a number is a date; a date less a date is a plain number of days.
  if (x.Type() == VarType::Date && y.Type() != VarType::Date) return Variant::Date(r);
  return Variant(r);
}

Variant VarMul(const Variant& a, const Variant& b) {
  const Variant x = ToNumber(a), y = ToNumber(b);
  if (BothInt(x, y)) {
    int64_t r;
    if (!__builtin_mul_overflow(x.IntValue(), y.IntValue(), &r)) return Variant(r);
  }
  return Variant(Finite(Num(x) * Num(y)));
}

Variant VarDiv(const Variant& a, const Variant& b) {
  const Variant x = ToNumber(a), y = ToNumber(b);
  const double divisor = Num(y);
  // Division by zero yields 0 instead of raising. Other quotients are Float too, so 6 / 3 is 2.0.
  if (divisor == 0) return Variant(0.0);
  return Variant(Finite(Num(x) / divisor));
}

Variant VarMod(const Variant& a, const Variant& b) {
  // Both operands lose their fraction first, and the remainder takes the sign of the first: 7.9
  // and 3 give 1, -7 and 3 give -1.
  const int64_t x = IntegerPart(ToNumber(a)), y = IntegerPart(ToNumber(b));
  // The remainder by -1 is 0 anyway, and computing INT64_MIN % -1 would overflow.
  if (y == 0 || y == -1) return Variant(int64_t{0});
  return Variant(x % y);
}

Variant VarNeg(const Variant& a) {
  const Variant x = ToNumber(a);
  // INT64_MIN has no positive counterpart and is negated as a double; a date turns into a plain
  // Float.
  if (x.Type() == VarType::Int && x.IntValue() != INT64_MIN) return Variant(-x.IntValue());
  return Variant(-Num(x));
}

int VarCompare(const Variant& a, const Variant& b) {
  const bool textA = a.IsText(), textB = b.IsText();
  const bool emptyA = a.IsEmpty() || a.IsNull(), emptyB = b.IsEmpty() || b.IsNull();
  if (emptyA && emptyB) return 0;
  // An empty value acts as "" beside text and as 0 beside a number.
  if ((textA || emptyA) && (textB || emptyB)) {
    const std::string x = a.AsString(), y = b.AsString();
    // Compares bytes, so case counts and "10" sorts before "9"; when one text begins the other,
    // the shorter comes first.
    const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  // A text beside a number is compared by value, so "10" is above 9; text that is no number raises
  // EConvertError.
  const Variant x = ToNumber(a), y = ToNumber(b);
  // Compared as integers, because doubles cannot tell neighbours beyond 2^53 apart.
  if (BothInt(x, y)) return x.IntValue() < y.IntValue() ? -1 : x.IntValue() > y.IntValue() ? 1 : 0;
  const double p = Num(x), q = Num(y);
  return p < q ? -1 : p > q ? 1 : 0;
}

}  // namespace qx::vcl
