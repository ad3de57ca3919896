// Key-path parsing and the byte layouts of registry values: the rules that
// decide which key a script line touches and what other programs read back.
#include "support/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// A literal with its embedded zeros.
template <size_t N>
constexpr std::u16string_view Lit(const char16_t (&text)[N]) { return {text, N - 1}; }

String W(std::u16string_view text) { return String::FromWide(text); }

std::u16string Units(const String& s) { return s.wstr(); }

TEST(RegistryPathTest, PrefixFormPicksRootAndRest) {
  struct Case {
    std::u16string_view path;
    RegistryRoot root;
    std::u16string_view rest;
  };
  const Case cases[] = {
      {u"\\HKLM\\Software\\X", RegistryRoot::kLocalMachine, u"Software\\X"},
      {u"\\hklm\\Software\\X", RegistryRoot::kLocalMachine, u"Software\\X"},  // caseless
      {u"\\HKCU\\", RegistryRoot::kCurrentUser, u""},
      {u"\\HKLM", RegistryRoot::kLocalMachine, u""},  // the root alone
      {u"\\hku\\S-1-5-18\\X", RegistryRoot::kUsers, u"S-1-5-18\\X"},
      {u"\\HKCR\\.txt", RegistryRoot::kClassesRoot, u".txt"},
      {u"\\HKCC\\System", RegistryRoot::kCurrentConfig, u"System"},
      {u"\\HKDD\\X", RegistryRoot::kDynData, u"X"},
      {u"\\HKEY\\X", RegistryRoot::kNone, u"\\HKEY\\X"},
      {u"\\HKLMSoftware\\X", RegistryRoot::kNone, u"\\HKLMSoftware\\X"},  // not the root plus "Software"
      {u"HKLM\\Software", RegistryRoot::kNone, u"HKLM\\Software"},         // needs the leading backslash
      {u"\\HKAU\\Software", RegistryRoot::kNone, u"\\HKAU\\Software"},     // callers handle all-users paths
  };
  for (const Case& c : cases) {
    String path = W(c.path);
    EXPECT_EQ(SplitPrefixPathW(path), c.root) << std::string(ToNarrow(c.path));
    EXPECT_EQ(Units(path), c.rest) << std::string(ToNarrow(c.path));
  }
}

TEST(RegistryPathTest, RootNameFormNeedsBackslashOrEndAfterTheName) {
  struct Case {
    const char* path;
    RegistryRoot root;
    const char* rest;
  };
  const Case cases[] = {
      {"HKEY_CURRENT_CONFIG\\X\\Y", RegistryRoot::kCurrentConfig, "X\\Y"},
      {"HKCUX\\Y", RegistryRoot::kNone, "HKCUX\\Y"},
      {"\\HKLM\\Software\\X", RegistryRoot::kLocalMachine, "Software\\X"},  // prefix form accepted
      {"hkey_local_machine", RegistryRoot::kLocalMachine, ""},
      {"HKU\\.DEFAULT\\X", RegistryRoot::kUsers, ".DEFAULT\\X"},
      {"HKEY_USERS\\S-1", RegistryRoot::kUsers, "S-1"},
      {"HKCR\\\\X", RegistryRoot::kClassesRoot, "\\X"},  // only one backslash is taken
      {"\\Nothing\\X", RegistryRoot::kNone, "\\Nothing\\X"},  // the leading backslash is put back
      {"", RegistryRoot::kNone, ""},
  };
  for (const Case& c : cases) {
    String path = c.path;
    EXPECT_EQ(SplitRootPath(path), c.root) << c.path;
    EXPECT_EQ(path.str(), c.rest) << c.path;
    String wide = String::FromWide(ToWide(c.path));
    EXPECT_EQ(SplitRootPathW(wide), c.root) << c.path;
    EXPECT_EQ(ToNarrow(wide.wview()), c.rest) << c.path;
  }
}

