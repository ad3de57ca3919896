#include "support/version_compare.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"2.10", "2.9", 1},       // numbers, not text: 10 > 9
      {"1.0.1", "1.0", 1},      // the longer list is greater
      {"1.0", "1.0.0", -1},     // ... even when the extra number is 0
      {"1.0a", "1.0", 1},       // a suffix letter beats none
      {"1.0a", "1.0b", -1},
      {"1.2", "1.2.", 0},       // a trailing dot adds nothing
      {".5", "0.5", 0},         // a leading dot stands for 0
      {"..5", "0.5", 0},        // only while the list is still empty
      {"v2", "2", 1},           // a letter anywhere is the suffix
      {"2b3", "2.3a", 1},       // the last letter wins: 'b' > 'a'
      {"1-2_3", "1.2.3", 0},    // other separators are skipped
      {"", "", 0},
      {"", "0", -1},
      {"1.9", "2.0", -1},
      {"2.0", "2.0", 0},
      {"18446744073709551616", "18446744073709551615", 0},  // saturated, not wrapped to 0
      {"99999999999999999999", "1", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareVersions(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareVersions(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace orv
