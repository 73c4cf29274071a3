/*
 * Converts between CTime and dates packed as decimal digits, either as a day (YYYYMMDD) or as a
 * minute (years since 1990, then MMDDhhmm). FormOf picks the form from the period, DayForm and
 * MinuteForm split the digits, and Build leaves the check of the fields to CTime::FromFields. The
 * decoders answer bad input differently: with the current time, a fixed time in 1990, time zero or
 * false, so they are not interchangeable. The rest formats 14-digit date-times and maps periods to
 * time spans.
 */
#include "libs/common/packed_date.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "libs/common/trading_days.h"

namespace {

enum class Form { kDay, kMinute, kUnknown };

// Callers treat kUnknown in their own ways: PackedToTime gives the current time, while
// IsValidPackedTime accepts the value.
Form FormOf(short period) {
  switch (period) {
    case 16:
    case 128:
    case 144:
    case 208:
    case 224:
      return Form::kDay;
    case 48:
    case 64:
    case 80:
    case 96:
    case 176:
    case 192:
      return Form::kMinute;
    default:
      return Form::kUnknown;
  }
}

struct Fields {
  int year, month, day, hour, minute;
};

Fields DayForm(uint64_t packed) {
  return {static_cast<int>(packed / 10000), static_cast<int>(packed / 100 % 100),
          static_cast<int>(packed % 100), 0, 0};
}

// For example 3403151030 splits into 34, 03, 15, 10 and 30, which is 2024-03-15 10:30.
Fields MinuteForm(unsigned packed) {
  return {static_cast<int>(1990 + packed / 100000000), static_cast<int>(packed / 1000000 % 100),
          static_cast<int>(packed / 10000 % 100), static_cast<int>(packed / 100 % 100),
          static_cast<int>(packed % 100)};
}

bool Build(const Fields& f, qx::CTime& out) {
  return qx::CTime::FromFields(f.year, f.month, f.day, f.hour, f.minute, 0, out);
}

qx::CTime Fallback0930() {
  qx::CTime t;
  qx::CTime::FromFields(1990, 1, 1, 9, 30, 0, t);
  return t;
}

// Reads the digits at p as a count, no further than `limit` (a longer count
// reads as `limit`), and moves p past them.
int ReadCount(const char*& p, int limit) {
  // Wider than int so that the next digit cannot overflow before the result is capped at the
  // limit.
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (n < limit) n = std::min<long long>(n * 10 + (*p - '0'), limit);
  }
  return static_cast<int>(n);
}

// Accepts a printf format whose conversions are six or fewer of d i o u x X c
// with flags, width and precision given as digits (no '*', no length). A width
// or precision that alone would not fit in `size` bytes is refused: printf
// would spend its time making a text of that many characters.
bool IsSixIntFormat(const char* format, int size) {
  int conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    if (ReadCount(p, size) >= size) return false;
    if (*p == '.') {
      ++p;
      if (ReadCount(p, size) >= size) return false;
    }
    if (!*p || !std::strchr("dioxXuc", *p)) return false;
    // FormatPackedDateTime passes exactly six ints. A format may use fewer, since printf ignores
    // surplus arguments, but a seventh conversion would read one that is not there.
    if (++conversions > 6) return false;
  }
  return true;
}

}  // namespace

// Uses the last eight digits. Zero asks for a trading day relative to refDay; a value whose upper
// four digits are below 1970 is read as MMDDhhmm in the current year, so 3151030 means March 15,
// 10:30. Fields out of range are replaced by their lowest value instead of being refused.
qx::CTime PackedDayToTime(unsigned packed, unsigned refDay) {
  packed %= 100000000;
  if (packed == 0) return GetPrevTradingDay(0, static_cast<int>(refDay % 100000000));
  Fields f{};
  if (packed / 10000 < 1970) {
    f = {qx::CTime::GetCurrentTime().GetYear(), static_cast<int>(packed / 1000000),
         static_cast<int>(packed / 10000 % 100), static_cast<int>(packed / 100 % 100),
         static_cast<int>(packed % 100)};
  } else {
    f = DayForm(packed);
  }
  // Remembered before the year is capped, because the day check below needs it: 20400229 becomes
  // 2037-02-28.
  const bool after2037 = f.year > 2037;
  if (after2037) f.year = 2037;
  if (f.day < 1 || f.day > 31) f.day = 1;
  if (f.month < 1 || f.month > 12) f.month = 1;
  if (f.hour < 0 || f.hour > 23) f.hour = 0;
  if (f.minute < 0 || f.minute > 59) f.minute = 0;
  // A later year keeps its month; a day that month lacks in 2037 becomes its last.
  if (after2037 && f.day > qx::DaysInMonth(2037, f.month)) f.day = qx::DaysInMonth(2037, f.month);
  // Keeps the first week of 1970 after the epoch east of Greenwich.
  if (f.year == 1970 && f.month == 1 && f.day <= 7 && f.hour == 0) f.hour = 8;
  qx::CTime t;
  return Build(f, t) ? t : qx::CTime(0);
}

