// The conversions through the system converters (run under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include "support/br_core.h"

namespace orv {
namespace {

TEST(SystemConversions, Utf8BothWays) {
  // The UTF-8 converter rejects the precomposed flag; the fallback without
  // flags must still convert.
  String w;
  ASSERT_TRUE(w.AssignNarrowToWide("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", kCodePageUtf8));
  EXPECT_EQ(w.wview(), u"Gr\u00FC\u00DFe \U0001F600");
  // The same code page takes no flags the other way.
  String n;
  ASSERT_TRUE(n.AssignWideToNarrow(u"\u65E5\u672C", kCodePageUtf8));
  EXPECT_EQ(n.view(), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(ToWide(ToNarrow(u"\u00E9t\u00E9 \U0001F600")), u"\u00E9t\u00E9 \U0001F600");
  EXPECT_EQ(WideToNarrow(u"caf\u00E9").view(), "|caf\xC3\xA9");
}

TEST(SystemConversions, Windows1252) {
  String w;
  ASSERT_TRUE(w.AssignNarrowToWide("\x80 caf\xE9", 1252));
  EXPECT_EQ(w.wview(), u"\u20AC caf\u00E9");
  EXPECT_EQ(lstrlenW(w.WStr()), 6);
  String n;
  ASSERT_TRUE(n.AssignWideToNarrow(u"\u20AC caf\u00E9", 1252));
  EXPECT_EQ(n.view(), "\x80 caf\xE9");
  // Without a byte for the character: the default character when best fit
  // is refused.
  ASSERT_TRUE(n.AssignWideToNarrow(u"\u0416", 1252, true));
  EXPECT_EQ(n.view(), "?");
}

TEST(SystemConversions, CopiesAndFailures) {
  String n;
  ASSERT_TRUE(n.AssignWideToNarrow(u"ab", kCodePageUtf16));
  EXPECT_EQ(n.view(), std::string("a\0b\0", 4));
  n = "old";
  EXPECT_FALSE(n.AssignWideToNarrow(u"x", 12345));
  EXPECT_TRUE(n.empty());
  EXPECT_FALSE(n.AssignNarrowToWide("x", 12345));
  EXPECT_TRUE(n.AssignNarrowToWide("", 12345));  // nothing to convert: success
}

TEST(SystemConversions, AnsiCodePageMatchesTheSystem) {
  // Whatever the prefix's ANSI code page is, the -1 code page is that one.
  const char text[] = "A\xC4\xE9z";
  wchar_t expected[16] = {};
  int units = MultiByteToWideChar(CP_ACP, 0, text, 4, expected, 16);
  String w;
  ASSERT_TRUE(w.AssignNarrowToWide(std::string_view(text, 4)));
  EXPECT_EQ(w.wlength(), units);
  EXPECT_EQ(std::memcmp(w.c_str(), expected, static_cast<size_t>(units) * 2), 0);
}

}  // namespace
}  // namespace orv
