// The "SysDateTimePick32" class.

#include "libs/platform/controls/date_time_picker.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Shows a date or time as a row of segments cut from a format string and lets the user change it
// one segment at a time. PickerProc offers each message to HandleCommon, which makes and frees the
// PickerState; painting, clicks and keys then rebuild the segments with FormatOf and Parse, so
// `current` is an index that fits only the present format. Digits, Up and Down go through
// WithField to Change, the gate that checks the range, stores, repaints and notifies the parent.
// DTM_SETSYSTEMTIME stores by itself, without a notification.
enum class Field { kLiteral, kYear, kMonth, kDay, kHour24, kHour12, kMinute, kSecond, kAmPm, kWeekday };

// A run of the format: for a literal only `text` counts; for a field `width` counts and Show makes
// the characters from the time.
struct Segment {
  Field field = Field::kLiteral;
  int width = 1;     // how many letters named it ("yyyy" is 4): the digits shown
  std::string text;  // literal text
};

// `value` keeps its last time while `none` is set, so ticking the box again brings it back. `low`
// and `high` count only where rangeFlags has the matching bit.
struct PickerState : controls::ControlState {
  SYSTEMTIME value{};
  bool none = false;  // DTS_SHOWNONE unchecked
  SYSTEMTIME low{};
  SYSTEMTIME high{};
  DWORD rangeFlags = 0;
  std::string format;  // DTM_SETFORMATA's; empty: the style's
  // An index into Parse's result; -1 means none chosen, from where MoveField finds the first
  // editable one.
  int current = -1;    // the segment being edited
  std::string typed;   // digits typed into it so far
};

// SegmentSpans and the click test share this width, and the box that Paint draws from 3 to 14 has
// to fit inside it.
constexpr int kCheckWidth = 16;

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

bool Leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : kDays[(month - 1) % 12];
}

