#pragma once
// Packed times of quote data and their K-line period codes.
//
// Day form: yyyymmdd as a decimal number. Minute form: (year - 1990) x 10^8 +
// month x 10^6 + day x 10^4 + hour x 100 + minute, unsigned 32-bit, so it holds
// the years 1990 to 2032. Calendar times are local times (see calendar_time.h).

#include <cstdint>

#include "libs/common/calendar_time.h"

// K-line period codes.
constexpr short PERIOD_DAY = 16;
constexpr short PERIOD_MIN5 = 48;
constexpr short PERIOD_MIN15 = 64;
constexpr short PERIOD_MIN30 = 80;
constexpr short PERIOD_WEEK = 128;
constexpr short PERIOD_MONTH = 144;
constexpr short PERIOD_MIN1 = 192;

// The time of a packed value, modulo 10^8. 0 is the last trading day up to
// refDay (see GetPrevTradingDay); a year part below 1970 is read as MMDDhhmm of
// the current year; otherwise the day at 00:00, with years after 2037 taken as
// 2037. Parts out of range become day 1, month 1, hour 0, minute 0; the first
// week of 1970 at 00:00 gets 08:00. A date that does not exist gives the time 0.
qx::CTime PackedDayToTime(unsigned packed, unsigned refDay);

// The time of a packed value in the form of a period code: before 19900101
// or an unknown code gives the current time; a value that names no real day
// or minute gives 1990-01-01 09:30; a day-form year of 2039 or later gives
// 2038-01-18 00:00.
qx::CTime PackedToTime(unsigned packed, short period);

// 1 when the value names a real day (day-form codes) or minute (minute-form
// codes), 0 when not or when an argument is missing; 1 for an unknown code.
int IsValidPackedTime(const unsigned* packed, const short* period);

// PERIOD_DAY gives the day form, PERIOD_MIN5 and PERIOD_MIN1 the minute form,
// any other code 0.
unsigned TimeToPacked(const qx::CTime& t, short period);

// The day form, or the minute form (0 for a time outside 1990 to 2032, which
// that form cannot hold).
unsigned TimeToPackedValue(const qx::CTime& t, bool dayOnly);

// The minute form, or with dayOnly the day form at the time of day of
// `timeOfDay` (00:00 when NULL). A value that names no real time gives the
// current time.
qx::CTime PackedValueToTime(unsigned packed, bool dayOnly, const qx::CTime* timeOfDay);

// Writes yyyymmddhhmmss as text: with `format` (a printf format taking six
// ints: year, month, day, hour, minute, second) or "%04d-%02d-%02d
// %02d:%02d:%02d". False, with an empty text when there is room, when the
// value names no real time, when the format is not one of six or fewer integer
// conversions, when a conversion's width or precision is `size` or more, or
// when the text does not fit in `size` bytes.
bool FormatPackedDateTime(uint64_t value, char* buf, int size, const char* format);

// The length of a period code's bar (0 for codes without one).
qx::CTimeSpan PeriodToTimeSpan(short period);

// (day modulo 10000) / 100.
int GetMonthOfPackedDay(int day);

// 1 when the value is an 8-digit day form from 19700101 to 30001231 that names
// a real date, else 0.
int IsValidPackedDay(int value);
