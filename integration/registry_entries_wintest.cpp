// Registry entries under Wine: every record form of the registry text
// written and read back through the system, then the uninstall pass leaves
// nothing of the product.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "archive/install_state.h"
#include "engine/install_run.h"
#include "integration/registry_entries.h"
#include "report/run_log.h"
#include "support/registry.h"

namespace orv {
namespace {

// The registry text writes mainly below the first key, the product key lies below the second, and
// the third plays the uninstall entry that holds ProductRegistry. Clean must cover any key added
// here.
constexpr wchar_t kTextKey[] = L"Software\\Orv Reg Test";
constexpr wchar_t kWalkKey[] = L"Software\\Orv Reg Walk";
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orv Reg Test";

struct Raw {
  bool found = false;
  DWORD type = 0;
  std::string bytes;
};

// Reads through the Windows API rather than RegistryKey, so a mistake in the registry layer cannot
// hide itself. An empty name reads the default value. A missing key, a missing value and a value
// larger than the 512-byte buffer all come back with found false.
Raw ReadRaw(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view = 0) {
  Raw r;
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS) return r;
  BYTE buffer[512];
  DWORD size = sizeof(buffer);
  if (RegQueryValueExW(h, name, nullptr, &r.type, buffer, &size) == ERROR_SUCCESS) {
    r.found = true;
    // Assigned with the size the system reported, so embedded and closing zeros take part in the
    // comparison.
    r.bytes.assign(reinterpret_cast<const char*>(buffer), size);
  }
  RegCloseKey(h);
  return r;
}

bool KeyExists(HKEY root, const std::wstring& key, REGSAM view = 0) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// UTF-16 text with its terminating zero, as REG_SZ bytes.
std::string Utf16Bytes(std::u16string_view text) {
  // Two bytes per code unit, in the machine's own byte order; "x" becomes 78 00 and then the two
  // zero bytes.
  std::string out(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  out.append(2, '\0');
  return out;
}

// IsWow64Process reports true for a 32-bit process on 64-bit Windows. In a 64-bit process it gives
// FALSE, and the test that depends on this is skipped.
bool Is64BitSystem() {
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// The tests share global install state, the run log and the real registry. Everything is cleared
// before each test as well as after it, so keys left by an aborted run cannot make an existence
// check pass or fail wrongly.
class RegistryEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    ResetRunLogForTesting();
    Clean();
  }
  void TearDown() override {
    Clean();
    ResetRunLogForTesting();
    ResetStateForTesting();
  }
  static void Clean() {
    // HKEY_LOCAL_MACHINE\Software can differ between the 32-bit and 64-bit views, so the default
    // view and both explicit ones are cleared. The current user's Software key is shared between
    // the views and needs one pass.
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
      RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kTextKey, view);
      RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kWalkKey, view);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kTextKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);
  }
  // RegDeleteTreeW takes no view, so the key is opened in the wanted view and emptied through its
  // handle. A null sub-key leaves the key itself in place, which is why a second delete with the
  // view follows.
  static void RegDeleteKeyTree(HKEY root, const wchar_t* key, REGSAM view) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_ALL_ACCESS | view, &h) != ERROR_SUCCESS) return;
    RegDeleteTreeW(h, nullptr);
    RegCloseKey(h);
    using DeleteKeyEx = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    auto del = reinterpret_cast<DeleteKeyEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "RegDeleteKeyExW")));
    // Looked up at run time; where the function is absent, the emptied key stays behind.
    if (del) del(root, key, view, 0);
  }
  // A run of the product installed into C:\Programme\Übersicht.
  static void Install(InstallRun& run) {
    // With uninstall support set, the step runs even for a removable target. The folder has a
    // letter outside ASCII, so the values read back also test the conversion from narrow text to
    // UTF-16.
    run.uninstall_support = true;
    run.wizard.install_dir_w = u"C:\\Programme\\\u00DCbersicht";
    run.wizard.install_dir = WideToNarrow(run.wizard.install_dir_w);
    SilentUserInterface ui;
    EXPECT_EQ(WriteRegistryEntries(run, ui), StepResult::kContinue);
  }
};

