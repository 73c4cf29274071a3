/*
 * Converts between epoch seconds and local calendar fields through localtime_r and mktime, and
 * supplies "now". Building a time checks the field ranges first, because mktime would otherwise
 * normalise bad values; the getters each break m_time down again through LocalFields. The one
 * piece of shared state is the atomic clock pointer, where null means the system clock.
 */
#include "libs/common/calendar_time.h"

#include <ctime>

#include <atomic>

namespace qx {

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 3000;

std::atomic<TimeSource> g_timeSource{nullptr};

std::tm LocalFields(int64_t t) {
  std::tm fields{};
  const time_t value = static_cast<time_t>(t);
  // On failure every field is zero, so GetYear then gives 1900 and GetDay gives 0.
  if (!localtime_r(&value, &fields)) fields = std::tm{};
  return fields;
}

}  // namespace

bool IsCalendarDate(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // 2000 is a leap year through the 400 rule, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool CTime::FromFields(int year, int month, int day, int hour, int minute, int second, CTime& out) {
  if (year < kFirstYear || year > kLastYear || !IsCalendarDate(year, month, day)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // -1 lets mktime work out whether daylight saving applies on that date.
  fields.tm_isdst = -1;
  const time_t t = mktime(&fields);
  if (t < 0) return false;  // before the epoch (or not representable)
  out = CTime(static_cast<int64_t>(t));
  return true;
}

CTime CTime::GetCurrentTime() {
  // Loaded once, so the pointer tested is the pointer called even if SetTimeSource runs in
  // between.
  const TimeSource source = g_timeSource.load();
  return CTime(source ? source() : static_cast<int64_t>(time(nullptr)));
}

int CTime::GetYear() const {
  return LocalFields(m_time).tm_year + 1900;
}
int CTime::GetMonth() const {
  return LocalFields(m_time).tm_mon + 1;
}
int CTime::GetDay() const {
  return LocalFields(m_time).tm_mday;
}
int CTime::GetHour() const {
  return LocalFields(m_time).tm_hour;
}
int CTime::GetMinute() const {
  return LocalFields(m_time).tm_min;
}
int CTime::GetSecond() const {
  return LocalFields(m_time).tm_sec;
}
int CTime::GetDayOfWeek() const {
  return LocalFields(m_time).tm_wday + 1;
}

bool AddCalendarDays(const CTime& time, int days, CTime& out) {
  std::tm fields = LocalFields(time.GetTime());
  // mktime carries the overflow: January 31 plus 1 becomes day 32, then February 1. Adding 86400
  // seconds instead would shift the hour across a daylight-saving change.
  fields.tm_mday += days;
  fields.tm_isdst = -1;
  const time_t t = mktime(&fields);
  // mktime has written the normalised date back, so tm_year is already the resulting year.
  if (t < 0 || fields.tm_year + 1900 > kLastYear) return false;
  out = CTime(static_cast<int64_t>(t));
  return true;
}

void SetTimeSource(TimeSource source) {
  g_timeSource.store(source);
}

}  // namespace qx
