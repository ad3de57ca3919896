// Text rules of shell links.
#include <gtest/gtest.h>

#include "support/shell_link.h"

namespace orv {
namespace {

TEST(ShellLinkTexts, WorkingFolderLinkFileAndShowCommand) {
  EXPECT_EQ(LinkWorkingFolder(u" C:\\ "), u"C:\\");
  EXPECT_EQ(LinkWorkingFolder(u"D:\\Data\\"), u"D:\\Data");
  EXPECT_EQ(LinkWorkingFolder(u"\\\\server\\share\\"), u"\\\\server\\share");
  EXPECT_EQ(LinkWorkingFolder(u"  "), u"");

  EXPECT_EQ(LinkFilePath(u"C:\\D\\Tool"), u"C:\\D\\Tool.LNK");
  EXPECT_EQ(LinkFilePath(u"C:\\D\\Tool.LnK"), u"C:\\D\\Tool.LnK");
  // Only the end counts: a ".lnk" inside the path is a folder's name.
  EXPECT_EQ(LinkFilePath(u"C:\\old.lnk\\Tool"), u"C:\\old.lnk\\Tool.LNK");
  EXPECT_EQ(LinkFilePath(u"C:\\D\\Tool.lnk.txt"), u"C:\\D\\Tool.lnk.txt.LNK");

  EXPECT_EQ(LinkShowCommand(0), 1);
  EXPECT_EQ(LinkShowCommand(kLinkMaximized), 3);
  EXPECT_EQ(LinkShowCommand(kLinkMinimized | kLinkMaximized), 7);
}

}  // namespace
}  // namespace orv
