/*
 * Checks the portable rules that decide what the uninstaller may delete and in which order. The
 * tables pair a path or pattern with the expected answer against a made-up list of guarded
 * folders, so the results don't depend on the machine's real folders. The last test covers removal
 * order, folder equality and the path taken from an uninstall command.
 */
#include "uninstall/uninstaller.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Uninstaller, TreeDeletionRefusesSystemFoldersAndTheirAncestors) {
  const std::vector<wstring16> guarded = {u"C:\\Program Files", u"C:\\Windows", u"C:\\Users\\Public",
                                          u"C:\\Users\\me\\Desktop", u"D:\\Data\\Docs\\"};
  struct Case {
    const char16_t* folder;
    bool refused;
  };
  // The ".." case resolves to C:\Windows and is refused. "C:\Program Files (x86)" only begins with
  // the text of a guarded folder, so it is allowed: whole path parts count.
  const Case cases[] = {
      {u"C:\\", true}, {u"C:", true}, {u"app", true}, {u"\\\\server\\share", true},
      {u"C:\\Program Files", true}, {u"c:\\program files\\", true}, {u"C:\\Users", true},
      {u"C:\\Users\\me", true}, {u"D:\\Data", true}, {u"C:\\Windows\\System32\\..", true},
      {u"C:\\Program Files\\Vendor\\App", false}, {u"C:\\Users\\me\\AppData\\Local\\App", false},
      {u"C:\\Program Files (x86)", false}, {u"\\\\server\\share\\App", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusesTreeDeletion(c.folder, guarded), c.refused) << ToNarrow(c.folder);
  }
}

TEST(Uninstaller, DeletionPatternsMustNotReachGuardedFolders) {
  const std::vector<wstring16> guarded = {u"C:\\Windows", u"C:\\Program Files"};
  struct Case {
    const char16_t* pattern;
    bool allowed;
  };
  const Case cases[] = {
      {u"*.log", true},
      {u"logs\\*.log /s", true},
      {u"C:\\Program Files\\App\\cache\\*.*", true},
      {u"\\*.*", false},           // a variable that expanded to nothing
      {u"C:\\*.tmp", false},
      {u"C:\\Windows\\*.ini", false},
      {u"C:\\Program Files\\*.txt", false},
      {u"a.txt\r\nC:\\*.*", false},  // every line counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeletionFoldersAllowed(c.pattern, u"C:\\Program Files\\App", guarded), c.allowed) << ToNarrow(c.pattern);
  }
  // Without an installation folder a bare mask has no folder to be made absolute against, so it is
  // refused.
  EXPECT_FALSE(DeletionFoldersAllowed(u"*.log", u"", guarded));
}

TEST(Uninstaller, FoldersDeepestFirstAndTheUninstallerPath) {
  std::vector<wstring16> folders = {u"C:\\P", u"C:\\P\\A\\B", u"C:\\Q", u"C:\\P\\A"};
  SortDeepestFirst(folders);
  // C:\P and C:\Q are equally long, so they keep their order from the input.
  const std::vector<wstring16> expected = {u"C:\\P\\A\\B", u"C:\\P\\A", u"C:\\P", u"C:\\Q"};
  EXPECT_EQ(folders, expected);
  EXPECT_TRUE(IsOneOfFolders(u"c:\\p\\", {u"C:\\Q", u"C:\\P"}));
  // A folder below a listed one is not equal to it.
  EXPECT_FALSE(IsOneOfFolders(u"C:\\P\\A", {u"C:\\P"}));

  EXPECT_EQ(UninstallerPathOf("\"C:\\P Q\\unins.exe\" /u:\"A\"").str(), "C:\\P Q\\unins.exe");
  EXPECT_EQ(UninstallerPathOf("C:\\P\\unins.exe /u:A").str(), "C:\\P\\unins.exe");
  EXPECT_EQ(UninstallerPathOf("").str(), "");
}

}  // namespace
}  // namespace orv
