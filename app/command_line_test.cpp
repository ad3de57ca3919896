/*
 * Tests the command-line parser from outside: whole argument strings go through ParseCommandLine,
 * and the options or the error message are compared with literal values. Rejections and folder
 * forms are tables with one command line per row. The last tests call the atom cutter and the
 * usage formatter directly, where exact characters matter.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct Case {
  const char16_t* args;
  const char16_t* usage;  // null: accepted
};

// Each row is one command line; a non-null usage is the message the usage
// text must start with.
const Case kRejected[] = {
    {u"abc", u"Unexpected command line parameter:\nabc"},
    {u"/x", u"Illegal command line atom:\nx"},
    {u"/ab", u"Illegal command line atom:\nab"},
    {u"-ab", u"Illegal command line atom:\nab"},
    {u"/u", u"Product name required"},
    {u"/uninstall", u"Product name required"},
    {u"/u:", u"Product name required"},
    {u"/r:program.exe", u"Illegal command line atom:\nr:program.exe"},
    {u"/b1:echo", u"Illegal command line atom:\nb1:echo"},
    {u"/b4:\"echo\"", u"Illegal command line atom:\nb4:\"echo\""},
    {u"/D:C:\\My Apps", u"Unexpected command line parameter:\nApps"},
    {u"/a \"quoted atom\"", u"Unexpected command line parameter:\n\"quoted atom\""},
    {u"/u /zz", u"Illegal command line atom:\nzz"},
};

TEST(CommandLine, RejectsBadAtomsWithTheirMessage) {
  for (const Case& c : kRejected) {
    // Fresh options for each row, since the parser does not reset them: an uninstall flag left by
    // an earlier row would change the outcome of the next.
    CommandLineOptions o;
    CommandLineResult r = ParseCommandLine(c.args, o);
    EXPECT_FALSE(r.ok) << ToNarrow(c.args);
    EXPECT_EQ(r.usage_message, c.usage) << ToNarrow(c.args);
  }
}

// One line mixes upper and lower case, "-" and "/", leading blanks, quoted and unquoted values,
// and a lone "/" at the end that must be ignored.
TEST(CommandLine, AcceptsEverySwitch) {
  CommandLineOptions o;
  CommandLineResult r = ParseCommandLine(
      u"  -A /d:\"C:\\My Apps\" /N:Prod /r:\"C:\\x.exe `arg`\" /b2:\"echo `x y`~~echo z\" /MIN / ", o);
  ASSERT_TRUE(r.ok) << ToNarrow(r.usage_message);
  EXPECT_TRUE(o.automatic);
  EXPECT_EQ(o.install_dir.view(), "C:\\My Apps");
  EXPECT_EQ(o.install_dir_w.wview(), u"C:\\My Apps");
  EXPECT_EQ(o.product_name.view(), "Prod");
  EXPECT_EQ(o.run_after_install.view(), "C:\\x.exe \"arg\"");
  // /b2 fills element 1; backquotes become double quotes and the two tildes a line break.
  EXPECT_EQ(o.batch_additions[1].view(), "echo \"x y\"\r\necho z");
  EXPECT_TRUE(o.batch_additions[0].empty());
  EXPECT_TRUE(o.minimized);
  EXPECT_FALSE(o.uninstall);
}

TEST(CommandLine, FolderForms) {
  const struct {
    const char16_t* args;
    const char16_t* folder;
  } kCases[] = {
      {u"/d:C:\\Apps", u"C:\\Apps"},
      {u"/D:\"C:\\My Apps\"", u"C:\\My Apps"},
      {u"/d:\"C:\\Say \"\"hi\"\"\"", u"C:\\Say \"hi\""},  // doubled quote inside a section
      {u"/d:C:\\first /d:C:\\second", u"C:\\second"},     // the later switch wins
  };
  for (const auto& c : kCases) {
    CommandLineOptions o;
    ASSERT_TRUE(ParseCommandLine(c.args, o).ok) << ToNarrow(c.args);
    EXPECT_EQ(o.install_dir_w.wview(), c.folder) << ToNarrow(c.args);
  }
}

TEST(CommandLine, NonAsciiFolderKeepsBothForms) {
  CommandLineOptions o;
  ASSERT_TRUE(ParseCommandLine(u"/d:\"C:\\Users\\J\u00f6rg\"", o).ok);
  EXPECT_EQ(o.install_dir_w.wview(), u"C:\\Users\\J\u00f6rg");
  // The narrow form starts with "|" because of the one non-ASCII letter, U+00F6, which is the
  // bytes C3 B6 in UTF-8. The r after the escape is not a hex digit, so the escape ends there.
  EXPECT_EQ(o.install_dir.view(), "|C:\\Users\\J\xc3\xb6rg");
}

TEST(CommandLine, UninstallWithName) {
  CommandLineOptions o;
  ASSERT_TRUE(ParseCommandLine(u"/u:\"My Product\"", o).ok);
  EXPECT_TRUE(o.uninstall);
  EXPECT_EQ(o.uninstall_product.view(), "My Product");
}

TEST(CommandLine, OnlyNineteenAtomsAreExamined) {
  wstring16 args;
  for (int i = 0; i < 19; ++i) args += u"/a ";
  // None of these words has a switch sign, so examining even one would reject the line; acceptance
  // shows that the parser stopped at the limit.
  args += u"bad1 bad2 bad3 bad4 bad5 bad6";  // atoms 20 to 25
  CommandLineOptions o;
  EXPECT_TRUE(ParseCommandLine(args, o).ok);
  EXPECT_EQ(SplitCommandLineAtoms(args).size(), 19u);
}

TEST(CommandLine, AtomsKeepTheirQuotes) {
  // The three calls consume the same string. The first skips the space and tab, keeps the c after
  // the closing quote and ends at the carriage return; the second has to skip the line feed that
  // is left.
  wstring16 text = u" \t/d:\"a b\"c\r\n/x";
  EXPECT_EQ(TakeCommandLineAtom(text), u"/d:\"a b\"c");
  EXPECT_EQ(TakeCommandLineAtom(text), u"/x");
  EXPECT_EQ(TakeCommandLineAtom(text), u"");
}

TEST(CommandLine, UsageTextIsExact) {
  wstring16 text = FormatUsageText(u"Product name required", u"setup.exe");
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind(u"Product name required\r\n\r\nUsage:\r\nsetup.exe [/a] [/b1:", 0), 0u);
  // Pins the padding before the tab as well as the words.
  EXPECT_NE(text.find(u"/a                  \tAutomatic mode.\r\n/d:\"dir\"        \tOverride"), wstring16::npos);
  // 13 is the length of "installation.", so nothing may follow it, not even a line break.
  EXPECT_EQ(text.substr(text.size() - 13), u"installation.");
}

}  // namespace
}  // namespace orv
