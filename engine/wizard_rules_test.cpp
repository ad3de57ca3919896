/*
 * Checks the wizard's rules by passing in literal values and comparing the answers, with most
 * weight on the edges: equal versions, empty texts, unit limits and odd lengths. Where many inputs
 * share one rule, a table of cases is walked and the input is printed on failure. Each test builds
 * its own data, so they can run in any order.
 */
#include "engine/wizard_rules.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(WizardRules, RefusedBitness) {
  EXPECT_EQ(RefusedBitness(1, false), 64);  // 64-bit product on 32-bit Windows
  EXPECT_EQ(RefusedBitness(2, true), 32);   // 32-bit-only product on 64-bit Windows
  EXPECT_EQ(RefusedBitness(1, true), 0);
  EXPECT_EQ(RefusedBitness(2, false), 0);
  // Bytes outside 1 and 2 must not refuse on either kind of system.
  EXPECT_EQ(RefusedBitness(0, true), 0);
  EXPECT_EQ(RefusedBitness(3, false), 0);
}

TEST(WizardRules, MustUninstallAgainstMinimumVersion) {
  EXPECT_TRUE(MustUninstallFirst("2.0", "1.9"));
  EXPECT_FALSE(MustUninstallFirst("2.0", "2.0"));
  // A letter after the number does not drop the version below the plain "2.0".
  EXPECT_FALSE(MustUninstallFirst("2.0", "2.0a"));
  // The parts count as numbers: 10 is above 0, whatever a reading as text or as a decimal would
  // give.
  EXPECT_FALSE(MustUninstallFirst("2.0", "2.10"));
  EXPECT_TRUE(MustUninstallFirst("", "5.0"));   // no minimum: always
  EXPECT_TRUE(MustUninstallFirst("2.0", ""));   // unknown earlier version is below any minimum
}

TEST(WizardRules, OverInstallQuestionByVersions) {
  struct Case {
    bool by_version;
    const char* previous;
    const char* product;
    // The table holds plain message numbers instead of the constants, so renumbering a constant
    // shows up as a failure here.
    int message;
    VersionOutcome outcome;
  } cases[] = {
      {false, "1.0", "2.0", 3, VersionOutcome::kNone},
      {true, "", "2.0", 3, VersionOutcome::kNone},
      {true, "1.0", "", 3, VersionOutcome::kNone},
      {true, "2.0", "2.0", 4, VersionOutcome::kSameVersion},
      {true, "1.9", "2.0", 5, VersionOutcome::kUpgrade},
      {true, "2.10", "2.9", 6, VersionOutcome::kDowngrade},
  };
  for (const Case& c : cases) {
    OverInstallChoice got = ChooseOverInstallQuestion(c.by_version, c.previous, c.product);
    EXPECT_EQ(got.message, c.message) << c.previous << " / " << c.product;
    EXPECT_EQ(got.outcome, c.outcome) << c.previous << " / " << c.product;
  }
}

TEST(WizardRules, OldVersionWarning) {
  EXPECT_TRUE(OldVersionWarningApplies("", "1.0"));
  EXPECT_TRUE(OldVersionWarningApplies("2.0", "1.9"));
  // The limit itself does not warn; only versions strictly below it do.
  EXPECT_FALSE(OldVersionWarningApplies("2.0", "2.0"));
  EXPECT_FALSE(OldVersionWarningApplies("2.0", ""));
}

TEST(WizardRules, NotificationAddress) {
  // The fields are filled in declared order: new installation, reinstallation, upgrade, downgrade.
  NotificationAddresses a{"new", "re", "", "down"};
  // An upgrade without an upgrade address sends nothing, even with a
  // reinstallation address.
  EXPECT_TRUE(ChooseNotificationAddress(a, VersionOutcome::kUpgrade, true).empty());
  EXPECT_EQ(ChooseNotificationAddress(a, VersionOutcome::kDowngrade, true).str(), "down");
  // The question was not asked: an earlier installation counts as a reinstallation.
  EXPECT_EQ(ChooseNotificationAddress(a, VersionOutcome::kNone, true).str(), "re");
  // An equal version has no address of its own and shares the one for a reinstallation.
  EXPECT_EQ(ChooseNotificationAddress(a, VersionOutcome::kSameVersion, true).str(), "re");
  EXPECT_EQ(ChooseNotificationAddress(a, VersionOutcome::kNone, false).str(), "new");
}

TEST(WizardRules, InstallFolderSyntax) {
  struct Case {
    const char16_t* folder;
    bool valid;
  } cases[] = {
      {u"C:\\Program Files\\App", true},
      {u"\\\\server\\share\\App", true},
      {u"\"C:\\My Apps\"", true},       // enclosing quotes are ignored
      {u"C:\\a\\\\b", false},           // doubled backslash after the start
      {u"C:App", false},                // drive-relative
      {u"App", false},                  // relative
      {u"\\App", false},                // rooted but without a drive
      {u"C:\\a:b", false},              // a colon elsewhere
      {u"C:\\a/b", false},
      {u"C:\\a*b", false},
      {u"C:\\a?b", false},
      {u"C:\\a;b", false},
      {u"C:\\a|b", false},
      {u"C:\\a<b>", false},
      {u"C:\\a\"b", false},
      {u"1:\\a", false},                // not a drive letter
      {u"", false},
  };
  for (const Case& c : cases) {
    // The folder is part of the failure text because the expected true or false alone would not
    // tell which row failed.
    EXPECT_EQ(IsInstallFolderSyntaxValid(c.folder), c.valid) << ToNarrow(c.folder);
  }
}

