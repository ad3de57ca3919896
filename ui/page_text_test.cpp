/*
 * Checks the parts of the pages that need no window: decoding of the page texts, UTF-8 validity,
 * the choice in the language list and the placing of the summary boxes. The expected values are
 * written out as literals, so a change to the layout numbers has to be made here too.
 */
#include "ui/page_text.h"

#include <gtest/gtest.h>

#include "ui/pages.h"

namespace orv {
namespace {

// Takes integers so that values above 7F and zero bytes can be listed plainly; the zeros stay in
// the string because it is built byte by byte.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(PageTextTest, ByteOrderMarksChooseTheEncoding) {
  struct Case {
    const char* what;
    std::string bytes;
    wstring16 shown;
  } cases[] = {
      {"UTF-16 little-endian", Bytes({0xFF, 0xFE, 0xE4, 0x00, 0xAC, 0x20}), u"\u00e4\u20ac"},
      {"UTF-16 big-endian is swapped", Bytes({0xFE, 0xFF, 0x00, 0xE4, 0x20, 0xAC}), u"\u00e4\u20ac"},
      {"an odd last byte is dropped", Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}), u"A"},
      {"UTF-8 with its mark", Bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA4, 0xE2, 0x82, 0xAC}), u"\u00e4\u20ac"},
      // Not UTF-8 after all: the whole text is code page 1252, mark included.
      {"a broken UTF-8 text", Bytes({0xEF, 0xBB, 0xBF, 0xE4}), u"\u00ef\u00bb\u00bf\u00e4"},
      {"code page 1252 without a mark", Bytes({0xE4, 0x80}), u"\u00e4\u20ac"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(PageTextToWide(c.bytes), c.shown) << c.what;
}

TEST(PageTextTest, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA4 \xF0\x9F\x98\x80"));
  // In order: two overlong forms, the surrogate U+D800, U+110000 just past the last code point, a
  // sequence cut short, a lone continuation byte, and a byte that UTF-8 does not use.
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80", "\xFF"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

TEST(LanguagePageTest, NativeNameAndFirstSelection) {
  // Cutting at the parenthesis leaves a blank on both sides of the name, so both ends must be
  // trimmed.
  EXPECT_EQ(NativeLanguageName(u" Deutsch (Deutschland)"), u"Deutsch");
  EXPECT_EQ(NativeLanguageName(u"\tFran\u00e7ais\r\n"), u"Fran\u00e7ais");
  std::vector<wstring16> list = {u"\tDeutsch", u"\tEnglish", u"\tFran\u00e7ais"};
  EXPECT_EQ(PreselectedLanguage(list, u"Deutsch"), 0);
  EXPECT_EQ(PreselectedLanguage(list, u"Fran\u00e7ais"), 2);
  EXPECT_EQ(PreselectedLanguage(list, u"Suomi"), 1) << "English when the user's language is missing";
  EXPECT_EQ(PreselectedLanguage({u"\tDeutsch", u"\tSuomi"}, u"Italiano"), 0) << "else the first";
}

TEST(SummaryPageTest, BoxesStackAndStayCentredInThePlainLayout) {
  auto ys = [](const std::vector<SummaryBox>& boxes) {
    std::vector<int> out;
    for (const SummaryBox& b : boxes) out.push_back(b.y);
    return out;
  };
  std::vector<SummaryBox> two = PlaceSummaryBoxes(0, true, false, true, false);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].choice, SummaryChoice::kApplication);
  EXPECT_EQ(two[1].choice, SummaryChoice::kSecondDocument);
  // Two boxes start at 32 + 7 * 2 = 46 and the next follows 14 lower.
  EXPECT_EQ(ys(two), (std::vector<int>{46, 60}));
  EXPECT_EQ(ys(PlaceSummaryBoxes(0, true, true, true, true)), (std::vector<int>{32, 46, 60, 74}));
  std::vector<SummaryBox> side = PlaceSummaryBoxes(1, false, true, false, true);
  EXPECT_EQ(side[0].x, 102);
  EXPECT_EQ(ys(side), (std::vector<int>{52, 66}));
  EXPECT_EQ(side[1].choice, SummaryChoice::kViewLog);
  std::vector<SummaryBox> band = PlaceSummaryBoxes(2, true, false, false, false);
  EXPECT_EQ(band[0].x, 20);
  EXPECT_EQ(band[0].y, 78);
  EXPECT_TRUE(PlaceSummaryBoxes(0, false, false, false, false).empty());
  // At x = 4 the width is 276 - 4; at x = 1 both limits of the formula meet at 275.
  EXPECT_EQ(SummaryBoxWidth(4), 272);
  EXPECT_EQ(SummaryBoxWidth(1), 275);
}

}  // namespace
}  // namespace orv
