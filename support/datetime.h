// Dates, times and durations as English text.
//
// The format language is the library's own and does not depend on the
// user's regional settings: month and weekday names are fixed English words.
// At each position of a format the longest token matches (two letters before
// one); every other character is copied. Tokens are case-sensitive.
//
//   yy  year, 4 digits        y   year % 100, 2 digits
//   YY  year in words         Y   year % 100 in words ("Oh Nine")
//   mm  month, 2 digits       m   month           MM month name    M  3 letters
//   dd  day, 2 digits         d   day             DD "Twenty-First" D "21st"
//   ww  weekday, 2 digits     w   weekday (1 = Sunday)
//   WW  weekday name          W   3 letters
//   HH  hour 0-23, 2 digits   H   hour 0-23
//   hh  hour 12,1..11, 2 dig. h   hour 12,1..11
//   ii  minute, 2 digits      i   minute
//   ss  second, 2 digits      s   second
//   ap  "a" / "p"             AP  "a.m." / "p.m."
//   b   offset of local time from UTC on that date, "+hhmm" / "-hhmm"
//
// A lone "a" or "A" (not followed by "p" / "P") is copied unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"

namespace orv {

// A calendar date and a time of day. The first six fields have the layout of
// the setup archive's file dates (six signed 32-bit values): month 0 means
// "no date", a negative hour "no time".
struct DateTime {
  int32_t year = 0;     // four digits
  int32_t month = 0;    // 1..12; 0: no date
  int32_t day = 0;
  int32_t hour = -1;    // 0..23; negative: no time
  int32_t minute = 0;
  int32_t second = 0;
  int32_t weekday = 0;  // 1..7, 1 = Sunday; 0: not known (computed from the date)

  bool has_date() const { return month != 0; }
  bool has_time() const { return hour >= 0; }
};

// Default formats by the kind of value, used for an empty format.
inline constexpr std::string_view kDefaultDateTimeFormat = "m/d/y h:ii:ssap";
inline constexpr std::string_view kDefaultDateFormat = "m/d/y";
inline constexpr std::string_view kDefaultTimeFormat = "h:ii:ssap";

// English names; an index outside 1..12 / 1..7 gives "".
std::string_view MonthName(int month);
std::string_view WeekdayName(int weekday);

// Weekday (1 = Sunday) of a Gregorian date.
int WeekdayOf(int year, int month, int day);

// The English ordinal suffix: 1st 2nd 3rd 4th ... 11th 12th 13th 21st 111th.
std::string_view OrdinalSuffix(int64_t n);

// Formats the value. A value without a time (date only) recognises only the
// date tokens; every other character, time tokens included, is copied.
String Format(const DateTime& value, std::string_view format);
// The local time now, formatted.
String FormatNow(std::string_view format);
// The local clock, whole seconds, weekday filled in.
DateTime LocalNow();

// Durations: "%d seconds" up to 99, then minutes and seconds, hours and
// minutes, days and hours.
String FormatSeconds(int64_t seconds);
String FormatMilliseconds(int64_t milliseconds);

// Compares two file dates: year, month and day first, then the time of day
// as seconds of the day, where times at most one second apart are equal. A
// missing date (month 0) is later than any date, a missing time (negative
// hour) later than any time. Answers -1, 0 or 1.
int CompareFileDates(const DateTime& a, const DateTime& b);

// The offset of local time from UTC, in minutes, on the given local date and
// time (daylight saving time included). Tests replace it.
int LocalUtcOffsetMinutes(const DateTime& local);
using UtcOffsetHook = int (*)(const DateTime& local);
void SetUtcOffsetHookForTesting(UtcOffsetHook hook);  // null: the system's

// The platform layer (datetime_win.cpp, datetime_host.cpp).
DateTime SystemLocalNow();
int SystemUtcOffsetMinutes(const DateTime& local);
// Milliseconds of a clock that only goes forward; only differences count.
int64_t SteadyMilliseconds();

}  // namespace orv
