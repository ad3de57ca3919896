/*
 * Checks ParseFontList against the output of FontListEntry and against lists that break off,
 * without touching the system's fonts. The round trip shows a format change made on one side only.
 */
#include "integration/fonts.h"

#include <gtest/gtest.h>

#include "archive/items.h"
#include "engine/file_install.h"

namespace orv {
namespace {

TEST(FontList, ReadsWhatTheFileLoopWrites) {
  FileRecord a, b;
  a.kind = b.kind = kFileFont;
  // The quotes are doubled in the list and must come back single.
  a.text1 = "Acme \"Bold\"";  // a quote inside the display name
  a.name = "acmeb.ttf";
  b.text1 = "\xC3\x9C" "ber Sans";  // UTF-8
  b.name = "uber.ttf";
  String list = FontListEntry(a);
  list.Append(FontListEntry(b));
  Array<FontPair> pairs = ParseFontList(list.view());
  ASSERT_EQ(pairs.count(), 2);
  EXPECT_EQ(pairs[0].display_name, u"Acme \"Bold\"");
  EXPECT_EQ(pairs[0].file_name, u"acmeb.ttf");
  EXPECT_EQ(pairs[1].display_name, u"\u00DCber Sans");
  EXPECT_EQ(pairs[1].file_name, u"uber.ttf");
}

// Only complete pairs count: "junk" also hides the well-formed pair behind it, and a display name
// without a quoted file name is dropped.
TEST(FontList, EndsAtTheFirstTokenWithoutAQuote) {
  struct Case {
    const char* list;
    int pairs;
  } cases[] = {
      {"", 0},
      {" \r\n\t\"A\" \"a.ttf\" ", 1},
      {"\"A\" \"a.ttf\" junk \"B\" \"b.ttf\" ", 1},
      {"\"A\" a.ttf ", 0},
      {"\"A\" \"a.ttf", 0},  // the file name never closes
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFontList(c.list).count(), c.pairs) << c.list;
}

}  // namespace
}  // namespace orv