// The key record for Shared comes first so that it is undone last, when its values are gone and
// the key is empty. One line has only four fields and must be reported as illegal. The Late record
// lies below the product key and is skipped at installation; it checks that undoing it does not
// create that key again. User, All and Kept have no key record of their own, so the undo pass
// deletes no key there except User\Deep.
constexpr char kRegistryText[] =
    "\\HKLM\\Software\\Orv Reg Test\\Shared\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,Dir,1,%InstallDir%\\bin,0,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,Expand,2,%InstallDir%\\bin,0,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,,1,default,0,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,Bytes,3,0A 1b ff,0,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,Count,4,-1,0,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,Big,11,1099511627776,0,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,List,7,%InstallDir%,0,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,Skipped,1,x,1,0\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Shared,Illegal,1,x\r\n"
    "\\HKLM\\Software\\Orv Reg Test\\Kept,Stays,1,x,0,1\r\n"
    "\r\n"
    "\\HKLM\\Software\\Orv Reg Walk\\Product\\Inner,Late,1,x,1,0\r\n"
    "\\HKCU\\Software\\Orv Reg Test\\User\\Deep\r\n"
    "\\HKCU\\Software\\Orv Reg Test\\User,Greeting,1,\"Hello, \"\"world\"\"\",0,0\r\n"
    "\\HKAU\\Software\\Orv Reg Test\\All,Name,1,%InstallDir%,0,0\r\n";

// Installs, reads every value back, adds what a product might add later, then runs the uninstall
// pass. The later half relies on the keys written by the first.
TEST_F(RegistryEntriesTest, EveryRecordFormIsWrittenAndTheUninstallPassLeavesNothingOfTheProduct) {
  ScriptSettings& s = State().settings;
  s.product_key_name = "Orv Reg Walk\\Product";
  s.registry_text = kRegistryText;
  InstallRun run(State(), 0);
  Install(run);

  const std::wstring shared = std::wstring(kTextKey) + L"\\Shared";
  const std::u16string bin = u"C:\\Programme\\\u00DCbersicht\\bin";
  struct Expected {
    const wchar_t* name;
    DWORD type;
    std::string bytes;
  };
  // Only Dir has its variable replaced; Expand and List keep "%InstallDir%" because their types
  // are not REG_SZ. Count is -1, hence four FF bytes. Big is 2 to the power 40, so the sixth byte
  // is 1 in little-endian order. List needs two zero bytes beyond the terminator that Utf16Bytes
  // adds.
  const Expected values[] = {
      {L"Dir", REG_SZ, Utf16Bytes(bin)},
      {L"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%InstallDir%\\bin")},
      {L"", REG_SZ, Utf16Bytes(u"default")},
      {L"Bytes", REG_BINARY, std::string("\x0A\x1B\xFF", 3)},
      {L"Count", REG_DWORD, std::string(4, '\xFF')},
      {L"Big", REG_QWORD, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8)},
      // A list of one item that ends with the double zero; the text as it stands.
      {L"List", REG_MULTI_SZ, Utf16Bytes(u"%InstallDir%") + std::string(2, '\0')},
  };
  for (const Expected& e : values) {
    SCOPED_TRACE(testing::Message() << "value \"" << std::string(e.name, e.name + wcslen(e.name)) << "\"");
    Raw got = ReadRaw(HKEY_LOCAL_MACHINE, shared, e.name);
    // Stops the test here, as type and bytes mean nothing for a value that was not found.
    ASSERT_TRUE(got.found);
    EXPECT_EQ(got.type, e.type);
    EXPECT_EQ(got.bytes, e.bytes);
  }
  EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, shared, L"Skipped").found);
  EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, shared, L"Illegal").found);
  EXPECT_EQ(ReadRaw(HKEY_CURRENT_USER, std::wstring(kTextKey) + L"\\User", L"Greeting").bytes,
            Utf16Bytes(u"Hello, \"world\""));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::wstring(kTextKey) + L"\\User\\Deep"));
  // The all-users record reaches the current user's profile too.
  EXPECT_EQ(ReadRaw(HKEY_CURRENT_USER, std::wstring(kTextKey) + L"\\All", L"Name").bytes,
            Utf16Bytes(u"C:\\Programme\\\u00DCbersicht"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kWalkKey) + L"\\Product"));
  // Compares the entire failure text, so it also shows that no other record reported a failure.
  EXPECT_EQ(FailureText().str(), "Illegal registry entry: \\HKLM\\Software\\Orv Reg Test\\Shared,Illegal,1,x\r\n");

  // What the product put into its key goes with it.
  HKEY h = nullptr;
  // A non-empty sub-tree shows that the product key is removed with its contents, not only when
  // empty.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kWalkKey) + L"\\Product\\Sub").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(h);
  // A value the installation skipped is still removed.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, shared.c_str(), L"Skipped", REG_SZ, L"x", 4), ERROR_SUCCESS);

  RegistryKey uninstall;
  ASSERT_NE(uninstall.OpenW(RootHandle(RegistryRoot::kLocalMachine), u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orv Reg Test"), kRegOpenFailed);
  // The uninstaller learns the product key from this value alone, so the test has to store it
  // before the pass.
  ASSERT_TRUE(uninstall.WriteText("ProductRegistry", s.product_key_name));
  UninstallRecord record;
  record.script_registry = s.registry_text;
  // The last argument has to select the same registry view the installation wrote to.
  UninstallRegistryEntries(uninstall, record, false);

  EXPECT_FALSE(uninstall.ValueExists("ProductRegistry"));
  // The product key with its sub-keys, and the key above it that became
  // empty; the value record under it did not bring it back.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kWalkKey));
  // Shared is deleted only when empty, so its absence also proves that each of its values went,
  // including the Skipped one set by hand.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, shared));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kTextKey) + L"\\User\\Deep"));
  EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, std::wstring(kTextKey) + L"\\User", L"Greeting").found);
  EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, std::wstring(kTextKey) + L"\\All", L"Name").found);
  // A kept value stays, and so does the key that holds it.
  EXPECT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, std::wstring(kTextKey) + L"\\Kept", L"Stays").found);
}

