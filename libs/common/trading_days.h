#pragma once
// Working days of packed days (yyyymmdd). Working days are
// Monday to Friday; holidays are not known here. Weekday numbers: 1 Sunday,
// 2 Monday, ..., 7 Saturday.

#include "libs/common/calendar_time.h"
#include "libs/platform/types.h"

// From packedDay at 00:00 (or now when 0): with n = 0 the day itself or, on a
// weekend, the Friday before; otherwise the |n|-th working day before it. A
// packedDay that names no date, or a result before 1970, gives the time 0.
qx::CTime GetPrevTradingDay(int n, int packedDay);

// Working days from fromDay to toDay, both included, or with `inclusive`
// FALSE both left out. -1 when a day is not a date, fromDay is after toDay, or
// nothing is left once the ends are left out.
int CountWorkingDays(int fromDay, int toDay, BOOL inclusive);

// 1 when both are 8-digit packed days and day2 lies in the Sunday-to-Saturday
// week of day1, else 0.
int IsSameWeek(int day1, int day2);
