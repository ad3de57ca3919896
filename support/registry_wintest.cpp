// The key object against the real registry. Every test works below a key of
// its own under HKCU\Software\OrvantaTest (HKLM for the view tests), which
// the fixture removes afterwards with the system's own call, so a fault in
// the code under test cannot leave keys behind.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/registry.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {
namespace {

// A literal with its embedded zeros.
template <size_t N>
constexpr std::u16string_view Lit(const char16_t (&text)[N]) { return {text, N - 1}; }

std::u16string U(const String& wide) { return wide.wstr(); }

// Both vectors grow together, one entry for each message, so the same index in both belongs to the
// same box.
struct Captured {
  std::vector<std::u16string> texts, captions;
};
// The hook is a plain function with no argument for the fixture, so it finds the running test's
// store through this global. It is null outside a test, and CaptureMessage then drops the message.
Captured* g_captured = nullptr;
void CaptureMessage(const String& text, const String& caption) {
  if (!g_captured) return;
  g_captured->texts.push_back(text.wstr());
  g_captured->captions.push_back(caption.wstr());
}

class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name are both part of the key, so two runs at once, or two
    // tests of one run, never share a key. Process 1234 running OpenCreateNestAndClimbBack works
    // below Run1234_OpenCreateNestAndClimbBack. Only the name is built here; the key appears when
    // a test first opens or writes it.
    base_ = u"Software\\OrvantaTest\\Run" + ToWide(std::to_string(GetCurrentProcessId())) + u"_" +
            ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    narrow_base_ = ToNarrow(base_);
    // The store is set before the hook is installed, and TearDown undoes the two in the opposite
    // order, so an installed hook finds a store to write to.
    g_captured = &captured_;
    SetRegistryMessageHookForTesting(CaptureMessage);
  }
  void TearDown() override {
    SetRegistryMessageHookForTesting(nullptr);
    g_captured = nullptr;
    // This removes the key with all that lies below it. The result is ignored because a test may
    // have deleted its key already, as DeletingKeysWithAndWithoutSubKeys does.
    RegDeleteTreeW(HKEY_CURRENT_USER, WinText(base_));
    // RegDeleteKeyW refuses a key that still has subkeys, so the shared parent survives while
    // another run has its own key there.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OrvantaTest");  // only if no other run uses it
  }
  // The stored type and bytes, read with the system's call.
  bool RawValue(const std::u16string& key, const std::u16string& name, DWORD& type, std::string& bytes) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WinText(key), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // The first call passes no buffer and only asks for the type and the size in bytes. The second
    // fetches the data into a string of that size, and is skipped for a value of zero bytes.
    LONG rc = RegQueryValueExW(h, WinText(name), nullptr, &type, nullptr, &size);
    bytes.assign(size, '\0');
    if (rc == ERROR_SUCCESS && size) rc = RegQueryValueExW(h, WinText(name), nullptr, &type,
                                                               reinterpret_cast<BYTE*>(bytes.data()), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
  }
  bool KeyExists(const std::u16string& key) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WinText(key), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  }
  void SetRaw(const std::u16string& key, const std::u16string& name, DWORD type, const void* data, DWORD size) {
    HKEY h;
    // The key is created if it is missing. The ASSERT macros need a function returning void, and a
    // failure here ends this helper only, not the test that called it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, WinText(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    // The size is in bytes and goes to the system as given, so a caller can store what the key
    // object itself would not write, such as text without its zero or a REG_DWORD of eight bytes.
    ASSERT_EQ(RegSetValueExW(h, WinText(name), 0, type, static_cast<const BYTE*>(data), size), 0);
    RegCloseKey(h);
  }
  static String S(const std::string& text) { return String(std::string_view(text)); }
  String Key() const { return S(narrow_base_); }

  std::u16string base_;
  std::string narrow_base_;
  Captured captured_;
};

