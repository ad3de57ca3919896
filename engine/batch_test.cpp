/*
 * Checks the pure text and decision steps behind a batch run, with no process started and no file
 * written. Script settings and command-line additions become a request; its text is joined with
 * the addition, tested for blankness, stripped of pauses if asked, and composed with SET lines
 * into the final bytes. Further tests cover the interpreter's command line, the log entry made
 * from captured output, and the version rules for upgrade and reinstall batches. Most tests are
 * tables of input and exact expected output, so a change of a single space or line break fails
 * them.
 */
#include "engine/batch.h"

#include <gtest/gtest.h>

#include <optional>

#include "archive/install_state.h"
#include "archive/settings.h"
#include "support/os_info.h"

namespace orv {
namespace {

std::string Bytes(const String& s) { return s.str(); }

// Each value is put into SET "V=...", so quoting starts before its first character and a quote
// inside the value toggles it. In My "R&D" Tool the first inner quote ends the quoted part, so &
// becomes ^&; the second one opens it again, and Tool needs no escape.
TEST(BatchSetLine, KeepsValuesLiteralForTheInterpreter) {
  struct Case {
    const char16_t* value;
    const char16_t* line;
  } const cases[] = {
      {u"C:\\Program Files\\Acme", u"SET \"V=C:\\Program Files\\Acme\""},
      // Inside the quotes the interpreter takes & | < > ^ literally.
      {u"C:\\Apps\\R&D", u"SET \"V=C:\\Apps\\R&D\""},
      {u"a|b<c>d^e", u"SET \"V=a|b<c>d^e\""},
      // Percent signs are expanded even inside quotes: doubled.
      {u"C:\\100% Tools", u"SET \"V=C:\\100%% Tools\""},
      {u"x%PATH%y", u"SET \"V=x%%PATH%%y\""},
      // A quote in the value leaves the quoted part: what follows up to the
      // next quote is escaped.
      {u"My \"R&D\" Tool", u"SET \"V=My \"R^&D\" Tool\""},
      {u"a\"b|c", u"SET \"V=a\"b^|c\""},
      // A line break would start a command of its own.
      {u"x\r\ndel *", u"SET \"V=x  del *\""},
      {u"", u"SET \"V=\""},
  };
  for (const Case& c : cases) EXPECT_EQ(BatchSetLine(u"V", c.value), wstring16(c.line)) << ToNarrow(c.value);
}

// A CR LF is inserted unless the text already ends in \n or \r. Empty text ends in neither, so the
// result starts with a line break; an empty addition changes nothing.
TEST(BatchText, AdditionJoinsOnItsOwnLine) {
  EXPECT_EQ(JoinBatchAddition(u"echo a", u"echo b"), u"echo a\r\necho b");
  EXPECT_EQ(JoinBatchAddition(u"echo a\n", u"echo b"), u"echo a\necho b");
  EXPECT_EQ(JoinBatchAddition(u"echo a\r", u"echo b"), u"echo a\recho b");
  EXPECT_EQ(JoinBatchAddition(u"", u"echo b"), u"\r\necho b");
  EXPECT_EQ(JoinBatchAddition(u"echo a", u""), u"echo a");
}

// RunBatch makes this check after joining the addition and returns true without creating a file
// when the result is blank. A lone dot already counts as content.
TEST(BatchText, BlankMeansOnlySpacesTabsAndLineBreaks) {
  EXPECT_TRUE(IsBlankBatchText(u""));
  EXPECT_TRUE(IsBlankBatchText(u" \t\r\n\r\n  "));
  EXPECT_FALSE(IsBlankBatchText(u"\r\n.\r\n"));
}

TEST(BatchText, EveryFormOfPauseIsRemoved) {
  EXPECT_EQ(RemovePauseLines(u"echo 1\r\npause\r\n  @PAUSE \t\r\n@Pause\r\necho 2\r\n"), u"echo 1\r\necho 2\r\n");
  // The kept lines are joined again with CR LF, whichever break they had before.
  EXPECT_EQ(RemovePauseLines(u"a\npause\rb"), u"a\r\nb");
  // A line that is nothing but a pause goes away whole. Where other commands or an if or for
  // depend on it, removal would leave broken syntax such as "else" with nothing after it, so "type
  // nul" takes its place: a command that prints nothing and does not wait.
  struct Case {
    const char16_t* line;
    const char16_t* becomes;  // null: the line is dropped
  } const cases[] = {
      {u"pause >nul", nullptr},
      {u"pause>nul 2>&1", u"type nul>nul 2>&1"},
      {u"@@pause", nullptr},
      {u"PAUSE Press a key", nullptr},
      {u"echo done & pause", u"echo done & type nul"},
      {u"echo done&&@PAUSE>nul", u"echo done&&@type nul>nul"},
      {u"pause & echo after", u"type nul & echo after"},
      {u"if exist x (pause) else pause", u"if exist x (type nul) else type nul"},
      {u"for %%f in (*) do pause", u"for %%f in (*) do type nul"},
      {u"dir | pause", u"dir | type nul"},
      // Not the command: kept as it is.
      {u"echo pause", u"echo pause"},
      {u"pauses", u"pauses"},
      {u"echo paused & echo x", u"echo paused & echo x"},
  };
  for (const Case& c : cases) {
    // The neighbouring lines show that a dropped line takes its own break with it, and that no
    // break is added after the last line.
    EXPECT_EQ(RemovePauseLines(u"echo 1\r\n" + wstring16(c.line) + u"\r\necho 2"),
              c.becomes ? u"echo 1\r\n" + wstring16(c.becomes) + u"\r\necho 2" : wstring16(u"echo 1\r\necho 2"))
        << ToNarrow(c.line);
  }
}

TEST(BatchText, LineEndsBecomeCrLfAndTheTextEndsWithOne) {
  // Both \r\n and \n\r count as one break, so c\n\rd gives two lines with no empty one between
  // them. In \r\r\n below, the first \r stands alone and the pair follows, which makes two breaks.
  EXPECT_EQ(NormalizeLineEnds(u"a\nb\rc\n\rd\r\ne"), u"a\r\nb\r\nc\r\nd\r\ne\r\n");
  EXPECT_EQ(NormalizeLineEnds(u"a\r\n\r\n"), u"a\r\n\r\n");
  EXPECT_EQ(NormalizeLineEnds(u"\r\r\n"), u"\r\n\r\n");
  EXPECT_EQ(NormalizeLineEnds(u""), u"\r\n");
}

TEST(BatchFile, LayoutChcpEchoOffSetLinesThenTheText) {
  BatchComposition c;
  c.text = u"echo %InstallDir%\npause";
  c.variables = {{u"InstallDir", u"C:\\R&D"}, {u"Version", u"1.0"}};
  // UTF-8 is possible here, yet pure ASCII content still gets code page 1252.
  c.utf8_capable = true;
  EXPECT_EQ(Bytes(ComposeBatchFile(c)),
            "@chcp 1252 >nul\r\n@echo off\r\nSET \"InstallDir=C:\\R&D\"\r\nSET \"Version=1.0\"\r\n"
            "echo %InstallDir%\r\npause\r\n");
  c.remove_pauses = true;
  EXPECT_EQ(Bytes(ComposeBatchFile(c)),
            "@chcp 1252 >nul\r\n@echo off\r\nSET \"InstallDir=C:\\R&D\"\r\nSET \"Version=1.0\"\r\n"
            "echo %InstallDir%\r\n");
  // Blank text gives an empty result even though variables are set; the header and SET lines are
  // not written on their own.
  c.text = u" \r\n\t\r\n";
  EXPECT_TRUE(ComposeBatchFile(c).empty());
}

// The chcp line and the encoding of the bytes must agree, since the interpreter reads the
// following lines in that code page. A non-ASCII variable value is enough to choose UTF-8, even
// with plain ASCII text. Without UTF-8, o-umlaut becomes the single byte F6 and a-macron, which
// 1252 lacks, becomes "?".
TEST(BatchFile, NonAsciiIsUtf8OnlyWhereTheInterpreterCanReadIt) {
  BatchComposition c;
  c.text = u"echo ok";
  c.variables = {{u"ProductName", u"J\u00f6rg \u0101"}};  // o-umlaut is in 1252, a-macron is not
  c.utf8_capable = true;
  EXPECT_EQ(Bytes(ComposeBatchFile(c)),
            "@chcp 65001 >nul\r\n@echo off\r\nSET \"ProductName=J\xc3\xb6rg \xc4\x81\"\r\necho ok\r\n");
  c.utf8_capable = false;
  EXPECT_EQ(Bytes(ComposeBatchFile(c)), "@chcp 1252 >nul\r\n@echo off\r\nSET \"ProductName=J\xf6rg ?\"\r\necho ok\r\n");
}

// Windows 7 is NT 6.1, so 6.0 is the last version refused. The 10.0 case catches a comparison that
// demands a minor version of at least 1 whatever the major version is.
TEST(BatchFile, Utf8NeedsWindows7OrLater) {
  struct Case {
    uint32_t platform, major, minor;
    bool utf8;
  } const cases[] = {
      {kPlatform9x, 4, 90, false}, {kPlatformNT, 5, 1, false}, {kPlatformNT, 6, 0, false},
      {kPlatformNT, 6, 1, true},   {kPlatformNT, 6, 3, true},  {kPlatformNT, 10, 0, true},
  };
  for (const Case& c : cases) {
    SystemFacts f;
    f.platform = c.platform;
    f.major = c.major;
    f.minor = c.minor;
    EXPECT_EQ(SystemReadsUtf8Batches(f), c.utf8) << c.major << "." << c.minor;
  }
}

TEST(BatchCapture, LogEntryOnlyForOutput) {
  EXPECT_TRUE(BatchCaptureLogEntry("Pre-Installation Batch", " \r\n\r\n\t").empty());
  // Blank space around the whole output is trimmed, including the indent before "one", and one
  // empty line closes the entry.
  EXPECT_EQ(BatchCaptureLogEntry("Pre-Installation Batch", "\r\n  one\r\ntwo \r\n\r\n").str(),
            "\r\nRunning Pre-Installation Batch...\r\none\r\ntwo\r\n\r\n");
}

TEST(BatchCommand, PathsWithShellCharactersStayOnePath) {
  // After /c the interpreter strips the outer pair of quotes, which leaves the path in its own
  // pair and keeps & from splitting the command. /v:off keeps "!" in values literal, and /d skips
  // AutoRun commands.
  EXPECT_EQ(BatchCommandLine(u"C:\\Windows\\system32\\cmd.exe", u"C:\\Apps\\R&D\\SETUPBAT.BAT", u"", false),
            u"\"C:\\Windows\\system32\\cmd.exe\" /d /v:off /c \"\"C:\\Apps\\R&D\\SETUPBAT.BAT\"\"");
  // The last argument adds "< nul", so a command that reads input meets its end instead of
  // waiting. The redirections sit inside the outer quotes because the interpreter itself must
  // carry them out; an empty capture path adds none.
  EXPECT_EQ(BatchCommandLine(u"C:\\cmd.exe", u"C:\\A B\\SETUPBAT.BAT", u"C:\\A B\\ov_batch.log", true),
            u"\"C:\\cmd.exe\" /d /v:off /c \"\"C:\\A B\\SETUPBAT.BAT\" < nul > \"C:\\A B\\ov_batch.log\"\"");
}

TEST(ScriptBatches, TextsAdditionsHiddenBitsAndLabels) {
  ScriptSettings s;
  s.pre_install_batch = "pre";
  s.upgrade_batch = "up";
  s.reinstall_batch = "re";
  s.post_install_batch = "post";
  s.exit_batch = "exit";
  CommandLineOptions cmd;
  // Slots 0, 1 and 2 belong to the pre-installation, post-installation and exit batches; the
  // upgrade and reinstall batches take no addition.
  cmd.batch_additions[0] = "b1";
  cmd.batch_additions[1] = "b2";
  cmd.batch_additions[2] = "b3";
  struct Case {
    ScriptBatch batch;
    const char* text;
    const char* addition;
    Pf hidden_bit;
    std::optional<Pf2> label_bit;  // none: never captured
    const char* label;
  } const cases[] = {
      {ScriptBatch::kPreInstallation, "pre", "b1", Pf::kHidePreInstallBatch, Pf2::kCapturePreInstallBatch,
       "Pre-Installation Batch"},
      {ScriptBatch::kUpgrade, "up", "", Pf::kHideUpgradeBatch, Pf2::kCaptureUpgradeBatch, "Upgrade Batch"},
      {ScriptBatch::kReinstall, "re", "", Pf::kHideReinstallBatch, Pf2::kCaptureReinstallBatch, "Reinstall Batch"},
      {ScriptBatch::kPostInstallation, "post", "b2", Pf::kHidePostInstallBatch, Pf2::kCapturePostInstallBatch,
       "Post-Installation Batch"},
      {ScriptBatch::kInstallationExit, "exit", "b3", Pf::kHideExitBatch, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // With no flags set, the batch is visible and its label is null, which makes RunBatch skip the
    // capture.
    s.product_flags = 0;
    BatchRequest plain = ScriptBatchRequest(c.batch, s, 0, cmd);
    EXPECT_EQ(plain.text.str(), c.text);
    EXPECT_EQ(plain.addition.str(), c.addition);
    EXPECT_FALSE(plain.hidden) << c.text;
    EXPECT_EQ(plain.label, nullptr) << c.text;

    s.product_flags = Mask(c.hidden_bit);
    // All capture bits are set, so the exit batch's null label shows that no bit can turn its
    // capture on.
    BatchRequest flagged = ScriptBatchRequest(c.batch, s, 0xFFFFFFFFu, cmd);
    EXPECT_TRUE(flagged.hidden) << c.text;
    if (c.label) {
      // Stops the test before the label bit is dereferenced below, should a table row have a label
      // but no bit.
      ASSERT_TRUE(c.label_bit.has_value()) << c.text;
      ASSERT_NE(flagged.label, nullptr) << c.text;
      EXPECT_STREQ(flagged.label, c.label);
      // Another label bit does not capture this batch.
      EXPECT_EQ(ScriptBatchRequest(c.batch, s, 0xFFFFFFFFu & ~Mask(*c.label_bit), cmd).label, nullptr) << c.text;
    } else {
      EXPECT_EQ(flagged.label, nullptr) << c.text;
    }
  }
}

TEST(ScriptBatches, UpgradeAndReinstallConditions) {
  // Version parts compare as numbers: 10 is above 9, although "1.10" sorts before "1.9" as text.
  // Equal or newer installed versions, and an empty one, do not count as an upgrade.
  EXPECT_TRUE(UpgradeBatchApplies(true, "1.9", "1.10"));
  EXPECT_FALSE(UpgradeBatchApplies(true, "2.0", "2.0"));
  EXPECT_FALSE(UpgradeBatchApplies(true, "2.1", "2.0"));
  EXPECT_FALSE(UpgradeBatchApplies(false, "1.0", "2.0"));
  EXPECT_FALSE(UpgradeBatchApplies(true, "", "2.0"));

  // The last argument demands equal versions: 1.0 against 2.0 passes without it and fails with it.
  // A trailing dot makes no difference, so "1.2" equals "1.2.".
  EXPECT_FALSE(ReinstallBatchApplies(false, "1.0", "1.0", false));
  EXPECT_TRUE(ReinstallBatchApplies(true, "1.0", "2.0", false));
  EXPECT_FALSE(ReinstallBatchApplies(true, "1.0", "2.0", true));
  EXPECT_TRUE(ReinstallBatchApplies(true, "1.2", "1.2.", true));
}

}  // namespace
}  // namespace orv
