/*
 * Checks the report text, the encoding plan for the log file and the run log together with the
 * failure text. The report tests start from SampleFacts and compare against literals, and the plan
 * is tested with a table of old contents and new texts. The last test takes the run log through
 * opening, writing, reading, reopening and deletion. Its functions work on state that outlives a
 * single call, so it resets that state at both ends.
 */
#include "report/install_log.h"

#include <gtest/gtest.h>

#include "report/run_log.h"

namespace orv {
namespace {

// Leaves both versions empty and with_install_type false, so the optional lines are missing until
// a test asks for them.
LogReportFacts SampleFacts() {
  LogReportFacts f;
  f.product_name = "Sample App";
  f.install_date = "5-Mar-2009 3:04:09p";
  f.install_location = "C:\\Program Files\\Sample App";
  f.system_name = "Windows 7 Ultimate x64 Service Pack 1";
  return f;
}

TEST(InstallLogReport, SuccessWithoutOptionalLines) {
  // The run log ends its own line; the empty line before the closing message is added by the
  // formatter.
  String report = FormatLogReport(SampleFacts(), false, "Copying a...OK\r\n", "", "Setup completed.");
  EXPECT_EQ(report.str(),
            "Installation log for: Sample App\r\n"
            "Install date: 5-Mar-2009 3:04:09p\r\n"
            "Install location: C:\\Program Files\\Sample App\r\n"
            "Installer version: 29.0.8\r\n"
            "Operating system: Windows 7 Ultimate x64 Service Pack 1\r\n"
            "\r\n"
            "Copying a...OK\r\n"
            "\r\n"
            "Setup completed.\r\n");
}

TEST(InstallLogReport, SecondReportFailureWithEveryLine) {
  LogReportFacts f = SampleFacts();
  f.with_install_type = true;
  f.reinstall = true;
  f.product_version = "2.0";
  f.overwriting_version = "1.9";
  // With an empty run log, the line breaks around it remain as two empty lines before the summary.
  // A failure text is given, so the closing message must not show up, and the report ends with the
  // failure text's own line breaks.
  String report = FormatLogReport(f, true, "", "Failed to copy a.\r\n\r\n", "never shown");
  EXPECT_EQ(report.str(),
            "\r\n\r\n**********************************************\r\n"
            "Installation log for: Sample App\r\n"
            "Install date: 5-Mar-2009 3:04:09p\r\n"
            "Install type: Reinstall\r\n"
            "Install location: C:\\Program Files\\Sample App\r\n"
            "Installer version: 29.0.8\r\n"
            "Product version: 2.0\r\n"
            "Overwriting version: 1.9\r\n"
            "Operating system: Windows 7 Ultimate x64 Service Pack 1\r\n"
            "\r\n"
            "\r\n"
            "*** FAILURE SUMMARY ***\r\n"
            "Failed to copy a.\r\n\r\n");
  // The type line stays because with_install_type is still set; only its word changes.
  f.reinstall = false;
  EXPECT_NE(FormatLogReport(f, false, "", "", "").Find("Install type: New\r\n"), -1);
}

// A folder with letters outside ASCII, beside a product name and a closing
// message in the ANSI code page: the report holds them all as UTF-8.
TEST(InstallLogReport, OneEncodingForMarkedAndAnsiTexts) {
  LogReportFacts f = SampleFacts();
  f.product_name = "Caf\xE9 Tools";                        // ANSI
  f.install_location = "|C:\\\xC3\x84rger Tools";        // marked UTF-8
  // The last literal is split because \xE9 would otherwise take the following e as another
  // hexadecimal digit.
  String report = FormatLogReport(f, false, "Copying C:\\\xC3\x84rger Tools\\a.txt...OK\r\n", "",
                                  "Installation termin\xE9" "e");
  // None of the texts has a bar of its own, so finding one would mean that the marker in front of
  // the folder was not removed.
  EXPECT_EQ(report.Find("|"), -1) << report.str();
  EXPECT_NE(report.Find("Installation log for: Caf\xC3\xA9 Tools\r\n"), -1);
  EXPECT_NE(report.Find("Install location: C:\\\xC3\x84rger Tools\r\n"), -1);
  EXPECT_NE(report.Find("\r\nInstallation termin\xC3\xA9" "e\r\n"), -1);
}

TEST(InstallLogFile, KeepsOneEncoding) {
  const std::string bom = kUtf8ByteOrderMark;
  const std::string ascii_report = "Installation log for: A\r\n";
  const std::string utf8_report = "Install location: C:\\\xC3\x84rger\r\n";
  struct Case {
    const char* what;
    std::string existing, text;
    bool rewrite;
    // With rewrite this is the whole new file, otherwise only what is added at its end.
    std::string bytes;
  };
  // The rows cover each branch of the plan. In the ANSI row the old byte E9 must come out as C3
  // A9, whereas the row that already holds C3 A9 must keep it, since a second conversion would
  // garble it.
  const Case cases[] = {
      {"new file, ASCII: as before, no mark", "", ascii_report, false, ascii_report},
      {"new file, other letters: the mark first", "", utf8_report, false, bom + utf8_report},
      {"ASCII after anything: as it is", "Old caf\xE9\r\n", ascii_report, false, ascii_report},
      {"UTF-8 file: appended", bom + "x\r\n", utf8_report, false, utf8_report},
      {"ASCII file turns UTF-8: the mark in front", "old\r\n", utf8_report, true, bom + "old\r\n" + utf8_report},
      {"ANSI file turns UTF-8: converted", "Old caf\xE9\r\n", utf8_report, true,
       bom + "Old caf\xC3\xA9\r\n" + utf8_report},
      {"UTF-8 without mark: kept, the mark in front", "\xC3\xA9\r\n", utf8_report, true,
       bom + "\xC3\xA9\r\n" + utf8_report},
  };
  for (const Case& c : cases) {
    LogFileUpdate u = PlanLogFileUpdate(c.existing, c.text);
    EXPECT_EQ(u.rewrite, c.rewrite) << c.what;
    EXPECT_EQ(u.bytes.str(), c.bytes) << c.what;
  }
}

TEST(RunLog, WritesArriveInOrderAndReopenStartsEmpty) {
  // Clears whatever an earlier test may have left in the run log and the failure text.
  ResetRunLogForTesting();
  // Writing without an open log is no error; the exact comparison below would show this text if it
  // had been kept.
  LogText("before open is dropped");
  ASSERT_TRUE(OpenRunLog());
  LogText("Step one...");
  LogText("OK\r\n");
  // The nullptr ends the list of texts.
  LogTexts("Step ", "two", "...", nullptr);
  LogFormat("FAILED code %d: %s\r\n\r\n", 5, "Access is denied.");
  // The pieces must join without anything between them: the writers add no line breaks, so each
  // caller supplies its own.
  EXPECT_EQ(ReadRunLog().str(), "Step one...OK\r\nStep two...FAILED code 5: Access is denied.\r\n\r\n");
  // Every writer stores UTF-8: marked texts lose the marker, ANSI is converted.
  ASSERT_TRUE(OpenRunLog());
  LogText("|C:\\\xC3\x84 is up to date.\r\n");
  // The marker counts at the start of each piece, not only of the whole line, and marked and ANSI
  // pieces may be mixed in one call.
  LogTexts("Deleted \"", "|\xC3\x84", "\" (caf\xE9)\r\n", nullptr);
  LogFormat("Shortcut(%s) >>> %s\r\n", "R\xE9sum\xE9", "|C:\\\xC3\x84.lnk");
  EXPECT_EQ(ReadRunLog().str(),
            "C:\\\xC3\x84 is up to date.\r\nDeleted \"\xC3\x84\" (caf\xC3\xA9)\r\n"
            "Shortcut(R\xC3\xA9sum\xC3\xA9) >>> C:\\\xC3\x84.lnk\r\n");
  // Opening again without closing must drop what was written before.
  ASSERT_TRUE(OpenRunLog());
  EXPECT_TRUE(ReadRunLog().empty());
  CloseAndDeleteRunLog();
  EXPECT_FALSE(IsRunLogOpen());
  LogText("after close is dropped");
  // Reading with no log open gives an empty text.
  EXPECT_TRUE(ReadRunLog().empty());

  EXPECT_TRUE(FailureText().empty());
  AppendFailure("Failed to copy a.\r\n\r\n");
  // Failures add up in order, each bringing its own empty line.
  AppendFailureFormat("Failed %s %d.\r\n\r\n", "b", 2);
  EXPECT_EQ(FailureText().str(), "Failed to copy a.\r\n\r\nFailed b 2.\r\n\r\n");
  // \x63 is the letter c, written as an escape because \xE9 would take a plain c as another
  // hexadecimal digit.
  AppendFailureFormat("%s %s\r\n", "Impossible d'\xE9\x63rire", "|C:\\\xC3\x84");
  EXPECT_EQ(FailureText().str(), "Failed to copy a.\r\n\r\nFailed b 2.\r\n\r\nImpossible d'\xC3\xA9\x63rire C:\\\xC3\x84\r\n");
  // The failure text is not part of the run log's file, so the reset must be seen to empty it as
  // well.
  ResetRunLogForTesting();
  EXPECT_TRUE(FailureText().empty());
}

}  // namespace
}  // namespace orv