TEST_F(RegistryKeyTest, OpenCreateNestAndClimbBack) {
  RegistryKey key;
  // The test's own key does not exist yet, so this one call creates it as well as A below it.
  EXPECT_EQ(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\A")), kRegOpenCreated);
  // The trailing backslash must not be doubled: the path checked next ends in a single one after
  // B.
  EXPECT_EQ(key.OpenSubKey("B\\"), kRegOpenCreated);
  EXPECT_EQ(U(key.path()), u"HKEY_CURRENT_USER\\" + base_ + u"\\A\\B\\");
  // Depth counts the handles saved beneath the current one: 0 after the first Open, 1 once B is
  // open on top of A.
  EXPECT_EQ(key.depth(), 1);
  key.Close();
  EXPECT_EQ(U(key.path()), u"HKEY_CURRENT_USER\\" + base_ + u"\\A\\");
  // B outlived the Close above, which gave up a handle and not the key, so open-only finds it.
  EXPECT_EQ(key.OpenSubKey("B", kRegOpenOnly), kRegOpenExisted);
  // Replacing keeps the depth: the handle it replaces is closed, not saved.
  EXPECT_EQ(key.Open(RegistryRoot::kCurrentUser, Key(), kRegOpenReplace), kRegOpenExisted);
  // Opening B raised the depth to 1 with A saved beneath. The replacing Open closed B's handle and
  // took its place, so A is still saved and the depth is still 1.
  EXPECT_EQ(key.depth(), 1);
  key.CloseAll();
  EXPECT_FALSE(key.is_open());
  key.Close();  // closing with nothing open does nothing

  EXPECT_EQ(key.OpenSubKey("X"), kRegOpenFailed);
  // The error code tells apart failures that share one result: 6 with no key open, 87 for a null
  // root, 2 when open-only meets a missing key. It is read straight after the call, because
  // another system call in between could overwrite it.
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(key.Open(nullptr, "X"), kRegOpenFailed);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Missing\\Deeper"), kRegOpenOnly), kRegOpenFailed);
  EXPECT_EQ(GetLastError(), 2u);
  // A failed open-only call must leave no trace, not even the first missing part of the path.
  EXPECT_FALSE(KeyExists(base_ + u"\\Missing"));
}

TEST_F(RegistryKeyTest, PrefixPathsOpenUnderTheirRoot) {
  RegistryKey key;
  // The root prefix is accepted with a leading backslash and in lower case, and path() reports the
  // long root name whatever form was given.
  EXPECT_EQ(key.OpenPath(S("\\hkcu\\" + narrow_base_ + "\\P")), kRegOpenCreated);
  EXPECT_TRUE(KeyExists(base_ + u"\\P"));
  EXPECT_EQ(U(key.path()), u"HKEY_CURRENT_USER\\" + base_ + u"\\P\\");
  key.CloseAll();
  // A prefix with nothing after it opens the root itself, here with read access only.
  EXPECT_EQ(key.OpenPath("\\HKCU", kRegOpenOnly, kRegAccessRead), kRegOpenExisted);
  EXPECT_EQ(U(key.path()), u"HKEY_CURRENT_USER\\");
  key.CloseAll();
  // HKEY alone names no root. The path is refused with code 161 rather than looked up under some
  // default root.
  EXPECT_EQ(key.OpenPath("\\HKEY\\X"), kRegOpenFailed);
  EXPECT_EQ(GetLastError(), 161u);
  EXPECT_FALSE(RegistryKey::Exists(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Nope")));
  EXPECT_TRUE(RegistryKey::Exists(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\P"), kRegExistsReadAccess));
  // An empty path is an invalid argument here. It does not stand for the root, which does exist.
  EXPECT_FALSE(RegistryKey::Exists(RegistryRoot::kCurrentUser, ""));
  EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(RegistryKeyTest, TextValuesCarryOneTerminatingZero) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  ASSERT_TRUE(key.WriteText("Sz", "abc"));
  ASSERT_TRUE(key.WriteText("Expand", "%SystemRoot%\\x", kRegValueExpand));
  ASSERT_TRUE(key.WriteText("Wide", String::FromWide(u"w\u00FC"), kRegValueWide));
  // The same text is given once without its zero (3 bytes) and once with it (4 bytes). Both must
  // be stored as four units, so a zero is added only where one is lacking.
  ASSERT_TRUE(key.WriteRaw("RawNoZero", kRegSz, "abc", 3));
  ASSERT_TRUE(key.WriteRaw("RawZero", kRegSz, "abc", 4));
  // The length of a wide raw write is in bytes: 4 covers the two units of "ab" without the zero,
  // and the system must end up holding three units.
  ASSERT_TRUE(key.WriteRawW(u"RawWide", kRegExpandSz, u"ab", 4));

  struct Expect {
    std::u16string name;
    DWORD type;
    std::u16string units;  // what the system holds, zero included
  };
  // Each count is one more than the visible characters, which takes in the literal's own zero: the
  // 14 characters of %SystemRoot%\x give 15.
  const Expect expected[] = {
      {u"Sz", REG_SZ, std::u16string(u"abc", 4)},
      {u"Expand", REG_EXPAND_SZ, std::u16string(u"%SystemRoot%\\x", 15)},
      {u"Wide", REG_SZ, std::u16string(u"w\u00FC", 3)},
      {u"RawNoZero", REG_SZ, std::u16string(u"abc", 4)},
      {u"RawZero", REG_SZ, std::u16string(u"abc", 4)},
      {u"RawWide", REG_EXPAND_SZ, std::u16string(u"ab", 3)},
  };
  for (const Expect& e : expected) {
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(RawValue(base_, e.name, type, bytes)) << ToNarrow(e.name);
    EXPECT_EQ(type, e.type) << ToNarrow(e.name);
    // Raw bytes are compared, two for each unit, so that a missing or doubled zero shows up. A
    // comparison as C strings would stop at the first zero and hide it.
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(e.units.data()), e.units.size() * 2))
        << ToNarrow(e.name);
  }
  EXPECT_EQ(key.ReadText("Sz", "").str(), "abc");
  EXPECT_EQ(key.ReadText("Expand", "").str(), "%SystemRoot%\\x");
  EXPECT_EQ(U(key.ReadText("Wide", "", kRegValueWide)), u"w\u00FC");
  // With this option the stored zero counts as part of the text, so "abc" comes back with length
  // 4.
  EXPECT_EQ(key.ReadText("Sz", "", kRegValueKeepZero).str(), std::string("abc", 4));

  // Written by another program without its zero: still reads right.
  SetRaw(base_, u"Bare", REG_SZ, u"xyz", 6);
  EXPECT_EQ(key.ReadText("Bare", "").str(), "xyz");
}

TEST_F(RegistryKeyTest, NonAsciiTextIsStoredAsTheTextItStandsFor) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  // The leading bar marks the narrow text as UTF-8. It is not part of the text and must not reach
  // the registry.
  const String folder = "|C:\\Users\\J\xC3\xB6rg";  // UTF-8 marked
  // The value's name carries the mark as well, and is converted in the same way as the data.
  ASSERT_TRUE(key.WriteText("|Ordner \xC3\xA4", folder));
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(RawValue(base_, u"Ordner \u00E4", type, bytes));
  // The 13 characters and the zero make 14 units. The two UTF-8 bytes of the o-umlaut have become
  // one unit, and the bar is gone.
  std::u16string expected(u"C:\\Users\\J\u00F6rg", 14);
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));
  // A narrow read puts the mark back, so what was written and what is read are the same bytes.
  EXPECT_EQ(key.ReadText("|Ordner \xC3\xA4", "").str(), folder.str());
  // A raw narrow write of an association command embedding the folder.
  String command = "|\"C:\\Users\\J\xC3\xB6rg\\app.exe\" \"%1\"";
  // A raw write of a text type is converted too. The mark at the front covers the whole command,
  // including the folder in the middle of it.
  ASSERT_TRUE(key.WriteRaw("Command", kRegSz, command.c_str(), command.length()));
  EXPECT_EQ(U(key.ReadText("Command", "", kRegValueWide)), u"\"C:\\Users\\J\u00F6rg\\app.exe\" \"%1\"");
}

