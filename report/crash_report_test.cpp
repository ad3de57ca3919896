/*
 * Checks the text of the crash report and the fields of the form that sends it. A helper fills in
 * the facts of an access violation by hand, so no crash has to happen. The first test compares the
 * whole report with a literal; the second changes single facts and looks for labels that must
 * appear or be gone, then tries the lookups. The last test covers the form without and with the
 * user's words, and the settings that sending needs.
 */
#include "report/crash_report.h"

#include <gtest/gtest.h>

#include <string>

#include "report/crash_handler.h"

namespace orv {
namespace {

// Gives the optional sections something to print, so a test only has to take away or change what
// it is about. Each frame carries its module name, because the formatter prints that name as it is
// and does not look it up.
CrashFacts AccessViolationFacts() {
  CrashFacts f;
  f.record.code = kAccessViolation;
  f.record.address = 0x00401234;
  f.record.write = true;
  f.record.memory_address = 0x10;
  f.record.thread_id = 12;
  // The value gives away the index, so a swapped name or order shows in the text: index 1 must
  // print as EAX with 00000101.
  for (int i = 0; i < kRegCount; ++i) f.record.registers[i] = 0x100 + i;
  f.program_title = "Orvanta Setup";
  f.edition = "Standard Edition";
  f.modules_known = true;
  f.modules.Add({String("setup.exe"), String("C:\\setup.exe"), 0x400000, 0x10000});
  f.modules.Add({String("KERNEL32.dll"), String("C:\\windows\\system32\\kernel32.dll"), 0x7B000000, 0x1000});
  f.main_thread_id = 8;
  f.times_known = true;
  f.process_seconds = 5;
  f.kernel_ms = 20;
  f.user_ms = 1500;
  f.system_name = "Windows 7 SP1";
  f.ie_version = "8.0";
  f.office_curver = "Word.Application.16";
  f.language_name = "English";
  f.locale_id = 0x409;
  f.ansi_code_page = 1252;
  f.frames.Add({0x0019FF00, 0x00401234, String("setup.exe"), String()});
  f.frames.Add({0x0019FF40, 0x7B000010, String("KERNEL32.dll"), String("BaseThreadInitThunk")});
  return f;
}

TEST(CrashReport, AccessViolationWritingAddressSixteen) {
  CrashFacts f = AccessViolationFacts();
  // One literal pins order, spacing and line breaks together. Worked values: the address
  // 0x00401234 lies in the range that starts at 0x400000, hence setup.exe; 0x7B000000 + 0x1000 - 1
  // gives 7B000FFF; and 1500 milliseconds read as 1.5 seconds.
  EXPECT_EQ(FormatCrashReport(f).str(),
            "Exception: Illegal memory access.\r\n"
            "\r\nProduct: Orvanta Setup  Standard Edition\r\n"
            "Exception code: C0000005\r\nAddress: 00401234\r\n"
            "Module: setup.exe\r\n"
            "Read/write: write\r\nMemory address: 00000010\r\n"
            "Thread ID: 12  Main Thread: 8\r\n"
            "Process/kernel/user time: 5 seconds / 20 milliseconds / 1.5 seconds\r\n"
            "OS: Windows 7 SP1\r\nIE: 8.0\r\nOffice: 16 (2016)\r\nLanguage: English\r\n"
            "Locale: 0x409  Codepage: 1252\r\n"
            "\r\nCPU Registers:\r\nFlags: 00000100"
            "\r\n  EAX: 00000101\r\n  EBX: 00000102\r\n  ECX: 00000103\r\n  EDX: 00000104"
            "\r\n  EDI: 00000105\r\n  ESI: 00000106\r\n  EIP: 00000107\r\n  EBP: 00000108\r\n  ESP: 00000109"
            "\r\n   CS: 0000010A\r\n   DS: 0000010B\r\n   ES: 0000010C\r\n   FS: 0000010D\r\n   GS: 0000010E"
            "\r\n   SS: 0000010F"
            "\r\n\r\nModules:\r\n00400000 0040FFFF setup.exe\r\n7B000000 7B000FFF KERNEL32.dll\r\n"
            "\r\nCall Stack:\r\n0019FF00 00401234 setup.exe\r\n0019FF40 7B000010 KERNEL32.dll BaseThreadInitThunk\r\n");
}

TEST(CrashReport, SectionsFollowWhatIsKnown) {
  CrashFacts f = AccessViolationFacts();
  f.record.write = false;
  f.modules_known = false;
  f.modules.Clear();
  f.times_known = false;
  f.office_curver = "";  // no Word registered
  std::string text = FormatCrashReport(f).str();
  EXPECT_NE(text.find("Read/write: read\r\n"), std::string::npos);
  // "Module:" is not part of "Modules:", so the single line and the list have to be searched for
  // separately.
  for (const char* absent : {"Module:", "Modules:", "Process/kernel/user time", "Office:"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;

  // A fatal error: its text, and neither code, address nor registers.
  CrashFacts fatal = AccessViolationFacts();
  fatal.record.code = kFatalErrorCode;
  fatal.record.fatal_text = "Out Of Memory";
  // The flag is set, yet the note must stay out while the fatal text itself reports the lack of
  // memory.
  fatal.previous_out_of_memory = true;
  text = FormatCrashReport(fatal).str();
  EXPECT_TRUE(text.starts_with("Fatal error: Out Of Memory\r\n\r\nProduct: "));
  for (const char* absent : {"Exception code:", "CPU Registers", "previous out-of-memory"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // Only the text changes and the code stays fatal, which shows that the wording decides whether
  // the note appears.
  fatal.record.fatal_text = "Internal Fatal Error";
  EXPECT_NE(FormatCrashReport(fatal).str().find("A previous out-of-memory condition occurred.\r\n"),
            std::string::npos);

  EXPECT_EQ(ExceptionText(0xC00000FD), "Stack overflow.");
  // An unknown code gives an empty text, not a general message.
  EXPECT_EQ(ExceptionText(0x12345678), "");
  EXPECT_EQ(OfficeVersionName("13"), "");
  EXPECT_EQ(OfficeVersionName("9"), "2000");
}

TEST(CrashReportForm, FieldsWithAndWithoutTheUsersWords) {
  CrashReportSettings settings;
  settings.form_address = "http://reports.example/form";
  settings.sender_address = "crash@example.com";
  // The spaces around the line are deliberate: the form must hold it trimmed and ended by one CR
  // LF.
  settings.header_line = "  X-Tramwell-Internal: 2 \r\n";
  String report("Exception: Illegal memory access.\r\n");

  auto bare = CrashReportForm(report, CrashSubmission{}, settings, "setup.exe");
  // Stops the test on a wrong count, since the lines below index up to 3.
  ASSERT_EQ(bare.count(), 4);
  EXPECT_EQ(bare[0].first.view(), "from");
  EXPECT_EQ(bare[0].second.view(), "crash@example.com");
  EXPECT_EQ(bare[1].first.view(), "body");
  EXPECT_EQ(bare[1].second.view(), report.view());
  EXPECT_EQ(bare[2].second.view(), "Exception - Installer 29.0.8: setup.exe");
  EXPECT_EQ(bare[3].first.view(), "headers");
  EXPECT_EQ(bare[3].second.view(), "X-Tramwell-Internal: 2\r\n");  // the header line alone

  CrashSubmission user{String("me@home.example"), String("Clicked Next.")};
  auto full = CrashReportForm(report, user, settings, "setup.exe");
  // The user's address ends up in the body as well as in two header lines, while the comments go
  // into the body alone.
  EXPECT_EQ(full[1].second.str(), report.str() + "\r\nEmail: me@home.example\r\n\r\nComments:\r\nClicked Next.");
  EXPECT_EQ(full[3].second.view(),
            "X-Tramwell-Internal: 2\r\nX-Exception-Email: me@home.example\r\nReply-To: me@home.example\r\n");

  // Sending needs both addresses.
  EXPECT_TRUE(CrashReportCanBeSent(settings));
  settings.sender_address = "";
  EXPECT_FALSE(CrashReportCanBeSent(settings));
  // Filled again so that the empty form address is the only reason left for refusing.
  settings.sender_address = "x@y";
  settings.form_address = "";
  EXPECT_FALSE(CrashReportCanBeSent(settings));
}

}  // namespace
}  // namespace orv
