// Reading the conditions of file deletions (portable).
#include "uninstall/file_deletions.h"

#include <cctype>
#include <string>

namespace orv {

namespace {

// Decides whether a file meets a deletion condition by comparing its last write time or its size
// with a value given as text. DeletionConditionHolds picks the comparison from the condition
// number and hands date values to ParseDeletionDate. The parser walks the text once with this
// cursor, rewinding when an optional part does not match, and fills a DateTime. SecondsOf then
// turns both dates into seconds since 1970 so that they compare as plain integers.
class Cursor {
 public:
  explicit Cursor(std::string_view t) : t_(t) {}
  void SkipBlanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }
  bool AtEnd() const { return i_ >= t_.size(); }
  char Peek() const { return AtEnd() ? '\0' : t_[i_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  // Stops after max_digits even if more digits follow, which keeps the value small enough for int.
  // With no digit present it sets out to 0 and returns false.
  bool Number(int& out, int max_digits) {
    int digits = 0;
    int64_t n = 0;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(t_[i_])) && digits < max_digits) {
      n = n * 10 + (t_[i_++] - '0');
      ++digits;
    }
    out = static_cast<int>(n);
    return digits > 0;
  }
  // Measures the whole digit run without consuming it, so callers can reject a run longer than
  // Number would read.
  int Digits() const {
    size_t j = i_;
    while (j < t_.size() && std::isdigit(static_cast<unsigned char>(t_[j]))) ++j;
    return static_cast<int>(j - i_);
  }
  std::string Word() {
    std::string w;
    while (!AtEnd() && std::isalpha(static_cast<unsigned char>(t_[i_]))) {
      w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(t_[i_++]))));
    }
    return w;
  }
  size_t position() const { return i_; }
  void Reset(size_t at) { i_ = at; }

 private:
  std::string_view t_;
  size_t i_ = 0;
};

// Expects lower case, as Word returns it, and accepts the full name or its first three letters:
// "sep" gives 9, "sept" gives 0, meaning no match.
int MonthOf(const std::string& word) {
  static const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
  if (word.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    std::string full = kMonths[m];
    if (word == full || word == full.substr(0, 3)) return m + 1;
  }
  return 0;
}

bool IsWeekday(const std::string& word) {
  static const char* const kDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  if (word.size() < 3) return false;
  for (const char* d : kDays) {
    std::string full = d;
    if (word == full || word == full.substr(0, 3)) return true;
  }
  return false;
}

// Two-digit years pivot at 70: 70 becomes 1970 and 69 becomes 2069.
int FullYear(int year, int digits) {
  if (digits > 2) return year;
  return year >= 70 ? 1900 + year : 2000 + year;
}

// The month indexes the table, so it must already be within 1 to 12.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count towards the previous year, which puts the leap day at the end of
  // the year.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March as 0; 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A negative hour marks a date without a time, which counts as midnight.
int64_t SecondsOf(const DateTime& t) {
  int64_t s = DaysFromCivil(t.year, t.month, t.day) * 86400;
  if (t.hour >= 0) s += t.hour * 3600 + t.minute * 60 + t.second;
  return s;
}

}  // namespace

