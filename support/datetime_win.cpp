/*
 * Supplies the date library's local time, UTC offset and steady clock from the Windows API.
 */
#include "support/datetime_win.h"

namespace orv {

DateTime DateTimeFromSystemTime(const SYSTEMTIME& st) {
  DateTime d;
  d.year = st.wYear;
  d.month = st.wMonth;
  d.day = st.wDay;
  d.hour = st.wHour;
  d.minute = st.wMinute;
  d.second = st.wSecond;
  d.weekday = st.wDayOfWeek + 1;  // the system counts from 0 = Sunday
  return d;
}

DateTime SystemLocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return DateTimeFromSystemTime(st);
}

int SystemUtcOffsetMinutes(const DateTime& local) {
  SYSTEMTIME lt = {};
  lt.wYear = static_cast<WORD>(local.year);
  lt.wMonth = static_cast<WORD>(local.month ? local.month : 1);
  lt.wDay = static_cast<WORD>(local.day ? local.day : 1);
  // A date without a time is taken at noon, away from the switch-over hours.
  lt.wHour = static_cast<WORD>(local.hour >= 0 ? local.hour : 12);
  lt.wMinute = static_cast<WORD>(local.hour >= 0 ? local.minute : 0);
  lt.wSecond = static_cast<WORD>(local.hour >= 0 ? local.second : 0);
  SYSTEMTIME ut;
  FILETIME lf, uf;
  // The null zone means the one currently set; the conversion applies its daylight saving rules to
  // the given date.
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &lt, &ut) || !SystemTimeToFileTime(&lt, &lf) ||
      !SystemTimeToFileTime(&ut, &uf)) {
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return 0;
    // Bias is UTC minus local time in minutes, so the sign is turned: -60 becomes 60.
    return -static_cast<int>(tz.Bias);
  }
  // As 100-ns counts the two times can be subtracted: one hour ahead of UTC is 36,000,000,000
  // units, and at 600,000,000 a minute that gives 60.
  int64_t l = (int64_t(lf.dwHighDateTime) << 32) | lf.dwLowDateTime;
  int64_t u = (int64_t(uf.dwHighDateTime) << 32) | uf.dwLowDateTime;
  return static_cast<int>((l - u) / (10000000LL * 60));
}

int64_t SteadyMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }

}  // namespace orv
