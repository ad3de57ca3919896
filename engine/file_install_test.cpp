#include "engine/file_install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

DateTime Date(int y, int mo, int d, int h, int mi, int s) {
  DateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

// A file at the destination as the decision sees it; counts the questions.
class FakeFile : public ExistingFile {
 public:
  bool exists = false;
  bool has_date = false;
  DateTime date;
  String version;  // empty: no version resource
  int questions = 0;

  bool Exists() override { ++questions; return exists; }
  bool LastWriteDate(DateTime& out) override {
    ++questions;
    if (!exists || !has_date) return false;
    out = date;
    return true;
  }
  bool VersionText(String& out) override {
    ++questions;
    if (!exists || version.empty()) return false;
    out = version;
    return true;
  }
};

FakeFile Missing() { return FakeFile(); }
FakeFile Present(DateTime date, const char* version = "") {
  FakeFile f;
  f.exists = true;
  f.has_date = true;
  f.date = date;
  f.version = version;
  return f;
}

FileRecord Record(uint32_t kind, int mode, DateTime date, const char* version = "", uint32_t extra_flags = 0) {
  FileRecord r;
  r.name = "f.dll";
  r.kind = kind;
  r.flags = (static_cast<uint32_t>(mode) << kFileOverwriteShift) | extra_flags;
  r.date = date;
  r.text1 = version;
  return r;
}

const DateTime kOld = Date(2020, 1, 1, 10, 0, 0);
const DateTime kNew = Date(2021, 6, 1, 10, 0, 0);

TEST(FileInstall, OverwriteRules) {
  struct Case {
    const char* what;
    FileRecord record;
    FakeFile file;
    Overwrite outcome;
    std::string log;  // after the path "P"
    bool existed;
  };
  const Case cases[] = {
      {"mode 1 does nothing", Record(0, 1, kNew), Present(kOld), Overwrite::kSkipSilently, "", false},
      {"mode 2, present", Record(0, 2, kNew), Present(kOld), Overwrite::kSkip,
       " was not installed because it already exists.\r\n", false},
      {"mode 2, present, permanent", Record(0, 2, kNew, "", kFileFlagPermanent), Present(kOld), Overwrite::kSkip,
       " was not installed because it already exists.\r\n", false},
      {"mode 2, present, COM server", Record(7, 2, kNew), Present(kOld), Overwrite::kSkip,
       " was not installed because it already exists.\r\n", false},
      {"mode 2, missing", Record(0, 2, kNew), Missing(), Overwrite::kWrite, "", false},
      {"mode 3, missing", Record(0, 3, kNew), Missing(), Overwrite::kSkip,
       " was not installed because it does not already exist.\r\n", false},
      {"mode 3, present", Record(0, 3, kNew), Present(kNew), Overwrite::kWrite, "", false},
      {"mode 4, existing newer", Record(0, 4, kOld), Present(kNew), Overwrite::kSkip,
       " was not installed because the existing file is newer.\r\n", false},
      {"mode 4, existing older", Record(0, 4, kNew), Present(kOld), Overwrite::kWrite, "", false},
      {"mode 4, one second later counts as equal", Record(0, 4, kOld), Present(Date(2020, 1, 1, 10, 0, 1)),
       Overwrite::kWrite, "", false},
      {"mode 4, record without a time", Record(0, 4, Date(2020, 1, 1, -1, 0, 0)), Present(kNew), Overwrite::kWrite,
       "", false},
      {"shared, same date", Record(1, 0, kOld), Present(kOld), Overwrite::kSkip, " is up to date.\r\n", true},
      {"shared, one second apart", Record(1, 0, kOld), Present(Date(2020, 1, 1, 9, 59, 59)), Overwrite::kSkip,
       " is up to date.\r\n", true},
      {"shared, two seconds apart", Record(1, 0, kOld), Present(Date(2020, 1, 1, 10, 0, 2)), Overwrite::kWrite,
       " is out of date and will be replaced.\r\n", true},
      {"font, missing", Record(4, 0, kOld), Missing(), Overwrite::kWrite, "", false},
      {"system, older version", Record(6, 0, kNew, "1.2"), Present(kOld, "1.10"), Overwrite::kSkip,
       " was not installed because its version (1.2) is not newer than 1.10\r\n", true},
      {"system, newer version but older date", Record(6, 0, kOld, "2.0"), Present(kNew, "1.0"), Overwrite::kSkip,
       " was not installed because its date (2020/1/01 10:00:00) is not newer than 2021/6/01 10:00:00.\r\n",
       true},
      {"system, newer version and date", Record(6, 0, kNew, "2.0"), Present(kOld, "1.0"), Overwrite::kWrite,
       " needs replacement because its version (2.0) is newer than 1.0 and its date (2021/6/01 10:00:00) is newer "
       "than 2020/1/01 10:00:00\r\n", true},
      {"type library without a version resource", Record(8, 0, kNew, "3.0"), Present(kOld), Overwrite::kWrite,
       " needs replacement because its date (2021/6/01 10:00:00) is newer than 2020/1/01 10:00:00\r\n", true},
      {"COM server with a blank version text", Record(7, 0, kOld, "  "), Present(kOld, "9.9"), Overwrite::kSkip,
       " was not installed because its date (2020/1/01 10:00:00) is not newer than 2020/1/01 10:00:00.\r\n",
       true},
      {"versioned, skipped", Record(9, 0, kNew, "1.0"), Present(kOld, "1.0"), Overwrite::kSkip,
       " was not installed because its version (1.0) is not newer than 1.0\r\n", true},
      {"system, no date to read", Record(6, 0, kNew, ""), [] { FakeFile f = Present(kOld); f.has_date = false; return f; }(),
       Overwrite::kWrite, " is out of date and will be replaced.\r\n", true},
      {"system, missing", Record(6, 0, kNew, "1.0"), Missing(), Overwrite::kWrite, "", false},
  };
  for (const Case& c : cases) {
    FakeFile file = c.file;
    OverwriteDecision d = DecideOverwrite(c.record, "P", file);
    EXPECT_EQ(d.outcome, c.outcome) << c.what;
    EXPECT_EQ(d.log.str(), c.log.empty() ? "" : "P" + c.log) << c.what;
    EXPECT_EQ(d.existed_before, c.existed) << c.what;
  }
}

// The common case, a product file under the standard rules, must not touch
// the file system at all.
TEST(FileInstall, PlainFilesAskNothing) {
  for (uint32_t kind : {0u, 5u, 10u, 11u, 12u}) {
    FakeFile file = Present(kNew);
    DecideOverwrite(Record(kind, 0, kOld), "P", file);
    EXPECT_EQ(file.questions, 0) << kind;
  }
  FakeFile file = Present(kNew);
  DecideOverwrite(Record(0, 1, kOld), "P", file);
  EXPECT_EQ(file.questions, 0);
}

// A file written in place under its own name and cut off by the end of the
// process is left with the time it was written. Every record that may be
// written that way must replace such a file in the next run; the others
// (mode 2 keeps any file, mode 4 and the version and date check of kinds 6
// to 9 keep a newer one) go through a temporary name.
TEST(FileInstall, FilesCreatedInPlaceAreReplacedWhenCutOff) {
  const DateTime written_later = Date(2030, 1, 1, 12, 0, 0);
  for (uint32_t kind : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
    for (int mode = 0; mode < 8; ++mode) {
      FileRecord r = Record(kind, mode, kOld, "2.0");
      FakeFile cut_off = Present(written_later);
      Overwrite next_run = DecideOverwrite(r, "P", cut_off).outcome;
      if (CreatesInPlaceWhenNew(r)) {
        EXPECT_EQ(next_run, Overwrite::kWrite) << "kind " << kind << " mode " << mode;
      }
    }
  }
  for (uint32_t kind : {0u, 1u, 4u, 5u, 10u, 11u, 12u}) EXPECT_TRUE(CreatesInPlaceWhenNew(Record(kind, 0, kOld))) << kind;
  for (uint32_t kind : {6u, 7u, 8u, 9u}) EXPECT_FALSE(CreatesInPlaceWhenNew(Record(kind, 0, kOld))) << kind;
  for (int mode : {1, 2, 3, 4}) EXPECT_FALSE(CreatesInPlaceWhenNew(Record(0, mode, kOld))) << mode;
}

// The font list names the fonts the uninstaller removes: only fonts this
// run writes; never one that a mode-1 record left alone, nor a permanent
// one, nor one skipped because the file there is up to date or already
// present (it may be another product's, or the system's).
TEST(FileInstall, FontList) {
  struct Case {
    int mode;
    uint32_t flags;
    FakeFile file;
    bool listed;
  };
  const Case cases[] = {
      {0, 0, Missing(), true},
      {1, 0, Missing(), false},
      {1, 0, Present(kOld), false},
      {0, kFileFlagPermanent, Missing(), false},
      {0, 0, Present(kOld), false},  // up to date
      {2, 0, Present(kOld), false},  // already there
      {0, 0, Present(kNew), true},   // out of date: replaced
  };
  for (const Case& c : cases) {
    FakeFile file = c.file;
    FileRecord r = Record(kFileFont, c.mode, kOld, "", c.flags);
    EXPECT_EQ(ListsFont(r, DecideOverwrite(r, "P", file)), c.listed) << c.mode << " " << c.flags;
  }
  FileRecord other = Record(kFileNormal, 0, kOld);
  FakeFile file = Missing();
  EXPECT_FALSE(ListsFont(other, DecideOverwrite(other, "P", file)));
}

void ExpandForTest(String& text) { text.Replace("%Bin%", "C:\\Tools\\bin"); }

TEST(FileInstall, Destinations) {
  DestinationFolders folders;
  folders.install_dir = "C:\\App";
  folders.uninstall_dir = "C:\\App\\Uninstall";
  folders.shared_dir = "C:\\Common\\Acme";
  folders.fonts_dir = "C:\\Windows\\Fonts";
  folders.system_dir = "C:\\Windows\\system32";
  struct Case {
    uint32_t kind;
    uint32_t flags;
    const char* name;
    const char* destination;
    const char* path;  // null: invalid
    bool under_install_dir;
  };
  const Case cases[] = {
      {0, 0, "doc\\read.txt", "", "C:\\App\\doc\\read.txt", true},
      {0, 0, "doc\\read.txt", "bin\\", "C:\\App\\bin\\read.txt", true},
      {0, 0, "doc\\read.txt", "renamed.txt", "C:\\App\\renamed.txt", true},
      {0, 0, "a.txt", "%Bin%\\", "C:\\Tools\\bin\\a.txt", true},
      {0, 0, "a.txt", "D:\\Data\\b.txt", "D:\\Data\\b.txt", true},
      {0, 0, "a.txt", "..\\Side\\", "C:\\Side\\a.txt", true},
      {1, 0, "s.dll", "lib\\", "C:\\Common\\Acme\\lib\\s.dll", true},
      {1, 0, "s.dll", "", "C:\\Common\\Acme\\s.dll", false},
      {0, kFileFlagUninstallFolder, "u.dat", "", "C:\\App\\Uninstall\\u.dat", false},
      {9, 0, "v.dll", "", "C:\\App\\v.dll", true},
      {4, 0, "f.ttf", "", "C:\\Windows\\Fonts\\f.ttf", false},
      {6, 0, "x.dll", "", "C:\\Windows\\system32\\x.dll", false},
      {8, 0, "x.tlb", "", "C:\\Windows\\system32\\x.tlb", false},
      {2, 0, "x", "", nullptr, false},
      {13, 0, "x", "", nullptr, false},
  };
  for (const Case& c : cases) {
    FileRecord r;
    r.kind = c.kind;
    r.flags = c.flags;
    r.name = c.name;
    r.destination = c.destination;
    Destination d = ResolveDestination(r, folders, &ExpandForTest);
    EXPECT_EQ(d.valid, c.path != nullptr) << c.name << " " << c.destination;
    if (!c.path) continue;
    EXPECT_EQ(d.path.str(), c.path) << c.name << " " << c.destination;
    EXPECT_EQ(d.under_install_dir, c.under_install_dir) << c.name << " " << c.destination;
  }
  // A portable shared folder lives in the installation folder; the record's
  // own destination is then ignored.
  folders.portable_shared = true;
  FileRecord r;
  r.kind = kFileShared;
  r.name = "s.dll";
  r.destination = "lib\\";
  EXPECT_EQ(ResolveDestination(r, folders, nullptr).path.str(), "C:\\Common\\Acme\\s.dll");

  r.kind = kFileFont;
  r.name = "acme.ttf";
  r.text1 = "Acme Sans";
  EXPECT_EQ(FontListEntry(r).str(), "\"Acme Sans\" \"acme.ttf\" ");
  r.text1 = "Acme \"Bold\"";
  EXPECT_EQ(FontListEntry(r).str(), "\"Acme \"\"Bold\"\"\" \"acme.ttf\" ");
}

}  // namespace
TEST(ProgressPercent, FileStageStaysBetween28And90AndRises) {
  EXPECT_EQ(FileInstallPercent(0, 7), 28);
  EXPECT_EQ(FileInstallPercent(7, 7), 90);
  EXPECT_EQ(FileInstallPercent(1, 3), 48);  // whole-number division
  EXPECT_EQ(FileInstallPercent(0, 0), 28);
  // No overflow for very large item counts.
  EXPECT_EQ(FileInstallPercent(100000000, 100000000), 90);
  int last = 0;
  for (int i = 0; i <= 1000; ++i) {
    int p = FileInstallPercent(i, 1000);
    EXPECT_GE(p, last);
    last = p;
  }
}

}  // namespace orv

