// The system's calendar dates as DateTime values.
#include "support/datetime_win.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(DateTimeFromSystemTime, AFileTimeGivesEveryField) {
  // 2009-03-05 13:14:15 UTC, a Thursday.
  const uint64_t ticks = 0x1c99d9448456d80ull;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  const DateTime d = DateTimeFromSystemTime(st);
  EXPECT_EQ(d.year, 2009);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.hour, 13);
  EXPECT_EQ(d.minute, 14);
  EXPECT_EQ(d.second, 15);
  EXPECT_EQ(d.weekday, 5);
}

}  // namespace
}  // namespace orv
