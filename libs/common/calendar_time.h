#pragma once
// Calendar times as quote data uses them: seconds since 1970-01-01 00:00 UTC,
// read and built in the process's local time zone, and the replaceable clock
// that gives "now".
//
// A time is built from fields only when they name a real local time: year
// 1970 to 3000, month 1 to 12, a day that the month has, hour 0 to 23, minute
// and second 0 to 59, and not before the epoch. Anything else is rejected,
// never moved to a neighbouring day.

#include <compare>
#include <cstdint>

namespace qx {

class CTimeSpan {
 public:
  constexpr CTimeSpan() = default;
  constexpr explicit CTimeSpan(int64_t seconds) : m_seconds(seconds) {}
  constexpr CTimeSpan(int64_t days, int hours, int minutes, int seconds)
      : m_seconds(((days * 24 + hours) * 60 + minutes) * 60 + seconds) {}

  constexpr int64_t GetTotalSeconds() const { return m_seconds; }
  constexpr int64_t GetDays() const { return m_seconds / 86400; }
  constexpr auto operator<=>(const CTimeSpan&) const = default;

 private:
  int64_t m_seconds = 0;
};

class CTime {
 public:
  constexpr CTime() = default;
  constexpr explicit CTime(int64_t time) : m_time(time) {}

  // The local time of the fields; false (and `out` unchanged) when rejected.
  static bool FromFields(int year, int month, int day, int hour, int minute, int second, CTime& out);
  // "Now" from the clock (see SetTimeSource).
  static CTime GetCurrentTime();

  constexpr int64_t GetTime() const { return m_time; }
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  // 1 Sunday, 2 Monday, ..., 7 Saturday.
  int GetDayOfWeek() const;

  constexpr auto operator<=>(const CTime&) const = default;
  constexpr CTime operator+(CTimeSpan span) const { return CTime(m_time + span.GetTotalSeconds()); }
  constexpr CTime operator-(CTimeSpan span) const { return CTime(m_time - span.GetTotalSeconds()); }
  constexpr CTimeSpan operator-(CTime other) const { return CTimeSpan(m_time - other.m_time); }

 private:
  int64_t m_time = 0;
};

// Whether the local calendar has this date (Gregorian leap years).
bool IsCalendarDate(int year, int month, int day);
int DaysInMonth(int year, int month);

// The same local time of day `days` calendar days later (earlier when
// negative); false when that day cannot be represented.
bool AddCalendarDays(const CTime& time, int days, CTime& out);

// Seconds since the epoch for "now". Tests replace it to freeze the clock;
// nullptr restores the system clock.
using TimeSource = int64_t (*)();
void SetTimeSource(TimeSource source);

}  // namespace qx