TEST_F(RegistryKeyTest, EveryValueKindReadsBack) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  // A registry DWORD has no sign, so a negative number checks that the 32 bits come back as a
  // signed integer.
  ASSERT_TRUE(key.WriteInteger("Dword", -2));
  ASSERT_TRUE(key.WriteBool("Flag", true));
  ASSERT_TRUE(key.WriteReal("Real", 0.25));
  // The data starts with a zero byte, so the length has to be passed; as a C string it would be
  // empty.
  ASSERT_TRUE(key.WriteText("Binary", String::FromBytes("\x00\x01\xFF", 3), kRegValueBinary));
  ASSERT_TRUE(key.WriteText("Number", "42"));
  ASSERT_TRUE(key.WriteValue("VarInt", RegistryValue::Integer(7)));
  ASSERT_TRUE(key.WriteValue("VarText", RegistryValue::Text("t"), kRegValueExpand));

  EXPECT_EQ(key.ReadInteger("Dword", 0), -2);
  EXPECT_TRUE(key.ReadBool("Flag", false));
  EXPECT_DOUBLE_EQ(key.ReadReal("Real", 0), 0.25);
  EXPECT_EQ(key.ReadInteger("Number", 0), 42);  // decimal text
  // Conversion works both ways: above, the text "42" was read as an integer, and here a stored
  // integer is read as decimal text.
  EXPECT_EQ(key.ReadText("Dword", "").str(), "-2");
  RegistryValue v;
  ASSERT_TRUE(key.Read("Binary", v));
  EXPECT_EQ(v.type, kRegBinary);
  EXPECT_EQ(v.text.str(), std::string("\x00\x01\xFF", 3));
  ASSERT_TRUE(key.Read("VarInt", v));
  EXPECT_EQ(v.kind, RegistryValue::kInteger);
  EXPECT_EQ(v.integer, 7);
  ASSERT_TRUE(key.Read("VarText", v));
  // The expand option passed to WriteValue decides the stored type, since the value object says
  // only that it holds text.
  EXPECT_EQ(v.type, kRegExpandSz);
  EXPECT_TRUE(key.ValueExists("VarText"));
  EXPECT_FALSE(key.ValueExists("Nothing"));

  // Unreadable values give the caller's default.
  uint64_t eight = 5;
  // The type says DWORD but there are eight bytes. A reader that trusted the type and took the
  // first four would return 5, so 99 shows that the size was checked.
  SetRaw(base_, u"Dword8", REG_DWORD, &eight, 8);
  // This value is well formed, but ReadInteger does not take the 64-bit type and gives the default
  // here too.
  SetRaw(base_, u"Qword", REG_QWORD, &eight, 8);
  // The two sizes sit on either side of the limit: kRegMaxValueBytes + 1 is refused and gives the
  // default, while exactly kRegMaxValueBytes is read in full.
  std::string big(kRegMaxValueBytes + 1, 'x');
  SetRaw(base_, u"Big", REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
  std::string limit(kRegMaxValueBytes, 'y');
  SetRaw(base_, u"Limit", REG_BINARY, limit.data(), static_cast<DWORD>(limit.size()));
  EXPECT_EQ(key.ReadInteger("Dword8", 99), 99);
  EXPECT_EQ(key.ReadInteger("Qword", 99), 99);
  EXPECT_EQ(key.ReadText("Big", "dflt").str(), "dflt");
  EXPECT_EQ(key.ReadText("Limit", "").length(), static_cast<int>(kRegMaxValueBytes));
  EXPECT_EQ(key.ReadText("Missing", "dflt").str(), "dflt");
}

