/*
 * Runs ExpandFileSpecs against a small real folder tree that is made anew for each test and
 * deleted at its end. The helpers turn short names into paths under that tree, and Expand passes
 * the tree as the default folder with error reporting always on, so tests can compare paths, sizes
 * and error texts exactly. The files differ in length, which helps a wrong selection show in the
 * total. The process id in the folder name keeps parallel runs apart.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file.h"
#include "support/path.h"
#include "support/win_text.h"

namespace orv {
namespace {

// dir\a.txt (10 bytes)  dir\b.log (5)  dir\sub\c.txt (3)  dir\sub\e.log (2)
// dir\sub\deep\d.txt (1)
class FileSpecs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = JoinPath(TemporaryFolderW(), ToWide("orv-specs-" + std::to_string(GetCurrentProcessId())));
    ASSERT_TRUE(CreateDirectories(JoinPath(dir_, u"sub\\deep")));
    Put(u"a.txt", 10);
    Put(u"b.log", 5);
    Put(u"sub\\c.txt", 3);
    Put(u"sub\\e.log", 2);
    Put(u"sub\\deep\\d.txt", 1);
  }
  void TearDown() override { DeleteTree(dir_); }
  void Put(const char16_t* name, size_t size) {
    // A failing ASSERT leaves only Put; SetUp goes on with the next file.
    ASSERT_EQ(WriteWholeFile(JoinPath(dir_, name), std::string(size, 'x')), kFileOk);
  }
  wstring16 P(const char16_t* name) const { return JoinPath(dir_, name); }
  std::vector<wstring16> Paths(std::initializer_list<const char16_t*> names) const {
    std::vector<wstring16> v;
    for (const char16_t* n : names) v.push_back(P(n));
    return v;
  }
  FileSpecResult Expand(const wstring16& specs, uint32_t options = kSpecReportErrors) const {
    return ExpandFileSpecs(specs, dir_, options | kSpecReportErrors);
  }

  wstring16 dir_;
};

TEST_F(FileSpecs, WildcardsRecursionAndSizes) {
  FileSpecResult r = Expand(P(u"*.txt"));
  EXPECT_EQ(r.paths, Paths({u"a.txt"}));
  EXPECT_EQ(r.total_size, 10u);
  EXPECT_EQ(r.errors, u"");

  r = Expand(P(u"*.txt") + u" /s", kSpecSort);
  EXPECT_EQ(r.paths, Paths({u"a.txt", u"sub\\c.txt", u"sub\\deep\\d.txt"}));
  // 10 + 3 + 1 bytes: the recursion reaches both levels below, and the two .log files stay out.
  EXPECT_EQ(r.total_size, 14u);
  // Only " /s" exactly is the recursion switch.
  r = Expand(P(u"*.txt") + u" /S");
  EXPECT_TRUE(r.paths.empty());
}

TEST_F(FileSpecs, FolderPartsItemsAndTheDefaultFolder) {
  // Items of one line share its folder; relative lines use the default.
  FileSpecResult r = Expand(P(u"a.txt;b.log"));
  EXPECT_EQ(r.paths, Paths({u"a.txt", u"b.log"}));
  r = Expand(u"*.log\r\nsub\\*.txt");
  EXPECT_EQ(r.paths, Paths({u"b.log", u"sub\\c.txt"}));
  EXPECT_EQ(r.errors, u"");
  // An absolute item after the first keeps its own folder.
  r = Expand(P(u"a.txt") + u";" + P(u"sub\\e.log"));
  EXPECT_EQ(r.paths, Paths({u"a.txt", u"sub\\e.log"}));

  SetEnvironmentVariableW(L"ORV_SPEC_DIR", WinText(dir_));
  // The variable holds the whole folder, so it must be expanded before the line is split into
  // folder and items.
  r = Expand(u"%ORV_SPEC_DIR%\\*.log");
  EXPECT_EQ(r.paths, Paths({u"b.log"}));
  SetEnvironmentVariableW(L"ORV_SPEC_DIR", nullptr);

  r = Expand(u"; " + P(u"a.txt") + u"\r\n" + P(u"b.log"), kSpecComments);
  EXPECT_EQ(r.paths, Paths({u"b.log"}));
}

TEST_F(FileSpecs, DuplicatesAreTakenOnce) {
  wstring16 specs = P(u"*.txt") + u"\r\n" + P(u"A.TXT");
  FileSpecResult r = Expand(specs);
  EXPECT_EQ(r.paths, Paths({u"a.txt"}));
  EXPECT_EQ(r.total_size, 10u);
  // The message shows "a.txt", not the "A.TXT" asked for, because the name is taken from the
  // directory entry found.
  EXPECT_EQ(r.errors, u"The file \"" + P(u"a.txt") + u"\" occurs more than once.\r\n");
  r = Expand(specs, kSpecAllowDuplicates);
  EXPECT_EQ(r.paths.size(), 2u);
  EXPECT_EQ(r.total_size, 20u);
}

TEST_F(FileSpecs, WhatIsMissingIsReported) {
  FileSpecResult r = Expand(P(u"none.txt"));
  EXPECT_TRUE(r.paths.empty());
  EXPECT_EQ(r.errors, u"The file \"" + P(u"none.txt") + u"\" does not exist.\r\n");

  r = Expand(P(u"a.txt") + u"\r\n" + P(u"*.xyz"));
  EXPECT_EQ(r.errors, u"The file specification \"" + P(u"*.xyz") + u"\" on line 2 does not match any files.\r\n");
  r = Expand(P(u"*.xyz"), kSpecNoMissingErrors);
  EXPECT_EQ(r.errors, u"");

  // Folder lines.
  r = Expand(P(u"gone\\"), kSpecKeepFolderLines);
  EXPECT_EQ(r.errors, u"The folder \"" + P(u"gone\\") + u"\" does not exist.\r\n");
  // Both options matter: the first keeps the line as a folder item, the second puts the found
  // folder in the list instead of only counting it.
  r = Expand(P(u"sub\\"), kSpecKeepFolderLines | kSpecIncludeFolders);
  EXPECT_EQ(r.paths, Paths({u"sub"}));
  EXPECT_EQ(r.errors, u"");

  r = Expand(u"  \r\n", kSpecRequireOne);
  EXPECT_EQ(r.errors, u"No files were specified.\r\n");
  EXPECT_TRUE(ExpandFileSpecs(wstring16_view(), dir_, kSpecReportErrors).errors.empty());

  // Without a drive to take, a rooted item cannot be made absolute.
  r = ExpandFileSpecs(u"\\x.txt", u"\\\\nobody\\share", kSpecReportErrors);
  // The missing default folder does not stop the run, so both errors appear, in this order and
  // without a line note, as there is only one line.
  EXPECT_EQ(r.errors,
            u"The default directory \"\\\\nobody\\share\" does not exist.\r\n"
            u"The file specification \"\\x.txt\" is not an absolute path.  Please include the drive and directory.\r\n");
}

TEST_F(FileSpecs, OutputForms) {
  FileSpecResult r = Expand(P(u"*") + u" /s", kSpecSort | kSpecFileNameOnly | kSpecRemoveExtension);
  // The full paths are sorted before they are cut, and "sub\deep\d.txt" comes before "sub\e.log",
  // hence d before e.
  EXPECT_EQ(r.paths, (std::vector<wstring16>{u"a", u"b", u"c", u"d", u"e"}));
  r = Expand(P(u"*.log") + u" /s", kSpecNamesOnly | kSpecSort);
  EXPECT_EQ(r.paths, (std::vector<wstring16>{u"b.log", u"e.log"}));
  r = Expand(P(u"*"), kSpecIncludeFolders | kSpecSort);
  EXPECT_EQ(r.paths, Paths({u"a.txt", u"b.log", u"sub"}));
}

TEST_F(FileSpecs, AbortEndsTheWholeExpansion) {
  int asked = 0;
  // The callback answers false for the first entry and true for the second, so one path is kept.
  // The second line is never started; its file would have raised the count to 3.
  FileSpecResult r = ExpandFileSpecs(P(u"*") + u" /s\r\n" + P(u"b.log"), dir_, 0,
                                     [](void* c) { return ++*static_cast<int*>(c) > 1; }, &asked);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.paths.size(), 1u);
  EXPECT_EQ(asked, 2);
}

TEST_F(FileSpecs, NarrowTwin) {
  wstring16 odd = P(u"J\u00f6rg");
  ASSERT_TRUE(CreateDirectories(odd));
  ASSERT_EQ(WriteWholeFile(JoinPath(odd, u"x.txt"), "1"), kFileOk);
  // The default folder is empty, but the item is absolute and does not need one. The "|" goes
  // before the UTF-8 text and is no part of the path found.
  FileSpecResult r = ExpandFileSpecs("|" + Utf16ToUtf8(JoinPath(odd, u"*.txt")), std::string_view(), 0);
  ASSERT_EQ(r.paths.size(), 1u);
  EXPECT_EQ(r.paths[0], JoinPath(odd, u"x.txt"));
}

}  // namespace
}  // namespace orv
