/*
 * Reads the local clock, the UTC offset of a local date and a steady clock through the C and C++
 * standard libraries.
 */
#include <chrono>
#include <ctime>

#include "support/datetime.h"

namespace orv {

DateTime SystemLocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm = {};
  localtime_r(&t, &tm);
  DateTime now;
  now.year = tm.tm_year + 1900;
  now.month = tm.tm_mon + 1;
  now.day = tm.tm_mday;
  now.hour = tm.tm_hour;
  now.minute = tm.tm_min;
  now.second = tm.tm_sec;
  now.weekday = tm.tm_wday + 1;
  return now;
}

int SystemUtcOffsetMinutes(const DateTime& local) {
  std::tm tm = {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = (local.month ? local.month : 1) - 1;
  tm.tm_mday = local.day ? local.day : 1;
  // A date without a time is taken at noon, away from the switch-over hours.
  tm.tm_hour = local.hour >= 0 ? local.hour : 12;
  tm.tm_min = local.hour >= 0 ? local.minute : 0;
  tm.tm_sec = local.hour >= 0 ? local.second : 0;
  // A negative value makes mktime work out whether daylight saving time applies on that date; 0
  // would claim standard time.
  tm.tm_isdst = -1;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
  // mktime has filled in tm_gmtoff, seconds east of UTC: -19800 gives -330.
  return static_cast<int>(tm.tm_gmtoff / 60);
}

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace orv
