#include "engine/restart_ops.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(RestartOps, WininitRenameLines) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      // No section: appended after the text, a line break added where missing.
      {"", "[rename]\r\nC:\\T=C:\\S"},
      {"[boot]\r\nx=1", "[boot]\r\nx=1\r\n[rename]\r\nC:\\T=C:\\S"},
      {"[boot]\r\n", "[boot]\r\n[rename]\r\nC:\\T=C:\\S"},
      // A section (any case) gets the newest entry at its top.
      {"[Rename]\r\nNUL=C:\\OLD", "[Rename]\r\nC:\\T=C:\\S\r\nNUL=C:\\OLD"},
      {"[a]\r\n[RENAME]\r\n[b]\r\n", "[a]\r\n[RENAME]\r\nC:\\T=C:\\S\r\n[b]\r\n"},
  };
  for (const Case& c : cases) {
    String text(c.before);
    ASSERT_TRUE(AddWininitRename(text, "C:\\T", "C:\\S")) << c.before;
    EXPECT_EQ(text.str(), c.after) << c.before;
  }
  // Two entries in turn: the later one stands first.
  String text;
  AddWininitRename(text, "A", "1");
  AddWininitRename(text, "B", "2");
  EXPECT_EQ(text.str(), "[rename]\r\nB=2\r\nA=1");

  String unchanged("[rename]");
  EXPECT_FALSE(AddWininitRename(unchanged, "", "C:\\S"));
  EXPECT_FALSE(AddWininitRename(unchanged, "NUL", ""));
  EXPECT_EQ(unchanged.str(), "[rename]");
}

}  // namespace
}  // namespace orv
