#pragma once
// The host's weekday names, of a weekday number (1 Sunday, 2 Monday, ...,
// 7 Saturday) or of a packed day (yyyymmdd).

#include <string>

// The host's name of a weekday (section "system": 10023 Sunday, 10001 to
// 10006 Monday to Saturday); empty for any other number or a missing text.
std::string GetWeekdayName(int weekday);

// The weekday name of a packed day; a value above 99999999 is read in the
// minute form and its date is used.
std::string GetWeekdayNameOfDay(unsigned packed);
