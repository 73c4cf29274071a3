/*
 * Looks up weekday names in the config text table by number or by packed day.
 */
#include "libs/common/weekday_names.h"

#include "libs/common/config_text_table.h"
#include "libs/common/packed_date.h"

std::string GetWeekdayName(int weekday) {
  int id = 0;
  if (weekday == 1)
    id = 10023;
  else if (weekday >= 2 && weekday <= 7)
    id = 10000 + weekday - 1;
  else
    return "";
  return CConfigTextTable::GetInstance()->GetText(id, "system", "");
}

std::string GetWeekdayNameOfDay(unsigned packed) {
  if (packed > 99999999) {
    // The leading digits count years from 1990: 2403151430 gives 2014 and 0315, so 20140315.
    packed = (1990 + packed / 100000000) * 10000 + packed / 10000 % 10000;
  }
  return GetWeekdayName(PackedDayToTime(packed, 0).GetDayOfWeek());
}
