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

// The texts a link cannot hold are named, each at its own limit; the
// first one that is too long is the one reported.
TEST(ShellLinkTexts, TextsTooLongForALink) {
  const wstring16 fits(259, u'a'), path(260, u'a'), arguments(1024, u'x');
  EXPECT_EQ(ToNarrow(LinkTextTooLong(fits, wstring16(1023, u'x'), fits, fits)), "");
  EXPECT_EQ(ToNarrow(LinkTextTooLong(path, u"", u"", u"")),
            "The shortcut's target is 260 characters long; a shortcut holds at most 259.");
  EXPECT_EQ(ToNarrow(LinkTextTooLong(fits, u"", path, u"")),
            "The shortcut's working folder is 260 characters long; a shortcut holds at most 259.");
  EXPECT_EQ(ToNarrow(LinkTextTooLong(fits, u"", u"", path)),
            "The shortcut's icon file is 260 characters long; a shortcut holds at most 259.");
  EXPECT_EQ(ToNarrow(LinkTextTooLong(fits, arguments, u"", u"")),
            "The shortcut's arguments are 1024 characters long; a shortcut holds at most 1023.");
}

}  // namespace
}  // namespace orv
