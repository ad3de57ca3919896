#include "support/datetime.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

DateTime At(int year, int month, int day, int hour, int minute, int second) {
  DateTime v;
  v.year = year;
  v.month = month;
  v.day = day;
  v.hour = hour;
  v.minute = minute;
  v.second = second;
  return v;
}

// 5 March 2009 was a Thursday.
const DateTime kSample = At(2009, 3, 5, 15, 4, 9);

TEST(DateFormat, Tokens) {
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"d-M-yy h:ii:ssap", "5-Mar-2009 3:04:09p"},  // the log's install date
      {"m/d/y h:ii:ssap", "3/5/09 3:04:09p"},
      {"m/d/yy HH:ii:ss", "3/5/2009 15:04:09"},
      {"", "3/5/09 3:04:09p"},                      // the default of a date and time
      {"mm/dd hh", "03/05 03"},
      {"WW, MM D", "Thursday, March 5th"},
      {"W ww w", "Thu 05 5"},
      {"H:i:s AP", "15:4:9 p.m."},
      {"yyy", "200909"},                            // the longest token first
      {"Tax: 0 -- !", "Tax: 0 -- !"},               // no token: copied unchanged
      {"a A ap", "a A p"},                          // lone a and A are copied
      {"DD of MM", "Fifth of March"},
      {"Y", "Oh Nine"},
      {"YY", "Two Thousand Nine"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(kSample, c.format).str(), c.expected) << c.format;
}

TEST(DateFormat, TwelveHourClock) {
  struct Case {
    int hour;
    const char* expected;  // "h hh H ap"
  } cases[] = {
      {0, "12 12 0 a"},   // midnight
      {11, "11 11 11 a"},
      {12, "12 12 12 p"}, // noon
      {13, "1 01 13 p"},
      {23, "11 11 23 p"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(At(2020, 1, 1, c.hour, 0, 0), "h hh H ap").str(), c.expected) << c.hour;
}

TEST(DateFormat, OrdinalSuffixes) {
  struct Case {
    int n;
    const char* expected;
  } cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},  {12, "12th"},
               {13, "13th"}, {20, "20th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"},  {31, "31st"},
               {101, "101st"}, {111, "111th"}, {112, "112th"}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::to_string(c.n) + std::string(OrdinalSuffix(c.n)), c.expected);
    if (c.n <= 31) {
      EXPECT_EQ(Format(At(2020, 1, c.n, 0, 0, 0), "D").str(), c.expected);
    }
  }
}

TEST(DateFormat, Words) {
  struct Case {
    int year;
    int day;
    const char* expected;  // "YY|DD"
  } cases[] = {
      {1999, 1, "Nineteen Ninety-Nine|First"},
      {1905, 2, "Nineteen Oh Five|Second"},  // a last pair below ten
      {1900, 3, "Nineteen Hundred|Third"},
      {2010, 12, "Twenty Ten|Twelfth"},
      {2009, 20, "Two Thousand Nine|Twentieth"},
      {2000, 21, "Two Thousand|Twenty-First"},
      {1066, 30, "Ten Sixty-Six|Thirtieth"},
      {99, 31, "Ninety-Nine|Thirty-First"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(At(c.year, 1, c.day, 0, 0, 0), "YY|DD").str(), c.expected);
}

TEST(DateFormat, KindsOfValue) {
  DateTime date_only = kSample;
  date_only.hour = -1;
  EXPECT_EQ(Format(date_only, "").str(), "3/5/09");
  // Only date tokens count for a date: "h", "ii" and "ap" are plain text.
  EXPECT_EQ(Format(date_only, "m/d/y h:ii ap").str(), "3/5/09 h:ii ap");

  DateTime time_only = kSample;
  time_only.year = time_only.month = time_only.day = 0;
  EXPECT_EQ(Format(time_only, "").str(), "3:04:09p");

  // Names outside their range are empty.
  EXPECT_EQ(MonthName(0), "");
  EXPECT_EQ(MonthName(13), "");
  EXPECT_EQ(WeekdayName(8), "");
  EXPECT_EQ(MonthName(12), "December");
  EXPECT_EQ(WeekdayName(1), "Sunday");
}

TEST(DateFormat, UtcOffset) {
  SetUtcOffsetHookForTesting([](const DateTime&) { return 60; });
  EXPECT_EQ(Format(kSample, "HH:ii b").str(), "15:04 +0100");
  SetUtcOffsetHookForTesting([](const DateTime&) { return -330; });
  EXPECT_EQ(Format(kSample, "b").str(), "-0530");
  SetUtcOffsetHookForTesting(nullptr);
  // The system's own offset is a whole number of quarter hours within a day.
  int offset = LocalUtcOffsetMinutes(kSample);
  EXPECT_EQ(offset % 15, 0);
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 60);
}