// The extra bytes are added unrounded, and an empty file costs nothing. In the last check each
// 0xFFFFFFFF rounds up to 0x100000000, which no longer fits 32 bits, so rounding done in 32 bits
// would fail it.
TEST(WizardRules, RequiredSpaceRoundsEachFileToClusters) {
  EXPECT_EQ(RequiredSpace(0, {}, 4096), 0u);
  EXPECT_EQ(RequiredSpace(100, {1, 4096, 4097, 0}, 4096), 100u + 4096 + 4096 + 8192);
  EXPECT_EQ(RequiredSpace(0, {1}, 0), 4096u);  // unknown cluster size
  // 64-bit sums: two files near 4 GiB do not wrap.
  EXPECT_EQ(RequiredSpace(0, {0xFFFFFFFFu, 0xFFFFFFFFu}, 512), 2 * 0x100000000ull);
}

TEST(WizardRules, FormatSize) {
  // The rows 1023 and 1024, and 1048575 and 1048576, stand on either side of a unit limit. 1536 is
  // 1.5 times 1024 and shows the two decimals.
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1ull << 30, "1.00 GB"},
      {1ull << 40, "1.00 TB"},
      {0xFFFFFFFFFFFFFFFFull, "-1 bytes"},  // beyond the signed range: its low 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(WizardRules, UninstallRetryBatchDoublesEveryPercent) {
  // The uninstall command comes with its quotes, while the program path is passed bare and gets
  // them from the function.
  wstring16 text = UninstallRetryBatchText(u"\"C:\\Tools 100%\\uninst.exe\" /u:\"Tools\"", u"D:\\Down 5%\\setup.exe",
                                           u"/a /d:\"C:\\Tools 100%\" /b1:\"echo %X%\"", u"C:\\Temp\\ov12");
  EXPECT_EQ(ToNarrow(text),
            "\"C:\\Tools 100%%\\uninst.exe\" /u:\"Tools\"\r\n"
            "\"D:\\Down 5%%\\setup.exe\" /a /d:\"C:\\Tools 100%%\" /b1:\"echo %%X%%\"\r\n"
            "rd /s /q \"C:\\Temp\\ov12\"\r\n");
  // The program as typed is replaced by the module's path: only the
  // arguments of the command line are kept.
  EXPECT_EQ(CommandLineArguments(u"  \"C:\\a b\\setup\" /a /d:x"), u"/a /d:x");
  // The whole run of blanks after the program is dropped, not just one.
  EXPECT_EQ(CommandLineArguments(u"setup.exe   /a"), u"/a");
  EXPECT_EQ(CommandLineArguments(u"setup.exe"), u"");
  // Signs that are already doubled are doubled again, so a text must pass through this function
  // exactly once.
  EXPECT_EQ(EscapeBatchPercents(u"%%"), u"%%%%");
  EXPECT_EQ(EscapeBatchPercents(u"no percent"), u"no percent");
}

TEST(WizardRules, StartMenuName) {
  struct Case {
    const char16_t* name;
    bool valid;
  } cases[] = {
      {u"Orvanta", true},
      {u"Orvanta\\Tools", true},
      {u"Ends with a backslash\\", true},
      {u"Dots.in.name\\...x", true},
      {u"", false},
      {u"   ", false},
      {u"\\Leading", false},
      {u"Two\\\\Backslashes", false},
      {u".", false},
      {u"..", false},
      {u"Up\\..\\Out", false},
      {u"Here\\ . ", false},
      {u"..\\", false},
      {u"C:Drive", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStartMenuNameValid(c.name), c.valid) << ToNarrow(c.name);
  for (char16_t bad : u"/\"<>|*?:;") {
    // The loop over a literal also visits its terminating zero, which is not one of the refused
    // characters.
    if (bad) {
      EXPECT_FALSE(IsStartMenuNameValid(wstring16(u"a") + bad)) << char(bad);
    }
  }
}

TEST(WizardRules, PasswordMatchesExactly) {
  EXPECT_TRUE(PasswordMatches(u"Sesam", u"Sesam"));
  EXPECT_FALSE(PasswordMatches(u"sesam", u"Sesam")) << "case counts";
  // This row and the next cover both directions of a length mismatch: typed too short and typed
  // too long.
  EXPECT_FALSE(PasswordMatches(u"Sesa", u"Sesam"));
  EXPECT_FALSE(PasswordMatches(u"Sesam!", u"Sesam"));
  // An empty password matches nothing, not even an empty entry.
  EXPECT_FALSE(PasswordMatches(u"", u""));
  // A character the password's code page lacks is not its look-alike.
  EXPECT_FALSE(PasswordMatches(u"\u0100bc", u"Abc"));
  EXPECT_TRUE(PasswordMatches(u"\u00c4bc", u"\u00c4bc"));
  wstring16 long_password(100, u'x');
  EXPECT_TRUE(PasswordMatches(long_password, long_password));
}

TEST(WizardRules, BigEndianTextTurnedToMachineOrder) {
  // The length is given because the text contains zero bytes. The nine bytes are the mark, three
  // characters and one odd byte, and the result keeps eight.
  String text = String::FromBytes("\xFE\xFF\x00<\x00p\x00>\x00", 9);
  EXPECT_TRUE(ToLittleEndianUtf16(text));
  EXPECT_EQ(std::string(text.view()), std::string("\xFF\xFE<\x00p\x00>\x00", 8));
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \xFE escape.
  String little = String::FromBytes("\xFF\xFE" "a\x00", 4);
  EXPECT_FALSE(ToLittleEndianUtf16(little));
  EXPECT_EQ(little.length(), 4);
}

}  // namespace
}  // namespace orv
