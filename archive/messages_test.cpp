// The message table's fetch rules and the safe formatter that fills
// product-supplied message formats.
#include "archive/messages.h"

#include <gtest/gtest.h>

#include "archive/archive_errors.h"
#include "archive/install_state.h"

namespace orv {
namespace {

// Checks fetching by number, placeholder replacement, line-break conversion and the formatter
// against small fixed inputs. The table and the product values live in the process-wide State(),
// so the fixture resets it before and after each of its tests, then fills in a known Windows
// folder, the product values in both narrow and UTF-16 form, and a table of two languages. Its
// tests change that state directly and fetch again to see the effect. The line-break and format
// tests need no state and do without the fixture.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    SetWindowsFolderForTesting("C:\\WINDOWS");
    ScriptSettings& s = State().settings;
    s.product_name = "Hello";
    s.product_name_w = String::FromWide(u"Hello");
    s.description = "Hello Tools";
    s.description_w = String::FromWide(u"Hello Tools");
    MessageTable& t = State().messages;
    t.Resize(2, 3);
    t.languages[0] = "English";
    t.languages[1] = "Deutsch";
    *t.MutableText(0, 0) = String::FromWide(u"Setup of <PRODUCT> (<Description>) in <os>");
    *t.MutableText(0, 1) = String::FromWide(u"Installation von <product>");
    *t.MutableText(1, 0) = String::FromWide(u"Caf\u00e9 \u65e5");
  }
  void TearDown() override { ResetStateForTesting(); }
};

TEST_F(MessagesTest, FetchReplacesPlaceholdersInTheCurrentLanguage) {
  EXPECT_EQ(GetMessage(0).wview(), u"Setup of Hello (Hello Tools) in C:\\WINDOWS");
  State().messages.current_language = 1;
  EXPECT_EQ(GetMessage(0).wview(), u"Installation von Hello");
  // The stored text keeps its placeholders.
  EXPECT_EQ(State().messages.Text(0, 1)->wview(), u"Installation von <product>");
  // Outside the table, and a text missing in this language: empty.
  EXPECT_TRUE(GetMessage(3).empty());
  EXPECT_TRUE(GetMessage(-1).empty());
  // Message 1 has a text in language 0 only, and language 1 is current here: the slot is empty and
  // the other language is not used instead.
  EXPECT_TRUE(GetMessage(1).empty());
  // The product name in force at the time of the fetch.
  State().settings.product_name_w = String::FromWide(u"Renamed");
  EXPECT_EQ(GetMessage(0).wview(), u"Installation von Renamed");
}

TEST_F(MessagesTest, NarrowFormUsesQuestionMarksForMissingCharacters) {
  // The host build's ANSI code page is Windows-1252 (as is Wine's default).
  EXPECT_EQ(GetMessageNarrow(1).view(), "Caf\xe9 ?");
}

TEST_F(MessagesTest, PlaceholderValuesAreNotScannedAgain) {
  // The value itself holds a placeholder; replacing the result a second time would turn it into
  // the Windows folder.
  State().settings.product_name = "P<os>";
  String narrow("<product>/<OS>");
  ReplacePlaceholders(narrow);
  EXPECT_EQ(narrow.view(), "P<os>/C:\\WINDOWS");
  // A text with a byte-order mark is UTF-16.
  String wide = String::FromWide(u"\ufeff<product>!");
  // UTF-16 texts take product_name_w, so the narrow "P<os>" set above plays no part here.
  State().settings.product_name_w = String::FromWide(u"W");
  ReplacePlaceholders(wide);
  EXPECT_EQ(wide.wview(), u"\ufeffW!");
  String unfinished("<produc");
  ReplacePlaceholders(unfinished);
  EXPECT_EQ(unfinished.view(), "<produc");
}