TEST(DateFormat, Weekdays) {
  EXPECT_EQ(WeekdayOf(2009, 3, 5), 5);   // Thursday
  EXPECT_EQ(WeekdayOf(2000, 2, 29), 3);  // Tuesday, leap day
  EXPECT_EQ(WeekdayOf(2024, 1, 1), 2);   // Monday
  EXPECT_EQ(WeekdayOf(1900, 3, 1), 5);   // Thursday; 1900 was no leap year
  DateTime now = LocalNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_EQ(now.weekday, WeekdayOf(now.year, now.month, now.day));
}

TEST(DurationFormat, Seconds) {
  struct Case {
    int64_t s;
    const char* expected;
  } cases[] = {
      {0, "0 seconds"},
      {99, "99 seconds"},
      {100, "1 minute, 40 seconds"},
      {3599, "59 minutes, 59 seconds"},
      {3600, "1 hour, 0 minutes"},
      {86400, "24 hours, 0 minutes"},  // exactly a day still counts in hours
      {86460, "1 day, 0 hours"},
      {90000, "1 day, 1 hours"},
      {172800, "2 days, 0 hours"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSeconds(c.s).str(), c.expected) << c.s;
}

TEST(DurationFormat, Milliseconds) {
  struct Case {
    int64_t ms;
    const char* expected;
  } cases[] = {
      {0, "0 milliseconds"},
      {1, "1 millisecond"},
      {999, "999 milliseconds"},
      {1000, "1.0 seconds"},
      {1550, "1.6 seconds"},
      {99999, "100.0 seconds"},
      {100000, "1 minute, 40 seconds"},
      {3599999, "59 minutes, 59 seconds"},
      {3600000, "1 hour, 0 minutes"},
      {86399999, "23 hours, 59 minutes"},
      {86400000, "1 day, 0 hours"},  // where FormatSeconds still says 24 hours
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMilliseconds(c.ms).str(), c.expected) << c.ms;
}

TEST(FileDates, CompareWithOneSecondTolerance) {
  DateTime unset_date = At(0, 0, 0, 10, 0, 0);
  DateTime unset_time = At(2020, 5, 1, -1, 0, 0);
  struct Case {
    DateTime a, b;
    int expected;
  } cases[] = {
      {At(2020, 5, 1, 10, 0, 0), At(2020, 5, 1, 10, 0, 1), 0},   // one second apart: equal
      {At(2020, 5, 1, 10, 0, 1), At(2020, 5, 1, 10, 0, 0), 0},
      {At(2020, 5, 1, 10, 0, 0), At(2020, 5, 1, 10, 0, 2), -1},
      {At(2020, 5, 1, 10, 1, 0), At(2020, 5, 1, 10, 0, 59), 0},  // across a minute
      {At(2020, 5, 2, 0, 0, 0), At(2020, 5, 1, 23, 59, 59), 1},  // the date decides first
      {At(2019, 12, 31, 0, 0, 0), At(2020, 1, 1, 0, 0, 0), -1},
      {unset_date, At(2099, 1, 1, 0, 0, 0), 1},                  // no date: later than any
      {At(2020, 5, 1, 23, 0, 0), unset_time, -1},                // no time: later than any
      {unset_time, unset_time, 0},
      {At(0, 0, 0, -1, 0, 0), At(0, 0, 0, -1, 0, 0), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareFileDates(c.a, c.b), c.expected)
        << Format(c.a, "yy-mm-dd HH:ii:ss").str() << " vs " << Format(c.b, "yy-mm-dd HH:ii:ss").str();
  }
}

}  // namespace
}  // namespace orv
