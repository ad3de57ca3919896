#include "engine/uninstall_data.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace orv {
namespace {

std::string Build(const UninstallRecord& r) { return BuildUninstallText(r).str(); }

UninstallRecord Parse(std::string_view text) {
  UninstallRecord r;
  ParseUninstallText(text, r);
  return r;
}

// The [Strings] section as written for a record without any texts.
std::string EmptyStrings() {
  std::string s = "\r\n\r\n[Strings]\r\n";
  for (int n : kUninstallMessageNumbers) s += "~" + std::to_string(n) + "\r\n\r\n";
  s += "~999\r\n\r\n";
  return s;
}

// The [Strings] blocks are part of the file format (the uninstaller finds
// its texts by these numbers): the named list keeps them, in this order.
TEST(UninstallData, StringsBlocksKeepTheirNumbers) {
  const int kWritten[] = {10, 15, 20, 30, 34, 35, 49, 53, 55, 56, 57, 58, 59,
                          65, 67, 68, 69, 70, 71, 74, 79, 80, 99, 100, 101};
  ASSERT_EQ(std::size(kUninstallMessageNumbers), std::size(kWritten));
  for (size_t i = 0; i < std::size(kWritten); ++i) EXPECT_EQ(kUninstallMessageNumbers[i], kWritten[i]) << i;
}

TEST(UninstallData, PlainInstallationWritesFileListAndStringsOnly) {
  UninstallRecord r;
  AddUninstallEntry(r, "C:\\App\\a.exe", UninstallEntryKind::kFile);
  AddUninstallEntry(r, "C:\\App", UninstallEntryKind::kFolder);
  AddUninstallEntry(r, "\\HKLM\\Software\\App\\Path", UninstallEntryKind::kRegistryValue);
  EXPECT_EQ(Build(r), "C:\\App\\a.exe\r\n~C:\\App\r\n!\\HKLM\\Software\\App\\Path\r\n" + EmptyStrings());
}

TEST(UninstallData, EntryRules) {
  UninstallRecord r;
  EXPECT_FALSE(AddUninstallEntry(r, "C:\\", UninstallEntryKind::kFile));
  EXPECT_FALSE(AddUninstallEntry(r, "C:\\", UninstallEntryKind::kFolder));
  EXPECT_FALSE(AddUninstallEntryW(r, u"D:\\", UninstallEntryKind::kFolder));
  // One folder per run, whatever the case or the form it comes in.
  EXPECT_TRUE(AddUninstallEntry(r, "C:\\P", UninstallEntryKind::kFolder));
  EXPECT_FALSE(AddUninstallEntry(r, "c:\\p", UninstallEntryKind::kFolder));
  EXPECT_FALSE(AddUninstallEntryW(r, u"C:\\p", UninstallEntryKind::kFolder));
  EXPECT_TRUE(AddUninstallEntryW(r, u"C:\\\u00C4rger", UninstallEntryKind::kFolder));
  EXPECT_FALSE(AddUninstallEntryW(r, u"c:\\\u00E4rger", UninstallEntryKind::kFolder));
  EXPECT_FALSE(AddUninstallEntry(r, "|c:\\\xC3\xA4rger", UninstallEntryKind::kFolder));
  // Files are never merged.
  EXPECT_TRUE(AddUninstallEntry(r, "C:\\P\\x", UninstallEntryKind::kFile));
  EXPECT_TRUE(AddUninstallEntry(r, "C:\\P\\x", UninstallEntryKind::kFile));
  // Three characters after the UTF-8 marker are still a drive root.
  EXPECT_FALSE(AddUninstallEntry(r, "|\xC3\x84:\\", UninstallEntryKind::kFile));
  EXPECT_EQ(r.file_list.str(), "~C:\\P\r\n~|C:\\\xC3\x84rger\r\nC:\\P\\x\r\nC:\\P\\x\r\n");

  ClearUninstallFiles(r);
  EXPECT_TRUE(r.file_list.empty());
  EXPECT_TRUE(AddUninstallEntry(r, "C:\\P", UninstallEntryKind::kFolder));
}

// A wide path with characters no ANSI code page has (Japanese, Greek, an
// emoji) is stored in the "|" + UTF-8 form and comes back unchanged, so the
// uninstaller finds the file again.
TEST(UninstallData, WidePathsSurviveTheFile) {
  const wstring16 path = u"C:\\\u30A2\u30D7\u30EA\\\u03A9 \U0001F600.txt";
  UninstallRecord r;
  ASSERT_TRUE(AddUninstallEntryW(r, path, UninstallEntryKind::kFile));
  ASSERT_TRUE(AddUninstallEntryW(r, u"C:\\Plain\\ascii.txt", UninstallEntryKind::kFile));
  UninstallRecord back = Parse(Build(r));
  StringArray lines = UninstallFileLines(back);
  ASSERT_GE(lines.count(), 2);
  EXPECT_EQ(lines[0].At(0), '|');
  EXPECT_EQ(ToWide(lines[0].view()), path);
  EXPECT_EQ(lines[1].str(), "C:\\Plain\\ascii.txt");
}

UninstallRecord FullRecord() {
  UninstallRecord r;
  AddUninstallEntry(r, "C:\\App\\a.exe", UninstallEntryKind::kFile);
  AddUninstallEntryW(r, u"C:\\App\\\u00FC\\b.txt", UninstallEntryKind::kFile);
  AddUninstallEntry(r, "C:\\App\\sub", UninstallEntryKind::kFolder);
  r.messages.Insert(10, String::FromWide(u"Failed:\r\n%s"));
  r.messages.Insert(53, String::FromWide(u"Entfernen? \u00C4\u00D6\u00DC \u65E5\u672C"));
  r.messages.Insert(101, String::FromWide(u"last"));
  r.header_band = String::FromWide(u"Acme \u00AE Setup");
  r.auto_close.Add(AutoCloseEntry{"AcmeWnd", "Acme, \"Main\"", " app.exe", 2, 3});
  r.auto_close.Add(AutoCloseEntry{"", "'quoted", "x|y;z", 0, 2});
  r.associations.Add(UninstallAssociation{".acm", "Acme.Document", "open"});
  r.firewall.Add(String("Acme;C:\\App\\a.exe;1;0"));
  r.drivers.Add(String("C:\\Windows\\INF\\oem3.inf"));
  r.msi.Add(String("\"C:\\App\\x, y.msi\",2"));
  r.registry.Add(String("\\HKLM\\Software\\Acme\\Applet"));
  r.script_registry = String("[HKLM\\Software\\Acme]\r\n\"Path\"=\"C:\\App\"\r\n");
  r.deletions.Add(FileDeletion{"%InstallDir%\\*.log", 5, "1000", 0x08});
  r.deletions.Add(FileDeletion{"install only", 0, "", 0x04});
  r.deletions.Add(FileDeletion{"a,b", -1, "Jan 1, 2020", 0x0A});
  return r;
}

TEST(UninstallData, EveryFieldSurvivesWriteAndRead) {
  UninstallRecord r = FullRecord();
  std::string text = Build(r);
  UninstallRecord back = Parse(text);

  EXPECT_EQ(UninstallFileLines(back)[1].str(), "|C:\\App\\\xC3\xBC\\b.txt");
  ASSERT_NE(back.messages.Lookup(53), nullptr);
  EXPECT_EQ(back.messages.Lookup(53)->wstr(), u"Entfernen? \u00C4\u00D6\u00DC \u65E5\u672C");
  EXPECT_EQ(back.messages.Lookup(10)->wstr(), u"Failed:\r\n%s");
  EXPECT_EQ(back.messages.Lookup(15)->wstr(), u"");
  EXPECT_EQ(back.header_band.wstr(), u"Acme \u00AE Setup");
  ASSERT_EQ(back.auto_close.count(), 2);
  EXPECT_EQ(back.auto_close[0].title_pattern.str(), "Acme, \"Main\"");
  EXPECT_EQ(back.auto_close[0].program.str(), " app.exe");
  EXPECT_EQ(back.auto_close[0].flags, kAutoCloseSecondUninstallPass);
  EXPECT_EQ(back.auto_close[1].title_pattern.str(), "'quoted");
  EXPECT_EQ(back.auto_close[1].program.str(), "x|y;z");
  EXPECT_EQ(back.auto_close[1].flags, kAutoCloseFirstUninstallPass);
  ASSERT_EQ(back.associations.count(), 1);
  EXPECT_EQ(back.associations[0].verb.str(), "open");
  EXPECT_EQ(back.msi[0].str(), "\"C:\\App\\x, y.msi\",2");
  EXPECT_EQ(back.script_registry.str(), r.script_registry.str());
  // Only the items of the uninstall pass are written.
  ASSERT_EQ(back.deletions.count(), 2);
  EXPECT_EQ(back.deletions[1].pattern.str(), "a,b");
  EXPECT_EQ(back.deletions[1].condition, -1);
  EXPECT_EQ(back.deletions[1].value.str(), "Jan 1, 2020");
  EXPECT_EQ(back.deletions[1].flags, 0x0A);

  // Written again, the file is the same byte for byte: a repeated
  // uninstallation does not drift.
  EXPECT_EQ(Build(back), text);

  // The sections stand in their fixed order.
  size_t last = 0;
  for (const char* name : {"[Strings]", "[AutoClose]", "[Associations]", "[Firewall]", "[INF]", "[MSI]",
                           "[Registry]", "[Registry2]", "[ConditionalDelete]"}) {
    size_t at = text.find(std::string("\r\n\r\n") + name + "\r\n");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_NE(text.find("\r\n\r\n[AutoClose]\r\nAcmeWnd,\"Acme, \"\"Main\"\"\",\" app.exe\",2\r\n,\"'quoted\",\"x|y;z\",0\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\n\r\n[Associations]\r\n.acm~!~Acme.Document~!~open\r\n"), std::string::npos);
  EXPECT_NE(text.find("[ConditionalDelete]\r\n%InstallDir%\\*.log,5,1000,8\r\n\"a,b\",-1,\"Jan 1, 2020\",10\r\n"),
            std::string::npos);
}

// Hand-written files: how the reader treats what it is given.
TEST(UninstallData, ReaderRules) {
  // Every kind of line end, and a last line without one.
  UninstallRecord r = Parse("C:\\a\\1\rC:\\a\\2\nC:\\a\\3\r\nC:\\a\\4\n\rC:\\a\\5");
  StringArray lines = UninstallFileLines(r);
  ASSERT_EQ(lines.count(), 5);
  EXPECT_EQ(lines[4].str(), "C:\\a\\5");

  // A message ends at a line that begins with "~" or with another section's
  // name; that line is then read as what it is. Trailing blanks go.
  r = Parse("[Strings]\r\n~10\r\nfirst line\r\n~ not text\r\n~15\n  two\n[Strings] stays\n[MSI]tail \r\n\r\n~20\r\nx");
  EXPECT_EQ(r.messages.Lookup(10)->wstr(), u"first line");
  EXPECT_EQ(r.messages.Lookup(15)->wstr(), u"  two\n[Strings] stays");
  EXPECT_EQ(r.messages.Lookup(20)->wstr(), u"x");  // "[MSI]tail" is no section switch
  EXPECT_TRUE(r.msi.empty());
  r = Parse("[Strings]\r\n~10\r\nhello\r\n[MSI]\r\n\"p.msi\",3\r\n");
  EXPECT_EQ(r.messages.Lookup(10)->wstr(), u"hello");
  ASSERT_EQ(r.msi.count(), 1);

  // Numbers out of 1..1000 drop the line together with its block; the number
  // is the first run of digits; 999 is the header band.
  r = Parse("[Strings]\r\n~1001\r\nlost\r\n~0\r\nlost too\r\n~ab7c\r\nseven\r\n~999\r\nband\r\n~1000\r\nok\r\n");
  EXPECT_EQ(r.messages.count(), 2);
  EXPECT_EQ(r.messages.Lookup(7)->wstr(), u"seven");
  EXPECT_EQ(r.messages.Lookup(1000)->wstr(), u"ok");
  EXPECT_EQ(r.header_band.wstr(), u"band");

  // Section names match exactly (case, whole trimmed line).
  r = Parse("[msi]\r\n  [MSI]  \r\n a.msi,1 \r\n");
  EXPECT_EQ(UninstallFileLines(r)[0].str(), "[msi]");
  ASSERT_EQ(r.msi.count(), 1);
  EXPECT_EQ(r.msi[0].str(), "a.msi,1");

  // Malformed entries are dropped.
  r = Parse(
      "[Associations]\r\n.a~!~b\r\n~!~t~!~v\r\n.c~!~~!~v\r\n.d~!~t~!~\r\n.e~!~t~!~v~!~w\r\n"
      "[AutoClose]\r\nc,t,p\r\nc,t,p,1,5\r\n\"c,t,p,1\r\n\"c\"x,t,p,1\r\nc,t,p,3\r\n"
      "[ConditionalDelete]\r\n*.tmp,4,10\r\n*.tmp,4,10,8\r\n");
  ASSERT_EQ(r.associations.count(), 1);
  EXPECT_EQ(r.associations[0].verb.str(), "v~!~w");
  ASSERT_EQ(r.auto_close.count(), 1);
  EXPECT_EQ(r.auto_close[0].action, 3);
  ASSERT_EQ(r.deletions.count(), 1);
  EXPECT_EQ(r.deletions[0].condition, 4);
}

TEST(UninstallData, CsvFields) {
  struct Case {
    std::string_view field;
    std::string_view written;
  };
  const Case cases[] = {
      {"plain", "plain"},       {"", ""},
      {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"tab\there", "\"tab\there\""}, {"semi;colon", "\"semi;colon\""},
      {"bar|x", "\"bar|x\""},   {" lead", "\" lead\""},
      {"trail ", "\"trail \""}, {"'apos", "\"'apos\""},
      {"mid'apos", "mid'apos"}, {"mid space", "mid space"},
      {"\"", "\"\"\"\""},
  };
  for (const Case& c : cases) {
    String out;
    AppendCsvField(out, c.field);
    EXPECT_EQ(out.view(), c.written) << c.field;
    out.Append(",x");
    StringArray fields;
    ASSERT_TRUE(SplitCsvLine(out.view(), fields)) << c.field;
    ASSERT_EQ(fields.count(), 2) << c.field;
    EXPECT_EQ(fields[0].view(), c.field);
  }
  StringArray fields;
  EXPECT_TRUE(SplitCsvLine(",,", fields));
  EXPECT_EQ(fields.count(), 3);
}

// After an uninstallation that left one locked file, the record written back
// lists that file and keeps what a second run needs.
TEST(UninstallData, RewriteAfterPartialRemoval) {
  UninstallRecord r = Parse(Build(FullRecord()));
  ClearUninstallFiles(r);
  AddUninstallEntry(r, "C:\\App\\a.exe", UninstallEntryKind::kFile);
  r.associations.Clear();
  r.firewall.Clear();
  r.drivers.Clear();
  r.registry.Clear();
  UninstallRecord again = Parse(Build(r));
  StringArray lines = UninstallFileLines(again);
  EXPECT_EQ(lines[0].str(), "C:\\App\\a.exe");
  EXPECT_EQ(again.messages.Lookup(53)->wstr(), u"Entfernen? \u00C4\u00D6\u00DC \u65E5\u672C");
  EXPECT_EQ(again.auto_close.count(), 2);
  EXPECT_EQ(again.msi.count(), 1);
  EXPECT_FALSE(again.script_registry.empty());
  EXPECT_EQ(again.deletions.count(), 2);
}

}  // namespace
}  // namespace orv