TEST_F(RegistryKeyTest, EmptyValuesDeleteOnlyWhenAsked) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  ASSERT_TRUE(key.WriteText("Text", "x"));
  ASSERT_TRUE(key.WriteText("Text", "", kRegValueEmptyDeletes));
  EXPECT_FALSE(key.ValueExists("Text"));
  // Nothing to delete is no failure: the value is absent as asked.
  EXPECT_TRUE(key.WriteText("Text", "", kRegValueEmptyDeletes));
  // Without the option, an empty text is a real value: the system holds one UTF-16 zero, which is
  // the two zero bytes checked below.
  ASSERT_TRUE(key.WriteText("Text", ""));
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(RawValue(base_, u"Text", type, bytes));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, std::string(2, '\0'));
  ASSERT_TRUE(key.WriteInteger("Zero", 3));
  // For an integer, zero is what counts as empty, so this write removes the value that held 3.
  ASSERT_TRUE(key.WriteInteger("Zero", 0, kRegValueEmptyDeletes));
  EXPECT_FALSE(key.ValueExists("Zero"));
  // DeleteValue does report that there was nothing to delete, unlike the write with the
  // empty-deletes option above, which succeeds.
  EXPECT_EQ(key.DeleteValue("Zero"), kRegNotFound);
  RegistryKey closed;
  // With no key open the result is also kRegNotFound. Only the error code 6 shows that no key was
  // there to look in.
  EXPECT_EQ(closed.DeleteValue("X"), kRegNotFound);
  EXPECT_EQ(GetLastError(), 6u);
}

TEST_F(RegistryKeyTest, ListsKeepEveryItemThroughReadEditWrite) {
  // Shaped like the system's pending operations: a rename pair and two
  // deletions, whose targets are empty.
  std::u16string pending(Lit(u"\\??\\C:\\n.tmp\0\\??\\C:\\n.dll\0\\??\\C:\\a.tmp\0\0\\??\\C:\\b.tmp\0\0\0"));
  // The buffer goes in with its exact length, which Lit preserved; converting the bare literal
  // would have stopped at its first zero.
  SetRaw(base_, u"PendingFileRenameOperations", REG_MULTI_SZ, pending.data(),
         static_cast<DWORD>(pending.size() * 2));
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  StringArray items;
  ASSERT_TRUE(key.ReadList("PendingFileRenameOperations", items, kRegValueWide));
  // The items are n.tmp, n.dll, a.tmp, an empty one, b.tmp and an empty one; the last zero ends
  // the list. A reader that took the first empty item for the end would return 3 and lose the
  // deletion of b.tmp.
  ASSERT_EQ(items.count(), 6);
  EXPECT_EQ(U(items[3]), u"");
  EXPECT_EQ(U(items[5]), u"");
  // Add one deletion of our own and write the list back.
  items.Add(String::FromWide(u"\\??\\C:\\ours.tmp"));
  // A deletion is a pair whose second item is empty, so the empty string has to be added and
  // written like any other item.
  items.Add(String());
  ASSERT_TRUE(key.WriteList("PendingFileRenameOperations", items, kRegValueWide));
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(RawValue(base_, u"PendingFileRenameOperations", type, bytes));
  // The old closing zero is cut off and the new pair follows in its place: the path with its zero,
  // one zero for the empty item, and one that closes the list.
  std::u16string expected = pending.substr(0, pending.size() - 1) + std::u16string(Lit(u"\\??\\C:\\ours.tmp\0\0\0"));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));

  // Narrow items, quoted on the way in and unquoted on the way out.
  StringArray narrow;
  // One item has a space and the other a marked non-ASCII letter, so the round trip covers quoting
  // and text conversion together.
  narrow.Add(String("a b"));
  narrow.Add(String("|J\xC3\xB6rg"));
  ASSERT_TRUE(key.WriteList("Quoted", narrow, kRegValueQuote));
  StringArray back;
  ASSERT_TRUE(key.ReadList("Quoted", back, kRegValueUnquote));
  ASSERT_EQ(back.count(), 2);
  EXPECT_EQ(back[0].str(), "a b");
  EXPECT_EQ(back[1].str(), "|J\xC3\xB6rg");
  EXPECT_FALSE(key.ReadList("Missing", back));
}

