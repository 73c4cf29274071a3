/*
 * Turns packed days into day numbers or calendar times and answers questions about
 * Monday-to-Friday days. Counting between two days and the same-week test are arithmetic on day
 * numbers, while the search for an earlier working day steps back one calendar day at a time. No
 * state is kept between calls.
 */
#include "libs/common/trading_days.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

namespace chr = std::chrono;

// Days since 1970-01-01 of an 8-digit packed day; false when it names no date.
bool DayNumber(int packed, int64_t& days) {
  if (packed < 10000000 || packed > 99999999) return false;
  const chr::year_month_day ymd{chr::year(packed / 10000),
                                chr::month(static_cast<unsigned>(packed / 100 % 100)),
                                chr::day(static_cast<unsigned>(packed % 100))};
  if (!ymd.ok()) return false;
  days = chr::sys_days(ymd).time_since_epoch().count();
  return true;
}

// Sunday = 0.
int64_t WeekdayOf(int64_t days) {
  return chr::weekday(chr::sys_days(chr::days(days))).c_encoding();
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Working days before a day number, counted from the Monday 1970-01-05.
int64_t WorkingDaysBefore(int64_t days) {
  // Day 0 is a Thursday, so day 4 is the first Monday. Flooring keeps the remainder in 0 to 6 for
  // earlier days too: day 3 gives r = -1, weeks = -1 and -5 + 5 = 0.
  const int64_t r = days - 4;
  const int64_t weeks = FloorDiv(r, 7);
  return weeks * 5 + std::min<int64_t>(r - weeks * 7, 5);
}

bool IsWeekend(const qx::CTime& t) {
  const int weekday = t.GetDayOfWeek();
  return weekday == 1 || weekday == 7;
}

}  // namespace

qx::CTime GetPrevTradingDay(int n, int packedDay) {
  qx::CTime day;
  if (packedDay == 0) {
    day = qx::CTime::GetCurrentTime();
  } else if (packedDay < 0 || !qx::CTime::FromFields(packedDay / 10000, packedDay / 100 % 100,
                                                     packedDay % 100, 0, 0, 0, day)) {
    return qx::CTime(0);
  }
  if (n == 0) {
    while (IsWeekend(day)) {
      if (!qx::AddCalendarDays(day, -1, day)) return qx::CTime(0);
    }
    return day;
  }
  // Widening before taking the absolute value keeps the smallest int from overflowing. From a
  // Monday with n = 1, Sunday and Saturday pass uncounted and Friday ends the loop.
  for (int64_t left = std::llabs(static_cast<int64_t>(n)); left > 0;) {
    if (!qx::AddCalendarDays(day, -1, day)) return qx::CTime(0);
    if (!IsWeekend(day)) --left;
  }
  return day;
}

int CountWorkingDays(int fromDay, int toDay, BOOL inclusive) {
  if (fromDay <= 0 || toDay <= 0 || fromDay > toDay) return -1;
  int64_t from = 0, to = 0;
  if (!DayNumber(fromDay, from) || !DayNumber(toDay, to)) return -1;
  if (!inclusive) {
    ++from;
    --to;
    if (from > to) return -1;
  }
  // The + 1 makes the last day count. With the ends left out, Friday to Monday becomes Saturday to
  // Sunday and gives 0, not -1.
  return static_cast<int>(WorkingDaysBefore(to + 1) - WorkingDaysBefore(from));
}

int IsSameWeek(int day1, int day2) {
  int64_t d1 = 0, d2 = 0;
  if (!DayNumber(day1, d1) || !DayNumber(day2, d2)) return 0;
  const int64_t sunday = d1 - WeekdayOf(d1);
  return d2 >= sunday && d2 <= sunday + 6 ? 1 : 0;
}
