#pragma once
// Weekdays and working days of packed days (yyyymmdd). Working days are
// Monday to Friday; holidays are not known here. Weekday numbers: 1 Sunday,
// 2 Monday, ..., 7 Saturday.

#include <string>

#include "libs/common/calendar_time.h"
#include "libs/platform/types.h"

// The host's name of a weekday (section "system": 10023 Sunday, 10001 to
// 10006 Monday to Saturday); empty for any other number or a missing text.
std::string GetWeekdayName(int weekday);

// The weekday name of a packed day; a value above 99999999 is read in the
// minute form and its date is used.
std::string GetWeekdayNameOfDay(unsigned packed);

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
