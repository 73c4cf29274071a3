#pragma once
// The "SysDateTimePick32" class: a date or time (now, at first) shown by a
// format (DTS_SHORTDATEFORMAT "yyyy/M/d", DTS_LONGDATEFORMAT
// "yyyy'年'M'月'd'日'", DTS_TIMEFORMAT "H:mm:ss", or DTM_SETFORMATA's) and
// edited field by field: a click or Left and Right choose the field, Up and
// Down step it (wrapping within the field; the day kept within its month),
// digits type it. Each change by the user sends DTN_DATETIMECHANGE; a
// change that would leave the range of DTM_SETRANGE is refused. With
// DTS_SHOWNONE a check box (Space, or a click) switches between a value and
// none. DTM_SETSYSTEMTIME notifies nothing and refuses an invalid or
// out-of-range time. There is no drop-down month calendar.

#include "libs/platform/controls/common_controls.h"
#include "libs/platform/time.h"

#define DTS_UPDOWN 0x0001u
#define DTS_SHOWNONE 0x0002u
#define DTS_SHORTDATEFORMAT 0x0000u
#define DTS_LONGDATEFORMAT 0x0004u
#define DTS_SHORTDATECENTURYFORMAT 0x000Cu
#define DTS_TIMEFORMAT 0x0009u
#define DTS_APPCANPARSE 0x0010u
#define DTS_RIGHTALIGN 0x0020u

#define DTM_FIRST 0x1000
#define DTM_GETSYSTEMTIME (DTM_FIRST + 1)
#define DTM_SETSYSTEMTIME (DTM_FIRST + 2)
#define DTM_GETRANGE (DTM_FIRST + 3)
#define DTM_SETRANGE (DTM_FIRST + 4)
#define DTM_SETFORMATA (DTM_FIRST + 5)
#define DTM_SETMCCOLOR (DTM_FIRST + 6)
#define DTM_GETMCCOLOR (DTM_FIRST + 7)
#define DTM_GETMONTHCAL (DTM_FIRST + 8)
#define DTM_SETFORMAT DTM_SETFORMATA

#define GDT_ERROR (-1)
#define GDT_VALID 0
#define GDT_NONE 1
#define GDTR_MIN 0x0001u
#define GDTR_MAX 0x0002u

#define DTN_FIRST2 (0u - 753u)
#define DTN_DATETIMECHANGE (DTN_FIRST2 - 6)

struct NMDATETIMECHANGE {
  NMHDR nmhdr;
  DWORD dwFlags;  // GDT_VALID or GDT_NONE
  SYSTEMTIME st;
};
using LPNMDATETIMECHANGE = NMDATETIMECHANGE*;
