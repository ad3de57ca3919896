// Registry text records and the bytes their data are written with.
#include <gtest/gtest.h>

#include <string>

#include "integration/registry_entries.h"
#include "support/registry.h"

namespace orv {
namespace {

struct RecordCase {
  const char* line;
  RegistryRecordKind kind;
  const char* key;
  bool all_users;
  const char* name;
  uint32_t type;
  const char* data;
  bool skip, keep;
};

TEST(RegistryTextRecords, SplitsLinesIntoKeyAndValueRecords) {
  using K = RegistryRecordKind;
  const RecordCase cases[] = {
      {"   ", K::kEmpty, "", false, "", 0, "", false, false},
      {"  \\HKLM\\Software\\A  ", K::kKey, "\\HKLM\\Software\\A", false, "", 0, "", false, false},
      {"\\HKAU\\Software\\A", K::kKey, "Software\\A", true, "", 0, "", false, false},
      // The all-users prefix is upper case only.
      {"\\hkau\\Software\\A", K::kKey, "\\hkau\\Software\\A", false, "", 0, "", false, false},
      {"\\HKCU\\S\\A , Dir , 1 , %InstallDir% , 0 , 0", K::kValue, "\\HKCU\\S\\A", false, "Dir", 1, "%InstallDir%",
       false, false},
      {"\\HKCU\\S\\A,,4,7,1,1", K::kValue, "\\HKCU\\S\\A", false, "", 4, "7", true, true},
      // Quotes keep commas; a doubled quote inside is one.
      {"\\HKCU\\S\\A,\"a,b\",1,\"say \"\"hi\"\", ok\",0,0", K::kValue, "\\HKCU\\S\\A", false, "a,b", 1,
       "say \"hi\", ok", false, false},
      // A comma at the end is an empty sixth field; only exactly "1" skips or keeps.
      {"\\HKAU\\S\\A,v,1,x,yes,", K::kValue, "S\\A", true, "v", 1, "x", false, false},
      {"\\HKLM\\S\\A,v,1,x", K::kIllegal, "", false, "", 0, "", false, false},
      {"\\HKLM\\S\\A,v,1,x,0,0,0", K::kIllegal, "", false, "", 0, "", false, false},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.line);
    RegistryRecord r = ParseRegistryRecord(c.line);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == K::kIllegal || c.kind == K::kEmpty) continue;
    EXPECT_EQ(r.key.str(), c.key);
    EXPECT_EQ(r.all_users, c.all_users);
    EXPECT_EQ(r.name.str(), c.name);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.data.str(), c.data);
    EXPECT_EQ(r.skip_at_install, c.skip);
    EXPECT_EQ(r.keep_at_uninstall, c.keep);
  }
}

TEST(RegistryTextRecords, LinesEndAtEveryKindOfLineBreak) {
  StringArray lines = RegistryTextLines("a\r\nb\nc\rd\n\re\r\n");
  ASSERT_EQ(lines.count(), 5);
  EXPECT_EQ(lines[0].str(), "a");
  EXPECT_EQ(lines[3].str(), "d");
  EXPECT_EQ(lines[4].str(), "e");
}

TEST(RegistryTextRecords, DataBecomesTheBytesOfItsType) {
  struct Case {
    uint32_t type;
    const char* data;
    std::string bytes;
  };
  const Case cases[] = {
      {kRegDword, "-1", std::string("\xFF\xFF\xFF\xFF", 4)},
      {kRegDword, "258", std::string("\x02\x01\x00\x00", 4)},
      {kRegDword, "4294967297", std::string("\x01\x00\x00\x00", 4)},  // wraps to 32 bits
      {kRegQword, "1099511627776", std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8)},
      {kRegQword, "-5", std::string(8, '\0')},  // read up to the sign only
      {kRegBinary, "0A 1b ff", std::string("\x0A\x1B\xFF", 3)},
      {kRegBinary, "0A1", "0A1"},    // odd count: the text as it stands
      {kRegBinary, "0G", "0G"},      // not a hexadecimal digit
      {kRegBinary, "", ""},
      {kRegSz, "%InstallDir%", "%InstallDir%"},  // the caller expands REG_SZ
      {kRegExpandSz, "%InstallDir%", "%InstallDir%"},
      // One item, closed by its zero and the list's.
      {kRegMultiSz, "one", std::string("one\0\0", 5)},
      {kRegMultiSz, "|J\xC3\xB6rg", std::string("|J\xC3\xB6rg\0\0", 8)},
      {5, "raw", "raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.data);
    EXPECT_EQ(RegistryValueBytes(c.type, c.data).str(), c.bytes);
  }
}

TEST(RegistryTextRecords, ProductKeysUseThe64BitViewFor64BitProducts) {
  EXPECT_EQ(ProductRegistryAccess(false), 0x2000Fu);
  EXPECT_EQ(ProductRegistryAccess(true), 0x2010Fu);
}

}  // namespace
}  // namespace orv