TEST(MessageLineBreaks, EveryBreakBecomesCrLf) {
  // "\n\r" is one break written backwards, while "\n\n" is two. In "\r\n\r" the pair is taken
  // first and the last CR is a break of its own.
  struct Case { const char16_t* in; const char16_t* out; } cases[] = {
      {u"a\nb", u"a\r\nb"},       {u"a\rb", u"a\r\nb"},     {u"a\r\nb", u"a\r\nb"},
      {u"a\n\rb", u"a\r\nb"},     {u"\n\n", u"\r\n\r\n"},   {u"a\r", u"a\r\n"},
      {u"\r\n\r", u"\r\n\r\n"},   {u"none", u"none"},       {u"", u""},
  };
  for (const Case& c : cases) {
    String s = String::FromWide(c.in);
    NormaliseLineBreaks(s);
    EXPECT_EQ(s.wview(), wstring16_view(c.out)) << ToNarrow(c.in);
  }
}

TEST(MessageFormat, OnlyConversionsWithAMatchingArgumentAreFilled) {
  EXPECT_EQ(FormatMessageText(u"Error code: %d", {13}), u"Error code: 13");
  EXPECT_EQ(FormatMessageText(u"%s needs %d bits", {u"Hello", 64}), u"Hello needs 64 bits");
  EXPECT_EQ(FormatMessageText(u"100%% done", {}), u"100% done");
  // %d meets a text, stays literal and uses nothing, so %s still gets "text"; the 7 is left over.
  EXPECT_EQ(FormatMessageText(u"%d then %s", {u"text", 7}), u"%d then text");
  EXPECT_EQ(FormatMessageText(u"%p %n %*d %1$s %f %hn", {1, 2}), u"%p %n %*d %1$s %f %hn");
  EXPECT_EQ(FormatMessageText(u"%s %s %s", {u"one"}), u"one %s %s");
  EXPECT_EQ(FormatMessageText(u"50% off", {1}), u"50% off");
  EXPECT_EQ(FormatMessageText(u"trailing %", {1}), u"trailing %");
  // Width 5 pads 42 on the left, "-" pads "ab" on the right, and ".2" cuts "xyz" to two
  // characters. The -1 is held as a 64-bit number, yet %u without a size prefix gives its 32-bit
  // value, 4294967295.
  EXPECT_EQ(FormatMessageText(u"%5d|%-4s|%.2s|%04X|%u", {42, u"ab", u"xyz", 255, -1}),
            u"   42|ab  |xy|00FF|4294967295");
  EXPECT_EQ(FormatMessageText(u"Drive %c: (%s)", {u'D', u"12 MB"}), u"Drive D: (12 MB)");
  EXPECT_EQ(FormatMessageText(u"%c", {65}), u"%c");  // an integer is no character
  EXPECT_EQ(FormatMessageText(u"Drive %c:", {u"E:\\"}), u"Drive E:");
  EXPECT_EQ(FormatMessageText(u"%ld %lld %I64d", {1, 2, 3}), u"1 2 3");
  // A width too large for the formatter's grammar stays literal.
  EXPECT_EQ(FormatMessageText(u"%10000d", {1}), u"%10000d");
  EXPECT_EQ(FormatMessageText(u"%999d", {1}).size(), 999u);
  // Narrow and wide arguments in both forms.
  EXPECT_EQ(FormatMessageText(u"%s", {"|\xc3\xa9t\xc3\xa9"}), u"\u00e9t\u00e9");
  EXPECT_EQ(FormatMessageTextNarrow("%s and %s", {"narrow", u"wide"}), "narrow and wide");
  EXPECT_EQ(FormatMessageTextNarrow("%d%%", {99}), "99%");
}

TEST_F(MessagesTest, CorruptMessageComesFromTheTableOnceLoaded) {
  MessageTable& t = State().messages;
  t.Resize(1, kMsgCorruptInstaller + 1);
  t.languages[0] = "English";
  UseMessageTableForCorruptMessage();
  // Message 13 empty: the built-in text.
  EXPECT_NE(FormatCorruptMessage(47).find("Error code: 47"), std::string::npos);
  *t.MutableText(kMsgCorruptInstaller, 0) = String::FromWide(u"<product> is damaged (%d) %s %n");
  // The code 47 is the only argument: %d takes it, %s finds none left, and %n is no conversion
  // here, so both stay literal.
  EXPECT_EQ(FormatCorruptMessage(47), "Hello is damaged (47) %s %n");
  // Takes the table out as the text source again, so that later tests do not depend on it.
  SetCorruptMessageSource(nullptr);
}

}  // namespace
}  // namespace orv