namespace orv {
namespace {

// One step of the status line's life in the file loop, and what the pacer
// answers: o = a record offers its text, d = the loop's pump asks whether
// the waiting text is due, e = the files are done, t = another text took
// the line.
struct PacerStep {
  char what;
  uint32_t now;
  bool shown;
};

bool Apply(StatusLinePacer& pacer, const PacerStep& s) {
  switch (s.what) {
    case 'o': return pacer.Offer(s.now);
    case 'd': return pacer.PendingDue(s.now);
    case 'e': return pacer.TakePending();
    default: pacer.LineTaken(); return false;
  }
}

TEST(StatusLinePacer, ShowsAFileAtOnceWhenTheLineHasHeldItsTextAndTheLastFileAlways) {
  const struct {
    const char* name;
    std::vector<PacerStep> steps;
  } cases[] = {
      {"the first file at once, a burst waits, the newest shown when due",
       {{'o', 1000, true}, {'o', 1001, false}, {'o', 1020, false}, {'d', 1030, false}, {'d', 1050, true},
        {'d', 1200, false}, {'e', 1200, false}}},
      {"a file after a quiet spell at once",
       {{'o', 1000, true}, {'o', 1049, false}, {'o', 1050, true}, {'d', 2000, false}}},
      {"the last file shown at the end even when not due",
       {{'o', 1000, true}, {'o', 1010, false}, {'e', 1011, true}, {'e', 1012, false}}},
      {"a notice taking the line lets the next file in at once and drops the waiting one",
       {{'o', 1000, true}, {'o', 1010, false}, {'t', 1011, false}, {'d', 1100, false}, {'o', 1012, true},
        {'o', 1013, false}}},
      {"the tick count wraps",
       {{'o', 0xFFFFFFF0u, true}, {'o', 0xFFFFFFFFu, false}, {'d', 0x10u, false}, {'d', 0x22u, true}}},
  };
  for (const auto& c : cases) {
    StatusLinePacer pacer(50);
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(Apply(pacer, c.steps[i]), c.steps[i].shown) << c.name << ", step " << i;
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST(NamedBelowFolder, OnlyOrdinaryNamesAfterTheRootCountAsBelowIt) {
  const std::u16string_view root = u"c:\\program files\\app";
  const struct {
    std::u16string_view folder;
    bool below;
  } cases[] = {
      {u"c:\\program files\\app\\data", true},
      {u"c:\\program files\\app\\data\\sub.d\\x y", true},
      {u"c:\\program files\\app\\.config", true},
      {u"c:\\program files\\app", false},                // the folder itself
      {u"c:\\program files\\application\\data", false},  // a sibling that shares the beginning
      {u"c:\\program files\\app\\..", false},
      {u"c:\\program files\\app\\.", false},
      {u"c:\\program files\\app\\data\\..", false},
      {u"c:\\program files\\app\\ ", false},             // the system drops blanks and dots at the end
      {u"c:\\program files\\app\\. .", false},
      {u"c:\\program files\\app\\\\data", false},        // an empty component
      {u"c:\\program files\\app\\data/..", false},
      {u"c:\\progra~1\\app\\data", false},               // another spelling: for the system to tell
      {u"c:\\program files\\app\\", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NamedBelowFolder(c.folder, root), c.below) << std::string(c.folder.begin(), c.folder.end());
  EXPECT_FALSE(NamedBelowFolder(u"c:\\a\\b", u""));
}

}  // namespace
}  // namespace orv