TEST_F(RegistryKeyTest, DeletingKeysWithAndWithoutSubKeys) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Tree\\A\\A1")));
  ASSERT_TRUE(key.WriteText("v", "1"));
  key.CloseAll();
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Tree\\B")));
  key.CloseAll();
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Empty")));
  key.CloseAll();

  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  // Only direct children count: Tree and Empty, but not A, A1 or B further down.
  EXPECT_EQ(key.CountSubKeys(), 2);
  // The only-if-empty option must refuse before it removes anything, so the deepest key is checked
  // afterwards. Without the option, the same call below takes the whole tree.
  EXPECT_EQ(key.DeleteSubKey("Tree", kRegValueOnlyIfEmpty), kRegNotEmpty);
  EXPECT_TRUE(KeyExists(base_ + u"\\Tree\\A\\A1"));
  EXPECT_EQ(key.DeleteSubKey("Tree"), kRegDeleted);
  EXPECT_FALSE(KeyExists(base_ + u"\\Tree"));
  EXPECT_EQ(key.DeleteSubKey("Tree"), kRegNotFound);
  EXPECT_EQ(key.DeleteSubKey("Empty", kRegValueOnlyIfEmpty), kRegDeleted);
  // An empty name must not be taken for the open key itself. The IsEmpty call after it still works
  // on that key.
  EXPECT_EQ(key.DeleteSubKey(""), kRegNotFound);
  EXPECT_TRUE(key.IsEmpty());
  key.CloseAll();

  // By full path: root-name form, with or without a trailing backslash.
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\P\\Q")));
  ASSERT_TRUE(key.WriteText("val", "1"));
  key.CloseAll();
  // The part after the last backslash is the value's name and the rest is the key: value val in
  // key P\Q.
  EXPECT_EQ(DeleteValueByPath(S("HKEY_CURRENT_USER\\" + narrow_base_ + "\\P\\Q\\val")), kRegDeleted);
  EXPECT_EQ(DeleteValueByPath(S("HKCU\\" + narrow_base_ + "\\P\\Q\\val")), kRegNotFound);
  // A missing key gives the same result as a missing value, while an unknown root, next, is a bad
  // path.
  EXPECT_EQ(DeleteValueByPath(S("HKCU\\" + narrow_base_ + "\\Nowhere\\val")), kRegNotFound);
  EXPECT_EQ(DeleteValueByPath("HKXX\\Software\\val"), kRegBadPath);
  EXPECT_EQ(GetLastError(), 161u);
  // Q has lost its only value but still exists as a subkey, so P does not count as empty.
  EXPECT_EQ(DeleteKeyByPath(S("\\HKCU\\" + narrow_base_ + "\\P"), kRegValueOnlyIfEmpty), kRegNotEmpty);
  EXPECT_EQ(DeleteKeyByPath(S("HKCU\\" + narrow_base_ + "\\P\\")), kRegDeleted);
  EXPECT_FALSE(KeyExists(base_ + u"\\P"));
  EXPECT_EQ(DeleteKeyByPath(S("HKCU\\" + narrow_base_ + "\\Nowhere\\X")), kRegNotFound);
  // The root name has to match as a whole part of the path: HKCUX begins with HKCU but is no root.
  EXPECT_EQ(DeleteKeyByPath("HKCUX\\Y"), kRegBadPath);
  // The test deletes its own base key here, with a trailing backslash, so TearDown finds nothing
  // left to remove.
  EXPECT_EQ(DeleteKeyUnder(RootHandle(RegistryRoot::kCurrentUser), S(narrow_base_ + "\\")), kRegDeleted);
  EXPECT_FALSE(KeyExists(base_));
}

TEST_F(RegistryKeyTest, EnumerationStopsAtANameTooLongForItsBuffer) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  // The lengths 198 and 199 lie on either side of what the enumeration's buffer can take. If that
  // buffer changes size, both numbers must change with it.
  const std::string fits(198, 'a');
  ASSERT_TRUE(key.OpenSubKey(fits.c_str()));
  // Close climbs back to the base key, so that the enumeration lists the new key as a child
  // instead of looking inside it.
  key.Close();
  std::vector<std::u16string> names;
  EXPECT_EQ(key.EnumSubKeys([&](const String& n) { names.push_back(n.wstr()); }), 1);
  // Code 0 after an enumeration means that it reached the end. The caller needs this, because the
  // names alone do not show whether the list was cut short, as it is below.
  EXPECT_EQ(GetLastError(), 0u);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 198u);

  ASSERT_TRUE(key.OpenSubKey(std::string(199, 'b').c_str()));
  key.Close();
  names.clear();
  key.EnumSubKeys([&](const String& n) { names.push_back(n.wstr()); });
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(names.size(), 1u);  // the long one comes after "aaa..."
}

TEST_F(RegistryKeyTest, AccessThatTheHandleDoesNotGrantIsRefused) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  ASSERT_TRUE(key.WriteText("v", "1"));
  key.CloseAll();
  // The key was created with full access above. Opening it again with read access alone makes the
  // handle, not the key's own access list, the reason for the refusals that follow.
  ASSERT_EQ(key.Open(RegistryRoot::kCurrentUser, Key(), kRegOpenOnly, kRegAccessRead), kRegOpenExisted);
  EXPECT_FALSE(key.WriteText("v", "2"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The value is there but may not be removed, so the result is kRegFailed and not kRegNotFound.
  EXPECT_EQ(key.DeleteValue("v"), kRegFailed);
  EXPECT_EQ(key.ReadText("v", "").str(), "1");
}

// Sets a key's access list from its text form (SDDL).
bool SetKeyAccess(HKEY root, const std::u16string& path, const wchar_t* sddl) {
  HKEY h;
  // Only the right to change the access list is requested. Windows grants it to a key's owner
  // whatever the list says, which is how a key that refuses everyone can be opened up again.
  if (RegOpenKeyExW(root, WinText(path), 0, WRITE_DAC, &h) != ERROR_SUCCESS) return false;
  ScopedLocalMemory sd;
  // The conversion allocates the descriptor and ScopedLocalMemory receives it. Because of the &&,
  // it is applied only if the text could be converted.
  bool ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, sd.Receive(), nullptr) &&
            RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, sd.Get()) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