TEST(RegistryPathTest, RootNameSplitKeepsUtf8Marker) {
  String path = "|HKCU\\Software\\J\xC3\xB6rg";
  EXPECT_EQ(SplitRootPath(path), RegistryRoot::kCurrentUser);
  EXPECT_EQ(path.str(), "|Software\\J\xC3\xB6rg");
  EXPECT_EQ(ToWide(path.view()), u"Software\\J\u00F6rg");
}

TEST(RegistryPathTest, KeyPathsJoinWithSingleBackslashes) {
  String base = W(u"HKEY_LOCAL_MACHINE\\");
  EXPECT_EQ(Units(JoinKeyPathW(base, u"A")), u"HKEY_LOCAL_MACHINE\\A\\");
  EXPECT_EQ(Units(JoinKeyPathW(base, u"A\\B\\")), u"HKEY_LOCAL_MACHINE\\A\\B\\");
  EXPECT_EQ(Units(JoinKeyPathW(base, u"\\A")), u"HKEY_LOCAL_MACHINE\\A\\");
  EXPECT_EQ(Units(JoinKeyPathW(base, u"")), u"HKEY_LOCAL_MACHINE\\");
  EXPECT_EQ(Units(JoinKeyPathW(String(), u"X")), u"X\\");
}

TEST(RegistryPathTest, RootTableOrderAndPathNames) {
  const char* longs[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                         "HKEY_USERS", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
  for (int i = 0; i < kRegistryRootCount; ++i) EXPECT_STREQ(RegistryRootAt(i).long_name, longs[i]);
  EXPECT_EQ(RootOfHandle(RootHandle(RegistryRoot::kUsers)), RegistryRoot::kUsers);
  EXPECT_STREQ(RootPathName(RootHandle(RegistryRoot::kCurrentConfig)), "HKEY_CURRENT_CONFIG");
  // A key opened under HKDD is not named after it.
  EXPECT_EQ(RootPathName(RootHandle(RegistryRoot::kDynData)), nullptr);
  EXPECT_EQ(RootPathName(nullptr), nullptr);
}

// --- value layouts -----------------------------------------------------------

String Bytes(std::u16string_view units) { return String::FromBytes(units.data(), units.size() * 2); }

TEST(RegistryValueTest, TextIsStoredWithExactlyOneTerminatingZero) {
  EXPECT_EQ(Units(TextValueBytesW(u"abc")), std::u16string(Lit(u"abc\0")));
  EXPECT_EQ(Units(TextValueBytesW(Lit(u"abc\0"))), std::u16string(Lit(u"abc\0")));
  EXPECT_EQ(TextValueBytesW(u"").length(), 2);  // an empty text is one zero
  // Narrow text goes by the library's rule: ANSI, or UTF-8 after "|".
  EXPECT_EQ(Units(TextValueBytesFromNarrow("C:\\Users\\J\xF6rg")), std::u16string(Lit(u"C:\\Users\\J\u00F6rg\0")));
  EXPECT_EQ(Units(TextValueBytesFromNarrow("|C:\\Users\\J\xC3\xB6rg")),
            std::u16string(Lit(u"C:\\Users\\J\u00F6rg\0")));
}

TEST(RegistryValueTest, ReadTextRemovesOneZeroOnly) {
  String stored = Bytes(Lit(u"ab\0\0"));
  EXPECT_EQ(Units(TextFromValueBytes(stored.c_str(), stored.length(), true, false)), std::u16string(Lit(u"ab\0")));
  EXPECT_EQ(Units(TextFromValueBytes(stored.c_str(), stored.length(), true, true)), std::u16string(Lit(u"ab\0\0")));
  // A value stored without its zero (by another program) reads the same.
  String bare = Bytes(u"ab");
  EXPECT_EQ(Units(TextFromValueBytes(bare.c_str(), bare.length(), true, false)), u"ab");
  // An odd trailing byte cannot be a character and is ignored.
  EXPECT_EQ(Units(TextFromValueBytes(bare.c_str(), 3, true, false)), u"a");
  // Narrow reads: ASCII unchanged, anything else "|" + UTF-8.
  String jorg = Bytes(Lit(u"J\u00F6rg\0"));
  EXPECT_EQ(TextFromValueBytes(jorg.c_str(), jorg.length(), false, false).str(), "|J\xC3\xB6rg");
  String plain = Bytes(Lit(u"plain\0"));
  EXPECT_EQ(TextFromValueBytes(plain.c_str(), plain.length(), false, true).str(), std::string("plain\0", 6));
}

TEST(RegistryValueTest, ListsKeepEmptyItemsAndRoundTrip) {
  // A pending-operations value: a rename pair, then a deletion (empty target).
  std::u16string_view pending = Lit(u"\\??\\C:\\a.tmp\0\\??\\C:\\a.dll\0\\??\\C:\\old.dll\0\0\0");
  String stored = Bytes(pending);
  StringArray items;
  ParseMultiString(stored.c_str(), stored.length(), true, false, items);
  ASSERT_EQ(items.count(), 4);
  EXPECT_EQ(Units(items[0]), u"\\??\\C:\\a.tmp");
  EXPECT_EQ(Units(items[1]), u"\\??\\C:\\a.dll");
  EXPECT_EQ(Units(items[2]), u"\\??\\C:\\old.dll");
  EXPECT_EQ(Units(items[3]), u"");
  // Written back, the value is byte for byte what was read.
  EXPECT_EQ(BuildMultiStringW(items, false), stored);

  struct Case {
    std::u16string_view data;
    int count;
  };
  const Case cases[] = {
      {Lit(u""), 0},
      {Lit(u"\0"), 0},         // the empty list
      {Lit(u"\0\0"), 1},       // one empty item
      {Lit(u"a\0b\0\0"), 2},
      {Lit(u"a\0\0b\0\0"), 3},  // empty item in the middle
      {Lit(u"a\0b"), 2},        // last item unterminated
      {Lit(u"a\0"), 1},         // list end missing
  };
  for (const Case& c : cases) {
    String data = Bytes(c.data);
    StringArray out;
    ParseMultiString(data.c_str(), data.length(), true, false, out);
    EXPECT_EQ(out.count(), c.count) << c.data.size();
  }
}

TEST(RegistryValueTest, ListQuotesAndNarrowItems) {
  StringArray narrow;
  narrow.Add(String("plain"));
  narrow.Add(String("|J\xC3\xB6rg"));
  narrow.Add(String());
  String stored = BuildMultiStringFromNarrow(narrow, true);
  EXPECT_EQ(Units(stored), std::u16string(Lit(u"\"plain\"\0\"J\u00F6rg\"\0\"\"\0\0")));
  StringArray back;
  ParseMultiString(stored.c_str(), stored.length(), false, true, back);
  ASSERT_EQ(back.count(), 3);
  EXPECT_EQ(back[0].str(), "plain");
  EXPECT_EQ(back[1].str(), "|J\xC3\xB6rg");
  EXPECT_EQ(back[2].str(), "");
}

TEST(RegistryValueTest, IntegerTextAndMessages) {
  EXPECT_EQ(ParseRegistryInteger("  -12x"), -12);
  EXPECT_EQ(ParseRegistryInteger("+7"), 7);
  EXPECT_EQ(ParseRegistryInteger("abc"), 0);
  EXPECT_EQ(ParseRegistryInteger("4294967295"), -1);
  EXPECT_EQ(RegistryValue::Integer(-5).AsText().str(), "-5");
  EXPECT_EQ(RegistryValue::Real(2.5).AsText().str(), "2.5");
  EXPECT_EQ(ToNarrow(MissingKeyMessageW(u"Demo", u"HKEY_LOCAL_MACHINE\\Software\\X\\", u"Path").wview()),
            "The following registry key is required by Demo, but is invalid or does not exist:\n\n"
            "HKEY_LOCAL_MACHINE\\Software\\X\\Path\n\n"
            "If you have tried moving this program to a different computer by copying files, this will not "
            "work.  This program must be reinstalled.");
}

}  // namespace
}  // namespace orv
