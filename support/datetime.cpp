/*
 * Turns dates, times and durations into English text, and compares file dates. Format walks a
 * format string, takes the longest token at each position and passes it to AppendToken, which
 * writes digits through AppendNumber or words through helpers built on Words. Weekdays are
 * numbered from 1 for Sunday to 7 for Saturday, and 0 means not known. The duration functions do
 * not use tokens; they cut longer values down to two units. The only state that changes is the
 * offset hook, which the UTC offset token reads through LocalUtcOffsetMinutes.
 */
#include "support/datetime.h"

#include <string>

#include "support/text_format.h"

namespace orv {
namespace {

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Indexed by the number itself, 0 to 19.
constexpr const char* kOnes[] = {"Zero",    "One",     "Two",       "Three",    "Four",     "Five",    "Six",
                                 "Seven",   "Eight",   "Nine",      "Ten",      "Eleven",   "Twelve",  "Thirteen",
                                 "Fourteen", "Fifteen", "Sixteen",  "Seventeen", "Eighteen", "Nineteen"};
// Indexed by the tens digit. The first two entries are empty because Words takes numbers below 20
// from kOnes.
constexpr const char* kTens[] = {"", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

UtcOffsetHook g_offset_hook = nullptr;

// Cardinal number in words: "Nineteen", "Twenty-One", "One Thousand Two
// Hundred Five". Negative numbers get "Minus ".
std::string Words(int64_t n) {
  if (n < 0) return "Minus " + Words(-n);
  if (n < 20) return kOnes[n];
  if (n < 100) {
    std::string r = kTens[n / 10];
    if (n % 10) r += std::string("-") + kOnes[n % 10];
    return r;
  }
  struct Scale { int64_t value; const char* name; };
  static constexpr Scale kScales[] = {
      {1000000000000LL, "Trillion"}, {1000000000, "Billion"}, {1000000, "Million"}, {1000, "Thousand"}, {100, "Hundred"}};
  // The largest scale must come first, as the first one that fits splits the number. 1205 splits
  // at 1000 into Words(1) and Words(205), and the latter splits again at 100, giving "One Thousand
  // Two Hundred Five".
  for (const Scale& s : kScales) {
    if (n >= s.value) {
      std::string r = Words(n / s.value) + " " + s.name;
      if (n % s.value) r += " " + Words(n % s.value);
      return r;
    }
  }
  return {};
}

// Ordinal in words: the last word of the cardinal turned into its ordinal.
std::string OrdinalWords(int64_t n) {
  std::string w = Words(n);
  // Only the part after the last space or hyphen changes: 21 is "Twenty-One", so "Twenty-" is kept
  // and "One" becomes "First".
  size_t start = w.find_last_of(" -");
  start = start == std::string::npos ? 0 : start + 1;
  std::string last = w.substr(start);
  w.resize(start);
  struct Irregular { const char* cardinal; const char* ordinal; };
  static constexpr Irregular kIrregular[] = {{"One", "First"}, {"Two", "Second"},  {"Three", "Third"},
                                             {"Five", "Fifth"}, {"Eight", "Eighth"}, {"Nine", "Ninth"},
                                             {"Twelve", "Twelfth"}};
  for (const Irregular& i : kIrregular)
    if (last == i.cardinal) return w + i.ordinal;
  // "Twenty" loses its y and becomes "Twentieth".
  if (last.size() > 1 && last.back() == 'y') return w + last.substr(0, last.size() - 1) + "ieth";
  return w + last + "th";
}

// Two-digit groups below 10 are spoken with "Oh " in front: "Oh Nine".
std::string PairWords(int64_t n) {
  if (n < 10) return "Oh " + Words(n);
  return Words(n);
}

// A year as people say it: 1999 "Nineteen Ninety-Nine", 1905 "Nineteen Oh
// Five", 1900 "Nineteen Hundred", but 2009 "Two Thousand Nine".
std::string YearWords(int64_t year) {
  // The remainder test keeps the first ten years of a millennium out of the two-part form: 2009
  // leaves 9 and is read as a plain number, while 2010 leaves 10 and becomes "Twenty Ten".
  if (year > 100 && year < 10000 && year % 1000 > 9) {
    int64_t last = year % 100;
    std::string r = Words(year / 100);
    return last == 0 ? r + " Hundred" : r + " " + PairWords(last);
  }
  return Words(year);
}

// width is the least number of digits, filled with zeros: 7 gives "07" with width 2 and "7" with
// width 0.
void AppendNumber(std::string& out, int64_t value, int width) {
  char buf[32];
  FormatInto(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  out += buf;
}

std::string_view Plural(int64_t n) { return n == 1 ? "" : "s"; }

// "<a> <unit_a>[s], <b> <unit_b>" as the duration texts write it.
String Pair(int64_t a, std::string_view unit_a, int64_t b, std::string_view unit_b) {
  // Only the first unit gets its plural here; unit_b is written as given, so callers pass it
  // already in the plural.
  std::string r;
  AppendNumber(r, a, 0);
  r += ' ';
  r += unit_a;
  r += Plural(a);
  r += ", ";
  AppendNumber(r, b, 0);
  r += ' ';
  r += unit_b;
  return String(std::string_view(r));
}

// Kept apart from the other tokens so that Format can leave these letters as plain text when the
// value has no time.
bool IsTimeToken(std::string_view t) {
  static constexpr std::string_view kTimeTokens[] = {"HH", "H", "hh", "h", "ii", "i", "ss", "s", "ap", "AP"};
  for (std::string_view k : kTimeTokens)
    if (t == k) return true;
  return false;
}

// Case matters: "mm" is the month's number and "MM" its name, while minutes are "ii". "b" is not a
// time token, so it is expanded for date-only values too.
bool IsToken(std::string_view t) {
  static constexpr std::string_view kTokens[] = {"yy", "y", "YY", "Y", "mm", "m", "MM", "M", "dd", "d",
                                                 "DD", "D", "ww", "w", "WW", "W", "b"};
  for (std::string_view k : kTokens)
    if (t == k) return true;
  return IsTimeToken(t);
}

void AppendToken(std::string& out, std::string_view t, const DateTime& v, int weekday) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int hour12 = v.hour % 12 == 0 ? 12 : v.hour % 12;
  // The two-digit year forms add 100 before the second remainder, because % keeps the sign in C++:
  // year -5 gives 95, not -5.
  if (t == "yy") AppendNumber(out, v.year, 4);
  else if (t == "y") AppendNumber(out, ((v.year % 100) + 100) % 100, 2);
  else if (t == "YY") out += YearWords(v.year);
  else if (t == "Y") out += PairWords(((v.year % 100) + 100) % 100);
  else if (t == "mm") AppendNumber(out, v.month, 2);
  else if (t == "m") AppendNumber(out, v.month, 0);
  else if (t == "MM") out += MonthName(v.month);
  else if (t == "M") out += MonthName(v.month).substr(0, 3);
  else if (t == "dd") AppendNumber(out, v.day, 2);
  else if (t == "d") AppendNumber(out, v.day, 0);
  else if (t == "DD") out += OrdinalWords(v.day);
  else if (t == "D") { AppendNumber(out, v.day, 0); out += OrdinalSuffix(v.day); }
  else if (t == "ww") AppendNumber(out, weekday, 2);
  else if (t == "w") AppendNumber(out, weekday, 0);
  else if (t == "WW") out += WeekdayName(weekday);
  else if (t == "W") out += WeekdayName(weekday).substr(0, 3);
  else if (t == "HH") AppendNumber(out, v.hour, 2);
  else if (t == "H") AppendNumber(out, v.hour, 0);
  else if (t == "hh") AppendNumber(out, hour12, 2);
  else if (t == "h") AppendNumber(out, hour12, 0);
  else if (t == "ii") AppendNumber(out, v.minute, 2);
  else if (t == "i") AppendNumber(out, v.minute, 0);
  else if (t == "ss") AppendNumber(out, v.second, 2);
  else if (t == "s") AppendNumber(out, v.second, 0);
  else if (t == "ap") out += v.hour < 12 ? "a" : "p";
  else if (t == "AP") out += v.hour < 12 ? "a.m." : "p.m.";
  else if (t == "b") {
    int offset = LocalUtcOffsetMinutes(v);
    out += offset < 0 ? '-' : '+';
    // The sign is already written, so both parts are taken from the positive value: -330 gives
    // "-0530".
    if (offset < 0) offset = -offset;
    AppendNumber(out, offset / 60, 2);
    AppendNumber(out, offset % 60, 2);
  }
}

}  // namespace

// An out-of-range month gives an empty view, so the name tokens then add nothing. Valid names
// point to static text and stay usable for the whole run.
std::string_view MonthName(int month) { return month >= 1 && month <= 12 ? kMonths[month - 1] : std::string_view(); }

std::string_view WeekdayName(int weekday) {
  return weekday >= 1 && weekday <= 7 ? kWeekdays[weekday - 1] : std::string_view();
}

int WeekdayOf(int year, int month, int day) {
  // Sakamoto's method: 0 = Sunday.
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // 0 is outside the weekday range, so WeekdayName turns it into empty text.
  if (month < 1 || month > 12) return 0;
  // January and February count with the year before, which puts the leap day at the end of the
  // counted year. For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, the remainder is
  // 5, and the result is 6, Friday.
  if (month < 3) year -= 1;
  int w = (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
  // Years below zero can leave a negative remainder; this brings it back to 0 to 6.
  if (w < 0) w += 7;
  return w + 1;
}

std::string_view OrdinalSuffix(int64_t n) {
  if (n >= 4 && n <= 20) return "th";
  int64_t last2 = n % 100;
  if (last2 < 0) last2 = -last2;
  // The teens are tested on the last two digits, so 111 gets "th" although it ends in 1, while 122
  // gets "nd".
  if (last2 >= 11 && last2 <= 13) return "th";
  switch (last2 % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

String Format(const DateTime& value, std::string_view format) {
  bool date_only = value.has_date() && !value.has_time();
  if (format.empty()) {
    if (date_only) format = kDefaultDateFormat;
    else if (!value.has_date()) format = kDefaultTimeFormat;
    else format = kDefaultDateTimeFormat;
  }
  int weekday = value.weekday;
  // A weekday already in the value is used as it is; it is worked out only when unset and a date
  // is there to work from.
  if (weekday == 0 && value.has_date()) weekday = WeekdayOf(value.year, value.month, value.day);
  std::string out;
  out.reserve(format.size() + 16);
  for (size_t i = 0; i < format.size();) {
    size_t len = 0;
    // Two characters are tried before one, so "mmm" reads as "mm" and then "m". Trying one first
    // would make the two-letter tokens unreachable.
    for (size_t n = 2; n >= 1 && len == 0; --n) {
      if (i + n > format.size()) continue;
      std::string_view t = format.substr(i, n);
      if (IsToken(t) && !(date_only && IsTimeToken(t))) len = n;
    }
    if (len == 0) {
      // A character that starts no usable token is copied as it stands, which includes time
      // letters when the value has only a date.
      out += format[i++];
      continue;
    }
    AppendToken(out, format.substr(i, len), value, weekday);
    i += len;
  }
  return String(std::string_view(out));
}

DateTime LocalNow() {
  DateTime now = SystemLocalNow();
  // Fills in the weekday if the system call left it unset, so callers need not work it out.
  if (now.weekday == 0) now.weekday = WeekdayOf(now.year, now.month, now.day);
  return now;
}

String FormatNow(std::string_view format) { return Format(LocalNow(), format); }

String FormatSeconds(int64_t s) {
  if (s >= 0 && s <= 99) {
    std::string r;
    AppendNumber(r, s, 0);
    r += " seconds";
    return String(std::string_view(r));
  }
  // 100 seconds is the first value split in two: "1 minute, 40 seconds".
  if (s >= 100 && s <= 3599) return Pair(s / 60, "minute", s % 60, "seconds");
  int64_t m = s / 60;
  if (m <= 1440) return Pair(m / 60, "hour", m % 60, "minutes");
  // Whole division drops what is left of the hour: 93600 seconds are 1560 minutes, then 26 hours,
  // and read "1 day, 2 hours".
  int64_t h = m / 60;
  return Pair(h / 24, "day", h % 24, "hours");
}

String FormatMilliseconds(int64_t t) {
  if (t < 1000) {
    std::string r;
    AppendNumber(r, t, 0);
    r += " millisecond";
    r += Plural(t);
    return String(std::string_view(r));
  }
  // One decimal is kept below 100 seconds, so 1500 gives "1.5 seconds".
  if (t < 100000) {
    char buf[64];
    FormatInto(buf, sizeof buf, "%.1f seconds", static_cast<double>(t) / 1000.0);
    return String(buf);
  }
  // From here on the milliseconds are cut off, not rounded: 119999 becomes 119 seconds, "1 minute,
  // 59 seconds".
  int64_t s = t / 1000;
  if (s <= 3599) return Pair(s / 60, "minute", s % 60, "seconds");
  int64_t m = s / 60;
  if (m <= 1439) return Pair(m / 60, "hour", m % 60, "minutes");
  int64_t h = m / 60;
  return Pair(h / 24, "day", h % 24, "hours");
}

int CompareFileDates(const DateTime& a, const DateTime& b) {
  // A value with a date sorts ahead of one without, and the same rule holds for times below.
  if (a.has_date() != b.has_date()) return a.has_date() ? -1 : 1;
  if (a.has_date()) {
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.month != b.month) return a.month < b.month ? -1 : 1;
    if (a.day != b.day) return a.day < b.day ? -1 : 1;
  }
  if (a.has_time() != b.has_time()) return a.has_time() ? -1 : 1;
  if (!a.has_time()) return 0;
  int64_t ta = int64_t(a.hour) * 3600 + int64_t(a.minute) * 60 + a.second;
  int64_t tb = int64_t(b.hour) * 3600 + int64_t(b.minute) * 60 + b.second;
  int64_t d = ta - tb;
  // Times one second apart count as equal: 10:00:00 matches 10:00:01 but comes before 10:00:02.
  // Dates are decided earlier, so this does not reach across midnight.
  if (d >= -1 && d <= 1) return 0;
  return d < 0 ? -1 : 1;
}

int LocalUtcOffsetMinutes(const DateTime& local) {
  return g_offset_hook ? g_offset_hook(local) : SystemUtcOffsetMinutes(local);
}

// Passing null brings back the system's offset.
void SetUtcOffsetHookForTesting(UtcOffsetHook hook) { g_offset_hook = hook; }

}  // namespace orv