// The run's uninstall_support is left at its initial value, which must be false for the step to be
// skipped. One check covers the product key, the other the registry text.
TEST_F(RegistryEntriesTest, ARemovableTargetWithoutUninstallerLeavesTheRegistryAlone) {
  State().settings.product_key_name = "Orv Reg Walk\\Product";
  State().settings.registry_text = "\\HKLM\\Software\\Orv Reg Test,V,1,x,0,0\r\n";
  InstallRun run(State(), 0);
  run.target.removable = true;
  run.wizard.install_dir_w = u"E:\\App";
  run.wizard.install_dir = "E:\\App";
  SilentUserInterface ui;
  WriteRegistryEntries(run, ui);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kWalkKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kTextKey));
}

// Each view is read explicitly: the keys must be present in the 64-bit view and absent from the
// 32-bit one, which shows that the view flag reached both the product key and the text records.
TEST_F(RegistryEntriesTest, A64BitProductWritesAndRemovesItsKeysInThe64BitView) {
  if (!Is64BitSystem()) GTEST_SKIP() << "a 32-bit system has one registry view";
  ScriptSettings& s = State().settings;
  s.bitness = kBitness64;
  s.product_key_name = "Orv Reg Walk\\Product";
  s.registry_text = "\\HKLM\\Software\\Orv Reg Test\\Wide,V,4,7,0,0\r\n";
  InstallRun run(State(), 0);
  Install(run);
  const std::wstring wide = std::wstring(kTextKey) + L"\\Wide";
  EXPECT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, wide, L"V", KEY_WOW64_64KEY).found);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, wide, KEY_WOW64_32KEY));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kWalkKey) + L"\\Product", KEY_WOW64_64KEY));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kWalkKey, KEY_WOW64_32KEY));

  // Both calls must be told that the product is 64-bit, or they would search the view in which
  // nothing was written.
  RemoveProductRegistryKey(s.product_key_name.view(), true);
  UndoRegistryText(s.registry_text.view(), true);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kWalkKey, KEY_WOW64_64KEY));
  // Only the value is checked: Wide has no key record, so its empty key stays until Clean removes
  // it.
  EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, wide, L"V", KEY_WOW64_64KEY).found);
}

}  // namespace
}  // namespace orv
