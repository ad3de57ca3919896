/*
 * Feeds a table of path texts to EditPathText with the one folder C:\App and checks the answer
 * and, where a change is both expected and reported, the resulting text.
 */
#include "uninstall/search_path.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(SearchPath, AddAndRemoveWholeEntries) {
  struct Case {
    const char16_t* path;
    bool add;
    const char16_t* edited;  // null: unchanged
  };
  // Removing the last entry takes the ";" before it and removing an earlier one takes the ";"
  // after it, so neither leaves an empty entry behind.
  const Case cases[] = {
      {u"C:\\Windows;C:\\Tools", true, u"C:\\Windows;C:\\Tools;C:\\App"},
      {u"C:\\Windows;C:\\Tools;", true, u"C:\\Windows;C:\\Tools;C:\\App"},
      {u"C:\\Windows;C:\\Tools;C:\\App", true, nullptr},  // added twice: one entry
      {u"c:\\app;C:\\Windows", true, nullptr},
      {u"C:\\Windows;C:\\Tools;C:\\App", false, u"C:\\Windows;C:\\Tools"},
      {u"C:\\Windows;C:\\APP;%SystemRoot%\\x", false, u"C:\\Windows;%SystemRoot%\\x"},
      {u"C:\\App;C:\\Windows", false, u"C:\\Windows"},
      {u"C:\\Apps;C:\\App\\bin;D:\\C:\\App", false, nullptr},  // only whole entries are the folder
      {u"C:\\Apps;C:\\App\\bin", true, u"C:\\Apps;C:\\App\\bin;C:\\App"},
      {u"", true, nullptr},
  };
  for (const Case& c : cases) {
    wstring16 edited;
    bool changed = EditPathText(c.path, u"C:\\App", c.add, edited);
    EXPECT_EQ(changed, c.edited != nullptr) << ToNarrow(c.path) << (c.add ? " add" : " remove");
    // A wrong answer has already failed the expectation above; testing the pointer again keeps a
    // null text from being converted.
    if (changed && c.edited) {
      EXPECT_EQ(ToNarrow(edited), ToNarrow(c.edited));
    }
  }
}

}  // namespace
}  // namespace orv