TEST_F(RegistryKeyTest, KeyWhoseAccessListRefusesEveryoneFailsWithAccessDenied) {
  const std::u16string locked = base_ + u"\\Locked";
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Locked")), kRegOpenCreated);
  key.CloseAll();
  // The text denies all key access (KA) to everyone (WD), and P keeps entries of the parent key
  // from being inherited.
  ASSERT_TRUE(SetKeyAccess(HKEY_CURRENT_USER, locked, L"D:P(D;;KA;;;WD)"));
  // The destructor runs even if an assertion ends the test early, and before TearDown, which could
  // otherwise not delete the locked key. The path is held by reference, so locked must be declared
  // first and outlive this object.
  struct Unlock {
    const std::u16string& path;
    ~Unlock() { SetKeyAccess(HKEY_CURRENT_USER, path, L"D:(A;;KA;;;WD)"); }
  } unlock{locked};

  EXPECT_EQ(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Locked"), kRegOpenOnly, kRegAccessRead),
            kRegOpenFailed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The default mode, which may create a key, must report the refusal as well and not take the
  // locked key for a missing one.
  EXPECT_EQ(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Locked")), kRegOpenFailed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(RegistryKey::Exists(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Locked"), kRegExistsReadAccess));
  // The key cannot be opened, so the result is empty and the default "d" is not used. The default
  // is for a key that opens but lacks the value.
  EXPECT_EQ(ReadValueByPath(S("\\HKCU\\" + narrow_base_ + "\\Locked\\v"), 0, "d").str(), "");
  // Refused, not missing: deleting a value in it reports a failure. (Wine
  // lets the parent delete the key itself regardless, so that is not tested.)
  EXPECT_EQ(DeleteValueByPath(S("HKCU\\" + narrow_base_ + "\\Locked\\v")), kRegFailed);
}

