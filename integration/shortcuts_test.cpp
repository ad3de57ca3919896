// Text rules of the shortcut step.
#include <gtest/gtest.h>

#include "integration/shortcuts.h"

namespace orv {
namespace {

TEST(ShortcutTexts, ATildeAndAQuotedPathInTheArgumentsAreTheTarget) {
  struct Case {
    const char16_t* arguments;
    bool taken;
    const char16_t* target;
    const char16_t* rest;
  };
  // The second row has blanks inside the quotes, which are trimmed. In the third the quote is not
  // closed, so all the text after it becomes the target. The last two lack the quote or the tilde,
  // and both texts must come back unchanged.
  const Case cases[] = {
      {u"~\"C:\\Tools\\app.exe\" -x", true, u"C:\\Tools\\app.exe", u"-x"},
      {u"~\"  C:\\My Tools\\app.exe \"", true, u"C:\\My Tools\\app.exe", u""},
      {u"~\"C:\\unclosed -x", true, u"C:\\unclosed -x", u""},
      {u"~C:\\app.exe -x", false, u"old", u"~C:\\app.exe -x"},
      {u"\"C:\\app.exe\" -x", false, u"old", u"\"C:\\app.exe\" -x"},
  };
  for (const Case& c : cases) {
    // The target starts as "old" so that an untouched one can be told from an emptied one.
    wstring16 arguments = c.arguments, target = u"old";
    EXPECT_EQ(TakeTargetFromArguments(arguments, target), c.taken);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(arguments, c.rest);
  }
}

TEST(ShortcutTexts, APinCommandIsItsQuotedProgramAndTheRest) {
  wstring16 program, arguments;
  SplitPinCommand(u"\"C:\\P Q\\app.exe\" /x /y", program, arguments);
  EXPECT_EQ(program, u"C:\\P Q\\app.exe");
  EXPECT_EQ(arguments, u"/x /y");
  // The same two strings are passed again, so this call must also clear the "/x /y" left by the
  // first.
  SplitPinCommand(u" C:\\P\\app.exe /x ", program, arguments);
  EXPECT_EQ(program, u"C:\\P\\app.exe /x");
  EXPECT_EQ(arguments, u"");
}

TEST(ShortcutTexts, PageCopiesAreNumberedUnlessThereIsOnlyOne) {
  EXPECT_EQ(PageCopyName(u"readme", 1, true), u"readme.txt");
  EXPECT_EQ(PageCopyName(u"readme", 1, false), u"readme1.txt");
  EXPECT_EQ(PageCopyName(u"eula", 2, false), u"eula2.txt");
}

TEST(ShortcutTexts, TaskbarPinEntriesAreFoundByTheirFolder) {
  EXPECT_TRUE(IsTaskbarPinEntry("C:\\u\\AppData\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\P.lnk"));
  EXPECT_TRUE(IsTaskbarPinEntry("c:\\x\\user pinned\\p.lnk"));
  // Here the name is followed by ".lnk" and not by a backslash, so it is a file, not a folder.
  EXPECT_FALSE(IsTaskbarPinEntry("C:\\P\\User Pinned.lnk"));
}

}  // namespace
}  // namespace orv