qx::CTime PackedToTime(unsigned packed, short period) {
  const Form form = FormOf(period);
  if (packed < 19900101 || form == Form::kUnknown) return qx::CTime::GetCurrentTime();
  if (form == Form::kDay) {
    const Fields f = DayForm(packed);
    if (f.month > 12 || f.day > 31) return Fallback0930();
    qx::CTime t;
    // Years from 2039 on all become this one date, a day before a signed 32-bit count of seconds
    // runs out.
    if (f.year >= 2039) {
      qx::CTime::FromFields(2038, 1, 18, 0, 0, 0, t);
      return t;
    }
    return Build(f, t) ? t : Fallback0930();
  }
  const Fields f = MinuteForm(packed);
  qx::CTime t;
  return Build(f, t) ? t : Fallback0930();
}

int IsValidPackedTime(const unsigned* packed, const short* period) {
  if (!packed || !period) return 0;
  const Form form = FormOf(*period);
  // Without a known form there is nothing to check the digits against, so the value passes.
  if (form == Form::kUnknown) return 1;
  qx::CTime t;
  return Build(form == Form::kDay ? DayForm(*packed) : MinuteForm(*packed), t) ? 1 : 0;
}

unsigned TimeToPacked(const qx::CTime& t, short period) {
  switch (period) {
    case PERIOD_DAY:
      return TimeToPackedValue(t, true);
    case PERIOD_MIN5:
    case PERIOD_MIN1:
      return TimeToPackedValue(t, false);
    default:
      return 0;
  }
}

unsigned TimeToPackedValue(const qx::CTime& t, bool dayOnly) {
  const int year = t.GetYear();
  if (dayOnly) return static_cast<unsigned>(year * 10000 + t.GetMonth() * 100 + t.GetDay());
  // The year limit keeps the result within 32 bits: 2032 gives at most 4212312359, while 2033
  // would start above 4300000000, past the maximum of 4294967295.
  if (year < 1990 || year > 2032) return 0;
  return static_cast<unsigned>(year - 1990) * 100000000u + static_cast<unsigned>(t.GetMonth()) * 1000000u +
         static_cast<unsigned>(t.GetDay()) * 10000u + static_cast<unsigned>(t.GetHour()) * 100u +
         static_cast<unsigned>(t.GetMinute());
}

// timeOfDay matters only for the day form, where it supplies hour, minute and second; without it
// the result is midnight. Digits that make no valid time give the current time.
qx::CTime PackedValueToTime(unsigned packed, bool dayOnly, const qx::CTime* timeOfDay) {
  qx::CTime t;
  bool built = false;
  if (!dayOnly) {
    built = Build(MinuteForm(packed), t);
  } else {
    const Fields f = DayForm(packed);
    built = timeOfDay ? qx::CTime::FromFields(f.year, f.month, f.day, timeOfDay->GetHour(),
                                              timeOfDay->GetMinute(), timeOfDay->GetSecond(), t)
                      : Build(f, t);
  }
  return built ? t : qx::CTime::GetCurrentTime();
}

bool FormatPackedDateTime(uint64_t value, char* buf, int size, const char* format) {
  if (!buf || size <= 0) return false;
  // Emptied before any check, so each later failure leaves an empty text.
  buf[0] = '\0';
  const uint64_t date = value / 1000000;
  const uint64_t time = value % 1000000;
  // For 20240315103000 the date is 20240315 and the time 103000. This bound lets times such as
  // 126070 through; FromFields below judges the single fields.
  if (date <= 19000100 || date > 99991231 || time >= 235960) return false;
  const Fields d = DayForm(date);
  const int hour = static_cast<int>(time / 10000), minute = static_cast<int>(time / 100 % 100),
            second = static_cast<int>(time % 100);
  qx::CTime t;
  if (!qx::CTime::FromFields(d.year, d.month, d.day, hour, minute, second, t)) return false;
  if (!format) format = "%04d-%02d-%02d %02d:%02d:%02d";
  if (!IsSixIntFormat(format, size)) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int written =
      std::snprintf(buf, static_cast<size_t>(size), format, d.year, d.month, d.day, hour, minute, second);
#pragma GCC diagnostic pop
  // snprintf returns the length the whole text needs, so a result equal to size was already cut to
  // fit the terminator. A cut text is dropped, not returned.
  if (written < 0 || written >= size) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

qx::CTimeSpan PeriodToTimeSpan(short period) {
  switch (period) {
    case PERIOD_DAY:
      return qx::CTimeSpan(1, 0, 0, 0);
    case PERIOD_MIN5:
      return qx::CTimeSpan(0, 0, 5, 0);
    case PERIOD_MIN15:
      return qx::CTimeSpan(0, 0, 15, 0);
    case PERIOD_MIN30:
      return qx::CTimeSpan(0, 0, 30, 0);
    case PERIOD_WEEK:
      return qx::CTimeSpan(7, 0, 0, 0);
    case PERIOD_MONTH:
      // A month counts as a flat 30 days, so adding this span does not step by calendar months.
      return qx::CTimeSpan(30, 0, 0, 0);
    case PERIOD_MIN1:
      return qx::CTimeSpan(0, 0, 1, 0);
    default:
      return qx::CTimeSpan();
  }
}

int GetMonthOfPackedDay(int day) {
  // For 20240315 the remainder is 315, which gives 3; a bare MMDD value works as well.
  return (day % 10000) / 100;
}

int IsValidPackedDay(int value) {
  // The range check comes first, so no negative value reaches the unsigned cast below.
  if (value < 19700101 || value > 30001231) return 0;
  const Fields f = DayForm(static_cast<uint64_t>(value));
  return qx::IsCalendarDate(f.year, f.month, f.day) ? 1 : 0;
}
