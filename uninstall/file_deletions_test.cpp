/*
 * Checks the portable half of the file deletions, the reading of date values and the evaluation of
 * one item's condition, without touching a file. Both tests walk a table of cases and put the
 * case's text into the failure message. The condition test hands DeletionConditionHolds a made-up
 * size and write time, which in the Windows code come from the file found on disk.
 */
#include "uninstall/file_deletions.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(FileDeletions, DateValues) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute, second;  // year 0: not a date
  };
  const Case cases[] = {
      {"3/31/2024", 2024, 3, 31, -1, 0, 0},
      {"12-01-99", 1999, 12, 1, -1, 0, 0},
      {"1.2.05", 2005, 1, 2, -1, 0, 0},
      {"March 3rd, 2024", 2024, 3, 3, -1, 0, 0},
      {"Sunday, Mar 3 2024", 2024, 3, 3, -1, 0, 0},
      {"3/31/2024,14:05", 2024, 3, 31, 14, 5, 0},
      {"3/31/2024:14:05:09", 2024, 3, 31, 14, 5, 9},
      {"1/1/2024 00:30 +0100", 2023, 12, 31, 23, 30, 0},  // the offset is subtracted
      {"2/29/2023", 0, 0, 0, 0, 0, 0},
      {"13/1/2024", 0, 0, 0, 0, 0, 0},
      {"Smarch 3 2024", 0, 0, 0, 0, 0, 0},
      {"3/31/2024 25:00", 0, 0, 0, 0, 0, 0},
      {"yesterday", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    DateTime d;
    bool ok = ParseDeletionDate(c.text, d);
    ASSERT_EQ(ok, c.year != 0) << c.text;
    // The fields of a rejected date are not compared, so the zeros in those rows carry no meaning.
    if (!ok) continue;
    EXPECT_EQ(d.year, c.year) << c.text;
    EXPECT_EQ(d.month, c.month) << c.text;
    EXPECT_EQ(d.day, c.day) << c.text;
    EXPECT_EQ(d.hour, c.hour) << c.text;
    if (c.hour >= 0) {
      EXPECT_EQ(d.minute, c.minute) << c.text;
      EXPECT_EQ(d.second, c.second) << c.text;
    }
  }
}

TEST(FileDeletions, Conditions) {
  DateTime file;
  file.year = 2024;
  file.month = 3;
  file.day = 31;
  file.hour = 14;
  file.minute = 5;
  file.second = 9;
  struct Case {
    int condition;
    const char* value;
    int64_t size;
    bool holds;
  };
  // The file's time is 14:05:09: condition 1 holds for the bare date, which compares by day, and
  // fails for 14:05:08, which compares to the second.
  const Case cases[] = {
      {5, "1000", 1000, true},  {5, "1000", 999, false},     {4, "1000", 1000, true},
      {6, "1000", 1001, false}, {1, "3/31/2024", 0, true},    {1, "3/31/2024,14:05:08", 0, false},
      {2, "3/31/2024,14:05:09", 0, true}, {3, "3/30/2024", 0, false}, {0, "", 5, true},
  };
  for (const Case& c : cases) {
    FileDeletion item;
    item.condition = static_cast<int8_t>(c.condition);
    item.value = c.value;
    // Starts as true, so the check below also proves that the function clears the flag.
    bool bad = true;
    EXPECT_EQ(DeletionConditionHolds(item, c.size, file, bad), c.holds) << c.condition << " " << c.value;
    EXPECT_FALSE(bad);
  }
  FileDeletion broken;
  broken.condition = 2;
  broken.value = "soon";
  bool bad = false;
  EXPECT_FALSE(DeletionConditionHolds(broken, 0, file, bad));
  EXPECT_TRUE(bad);
}

}  // namespace
}  // namespace orv