bool Valid(const SYSTEMTIME& t) {
  // The order matters: the month is known to be 1 to 12 before DaysIn uses it as an index.
  return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysIn(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

// Sakamoto's rule: 0 is Sunday.
WORD DayOfWeek(int y, int m, int d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as the end of the year before, so that a leap day comes last. For
  // 29 February 2024, y becomes 2023 and 2023 + 505 - 20 + 5 + 3 + 29 is 2545, which leaves 4,
  // Thursday.
  if (m < 3) y -= 1;
  return static_cast<WORD>((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7);
}

// Packs a time into one number that sorts like the calendar: each factor is larger than the
// greatest value of the part added after it, 13 for the month and 32 for the day. Milliseconds and
// the weekday are left out, so times that differ only there compare equal.
uint64_t Key(const SYSTEMTIME& t) {
  return ((((static_cast<uint64_t>(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 +
          t.wMinute) *
             60 +
         t.wSecond;
}

// Both bounds belong to the range, and they are compared to the second.
bool InRange(const PickerState& s, const SYSTEMTIME& t) {
  if ((s.rangeFlags & GDTR_MIN) && Key(t) < Key(s.low)) return false;
  if ((s.rangeFlags & GDTR_MAX) && Key(t) > Key(s.high)) return false;
  return true;
}

std::string FormatOf(HWND hwnd, const PickerState& s) {
  if (!s.format.empty()) return s.format;
  const DWORD style = StyleOf(hwnd);
  // These styles share bits, so each is compared whole. The mask 0x000C must leave exactly 0x0004
  // for the long date; DTS_SHORTDATECENTURYFORMAT has that bit too, but falls through to the last
  // line.
  if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) return "H:mm:ss";
  if ((style & DTS_SHORTDATECENTURYFORMAT) == DTS_LONGDATEFORMAT) return "yyyy'年'M'月'd'日'";
  return "yyyy/M/d";
}

// Splits a format into segments: "yyyy/M/d" gives a year of width 4, "/", a month, "/" and a day,
// so the editable ones are 0, 2 and 4. Neighbouring literals are joined into one segment.
std::vector<Segment> Parse(const std::string& format) {
  std::vector<Segment> out;
  auto literal = [&](const std::string& text) {
    if (!out.empty() && out.back().field == Field::kLiteral) {
      out.back().text += text;
    } else {
      out.push_back(Segment{Field::kLiteral, 1, text});
    }
  };
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '\'') {
      // Without a closing quote the rest of the format is literal.
      const size_t end = format.find('\'', i + 1);
      literal(format.substr(i + 1, (end == std::string::npos ? format.size() : end) - i - 1));
      i = end == std::string::npos ? format.size() : end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    Field field = Field::kLiteral;
    switch (c) {
      case 'y':
        field = Field::kYear;
        break;
      case 'M':
        field = Field::kMonth;
        break;
      case 'd':
        field = run >= 3 ? Field::kWeekday : Field::kDay;
        break;
      case 'H':
        field = Field::kHour24;
        break;
      case 'h':
        field = Field::kHour12;
        break;
      case 'm':
        field = Field::kMinute;
        break;
      case 's':
        field = Field::kSecond;
        break;
      case 't':
        field = Field::kAmPm;
        break;
      default:
        break;
    }
    if (field == Field::kLiteral) {
      // Both bytes of a GBK character are taken together: the second can be an ASCII letter such
      // as 'd', which would otherwise be read as a field.
      if (controls::IsLeadByte(c) && i + 1 < format.size()) {
        literal(format.substr(i, 2));
        i += 2;
      } else {
        literal(std::string(1, c));
        ++i;
      }
      continue;
    }
    // Runs longer than four letters count as four.
    out.push_back(Segment{field, static_cast<int>(std::min<size_t>(run, 4)), {}});
    i += run;
  }
  return out;
}

// The weekday is shown but not edited, because WithField works it out from the date.
bool Editable(Field f) {
  return f != Field::kLiteral && f != Field::kWeekday;
}

std::string Show(const Segment& seg, const SYSTEMTIME& t) {
  char buffer[16];
  auto number = [&](int value, int digits) {
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    return std::string(buffer);
  };
  const bool two = seg.width >= 2;
  switch (seg.field) {
    case Field::kLiteral:
      return seg.text;
    case Field::kYear:
      // One or two letters show the last two digits, so 2024 appears as 24; three or more show all
      // four.
      return seg.width <= 2 ? number(t.wYear % 100, 2) : number(t.wYear, 4);
    case Field::kMonth:
      return number(t.wMonth, two ? 2 : 1);
    case Field::kDay:
      return number(t.wDay, two ? 2 : 1);
    case Field::kHour24:
      return number(t.wHour, two ? 2 : 1);
    case Field::kHour12:
      // Midnight and noon both show as 12: hour 0 gives 12, and hour 13 gives 1.
      return number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, two ? 2 : 1);
    case Field::kMinute:
      return number(t.wMinute, two ? 2 : 1);
    case Field::kSecond:
      return number(t.wSecond, two ? 2 : 1);
    case Field::kAmPm:
      return t.wHour < 12 ? "上午" : "下午";
    case Field::kWeekday: {
      static const char* const kNames[] = {"星期日", "星期一", "星期二", "星期三",
                                           "星期四", "星期五", "星期六"};
      return kNames[t.wDayOfWeek % 7];
    }
  }
  return {};
}

// The field's value and its range.
void Limits(Field f, const SYSTEMTIME& t, int* value, int* low, int* high) {
  switch (f) {
    case Field::kYear:
      *value = t.wYear, *low = 1601, *high = 9999;
      return;
    case Field::kMonth:
      *value = t.wMonth, *low = 1, *high = 12;
      return;
    case Field::kDay:
      *value = t.wDay, *low = 1, *high = DaysIn(t.wYear, t.wMonth);
      return;
    case Field::kHour24:
    // The 12-hour field also works on the 24-hour value, so stepping up from 11 gives 12 and
    // crosses into the afternoon.
    case Field::kHour12:
      *value = t.wHour, *low = 0, *high = 23;
      return;
    case Field::kMinute:
      *value = t.wMinute, *low = 0, *high = 59;
      return;
    case Field::kSecond:
      *value = t.wSecond, *low = 0, *high = 59;
      return;
    case Field::kAmPm:
      *value = t.wHour, *low = 0, *high = 23;
      return;
    default:
      *value = *low = *high = 0;
      return;
  }
}

// Returns a copy with one field replaced. A month must already be 1 to 12, since DaysIn indexes by
// it.
SYSTEMTIME WithField(Field f, SYSTEMTIME t, int value) {
  switch (f) {
    case Field::kYear:
      t.wYear = static_cast<WORD>(value);
      break;
    case Field::kMonth:
      t.wMonth = static_cast<WORD>(value);
      break;
    case Field::kDay:
      t.wDay = static_cast<WORD>(value);
      break;
    case Field::kHour24:
    case Field::kHour12:
    case Field::kAmPm:
      t.wHour = static_cast<WORD>(value);
      break;
    case Field::kMinute:
      t.wMinute = static_cast<WORD>(value);
      break;
    case Field::kSecond:
      t.wSecond = static_cast<WORD>(value);
      break;
    default:
      break;
  }
  // A shorter month pulls the day in: 31 January 2024 with month 2 becomes 29 February. This has
  // to come before the weekday, which depends on the final day.
  t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
  t.wDayOfWeek = DayOfWeek(t.wYear, t.wMonth, t.wDay);
  return t;
}

void Notify(HWND hwnd, const PickerState& s) {
  NMDATETIMECHANGE change{};
  change.dwFlags = s.none ? GDT_NONE : GDT_VALID;
  // The last time goes along even with GDT_NONE, so a receiver has to look at dwFlags first.
  change.st = s.value;
  controls::NotifyParent(hwnd, &change.nmhdr, DTN_DATETIMECHANGE);
}

// A change by the user; refused outside the range.
void Change(HWND hwnd, PickerState& s, const SYSTEMTIME& next) {
  if (!Valid(next) || !InRange(s, next)) return;
  // The same time to the second causes neither a repaint nor a notification.
  if (Key(next) == Key(s.value)) return;
  s.value = next;
  InvalidateRect(hwnd, nullptr, TRUE);
  Notify(hwnd, s);
}

void StepField(HWND hwnd, PickerState& s, int delta) {
  const std::vector<Segment> segs = Parse(FormatOf(hwnd, s));
  if (s.current < 0 || s.current >= static_cast<int>(segs.size()) || s.none) return;
  const Field f = segs[static_cast<size_t>(s.current)].field;
  int value = 0, low = 0, high = 0;
  Limits(f, s.value, &value, &low, &high);
  // The half of the day flips by twelve hours whichever way the step goes: 9 becomes 21, and 21
  // becomes 9.
  int next = f == Field::kAmPm ? (value + 12) % 24 : value + delta;
  // A year stops at its limits. The other fields wrap without a carry, so minute 59 stepped up
  // becomes 0 and the hour stays.
  if (f == Field::kYear) {
    next = std::clamp(next, low, high);
  } else if (next > high) {
    next = low;
  } else if (next < low) {
    next = high;
  }
  // Digits typed so far belonged to the old value; the next digit has to start a new number.
  s.typed.clear();
  Change(hwnd, s, WithField(f, s.value, next));
}

void MoveField(HWND hwnd, PickerState& s, int direction) {
  const std::vector<Segment> segs = Parse(FormatOf(hwnd, s));
  s.typed.clear();
  // From -1 with direction 1 the search starts at segment 0. When nothing editable lies that way,
  // `current` stays, but the typed digits are cleared all the same; TypeDigit relies on that in
  // the last field.
  for (int i = s.current + direction; i >= 0 && i < static_cast<int>(segs.size()); i += direction) {
    if (Editable(segs[static_cast<size_t>(i)].field)) {
      s.current = i;
      InvalidateRect(hwnd, nullptr, TRUE);
      return;
    }
  }
}

void TypeDigit(HWND hwnd, PickerState& s, char digit) {
  const std::vector<Segment> segs = Parse(FormatOf(hwnd, s));
  if (s.current < 0 || s.current >= static_cast<int>(segs.size()) || s.none) return;
  const Field f = segs[static_cast<size_t>(s.current)].field;
  if (f == Field::kAmPm) return;
  const size_t maxDigits = f == Field::kYear ? 4 : 2;
  s.typed += digit;
  // The string stays within maxDigits, because a full field is cleared by MoveField at the end.
  int value = std::stoi(s.typed);
  int current = 0, low = 0, high = 0;
  Limits(f, s.value, &current, &low, &high);
  // The half of the day is kept: at 14:00 a typed 3 means 15 and 12 means 12, while in the morning
  // 12 means 0. Numbers from 13 to 23 are taken as 24-hour values.
  if (f == Field::kHour12 && value <= 12) value = (s.value.wHour >= 12 ? 12 : 0) + value % 12;
  if (value > high) {  // starts the field again with this digit
    // In a month, 1 and then 3 would make 13, so the 3 stands alone and March is set.
    s.typed = std::string(1, digit);
    value = digit - '0';
  }
  // A year waits for its fourth digit, while other fields take effect with each one. A 0 typed for
  // a month is below the range and changes nothing, but it stays in `typed`, so a 5 after it gives
  // May.
  if (value >= low && value <= high && (f != Field::kYear || s.typed.size() == maxDigits)) {
    Change(hwnd, s, WithField(f, s.value, value));
  }
  if (s.typed.size() >= maxDigits) MoveField(hwnd, s, 1);
}

bool HasCheck(HWND hwnd) {
  return (StyleOf(hwnd) & DTS_SHOWNONE) != 0;
}

// Where each segment is drawn (its left and right x).
std::vector<std::pair<int, int>> SegmentSpans(HWND hwnd, const PickerState& s, HDC dc,
                                              const std::vector<Segment>& segs) {
  std::vector<std::pair<int, int>> spans;
  // The caller must have selected the control's font into the DC, or the measured spans will not
  // match the drawn text. A check box moves the start from 3 to 19.
  int x = 3 + (HasCheck(hwnd) ? kCheckWidth : 0);
  for (const Segment& seg : segs) {
    const std::string text = Show(seg, s.value);
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    spans.emplace_back(x, x + static_cast<int>(size.cx));
    x += static_cast<int>(size.cx);
  }
  return spans;
}

void Paint(HWND hwnd, const PickerState& s) {
  controls::PaintScope paint(hwnd, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  // With no value chosen, the text is gray as in a disabled control and no segment is highlighted.
  const bool enabled = IsWindowEnabled(hwnd) && !s.none;
  FillRect(dc, &client, controls::ParentBrush(hwnd, dc, WM_CTLCOLOREDIT, COLOR_WINDOW));
  controls::DrawEdge3d(dc, client, false);
  if (HasCheck(hwnd)) {
    const int top = (client.bottom - client.top - 11) / 2;
    RECT box{3, top, 14, top + 11};
    FrameRect(dc, &box, GetSysColorBrush(COLOR_WINDOWFRAME));
    if (!s.none) {
      SelectObject(dc, GetStockObject(BLACK_PEN));
      MoveToEx(dc, box.left + 2, box.top + 5, nullptr);
      LineTo(dc, box.left + 4, box.top + 8);
      LineTo(dc, box.left + 9, box.top + 2);
    }
  }
  const std::vector<Segment> segs = Parse(FormatOf(hwnd, s));
  const auto spans = SegmentSpans(hwnd, s, dc, segs);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const int y = (client.bottom - client.top - static_cast<int>(tm.tmHeight)) / 2;
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string text = Show(segs[i], s.value);
    const bool lit = s.focused && static_cast<int>(i) == s.current && enabled;
    if (lit) {
      RECT r{spans[i].first, y, spans[i].second, y + static_cast<LONG>(tm.tmHeight)};
      FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    TextOutA(dc, spans[i].first, y, text.c_str(), static_cast<int>(text.size()));
  }
  // The button on the right: the spin arrows, or the drop-down arrow.
  const int size = client.bottom - client.top - 4;
  // A square two pixels inside the frame: in a client area 100 wide and 24 high it runs from 78 to
  // 98 across and from 2 to 22 down.
  RECT button{client.right - 2 - size, client.top + 2, client.right - 2, client.bottom - 2};
  FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
  controls::DrawEdge3d(dc, button, true);
  const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
  const POINT arrow[3] = {{cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy + 2}};
  // The null pen leaves the triangle filled without an outline; stock objects need no deleting.
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Polygon(dc, arrow, 3);
}

constexpr controls::CommonMessages<PickerState> kCommon{
    .dialogCode = [](HWND, const PickerState&, LPARAM) -> LRESULT {
      // Claims arrows and characters from the dialog, which would otherwise use the arrows to move
      // the focus. Tab is not claimed and still leaves the control.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    },
    .font = controls::FontMessages::kRepaint,
    .enable = controls::EnableMessage::kRepaint,
    .focus = true,
    // It starts at the local time, to the second.
    .created =
        [](PickerState& s, const CREATESTRUCTA*) {
          GetLocalTime(&s.value);
          s.value.wMilliseconds = 0;
        },
    // The focus comes onto the first field; leaving drops the digits typed.
    .focusChanged =
        [](HWND hwnd, PickerState& s, bool gained) {
          if (!gained) {
            s.typed.clear();
          } else if (s.current < 0) {
            // Reached only while no field is chosen; otherwise the earlier field is kept when the
            // focus returns.
            MoveField(hwnd, s, 1);
          }
        },
};

LRESULT CALLBACK PickerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive while there is no state are answered here, so `s` below is not null.
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  PickerState* s = StateOf<PickerState>(hwnd);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN: {
      // This comes first because gaining the focus can choose the first field, which the click
      // then overrides.
      SetFocus(hwnd);
      const int x = GET_X_LPARAM(lParam);
      if (HasCheck(hwnd) && x < kCheckWidth) {
        s->none = !s->none;
        InvalidateRect(hwnd, nullptr, TRUE);
        Notify(hwnd, *s);
        return 0;
      }
      HDC dc = GetDC(hwnd);
      if (!dc) return 0;
      // Measuring needs the font that Paint uses, so that the clicked x falls into the segment
      // seen there.
      HGDIOBJ old = SelectObject(dc, controls::FontOr(s->font));
      const std::vector<Segment> segs = Parse(FormatOf(hwnd, *s));
      const auto spans = SegmentSpans(hwnd, *s, dc, segs);
      SelectObject(dc, old);
      ReleaseDC(hwnd, dc);
      for (size_t i = 0; i < segs.size(); ++i) {
        // The right edge belongs to the next segment. A click on a literal or the weekday leaves
        // the chosen field alone.
        if (Editable(segs[i].field) && x >= spans[i].first && x < spans[i].second) {
          s->current = static_cast<int>(i);
          s->typed.clear();
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      return 0;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_LEFT:
          MoveField(hwnd, *s, -1);
          return 0;
        case VK_RIGHT:
          MoveField(hwnd, *s, 1);
          return 0;
        case VK_UP:
          StepField(hwnd, *s, 1);
          return 0;
        case VK_DOWN:
          StepField(hwnd, *s, -1);
          return 0;
        default:
          return 0;
      }
    case WM_CHAR:
      if (wParam >= '0' && wParam <= '9') {
        TypeDigit(hwnd, *s, static_cast<char>(wParam));
      } else if (wParam == ' ' && HasCheck(hwnd)) {
        s->none = !s->none;
        InvalidateRect(hwnd, nullptr, TRUE);
        Notify(hwnd, *s);
      }
      return 0;
    case DTM_GETSYSTEMTIME: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
      if (!out) return GDT_ERROR;
      // The caller's structure is not written in this case.
      if (s->none) return GDT_NONE;
      *out = s->value;
      return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
      if (static_cast<int>(wParam) == GDT_NONE) {
        if (!HasCheck(hwnd)) return FALSE;
        s->none = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
      if (static_cast<int>(wParam) != GDT_VALID || !in || !Valid(*in) || !InRange(*s, *in)) return FALSE;
      s->value = *in;
      // The caller's weekday is ignored and worked out from the date, so a weekday in the format
      // agrees with the day.
      s->value.wDayOfWeek = DayOfWeek(in->wYear, in->wMonth, in->wDay);
      s->none = false;
      s->typed.clear();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case DTM_GETRANGE: {
      auto* range = reinterpret_cast<SYSTEMTIME*>(lParam);
      if (!range) return 0;
      range[0] = s->low;
      range[1] = s->high;
      return static_cast<LRESULT>(s->rangeFlags);
    }
    case DTM_SETRANGE: {
      const auto* range = reinterpret_cast<const SYSTEMTIME*>(lParam);
      const auto flags = static_cast<DWORD>(wParam);
      // Everything is checked before anything is stored, so a refusal leaves the old range whole.
      // With neither flag set the pointer may be null, and the limits are lifted.
      if ((flags & (GDTR_MIN | GDTR_MAX)) && !range) return FALSE;
      if (((flags & GDTR_MIN) && !Valid(range[0])) || ((flags & GDTR_MAX) && !Valid(range[1]))) return FALSE;
      s->rangeFlags = flags & (GDTR_MIN | GDTR_MAX);
      if (flags & GDTR_MIN) s->low = range[0];
      if (flags & GDTR_MAX) s->high = range[1];
      return TRUE;
    }
    case DTM_SETFORMATA:
      s->format = lParam ? reinterpret_cast<const char*>(lParam) : "";
      // The old index means nothing in the new format, so the choice starts over, at once if the
      // control has the focus.
      s->current = -1;
      if (s->focused) MoveField(hwnd, *s, 1);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case DTM_GETMONTHCAL:
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterDateTimePickerClass() {
  // A new size needs a full repaint: the button hangs on the right edge, and the text and check
  // box are centred in the height.
  controls::RegisterControlClass(DATETIMEPICK_CLASS, &PickerProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace qx