// Accepts a month name or a numeric month-day-year, with an optional leading weekday that is not
// checked against the date. out is written on success alone.
bool ParseDeletionDate(std::string_view text, DateTime& out) {
  Cursor c(text);
  c.SkipBlanks();
  size_t start = c.position();
  std::string word = c.Word();
  if (IsWeekday(word)) {
    c.Take(',');
    c.SkipBlanks();
    start = c.position();
    word = c.Word();
  }
  int year = 0, month = 0, day = 0, year_digits = 0;
  if (!word.empty()) {
    month = MonthOf(word);
    if (!month) return false;
    c.Take('.');
    c.SkipBlanks();
    if (!c.Number(day, 2)) return false;
    std::string suffix = c.Word();
    if (!suffix.empty() && suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return false;
    c.Take(',');
    c.SkipBlanks();
    // Counted before Number takes at most four digits, so "20245" is seen as five digits and
    // refused below.
    year_digits = c.Digits();
    if (!c.Number(year, 4)) return false;
  } else {
    c.Reset(start);
    if (!c.Number(month, 2)) return false;
    char separator = c.Peek();
    if (separator != '/' && separator != '.' && separator != '-') return false;
    c.Take(separator);
    if (!c.Number(day, 2) || !c.Take(separator)) return false;
    year_digits = c.Digits();
    if (!c.Number(year, 4)) return false;
  }
  if (year_digits != 2 && year_digits != 4) return false;
  year = FullYear(year, year_digits);
  // The month test must come before DaysInMonth, which would otherwise index outside its table.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  DateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = -1;
  // An optional time of day.
  size_t before_time = c.position();
  if (!c.Take(',')) c.Take(':');
  c.SkipBlanks();
  int hour = 0, minute = 0, second = 0;
  if (c.Number(hour, 2) && c.Take(':') && c.Number(minute, 2)) {
    if (c.Take(':') && !c.Number(second, 2)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    c.SkipBlanks();
    char sign = c.Peek();
    if (sign == '+' || sign == '-') {
      c.Take(sign);
      int offset = 0;
      if (c.Digits() != 4 || !c.Number(offset, 4)) return false;
      int minutes = (offset / 100) * 60 + offset % 100;
      // A positive offset is ahead of UTC, so it is subtracted: 2024-03-01 00:30 +0200 loses 7200
      // seconds and becomes 2024-02-29 22:30.
      int64_t s = SecondsOf(t) - (sign == '+' ? minutes : -minutes) * 60;
      // Rounds down for times before 1970, so -1 second gives day -1 and a remainder of 86399, not
      // a negative time of day.
      int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
      int64_t rest = s - days * 86400;
      // Back to a calendar date.
      int64_t z = days + 719468;
      int64_t era = (z >= 0 ? z : z - 146096) / 146097;
      int64_t doe = z - era * 146097;
      int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      // Months run from March as 0 here, so 10 and 11 are January and February, and the year is
      // moved forward again for them.
      int64_t mp = (5 * doy + 2) / 153;
      t.day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
      t.month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
      t.year = static_cast<int32_t>(yoe + era * 400 + (t.month <= 2));
      t.hour = static_cast<int32_t>(rest / 3600);
      t.minute = static_cast<int32_t>(rest / 60 % 60);
      t.second = static_cast<int32_t>(rest % 60);
    }
  } else {
    // Gives back a half-read time, so leftover text other than blanks fails the end check.
    c.Reset(before_time);
  }
  c.SkipBlanks();
  if (!c.AtEnd()) return false;
  out = t;
  return true;
}

bool DeletionConditionHolds(const FileDeletion& item, int64_t size, const DateTime& last_write_utc, bool& bad_value) {
  bad_value = false;
  switch (item.condition) {
    case 1:
    case 2:
    case 3: {
      DateTime value;
      if (!ParseDeletionDate(item.value.view(), value)) {
        bad_value = true;
        return false;
      }
      DateTime file = last_write_utc;
      // A value without a time compares whole days: dropping the file's hour puts both sides at
      // midnight.
      if (value.hour < 0) file.hour = -1;
      int64_t a = SecondsOf(file), b = SecondsOf(value);
      if (item.condition == 1) return a == b;
      return item.condition == 2 ? a >= b : a <= b;
    }
    case 4:
    case 5:
    case 6: {
      int64_t value = 0;
      std::string_view v = item.value.view();
      bool negative = !v.empty() && v.front() == '-';
      if (negative || (!v.empty() && v.front() == '+')) v.remove_prefix(1);
      for (char ch : v) {
        // Reading ends at the first non-digit, so "12KB" counts as 12 and empty text as 0, without
        // setting bad_value.
        if (ch < '0' || ch > '9') break;
        value = value * 10 + (ch - '0');
        if (value > INT32_MAX) break;
      }
      if (negative) value = -value;
      value = static_cast<int32_t>(value);
      if (item.condition == 4) return size == value;
      return item.condition == 5 ? size >= value : size <= value;
    }
    default:
      // Other condition numbers impose no test, so the deletion goes ahead as far as this function
      // is concerned.
      return true;
  }
}

}  // namespace orv
