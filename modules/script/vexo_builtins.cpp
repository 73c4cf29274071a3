// The built-in functions. Arguments stand in the order they were pushed; the
// compiled code pushes a call's arguments from the last to the first, so the
// first parameter is the last entry. A function returns 0 and leaves the
// result as it was when the argument count or an argument's type does not fit.

#include "modules/script/vexo_builtins.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "libs/platform/msgbox.h"

namespace qx {

int TruncToInt(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT_MIN;
  return static_cast<int>(d);
}

namespace {

// The window that owns a message box. The platform has no window manager
// yet, so boxes have no owner.
HWND ForegroundWindow() {
  return nullptr;
}

// Parameter k (from 1) of a call with `count` arguments.
symtab2* Param(symtab2** args, int count, int k) {
  return args ? args[count - k] : nullptr;
}

bool IsInt(const symtab2* s) {
  return s && s->type == TYPE_INT;
}
bool IsNumber(const symtab2* s) {
  return s && (s->type == TYPE_INT || s->type == TYPE_DOUBLE);
}
bool IsString(const symtab2* s) {
  return s && s->type == TYPE_STRING;
}

const stringx& Text(const symtab2* s) {
  static const stringx empty;
  return s->value.pStr ? *s->value.pStr : empty;
}

// Gives the result a new string (releasing one it held) and returns it.
stringx& NewString(symtab2* result) {
  ReleaseString(result);
  result->type = TYPE_STRING;
  result->value.pStr = new stringx;
  return *result->value.pStr;
}

// strtol as on a system whose long has 32 bits: out-of-range values saturate.
int StrToInt32(const char* text) {
  long long v = strtoll(text, nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

int Int(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* x = Param(args, count, 1);
  if (IsInt(x))
    SetInt(result, x->value.nVal);
  else if (IsNumber(x))
    SetInt(result, TruncToInt(x->value.dVal));
  else if (IsString(x))
    SetInt(result, StrToInt32(Text(x).c_str()));
  else
    return 0;
  return 1;
}

int Float(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* x = Param(args, count, 1);
  if (IsNumber(x))
    SetDouble(result, NumberOf(x));
  else if (IsString(x))
    SetDouble(result, strtod(Text(x).c_str(), nullptr));
  else
    return 0;
  return 1;
}

int Str(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* x = Param(args, count, 1);
  if (IsInt(x)) {
    NewString(result).Format("%d", x->value.nVal);
  } else if (IsNumber(x)) {
    NewString(result).Format("%lf", x->value.dVal);
  } else if (IsString(x)) {
    stringx copy(Text(x));
    NewString(result) = copy;
  } else {
    return 0;
  }
  return 1;
}

int Abs(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* x = Param(args, count, 1);
  if (IsInt(x))
    SetInt(result,
           x->value.nVal < 0 ? static_cast<int>(0u - static_cast<uint32_t>(x->value.nVal)) : x->value.nVal);
  else if (IsNumber(x))
    SetDouble(result, fabs(x->value.dVal));
  else
    return 0;
  return 1;
}

// One number in, a double out.
template <double (*F)(double)>
int Math(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* x = Param(args, count, 1);
  if (!IsNumber(x)) return 0;
  SetDouble(result, F(NumberOf(x)));
  return 1;
}

double Exp(double x) {
  return exp(x);
}
double Sqr(double x) {
  return x * x;
}
double Sqrt(double x) {
  return sqrt(x);
}
double Sin(double x) {
  return sin(x);
}
double Cos(double x) {
  return cos(x);
}
double Tan(double x) {
  return tan(x);
}
double Cot(double x) {
  return 1.0 / tan(x);
}
double Ln(double x) {
  return log(x);
}

int Ceil(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* x = Param(args, count, 1);
  if (IsInt(x))
    SetInt(result, x->value.nVal);
  else if (IsNumber(x))
    SetDouble(result, ceil(x->value.dVal));
  else
    return 0;
  return 1;
}

// log(x): base 10; log(x, base): log(x) / log(base) when x and base are both
// positive and base is not 1, else 0.0.
int Log(symtab2** args, int count, symtab2* result) {
  if (count == 1) {
    symtab2* x = Param(args, count, 1);
    if (!IsNumber(x)) return 0;
    SetDouble(result, log10(NumberOf(x)));
    return 1;
  }
  if (count != 2) return 0;
  symtab2* x = Param(args, count, 1);
  symtab2* base = Param(args, count, 2);
  if (!IsNumber(x) || !IsNumber(base)) return 0;
  double v = NumberOf(x), b = NumberOf(base);
  SetDouble(result, v > 0.0 && b > 0.0 && b != 1.0 ? log(v) / log(b) : 0.0);
  return 1;
}

int Pow(symtab2** args, int count, symtab2* result) {
  if (count != 2) return 0;
  symtab2* x = Param(args, count, 1);
  symtab2* y = Param(args, count, 2);
  if (!IsNumber(x) || !IsNumber(y)) return 0;
  SetDouble(result, pow(NumberOf(x), NumberOf(y)));
  return 1;
}

int Len(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* s = Param(args, count, 1);
  if (!IsString(s)) return 0;
  SetInt(result, Text(s).length());
  return 1;
}

int Subst(symtab2** args, int count, symtab2* result) {
  stringx& out = NewString(result);
  if (count != 3) return 0;
  symtab2* s = Param(args, count, 1);
  symtab2* start = Param(args, count, 2);
  symtab2* n = Param(args, count, 3);
  if (!IsString(s) || !IsInt(start) || !IsInt(n)) return 0;
  Text(s).Subst(start->value.nVal, n->value.nVal, out);
  return 1;
}

int Index(symtab2** args, int count, symtab2* result) {
  if (count != 2) return 0;
  symtab2* s = Param(args, count, 1);
  symtab2* t = Param(args, count, 2);
  if (!IsString(s) || !IsString(t)) return 0;
  SetInt(result, Text(s).Index(Text(t).c_str()));
  return 1;
}

int Replace(symtab2** args, int count, symtab2* result) {
  stringx& out = NewString(result);
  if (count != 3) return 0;
  symtab2* s = Param(args, count, 1);
  symtab2* from = Param(args, count, 2);
  symtab2* to = Param(args, count, 3);
  if (!IsString(s) || !IsString(from) || !IsString(to)) return 0;
  out = Text(s);
  out.Replace(Text(from).c_str(), Text(to).c_str());
  return 1;
}

int Sgetc(symtab2** args, int count, symtab2* result) {
  if (count != 2) return 0;
  symtab2* s = Param(args, count, 1);
  symtab2* i = Param(args, count, 2);
  if (!IsString(s) || !IsInt(i)) return 0;
  SetInt(result, s->value.pStr ? static_cast<int>((*s->value.pStr)[i->value.nVal]) : 0);
  return 1;
}

// Writes a character into the argument's own string. An empty string has no
// character to replace (its only byte is the terminator) and stays as it is.
int Sputc(symtab2** args, int count, symtab2* result) {
  if (count != 3) return 0;
  symtab2* s = Param(args, count, 1);
  symtab2* i = Param(args, count, 2);
  symtab2* c = Param(args, count, 3);
  if (!IsString(s) || !IsInt(i) || !IsInt(c)) return 0;
  if (s->value.pStr && s->value.pStr->length() > 0)
    (*s->value.pStr)[i->value.nVal] = static_cast<char>(c->value.nVal);
  SetInt(result, 0);
  return 1;
}

enum class TrimKind { kBoth, kLeft, kRight, kWord, kLeftWord, kRightWord };

template <TrimKind K>
int Trim(symtab2** args, int count, symtab2* result) {
  stringx& out = NewString(result);
  if (count != 2) return 0;
  symtab2* s = Param(args, count, 1);
  symtab2* what = Param(args, count, 2);
  if (!IsString(s) || !IsString(what)) return 0;
  out = Text(s);
  const char* w = Text(what).c_str();
  switch (K) {
    case TrimKind::kBoth:
      out.Trim(w);
      break;
    case TrimKind::kLeft:
      out.TrimLeft(w);
      break;
    case TrimKind::kRight:
      out.TrimRight(w);
      break;
    case TrimKind::kWord:
      out.TrimWord(w);
      break;
    case TrimKind::kLeftWord:
      out.TrimLeftWord(w);
      break;
    case TrimKind::kRightWord:
      out.TrimRightWord(w);
      break;
  }
  return 1;
}

// Dates are calendar dates "year-month-day". Arithmetic is done on day
// numbers, not on local times, so a daylight-saving change in the local zone
// cannot shorten or lengthen a day. Out-of-range months and days roll over
// as the C library's mktime rolls them.

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// Day number of year, month and day after rolling the month over into years.
int64_t DayNumber(int64_t year, int64_t month, int64_t day) {
  int64_t m0 = month - 1;
  int64_t carry = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  return DaysFromCivil(year + carry, m0 - carry * 12 + 1, 1) + day - 1;
}

// Reads "%d-%d-%d".
bool ParseDate(const char* text, int64_t parts[3]) {
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    char* end;
    long long v = strtoll(p, &end, 10);
    if (end == p || v < INT_MIN || v > INT_MAX) return false;
    parts[i] = v;
    if (i < 2) {
      if (*end != '-') return false;
      ++end;
    }
    p = end;
  }
  return true;
}

void SetDate(symtab2* result, int64_t y, int64_t m, int64_t d) {
  NewString(result).Format("%4d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
}

int DateAdd(symtab2** args, int count, symtab2* result) {
  if (count != 4) return 0;
  symtab2* date = Param(args, count, 1);
  symtab2* years = Param(args, count, 2);
  symtab2* months = Param(args, count, 3);
  symtab2* days = Param(args, count, 4);
  int64_t d[3];
  if (!IsString(date) || !IsInt(years) || !IsInt(months) || !IsInt(days) || !ParseDate(Text(date).c_str(), d))
    return 0;
  int64_t z = DayNumber(d[0] + years->value.nVal, d[1] + months->value.nVal, d[2] + days->value.nVal);
  int64_t y, m, day;
  CivilFromDays(z, y, m, day);
  if (y < INT_MIN || y > INT_MAX) return 0;
  SetDate(result, y, m, day);
  return 1;
}

int DateDiff(symtab2** args, int count, symtab2* result) {
  if (count != 2) return 0;
  symtab2* first = Param(args, count, 1);
  symtab2* second = Param(args, count, 2);
  int64_t a[3], b[3];
  if (!IsString(first) || !IsString(second) || !ParseDate(Text(first).c_str(), a) ||
      !ParseDate(Text(second).c_str(), b))
    return 0;
  int64_t diff = DayNumber(b[0], b[1], b[2]) - DayNumber(a[0], a[1], a[2]);
  if (diff < INT_MIN || diff > INT_MAX) return 0;
  SetInt(result, static_cast<int>(diff));
  return 1;
}

int Now(symtab2** args, int count, symtab2* result) {
  if (count != 0) return 0;
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return 0;
  SetDate(result, local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday);
  return 1;
}

int MsgBox(symtab2** args, int count, symtab2* result) {
  if (count != 1) return 0;
  symtab2* x = Param(args, count, 1);
  stringx text;
  if (IsInt(x))
    text.Format("%d", x->value.nVal);
  else if (IsNumber(x))
    text.Format("%lf", x->value.dVal);
  else if (IsString(x))
    text = Text(x);
  else
    return 0;
  MessageBoxA(ForegroundWindow(), text.c_str(), "", MB_OK);
  return 1;
}

}  // namespace

const VexoBuiltin kVexoBuiltins[] = {
    {"pow", Pow},
    {"msgbox", MsgBox},
    {"int", Int},
    {"float", Float},
    {"str", Str},
    {"abs", Abs},
    {"exp", Math<Exp>},
    {"sqr", Math<Sqr>},
    {"sqrt", Math<Sqrt>},
    {"sin", Math<Sin>},
    {"cos", Math<Cos>},
    {"tan", Math<Tan>},
    {"cot", Math<Cot>},
    {"ceil", Ceil},
    {"ln", Math<Ln>},
    {"log", Log},
    {"len", Len},
    {"subst", Subst},
    {"index", Index},
    {"replace", Replace},
    {"sgetc", Sgetc},
    {"sputc", Sputc},
    {"trim", Trim<TrimKind::kBoth>},
    {"trimleft", Trim<TrimKind::kLeft>},
    {"trimright", Trim<TrimKind::kRight>},
    {"trimword", Trim<TrimKind::kWord>},
    {"trimleftword", Trim<TrimKind::kLeftWord>},
    {"trimrightword", Trim<TrimKind::kRightWord>},
    {"dateadd", DateAdd},
    {"datediff", DateDiff},
    {"now", Now},
};
const int kVexoBuiltinCount = static_cast<int>(sizeof kVexoBuiltins / sizeof kVexoBuiltins[0]);

}  // namespace qx
