#include "engine/component_registration.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ComponentRegistration, SharedFileMarkersReadBackAsTheirKinds) {
  struct Case {
    uint32_t kind;
    uint32_t flags;
    SharedFileKind read_back;
  } cases[] = {
      {kFileShared, 0, SharedFileKind::kPlain},
      {kFileShared, kFileFlagPermanent, SharedFileKind::kKept},
      {kFileSystem, 0, SharedFileKind::kKept},
      {kFileComServer, 0, SharedFileKind::kComServer},
      {kFileComServer, kFileFlagPermanent, SharedFileKind::kKept},
      {kFileTypeLibrary, 0, SharedFileKind::kTypeLibrary},
      {kFileTypeLibrary, kFileFlagPermanent, SharedFileKind::kKept},
  };
  String list;
  for (const Case& c : cases) {
    String one;
    AddToCountedList(one, SharedFileEntry(c.kind, c.flags, "C:\\S\\a.dll").view());
    Array<SharedFile> files = ParseSharedFileList(one.view());
    ASSERT_EQ(files.count(), 1);
    EXPECT_EQ(files[0].path.view(), "C:\\S\\a.dll");
    EXPECT_EQ(files[0].kind, c.read_back) << c.kind << " " << c.flags;
    AddToCountedList(list, SharedFileEntry(c.kind, c.flags, "C:\\S\\a.dll").view());
  }
  // Entries of one path with the same marker are one entry: plain, kept,
  // COM server, type library.
  EXPECT_EQ(ParseSharedFileList(list.view()).count(), 4);
}

TEST(ComponentRegistration, ACountedFileIsNotCountedAgain) {
  String list = "\"C:\\S\\a.dll^\"";
  EXPECT_FALSE(AddToCountedList(list, "c:\\s\\A.DLL^"));  // a reinstallation: case does not matter
  EXPECT_TRUE(AddToCountedList(list, "C:\\S\\b.dll"));
  EXPECT_EQ(list.view(), "\"C:\\S\\a.dll^\";\"C:\\S\\b.dll\"");
  // "a.dll" is not "xa.dll": the quotes are part of the match.
  EXPECT_TRUE(AddToCountedList(list, "C:\\S\\xa.dll^"));
}

TEST(ComponentRegistration, PackageLines) {
  EXPECT_EQ(PackageLine("C:\\P\\a,b.msi", 5).view(), "\"C:\\P\\a,b.msi\",5");
  struct Case {
    const char* line;
    bool ok;
    const char* path;
    int32_t level;
  } cases[] = {
      {"\"C:\\P\\a,b.msi\",5", true, "C:\\P\\a,b.msi", 5},
      {"C:\\P\\a.msi,-1", true, "C:\\P\\a.msi", -1},
      {"C:\\P\\a,b.msi,5", false, "", 0},  // three fields
      {"\"C:\\P\\a.msi\"", false, "", 0},
      {"\"C:\\P\\a.msi\",", false, "", 0},
      {"\"C:\\P\\a.msi\",x", false, "", 0},
  };
  for (const Case& c : cases) {
    String path;
    int32_t level = 0;
    ASSERT_EQ(SplitPackageLine(c.line, path, level), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(path.view(), c.path);
    EXPECT_EQ(level, c.level);
  }
  EXPECT_TRUE(PackageSucceeded(0));
  EXPECT_TRUE(PackageSucceeded(3010));
  EXPECT_TRUE(PackageSucceeded(1641));
  EXPECT_FALSE(PackageSucceeded(1603));
}

TEST(ComponentRegistration, AppletNameFallsBackToTheFileName) {
  EXPECT_EQ(AppletName("C:\\P\\tool.cpl", "").view(), "tool.cpl");
  EXPECT_EQ(AppletName("C:\\P\\tool.cpl", "Tool").view(), "Tool");
}

// Every byte survives the way through the registry's UTF-16 form, so a
// list with "|"-marked UTF-8 paths and ANSI paths side by side reads back
// as it was written on any system.
TEST(ComponentRegistration, StoredListTextKeepsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  wstring16 stored = StoredListText(all);
  EXPECT_EQ(ListTextFromStored(stored).str(), all);
  // Code page 1252: what a narrow write makes on a Western system.
  EXPECT_EQ(StoredListText("\x80\xE9"), u"\u20AC\u00E9");
}

}  // namespace
}  // namespace orv