TEST_F(RegistryKeyTest, MessagesForMissingValuesAndErrors) {
  // The name is shared by the whole process, not held by one key object, so the test sets it again
  // at its end; later tests would otherwise see Demo Setup.
  SetRegistryProgramName(String::FromWide(u"Demo Setup"));
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::kCurrentUser, Key()));
  EXPECT_EQ(key.ReadText("Path", "d", kRegValueShowMissing).str(), "d");
  ASSERT_EQ(captured_.texts.size(), 1u);
  // The message names the full path of the open key and the missing value. It is built here with
  // the library's own function, so the test checks which parts are passed and not the wording.
  EXPECT_EQ(captured_.texts[0], U(MissingKeyMessageW(u"Demo Setup", U(key.path()), u"Path")));
  EXPECT_EQ(captured_.captions[0], u"Demo Setup");
  EXPECT_EQ(key.ReadText("Path", "d").str(), "d");  // not asked: nothing shown
  EXPECT_EQ(captured_.texts.size(), 1u);

  EXPECT_EQ(key.Open(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\Missing"), kRegOpenOnly | kRegOpenShowError), kRegOpenFailed);
  ASSERT_EQ(captured_.captions.size(), 2u);
  EXPECT_EQ(captured_.captions[1], u"Registry Error");
  EXPECT_FALSE(captured_.texts[1].empty());
  EXPECT_EQ(GetLastError(), 2u);  // showing the box keeps the error for the caller
  SetRegistryProgramName(String::FromWide(u"Orvanta Setup"));
}

TEST_F(RegistryKeyTest, PathFunctionsAndSettingsStore) {
  const std::string prefix = "\\HKCU\\" + narrow_base_;
  EXPECT_TRUE(WriteTextByPath(S(prefix + "\\S\\Name"), "|J\xC3\xB6rg"));
  EXPECT_EQ(ReadValueByPath(S(prefix + "\\S\\Name"), 0, "d").str(), "|J\xC3\xB6rg");
  // Key S exists and only the value is missing, so the default is returned. In the next line the
  // key itself is missing and the result is empty.
  EXPECT_EQ(ReadValueByPath(S(prefix + "\\S\\Other"), 0, "d").str(), "d");
  EXPECT_EQ(ReadValueByPath(S(prefix + "\\Nowhere\\Name"), 0, "d").str(), "");
  EXPECT_EQ(ReadValueByPath("NoBackslash", 0, "d").str(), "");
  EXPECT_FALSE(WriteTextByPath("NoBackslash", "x"));
  EXPECT_EQ(GetLastError(), 161u);
  EXPECT_TRUE(WriteTextByPath(S(prefix + "\\S\\WideName"), String::FromWide(u"\u0416"), kRegValueWide));
  // The value was written from wide text but is read narrow, so it comes back as UTF-8 with the
  // mark in front.
  EXPECT_EQ(ReadValueByPath(S(prefix + "\\S\\WideName"), 0, "").str(), "|\xD0\x96");

  EXPECT_EQ(ReadValueAt(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\S\\Name"), 0, "d").str(), "|J\xC3\xB6rg");
  // Unlike ReadValueByPath, this function returns the default for a missing key too. Open-only
  // keeps the read from creating T, while the same read with no options leaves an empty T behind.
  EXPECT_EQ(ReadValueAt(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\T\\Name"), kRegOpenOnly, "d").str(), "d");
  EXPECT_FALSE(KeyExists(base_ + u"\\T"));
  EXPECT_EQ(ReadValueAt(RegistryRoot::kCurrentUser, S(narrow_base_ + "\\T\\Name"), 0, "d").str(), "d");
  EXPECT_TRUE(KeyExists(base_ + u"\\T"));  // created unless open-only is asked

  // The constructor's flag sets the direction: with true, Exchange stores the values it is given;
  // without it, Exchange fills them in. One list of Exchange calls can thus serve for both saving
  // and loading.
  RegistryKey writer(true);
  ASSERT_TRUE(writer.Open(RegistryRoot::kCurrentUser, Key()));
  ASSERT_EQ(writer.OpenSection("Section"), kRegOpenCreated);
  RegistryValue n = RegistryValue::Integer(12), t = RegistryValue::Text("x");
  EXPECT_TRUE(writer.Exchange("N", n));
  EXPECT_TRUE(writer.Exchange("T", t));
  writer.CloseSection();
  RegistryKey reader;
  ASSERT_TRUE(reader.Open(RegistryRoot::kCurrentUser, Key(), kRegOpenOnly, kRegAccessRead));
  // OpenSection follows the same direction: the writer created its section, but the reader must
  // fail on a missing one and leave nothing behind.
  EXPECT_EQ(reader.OpenSection("Absent"), kRegOpenFailed);
  EXPECT_FALSE(KeyExists(base_ + u"\\Absent"));
  ASSERT_EQ(reader.OpenSection("Section"), kRegOpenExisted);
  RegistryValue rn, rt;
  ASSERT_TRUE(reader.Exchange("N", rn));
  ASSERT_TRUE(reader.Exchange("T", rt));
  EXPECT_EQ(rn.integer, 12);
  EXPECT_EQ(rt.text.str(), "x");
}

// --- all users ------------------------------------------------------------------

class RegistryAllUsersTest : public RegistryKeyTest {
 protected:
  // The profiles whose hives are loaded, as the all-users operations see them.
  std::vector<std::u16string> LoadedSids() {
    std::vector<std::u16string> sids;
    RegistryKey list;
    if (!list.Open(RegistryRoot::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                   kRegOpenOnly, kRegAccessRead))
      return sids;
    // The subkeys of ProfileList are named after the users' SIDs. A profile's hive appears as
    // HKEY_USERS\SID only while it is loaded, so a successful open is the test for that.
    list.EnumSubKeys([&](const String& sid) {
      HKEY h;
      if (RegOpenKeyExW(HKEY_USERS, sid.WStr(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
        RegCloseKey(h);
        sids.push_back(sid.wstr());
      }
    });
    return sids;
  }
  bool UserValue(const std::u16string& sid, const std::u16string& key, const std::u16string& name,
                 std::u16string& text) {
    std::u16string path = sid + u"\\" + key;
    wchar_t buffer[256];
    // The size is in bytes, 512 here for 256 characters including the zero. A longer text makes
    // the call fail and the helper return false.
    DWORD size = sizeof(buffer);
    // The flag accepts REG_SZ only, so a value stored with another type counts as absent.
    // RegGetValueW ensures a closing zero, which the assign below relies on.
    if (RegGetValueW(HKEY_USERS, WinText(path), WinText(name), RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
      return false;
    text.assign(reinterpret_cast<const char16_t*>(buffer));
    return true;
  }
  bool UserKeyExists(const std::u16string& sid, const std::u16string& key) {
    HKEY h;
    std::u16string path = sid + u"\\" + key;
    if (RegOpenKeyExW(HKEY_USERS, WinText(path), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  }
  void TearDown() override {
    // The all-users calls leave a copy of the test key in each loaded profile, so every one is
    // cleared. The made-up profile goes here too, and not at the end of the test, because a failed
    // assertion would otherwise leave it in the system's profile list.
    for (const std::u16string& sid : LoadedSids()) RegDeleteTreeW(HKEY_USERS, WinText(sid + u"\\" + base_));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
                                       L"S-1-5-21-4242-4242-4242-4242");
    RegistryKeyTest::TearDown();
  }
};

TEST_F(RegistryAllUsersTest, WritesReachEveryLoadedProfileAndSkipTheOthers) {
  std::vector<std::u16string> sids = LoadedSids();
  ASSERT_FALSE(sids.empty());
  // A profile whose hive is not loaded must not make the operation fail.
  HKEY fake;
  // Writing below HKLM needs administrator rights; without them the test ends here.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
                            L"S-1-5-21-4242-4242-4242-4242",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &fake, nullptr),
            0);
  RegCloseKey(fake);

  const std::string rel = narrow_base_ + "\\App";
  EXPECT_TRUE(CreateKeyForAllUsers(S(rel + "\\Empty")));
  const char data[] = "|C:\\Users\\J\xC3\xB6rg";
  // The size leaves out the literal's zero, so the stored text depends on the write adding one,
  // for each user in turn.
  EXPECT_TRUE(WriteValueForAllUsers(S(rel), "Folder", kRegSz, data, sizeof(data) - 1));
  for (const std::u16string& sid : sids) {
    std::u16string text;
    ASSERT_TRUE(UserValue(sid, base_ + u"\\App", u"Folder", text)) << ToNarrow(sid);
    EXPECT_EQ(text, u"C:\\Users\\J\u00F6rg");
    EXPECT_TRUE(UserKeyExists(sid, base_ + u"\\App\\Empty"));
  }
  // With the empty-key option the key goes too, but only once it is empty.
  EXPECT_TRUE(DeleteValueForAllUsers(S(rel), "Folder", kRegValueDeleteEmptyKey));
  for (const std::u16string& sid : sids) {
    std::u16string text;
    EXPECT_FALSE(UserValue(sid, base_ + u"\\App", u"Folder", text));
    EXPECT_TRUE(UserKeyExists(sid, base_ + u"\\App"));  // still holds App\Empty
  }
  // There is no value "None", and that is no failure. The key is empty, so the option still
  // removes it.
  EXPECT_TRUE(DeleteValueForAllUsers(S(rel + "\\Empty"), "None", kRegValueDeleteEmptyKey));
  for (const std::u16string& sid : sids) EXPECT_FALSE(UserKeyExists(sid, base_ + u"\\App\\Empty"));
  // Folder went with the first call, but App was kept because it held Empty. Now that Empty is
  // gone, the same call finds App empty and removes it.
  EXPECT_TRUE(DeleteValueForAllUsers(S(rel), "Folder", kRegValueDeleteEmptyKey));
  for (const std::u16string& sid : sids) EXPECT_FALSE(UserKeyExists(sid, base_ + u"\\App"));

  EXPECT_TRUE(CreateKeyForAllUsers(S(rel + "\\X\\Y")));
  EXPECT_TRUE(DeleteKeyForAllUsers(S(rel), kRegValueOnlyIfEmpty));  // not empty: kept, not a failure
  for (const std::u16string& sid : sids) EXPECT_TRUE(UserKeyExists(sid, base_ + u"\\App\\X\\Y"));
  EXPECT_TRUE(DeleteKeyForAllUsers(S(rel)));
  for (const std::u16string& sid : sids) EXPECT_FALSE(UserKeyExists(sid, base_ + u"\\App"));
}

// --- registry views ------------------------------------------------------------

bool RunningUnderWow64() {
  // The flag is set only for a 32-bit process on a 64-bit system. A native process of either
  // width, or a failed call, gives false.
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// Needs a 64-bit system (in Wine a 64-bit prefix); skipped elsewhere.
TEST(RegistryViewTest, SixtyFourBitViewFromTheThirtyTwoBitEngine) {
  if (!RunningUnderWow64()) GTEST_SKIP() << "32-bit system: there is only one registry view";
  // This test does not use the fixture, so nothing cleans up after it: it deletes its keys in both
  // views itself.
  const std::string path = "Software\\OrvantaTest\\View" + std::to_string(GetCurrentProcessId());
  const String key = String(std::string_view(path));
  RegistryKey k64;
  ASSERT_EQ(k64.Open(RegistryRoot::kLocalMachine, key, 0, kRegAccessReadWrite | kRegView64), kRegOpenCreated);
  ASSERT_TRUE(k64.WriteText("Bits", "64"));
  // The child makes the later deletion go through a tree in the 64-bit view. Had the view been
  // applied to the top key only, the child would be in the way.
  ASSERT_TRUE(k64.OpenSubKey("Child"));
  k64.CloseAll();
  // The 32-bit view does not see the key; the 64-bit view does.
  EXPECT_FALSE(RegistryKey::Exists(RegistryRoot::kLocalMachine, key, kRegExistsReadAccess));
  EXPECT_TRUE(RegistryKey::Exists(RegistryRoot::kLocalMachine, key, kRegExistsReadAccess | kRegView64));
  RegistryKey k32;
  // The result must be "created" and not "existed", which proves that the two views hold separate
  // keys under the same path.
  ASSERT_EQ(k32.Open(RegistryRoot::kLocalMachine, key, 0, kRegAccessReadWrite | kRegView32), kRegOpenCreated);
  k32.CloseAll();
  // Deleting in the 64-bit view removes the 64-bit tree and leaves the other.
  EXPECT_EQ(DeleteKeyByPath(String(std::string_view("HKLM\\" + path)), 0, kRegView64), kRegDeleted);
  EXPECT_FALSE(RegistryKey::Exists(RegistryRoot::kLocalMachine, key, kRegExistsReadAccess | kRegView64));
  EXPECT_TRUE(RegistryKey::Exists(RegistryRoot::kLocalMachine, key, kRegExistsReadAccess));
  EXPECT_EQ(DeleteKeyByPath(String(std::string_view("HKLM\\" + path))), kRegDeleted);
  // Each view has its own parent key, so there are two calls. Both fail harmlessly while the
  // parent still has subkeys from another run.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\OrvantaTest", KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\OrvantaTest", KEY_WOW64_32KEY, 0);
}

}  // namespace
}  // namespace orv
