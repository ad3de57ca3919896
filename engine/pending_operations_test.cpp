#include "engine/pending_operations.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(PendingOperations, OnlyThePairsOfTheRunsFilesGo) {
  std::vector<wstring16> entries = {
      u"\\??\\C:\\App\\a.tmp", u"!\\??\\C:\\App\\A.DLL",  // a move onto a file of the run
      u"\\??\\C:\\Other\\x.tmp", u"!\\??\\C:\\Other\\x.dll",  // another program's move
      u"\\??\\C:\\App\\old.txt", u"",                         // a deletion of a file of the run
      u"\\??\\C:\\Windows\\temp.log", u"",                     // the system's deletion
      u"", u"",                                                // an empty deletion
      u"\\??\\C:\\Odd\\last.tmp",                              // odd count: a deletion
  };
  PendingCleaning result = CleanPendingOperations(entries, [](const String& path) {
    return path.view() == "c:\\app\\a.dll" || path.view() == "c:\\app\\old.txt";
  });
  EXPECT_TRUE(result.changed);
  const std::vector<wstring16> kept = {u"\\??\\C:\\Other\\x.tmp", u"!\\??\\C:\\Other\\x.dll",
                                       u"\\??\\C:\\Windows\\temp.log", u"", u"\\??\\C:\\Odd\\last.tmp", u""};
  EXPECT_EQ(entries, kept);
  ASSERT_EQ(result.waiting_sources.size(), 1u);
  EXPECT_EQ(ToNarrow(result.waiting_sources[0]), "C:\\App\\a.tmp");
  ASSERT_EQ(result.log_lines.size(), 3u);
  EXPECT_EQ(result.log_lines[0].str(), "File \"C:\\App\\A.DLL\" was removed from the list of pending moves.\r\n");
  EXPECT_EQ(result.log_lines[1].str(), "File \"C:\\App\\old.txt\" was removed from the list of pending deletions.\r\n");

  std::vector<wstring16> others = {u"\\??\\C:\\a", u""};
  EXPECT_FALSE(CleanPendingOperations(others, [](const String&) { return false; }).changed);
  EXPECT_EQ(others.size(), 2u);
}

}  // namespace
}  // namespace orv
