/*
 * These tests pin down conversions between calendar times and packed decimal numbers, then the
 * functions built on them: text formatting, weekday names, weekday counting and the merging of
 * price bars. Day form is YYYYMMDD. Minute form is YYMMDDhhmm with years counted from 1990, so
 * 3403151430 is 2024-03-15 14:30. The fixture fixes both the time zone and the clock, because
 * several functions fall back to the current time or fill in its year. Most tests run a table of
 * inputs through one function and print the input on failure. Fallback results differ between
 * functions, and the tables hold each one to its own.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/calendar_time.h"
#include "libs/common/kline_bars.h"
#include "libs/common/packed_date.h"
#include "libs/common/tests/number_texts.h"
#include "libs/common/trading_days.h"
#include "libs/common/weekday_names.h"

namespace {

using qx::CTime;

constexpr int64_t kNow = 1710900900;  // Wednesday 2024-03-20 10:15:00 in Asia/Shanghai
// Besides being the clock reading, this is the fallback result of PackedValueToTime for a bad date
// and of PackedToTime for an unknown period.
const char* const kNowText = "2024-03-20 10:15:00";
// Second 0 of the Unix epoch, read in a zone eight hours ahead of UTC. PackedDayToTime and
// GetPrevTradingDay give it for a day that is not in the calendar.
const char* const kEpochText = "1970-01-01 08:00:00";
// PackedToTime gives this moment when the period is known but the packed value does not form a
// real date and time under it.
const char* const k0930Text = "1990-01-01 09:30:00";

// Matches the signature SetTimeSource expects, so the tests can install it in place of the system
// clock.
int64_t FrozenNow() {
  return kNow;
}

// Dates are computed in the quote servers' time zone, with the clock frozen.
class PackedDateTest : public ::testing::Test {
 protected:
  // Changing TZ has no reliable effect on the C library's local time until tzset runs, so the zone
  // is set before any test computes a date. The old value is copied first, because setenv may
  // invalidate the pointer getenv returned.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) m_savedTz = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    qx::SetTimeSource(FrozenNow);
  }
  // Undoes SetUp for the tests that follow in the same process: the time source goes back to the
  // default, and TZ is either restored or removed.
  void TearDown() override {
    qx::SetTimeSource(nullptr);
    if (m_savedTz)
      setenv("TZ", m_savedTz->c_str(), 1);
    else
      unsetenv("TZ");
    // Without this second call the C library could keep using the Shanghai rules after the
    // variable has changed.
    tzset();
  }

  // Puts a time into one fixed form, so that expected values can be written as plain strings and a
  // mismatch is readable in the test log.
  static std::string Text(const CTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(),
                  t.GetHour(), t.GetMinute(), t.GetSecond());
    return text;
  }
  // Builds a time from local fields that must exist. A failure is recorded but does not stop the
  // test, so the caller then goes on with whatever t holds.
  static CTime Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    CTime t;
    EXPECT_TRUE(CTime::FromFields(y, mo, d, h, mi, s, t)) << y << "-" << mo << "-" << d;
    return t;
  }

  // Empty when TZ was not set at all, which is different from TZ being set to an empty text;
  // TearDown needs the difference to choose between setenv and unsetenv.
  std::optional<std::string> m_savedTz;
};

// FromFields must refuse impossible fields instead of carrying them over as mktime does, where
// February 29 of 2023 would become March 1. Weekdays count from Sunday as 1, which makes Thursday
// 5.
TEST_F(PackedDateTest, CalendarTimesRejectDatesThatDoNotExist) {
  CTime t;
  EXPECT_TRUE(CTime::FromFields(2024, 2, 29, 23, 59, 59, t));
  EXPECT_EQ(Text(t), "2024-02-29 23:59:59");
  EXPECT_EQ(t.GetDayOfWeek(), 5);  // Thursday
  // Beside wrong days, months, hours and minutes, the rows hold the limits of the range.
  // 1970-01-01 07:59:59 in Shanghai is second -1, just before the epoch, and the year 3001 is one
  // past the last year allowed.
  const struct {
    int y, mo, d, h, mi, s;
  } rejected[] = {{2023, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0},   {2024, 0, 1, 0, 0, 0},
                  {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},    {2024, 1, 1, 24, 0, 0},
                  {2024, 1, 1, 0, 60, 0}, {1969, 12, 31, 23, 0, 0}, {1970, 1, 1, 7, 59, 59},
                  {3001, 1, 1, 0, 0, 0}};
  for (const auto& r : rejected) {
    EXPECT_FALSE(CTime::FromFields(r.y, r.mo, r.d, r.h, r.mi, r.s, t)) << r.y << "-" << r.mo << "-" << r.d;
  }
  // One second after the rejected 07:59:59 is the earliest time accepted.
  EXPECT_TRUE(CTime::FromFields(1970, 1, 1, 8, 0, 0, t));
  EXPECT_EQ(t.GetTime(), 0);
  EXPECT_EQ(Text(CTime::GetCurrentTime()), kNowText);
}

TEST_F(PackedDateTest, PackedDayToTime) {
  // A packed value of 0 means the reference day, moved back to Friday if it is a weekend, or the
  // current time if that is 0 too. Month 13 and day 0 are replaced by 1, and years past 2037
  // become 2037, where February 29 turns into the 28th. A day beyond the end of its month, as in
  // 20240431, is not repaired and gives the epoch. Dates in the first days of 1970 come out at
  // 08:00 and not at midnight.
  const struct {
    unsigned packed, refDay;
    const char* expected;
  } cases[] = {
      {0, 20240316, "2024-03-15 00:00:00"},  // Saturday -> Friday
      {0, 20240317, "2024-03-15 00:00:00"},
      {0, 20240318, "2024-03-18 00:00:00"},
      {0, 0, kNowText},
      {3151430, 0, "2024-03-15 14:30:00"},  // MMDDhhmm of the current year
      {12312400, 0, "2024-12-31 00:00:00"},
      {19700101, 0, kEpochText},
      {19700105, 0, "1970-01-05 08:00:00"},
      {19700108, 0, "1970-01-08 00:00:00"},
      {20240229, 0, "2024-02-29 00:00:00"},
      {20241301, 0, "2024-01-01 00:00:00"},
      {20240100, 0, "2024-01-01 00:00:00"},
      {120240315, 0, "2024-03-15 00:00:00"},  // modulo 10^8
      {20501231, 0, "2037-12-31 00:00:00"},
      {20400229, 0, "2037-02-28 00:00:00"},
      {20230229, 0, kEpochText},
      {20240431, 0, kEpochText},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(PackedDayToTime(c.packed, c.refDay)), c.expected) << c.packed;
}

TEST_F(PackedDateTest, PackedToTimeByPeriod) {
  // The period decides how the number is read. 20240315 under code 96 is split as 00-20-24 03:15,
  // and month 20 does not exist, so the fallback is 09:30 in 1990. Days from 2038-01-19 on are
  // held at 2038-01-18, close to the end of 32-bit time. Two rows give the current time instead:
  // the unknown period 999, and 19900100, although its day is zero.
  const struct {
    unsigned packed;
    short period;
    const char* expected;
  } cases[] = {
      {20240315, PERIOD_DAY, "2024-03-15 00:00:00"},
      {20240229, PERIOD_WEEK, "2024-02-29 00:00:00"},
      {20231231, PERIOD_MONTH, "2023-12-31 00:00:00"},
      {20400101, PERIOD_DAY, "2038-01-18 00:00:00"},
      {20241301, PERIOD_DAY, k0930Text},
      {20240132, PERIOD_DAY, k0930Text},
      {20240431, PERIOD_DAY, k0930Text},
      {20230229, PERIOD_DAY, k0930Text},
      {3403151430u, PERIOD_MIN5, "2024-03-15 14:30:00"},
      {3312312359u, PERIOD_MIN1, "2023-12-31 23:59:00"},
      {3402291500u, PERIOD_MIN15, "2024-02-29 15:00:00"},
      {3403152530u, PERIOD_MIN1, k0930Text},
      {3403152400u, PERIOD_MIN1, k0930Text},
      {3403151460u, PERIOD_MIN1, k0930Text},
      {3402301000u, PERIOD_MIN1, k0930Text},
      {20240315, 96, k0930Text},  // a day-form value under a minute-form code
      {19900100, PERIOD_DAY, kNowText},
      {20240315, 999, kNowText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(PackedToTime(c.packed, c.period)), c.expected) << c.packed << " period " << c.period;
  }

  // The check follows the same reading by period, but an unknown period such as 999 counts as
  // valid. Both arguments are passed by pointer, and a null in either place gives 0.
  const struct {
    unsigned packed;
    short period;
    int valid;
  } validity[] = {{20240229, PERIOD_DAY, 1},     {20230229, PERIOD_DAY, 0},
                  {20240431, PERIOD_MONTH, 0},   {20240315, 999, 1},
                  {3403151430u, PERIOD_MIN5, 1}, {3403152400u, PERIOD_MIN5, 0},
                  {3402300930u, PERIOD_MIN1, 0}, {19691231, PERIOD_DAY, 0}};
  for (const auto& v : validity) {
    EXPECT_EQ(IsValidPackedTime(&v.packed, &v.period), v.valid) << v.packed;
  }
  const unsigned packed = 20240315;
  const short period = PERIOD_DAY;
  EXPECT_EQ(IsValidPackedTime(nullptr, &period), 0);
  EXPECT_EQ(IsValidPackedTime(&packed, nullptr), 0);
}

TEST_F(PackedDateTest, TimesToPackedValuesAndBack) {
  // The 45 seconds are there to be lost: neither packed form has room for them.
  const CTime t = Local(2024, 3, 15, 14, 30, 45);
  EXPECT_EQ(TimeToPacked(t, PERIOD_DAY), 20240315u);
  EXPECT_EQ(TimeToPacked(t, PERIOD_MIN5), 3403151430u);
  EXPECT_EQ(TimeToPacked(t, PERIOD_MIN1), 3403151430u);
  // Of the periods tried here, only day, 1 minute and 5 minutes can be packed; 15 minutes and week
  // give 0.
  EXPECT_EQ(TimeToPacked(t, PERIOD_MIN15), 0u);
  EXPECT_EQ(TimeToPacked(t, PERIOD_WEEK), 0u);
  // The second argument selects day form when true and minute form when false. Year 2032 is stored
  // as 42, and 4212312359 still fits in 32 bits. 2033-01-01 would need 4301010000, above the limit
  // of 4294967295, so the result is 0. Years before 1990 have no minute form either.
  EXPECT_EQ(TimeToPackedValue(Local(2032, 12, 31, 23, 59), false), 4212312359u);
  EXPECT_EQ(TimeToPackedValue(Local(2033, 1, 1), false), 0u);  // beyond the minute form
  EXPECT_EQ(TimeToPackedValue(Local(1989, 12, 31), false), 0u);
  EXPECT_EQ(TimeToPackedValue(Local(2033, 1, 1), true), 20330101u);

  // Minute-form round trips across month, year and leap-year ends.
  for (const CTime& m : {Local(2023, 12, 31, 23, 59), Local(2024, 1, 1, 0, 0), Local(2024, 2, 29, 9, 31),
                         Local(2024, 3, 1, 0, 1), Local(1991, 7, 1, 13, 0), Local(2032, 12, 31, 23, 59)}) {
    // The times in the list are whole minutes, since a value with seconds could not come back
    // equal. The day form of the same time must come back as its midnight.
    const unsigned packed = TimeToPacked(m, PERIOD_MIN1);
    EXPECT_EQ(PackedToTime(packed, PERIOD_MIN1), m) << packed;
    EXPECT_EQ(PackedValueToTime(packed, false, nullptr), m) << packed;
    EXPECT_EQ(PackedToTime(TimeToPacked(m, PERIOD_DAY), PERIOD_DAY),
              Local(m.GetYear(), m.GetMonth(), m.GetDay()));
  }

  // Day form has no time of day, so the caller may lend one: only hour, minute and second are
  // taken from this value, and its date in 2000 is ignored. With a null pointer the result is
  // midnight.
  const CTime timeOfDay = Local(2000, 1, 1, 11, 22, 33);
  EXPECT_EQ(Text(PackedValueToTime(20240229, true, &timeOfDay)), "2024-02-29 11:22:33");
  EXPECT_EQ(Text(PackedValueToTime(20240229, true, nullptr)), "2024-02-29 00:00:00");
  // A date that does not exist gives the current time here, whereas PackedToTime answers the same
  // minute value 3402300930 with 09:30 in 1990.
  EXPECT_EQ(Text(PackedValueToTime(20240230, true, nullptr)), kNowText);
  EXPECT_EQ(Text(PackedValueToTime(3402300930u, false, nullptr)), kNowText);
}

// The value is YYYYMMDDhhmmss in 64 bits. Its six parts are handed to the format in order from
// year to second, so a format may use just the first few. A null format means the full default
// text.
TEST_F(PackedDateTest, FormatPackedDateTime) {
  char buf[32];
  EXPECT_TRUE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, nullptr));
  EXPECT_STREQ(buf, "2024-02-29 14:30:05");
  EXPECT_TRUE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, "%04d%02d%02d"));
  EXPECT_STREQ(buf, "20240229");
  EXPECT_TRUE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, "%d/%d/%d %d:%02d:%02d %%"));
  EXPECT_STREQ(buf, "2024/2/29 14:30:05 %");

  // Each value breaks one part: day 0, day 32, second 60, minute 60, second 99, February 29
  // outside a leap year, April 31, and a year before 1970.
  const uint64_t rejected[] = {19000100000000ull, 99991232000000ull, 20240315235960ull, 20240315126000ull,
                               20240315120099ull, 20230229000000ull, 20240431000000ull, 19690101000000ull};
  for (uint64_t value : rejected) {
    // Old text in the buffer shows that a refusal empties it, so a caller that ignores the result
    // does not display a stale date.
    std::strcpy(buf, "old");
    EXPECT_FALSE(FormatPackedDateTime(value, buf, sizeof buf, nullptr)) << value;
    EXPECT_STREQ(buf, "") << value;
  }
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, nullptr, 32, nullptr));
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, buf, 0, nullptr));

  // A text that does not fit is not reported as written.
  char small[10];
  // The default text has 19 characters and needs 20 bytes with its terminator, twice what is
  // offered. The buffer is emptied and holds no cut-off date.
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, small, sizeof small, nullptr));
  EXPECT_STREQ(small, "");
  // Only integer conversions, and no more than six of them.
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, "%s"));
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, "%d%d%d%d%d%d%d"));
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, "%*d"));
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, "%n"));
  EXPECT_FALSE(FormatPackedDateTime(20240229143005ull, buf, sizeof buf, "50%"));
}

TEST_F(PackedDateTest, FormatPackedDateTimeBoundsWidthsByTheBuffer) {
  // A width or precision the buffer cannot hold is refused before any text is
  // made: the bytes after the emptied text stay as they were. (printf would
  // first make all of it: billions of characters for the largest.)
  const struct {
    // The width and the precision are each checked against the 32 bytes, terminator included: 31
    // is the largest width that fits and 32 is refused. The number with twenty digits does not fit
    // an int or a 64-bit integer, so the parser must cope with overflow while it reads the width.
    const char* format;
    const char* expected;  // NULL: refused
  } cases[] = {
      {"%01800000001d", nullptr},
      {"%.1800000001d", nullptr},
      {"%099999999999999999999d", nullptr},
      {"%d-%.2147483647d", nullptr},
      {"%032d", nullptr},  // as wide as the buffer: no room for the terminator
      {"%.32d", nullptr},
      {"%031d", "0000000000000000000000000002024"},
      {"%.30d", "000000000000000000000000002024"},
      {"%-6d|", "2024  |"},
  };
  for (const auto& c : cases) {
    char buf[32];
    // A known filler makes writes past the first byte visible. A truncated snprintf would return
    // failure as well but would leave its partial text here.
    std::memset(buf, 'G', sizeof buf);
    const bool ok = FormatPackedDateTime(20240229143005ull, buf, sizeof buf, c.format);
    EXPECT_EQ(ok, c.expected != nullptr) << c.format;
    if (ok) {
      EXPECT_STREQ(buf, c.expected) << c.format;
    } else {
      EXPECT_EQ(buf[0], '\0') << c.format;
      EXPECT_EQ(std::string(buf + 1, sizeof buf - 1), std::string(sizeof buf - 1, 'G')) << c.format;
    }
  }
}

TEST_F(PackedDateTest, PeriodsAndPackedDays) {
  EXPECT_EQ(PeriodToTimeSpan(PERIOD_DAY).GetTotalSeconds(), 86400);
  EXPECT_EQ(PeriodToTimeSpan(PERIOD_MIN1).GetTotalSeconds(), 60);
  EXPECT_EQ(PeriodToTimeSpan(PERIOD_MIN5).GetTotalSeconds(), 300);
  EXPECT_EQ(PeriodToTimeSpan(PERIOD_MIN15).GetTotalSeconds(), 900);
  EXPECT_EQ(PeriodToTimeSpan(PERIOD_MIN30).GetTotalSeconds(), 1800);
  EXPECT_EQ(PeriodToTimeSpan(PERIOD_WEEK).GetDays(), 7);
  // A month counts as a flat 30 days, so adding this span to a date does not reliably land on the
  // same day of the next month.
  EXPECT_EQ(PeriodToTimeSpan(PERIOD_MONTH).GetDays(), 30);
  // Code 96 has no length of its own and gives a span of zero; code that steps by this span has to
  // expect that.
  EXPECT_EQ(PeriodToTimeSpan(96).GetTotalSeconds(), 0);

  EXPECT_EQ(GetMonthOfPackedDay(20241231), 12);
  EXPECT_EQ(GetMonthOfPackedDay(20240315), 3);

  // The century rule shows in 2000, which is a leap year, and 2100, which is not. Valid years run
  // from 1970 to 3000. 2024031 has only seven digits and would be read as year 202.
  const struct {
    int value, valid;
  } days[] = {{20230229, 0}, {20240229, 1}, {20000229, 1}, {21000229, 0}, {19000229, 0}, {20230431, 0},
              {20230430, 1}, {20230000, 0}, {20231300, 0}, {20231232, 0}, {19700101, 1}, {19691231, 0},
              {30001231, 1}, {30010101, 0}, {2024031, 0},  {-20240315, 0}};
  for (const auto& d : days) EXPECT_EQ(IsValidPackedDay(d.value), d.valid) << d.value;
}

TEST_F(PackedDateTest, WeekdayNames) {
  const char* const names[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  // The names are looked up by number in these texts, so they have to be registered before the
  // first lookup.
  auto& texts = qx::test::RegisterNumberTexts();
  for (int weekday = 1; weekday <= 7; ++weekday) EXPECT_EQ(GetWeekdayName(weekday), names[weekday - 1]);
  // Weekday numbers outside 1 to 7 give an empty text.
  EXPECT_EQ(GetWeekdayName(0), "");
  EXPECT_EQ(GetWeekdayName(8), "");
  EXPECT_EQ(GetWeekdayNameOfDay(20240315), "星期五");
  EXPECT_EQ(GetWeekdayNameOfDay(20240317), "星期日");
  EXPECT_EQ(GetWeekdayNameOfDay(20240229), "星期四");
  EXPECT_EQ(GetWeekdayNameOfDay(3403161430u), "星期六");  // minute form: its date
  // Removing one entry shows that a missing text gives an empty name, and that the name is looked
  // up again on this call and not remembered from the loop above. The entry is put back
  // afterwards.
  const std::string saturday = texts.texts[10006];
  texts.texts.erase(10006);
  EXPECT_EQ(GetWeekdayName(7), "");
  texts.texts[10006] = saturday;
}

TEST_F(PackedDateTest, PreviousTradingDays) {
  // Trading days are simply Monday to Friday: one day before Tuesday 2024-01-02 would be New
  // Year's Day, as holidays are not known. A weekend start is first moved back to Friday, so 0
  // steps from Saturday 2024-03-02 gives March 1. The sign of n is ignored. Day 0 starts from the
  // current time and keeps its 10:15. The last row is the smallest int, whose positive counterpart
  // does not fit in an int.
  const struct {
    int n, day;
    const char* expected;
  } cases[] = {
      {0, 20240315, "2024-03-15 00:00:00"},
      {0, 20240302, "2024-03-01 00:00:00"},
      {1, 20240318, "2024-03-15 00:00:00"},
      {-1, 20240318, "2024-03-15 00:00:00"},
      {5, 20240318, "2024-03-11 00:00:00"},
      {1, 20240301, "2024-02-29 00:00:00"},
      {1, 20240101, "2023-12-29 00:00:00"},
      {0, 20231231, "2023-12-29 00:00:00"},
      {0, 0, kNowText},
      {2, 0, "2024-03-18 10:15:00"},
      {1, 20240431, kEpochText},  // not a date
      {3, 19700105, kEpochText},  // would be before 1970
      {-2147483647 - 1, 20240315, kEpochText},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(GetPrevTradingDay(c.n, c.day)), c.expected) << c.n << " " << c.day;
}

TEST_F(PackedDateTest, WorkingDaysAndWeeks) {
  // Exclusive counting leaves out both ends. From Friday the 15th to Monday the 18th only a
  // weekend remains, giving 0; from the 15th to the 16th nothing remains at all, giving -1. The
  // same -1 stands for a reversed range or a day that does not exist, so callers must test for it
  // before adding counts up.
  const struct {
    int from, to;
    BOOL inclusive;
    int expected;
  } counts[] = {
      {20240315, 20240318, TRUE, 2},   {20240315, 20240318, FALSE, 0},  {20240315, 20240315, FALSE, -1},
      {20240315, 20240315, TRUE, 1},   {20240316, 20240316, TRUE, 0},   {20240315, 20240316, FALSE, -1},
      {20240318, 20240315, TRUE, -1},  {0, 20240315, TRUE, -1},         {-5, 20240315, TRUE, -1},
      {20231229, 20240102, TRUE, 3},   {20240226, 20240304, TRUE, 6},   {20240226, 20240304, FALSE, 4},
      {20240101, 20241231, TRUE, 262}, {20230101, 20231231, TRUE, 260}, {20240431, 20240502, TRUE, -1},
  };
  for (const auto& c : counts) {
    EXPECT_EQ(CountWorkingDays(c.from, c.to, c.inclusive), c.expected)
        << c.from << ".." << c.to << (c.inclusive ? " inclusive" : " exclusive");
  }

  // Weeks run from Sunday to Saturday: March 17 to 23 is one week, while Saturday the 16th and
  // Sunday the 17th are in different ones. The order of the two days does not matter, a week may
  // cross a year end, and an invalid day matches nothing.
  const struct {
    int day1, day2, same;
  } weeks[] = {
      {20240317, 20240323, 1}, {20240323, 20240317, 1}, {20240316, 20240317, 0}, {20240317, 20240316, 0},
      {20231231, 20240106, 1}, {20231230, 20231231, 0}, {20240229, 20240302, 1}, {20240226, 20240225, 1},
      {2024031, 20240315, 0},  {20240230, 20240301, 0},
  };
  for (const auto& w : weeks) EXPECT_EQ(IsSameWeek(w.day1, w.day2), w.same) << w.day1 << " " << w.day2;
}

// A bar whose fields tell where they came from.
KLineRecord Bar(uint32_t time, int open, int high, int low, int close, double volume, unsigned char tag) {
  KLineRecord bar{};
  bar.time = time;
  bar.open = open;
  bar.high = high;
  bar.low = low;
  bar.close = close;
  bar.volume = volume;
  // Fixed at ten times the volume, so a merged amount can be checked against the merged volume.
  bar.amount = volume * 10;
  // One letter fills the whole block, which lets a test tell from any byte which source bar it was
  // copied from.
  std::memset(bar.extra, tag, sizeof bar.extra);
  return bar;
}

// Adds the clock time as decimal digits: 931 gives 3403150931, or 09:31. It does no carrying, so
// the last two digits must stay below 60.
uint32_t Minute(int hhmm) {
  return 3403150000u + static_cast<uint32_t>(hhmm);  // 2024-03-15
}

// Merging works in place and reports the new length through count, leaving the vector's own size
// as it was. Only the first count entries are therefore read, and count must not exceed the
// vector's size.
std::vector<uint32_t> Times(const std::vector<KLineRecord>& bars, int count) {
  std::vector<uint32_t> times;
  for (int i = 0; i < count; ++i) times.push_back(bars[static_cast<size_t>(i)].time);
  return times;
}

TEST_F(PackedDateTest, MergeMinuteBars) {
  std::vector<KLineRecord> bars = {
      Bar(Minute(931), 10, 12, 9, 11, 100, 'a'), Bar(Minute(932), 11, 15, 10, 14, 200, 'b'),
      Bar(Minute(933), 14, 14, 7, 8, 300, 'c'), Bar(Minute(934), 8, 9, 8, 9, 400, 'd'),
      Bar(Minute(935), 9, 10, 8, 10, 500, 'e')};
  int count = 5;
  // Source type 2 holds minute bars, and kind 3 merges them into 15 minutes. The result overwrites
  // the front of the same array.
  ASSERT_EQ(MergeKLineRecords(bars.data(), 2, 3, &count), 1);
  ASSERT_EQ(count, 1);  // still open: no 15-minute boundary reached
  // Open and the extra bytes come from the first bar, close and time from the last, high and low
  // are the extremes, and volume and amount are sums. The highest price, 15, is in the second bar
  // and the lowest, 7, in the third, so copying either from the first or last bar would fail.
  const KLineRecord& m = bars[0];
  EXPECT_EQ(m.time, Minute(935));
  EXPECT_EQ(m.open, 10);
  EXPECT_EQ(m.high, 15);
  EXPECT_EQ(m.low, 7);
  EXPECT_EQ(m.close, 10);
  EXPECT_DOUBLE_EQ(m.volume, 1500);
  EXPECT_DOUBLE_EQ(m.amount, 15000);
  EXPECT_EQ(m.extra[0], 'a');
  EXPECT_EQ(m.extra[47], 'a');

  // 09:31 to 09:46 with 15 minutes: closed after 09:45.
  bars.clear();
  // Sixteen bars of volume 1, each priced with its own minute. The first merged bar must hold 15
  // of them and open at 31, and the bar of 09:46 starts the next.
  for (int mm = 31; mm <= 46; ++mm) bars.push_back(Bar(Minute(900 + mm), mm, mm, mm, mm, 1, 'x'));
  count = static_cast<int>(bars.size());
  ASSERT_EQ(MergeKLineRecords(bars.data(), 2, 3, &count), 1);
  EXPECT_EQ(Times(bars, count), (std::vector<uint32_t>{Minute(945), Minute(946)}));
  EXPECT_DOUBLE_EQ(bars[0].volume, 15);
  EXPECT_EQ(bars[0].open, 31);
  EXPECT_EQ(bars[1].open, 46);

  // A boundary bar closes its merged bar even when it is the first; a bar
  // without a minute-form time inside a merged bar is skipped.
  bars = {Bar(Minute(1000), 1, 1, 1, 1, 1, 'a'), Bar(Minute(1001), 2, 2, 2, 2, 1, 'b'),
          Bar(20240315, 99, 99, 0, 99, 50, 'c'), Bar(Minute(1059), 3, 3, 3, 3, 1, 'd'),
          Bar(Minute(1100), 4, 4, 4, 4, 1, 'e'), Bar(Minute(1101), 5, 5, 5, 5, 1, 'f')};
  count = static_cast<int>(bars.size());
  ASSERT_EQ(MergeKLineRecords(bars.data(), 2, 5, &count), 1);  // 60 minutes
  EXPECT_EQ(Times(bars, count), (std::vector<uint32_t>{Minute(1000), Minute(1100), Minute(1101)}));
  // The bar that is skipped has high 99, low 0 and volume 50, so any use of it would show in these
  // three values.
  EXPECT_EQ(bars[1].high, 4);
  EXPECT_EQ(bars[1].low, 2);
  EXPECT_DOUBLE_EQ(bars[1].volume, 3);

  bars = {Bar(Minute(1029), 1, 1, 1, 1, 1, 'a'), Bar(Minute(1030), 2, 2, 2, 2, 1, 'b'),
          Bar(Minute(1031), 3, 3, 3, 3, 1, 'c')};
  // Only the first three entries are in use; the boundary at 10:30 closes a merged bar of two, and
  // 10:31 is left open.
  count = 3;
  ASSERT_EQ(MergeKLineRecords(bars.data(), 2, 4, &count), 1);  // 30 minutes
  EXPECT_EQ(Times(bars, count), (std::vector<uint32_t>{Minute(1030), Minute(1031)}));
}

TEST_F(PackedDateTest, MergeDayBars) {
  // Weeks: Friday 2023-12-29, then Tuesday and Wednesday of the next week
  // (across the year end), then the Monday after.
  std::vector<KLineRecord> bars = {Bar(20231229, 1, 5, 1, 4, 10, 'a'), Bar(20240102, 4, 6, 3, 5, 20, 'b'),
                                   Bar(20240103, 5, 9, 2, 8, 30, 'c'), Bar(20240108, 8, 8, 8, 8, 40, 'd')};
  int count = 4;
  // Source type 6 holds day bars, and kind 7 merges them by week. A merged bar ends when the next
  // bar belongs to another week, not at a fixed weekday, so the week that stops on Wednesday
  // January 3 is still closed.
  ASSERT_EQ(MergeKLineRecords(bars.data(), 6, 7, &count), 1);
  EXPECT_EQ(Times(bars, count), (std::vector<uint32_t>{20231229, 20240103, 20240108}));
  EXPECT_EQ(bars[1].open, 4);
  EXPECT_EQ(bars[1].high, 9);
  EXPECT_EQ(bars[1].low, 2);
  EXPECT_EQ(bars[1].close, 8);
  EXPECT_DOUBLE_EQ(bars[1].volume, 50);
  EXPECT_EQ(bars[1].extra[0], 'b');

  // Months across a leap February; the same month of another year is
  // another bar.
  bars = {Bar(20240130, 1, 1, 1, 1, 1, 'a'), Bar(20240131, 1, 1, 1, 1, 1, 'b'),
          Bar(20240201, 1, 1, 1, 1, 1, 'c'), Bar(20240229, 1, 1, 1, 1, 1, 'd'),
          Bar(20240301, 1, 1, 1, 1, 1, 'e'), Bar(20250303, 1, 1, 1, 1, 1, 'f')};
  count = static_cast<int>(bars.size());
  // Kind 8 merges by calendar month. Each result carries the date of its last bar, so January
  // appears as 20240131. March 2024 and March 2025 stay apart because the year is compared too.
  ASSERT_EQ(MergeKLineRecords(bars.data(), 6, 8, &count), 1);
  EXPECT_EQ(Times(bars, count), (std::vector<uint32_t>{20240131, 20240229, 20240301, 20250303}));
  EXPECT_DOUBLE_EQ(bars[1].volume, 2);
}

TEST_F(PackedDateTest, MergeRejectsKindsOfOtherTypes) {
  std::vector<KLineRecord> bars = {Bar(20240315, 1, 1, 1, 1, 1, 'a'), Bar(20240318, 1, 1, 1, 1, 1, 'b')};
  // Minute bars cannot be merged by week, nor day bars by 15 minutes, and an unknown type or kind
  // is refused as well. The count must stay at 2, since the caller goes on using it as the length
  // of its array.
  const struct { short type, kind; } wrong[] = {{2, 7}, {6, 3}, {2, 6}, {6, 9}, {1, 3}};
  for (const auto& w : wrong) {
    int count = 2;
    EXPECT_EQ(MergeKLineRecords(bars.data(), w.type, w.kind, &count), 0);
    EXPECT_EQ(count, 2);
  }
  int count = 2;
  EXPECT_EQ(MergeKLineRecords(nullptr, 6, 7, &count), 0);
  EXPECT_EQ(MergeKLineRecords(bars.data(), 6, 7, nullptr), 0);
  // An array without bars is a success and not an error.
  count = 0;
  EXPECT_EQ(MergeKLineRecords(bars.data(), 6, 7, &count), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(PackedDateTest, FindNearestIndex) {
  const KLineRecord bars[] = {Bar(100, 0, 0, 0, 0, 0, 0), Bar(200, 0, 0, 0, 0, 0, 0),
                              Bar(300, 0, 0, 0, 0, 0, 0)};
  // Bars are in ascending order of time. A time between two bars, such as 150 or 250, takes the
  // earlier one; times outside the range are held at the first or last bar.
  const struct {
    unsigned time;
    int index;
  } cases[] = {{50, 0}, {100, 0}, {150, 0}, {200, 1}, {250, 1}, {300, 2}, {400, 2}};
  for (const auto& c : cases) EXPECT_EQ(FindNearestIndex(bars, 3, c.time), c.index) << c.time;
  EXPECT_EQ(FindNearestIndex(bars, 1, 50), 0);
  EXPECT_EQ(FindNearestIndex(bars, 1, 500), 0);
  // With no bars to choose from the result is -1, which must not be used as an index.
  EXPECT_EQ(FindNearestIndex(nullptr, 3, 100), -1);
  EXPECT_EQ(FindNearestIndex(bars, 0, 100), -1);
}

}  // namespace
