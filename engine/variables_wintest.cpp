// The variables' values as the running system has them (under Wine: the
// prefix's folders), compared with what the system itself reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "archive/settings.h"
#include "engine/variables.h"
#include "support/path.h"
#include "support/win_text.h"

namespace orv {
namespace {

std::string N(const wstring16& w) { return ToNarrow(w); }

// The empty record leaves product name, folders and version blank, so this helper suits variables
// whose value comes from the system.
wstring16 Value(Variable id) { return VariableValueW(id, InstallVariables()); }

// A text value as the registry holds it, read with the system's call.
wstring16 RegistryValueText(HKEY root, const wchar_t* key, const wchar_t* name) {
  // Room for 1024 UTF-16 units, while the size passed to the call is in bytes. A longer value, a
  // missing one or one of another type makes the call return nonzero, and the caller sees the same
  // empty text for each.
  wchar_t buffer[1024];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer, &size))
    return {};
  // RegGetValueW guarantees the terminating null for string types, so the text can be built from
  // the bare pointer. RRF_NOEXPAND keeps percent names in it as they are stored.
  return wstring16(reinterpret_cast<const char16_t*>(buffer));
}

bool RunningUnderWow64() {
  BOOL wow = FALSE;
  // True for a 32-bit process on 64-bit Windows; a failed query counts as false.
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST(VariablesWinTest, ShellFoldersMatchTheSystemsOwnRecord) {
  // Each folder the shell gives must be the one the system records under
  // the value of the same row: a wrong folder number shows up here.
  struct Row {
    Variable id;
    HKEY root;
    const wchar_t* value;
  };
  // The root in each row has to agree with the all_users argument SystemVariableValueW passes for
  // that variable: HKLM for true, HKCU for false.
  const Row rows[] = {
      {Variable::kAppDataAllDir, HKEY_LOCAL_MACHINE, L"Common AppData"},
      {Variable::kAppDataDir, HKEY_CURRENT_USER, L"AppData"},
      {Variable::kDesktopAllDir, HKEY_LOCAL_MACHINE, L"Common Desktop"},
      {Variable::kDesktopDir, HKEY_CURRENT_USER, L"Desktop"},
      {Variable::kDocumentAllDir, HKEY_LOCAL_MACHINE, L"Common Documents"},
      {Variable::kDocumentDir, HKEY_CURRENT_USER, L"Personal"},
      {Variable::kFavoritesDir, HKEY_CURRENT_USER, L"Favorites"},
      {Variable::kFontDir, HKEY_CURRENT_USER, L"Fonts"},
      {Variable::kSMProgramsAllDir, HKEY_LOCAL_MACHINE, L"Common Programs"},
      {Variable::kSMProgramsDir, HKEY_CURRENT_USER, L"Programs"},
      {Variable::kStartMenuAllDir, HKEY_LOCAL_MACHINE, L"Common Start Menu"},
      {Variable::kStartMenuDir, HKEY_CURRENT_USER, L"Start Menu"},
      {Variable::kStartupAllDir, HKEY_LOCAL_MACHINE, L"Common Startup"},
      {Variable::kStartupDir, HKEY_CURRENT_USER, L"Startup"},
  };
  for (const Row& row : rows) {
    wstring16 recorded = RegistryValueText(row.root, kShellFolders, row.value);
    // An unrecorded folder stops the test here, because comparing against an empty text would say
    // nothing about the folder number.
    ASSERT_FALSE(recorded.empty()) << N(reinterpret_cast<const char16_t*>(row.value));
    // The comparison is exact, so a difference in letter case or a trailing backslash fails the
    // row too.
    EXPECT_EQ(N(Value(row.id)), N(recorded)) << N(VariableAt(static_cast<int>(row.id)).name);
  }
}

TEST(VariablesWinTest, SystemFoldersAndFallbacks) {
  // One buffer serves all four queries; each result is copied into its own string before the next
  // call overwrites it.
  wchar_t buffer[MAX_PATH];
  GetWindowsDirectoryW(buffer, MAX_PATH);
  const wstring16 windir = reinterpret_cast<const char16_t*>(buffer);
  GetSystemDirectoryW(buffer, MAX_PATH);
  const wstring16 sysdir = reinterpret_cast<const char16_t*>(buffer);
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  const wstring16 self = reinterpret_cast<const char16_t*>(buffer);
  GetTempPathW(MAX_PATH, buffer);
  const wstring16 temp = reinterpret_cast<const char16_t*>(buffer);

  EXPECT_EQ(Value(Variable::kWinDir), windir);
  EXPECT_EQ(Value(Variable::kSystemDir), sysdir);
  // GetTempPathW ends its result with a backslash. RegistryFolder applies the same rule as the
  // variable: "C:\Temp\" becomes "C:\Temp", while a root such as "C:\" stays whole.
  EXPECT_EQ(Value(Variable::kTemp), RegistryFolder(temp));
  EXPECT_EQ(Value(Variable::kInstallerFilepath), self);
  EXPECT_EQ(Value(Variable::kInstallerDir), DirectoryPart(self));
  EXPECT_EQ(Value(Variable::kInstallerFilename), FilePart(self));
  EXPECT_EQ(Value(Variable::kInstallerDrive), DriveLetterOnly(self));
  EXPECT_EQ(N(Value(Variable::kBits)), RunningUnderWow64() ? "64" : "32");
  EXPECT_EQ(N(Value(Variable::kBootDrive)), "C:");
  const wstring16 programs = RegistryValueText(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion",
                                               L"ProgramFilesDir");
  // Under WOW64 the expected text is a literal, so this line holds where the 32-bit program folder
  // is on drive C; otherwise the registry's own record is the reference.
  EXPECT_EQ(N(Value(Variable::kProgramsDir)), RunningUnderWow64() ? "C:\\Program Files (x86)" : N(programs));
  EXPECT_EQ(Value(Variable::kCommonDir), JoinPath(Value(Variable::kProgramsDir), u"Common Files"));
  // Values this system does not have: the table's fallbacks.
  EXPECT_EQ(N(Value(Variable::kInetpub)), "c:\\Inetpub");
  // The match is case-sensitive: a DevicePath of "%SystemRoot%\inf" would come out ending in "inf"
  // and fail here.
  EXPECT_EQ(Value(Variable::kDeviceDir), JoinPath(windir, u"INF"));
  EXPECT_EQ(Value(Variable::kMediaDir), JoinPath(windir, u"Media"));
}

class SpecialFolderTest : public ::testing::Test {
 protected:
  static constexpr int kNoSuchFolder = 0x7E;  // a folder number the shell does not know
  // Runs even after a failed assertion, so the test value does not linger in the user's real Shell
  // Folders key and upset the first lookup of a later run. Deleting a value that was not set is
  // harmless, hence the ignored result.
  void TearDown() override {
    HKEY h;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &h) == ERROR_SUCCESS) {
      RegDeleteValueW(h, L"OrvantaTest Folder");
      RegCloseKey(h);
    }
  }
  void SetFolderValue(const wchar_t* text) {
    HKEY h;
    // A failed assertion leaves just this helper; the calling test is marked failed but carries
    // on.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &h), 0);
    // The size is in bytes and includes the terminating null: "D:\" is three characters, so (3 +
    // 1) * 2 = 8.
    RegSetValueExW(h, L"OrvantaTest Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * 2));
    RegCloseKey(h);
  }
};

TEST_F(SpecialFolderTest, RegistryThenFallbackWhenTheShellHasNothing) {
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  int fallback_calls = 0;
  auto fallback = [&] { ++fallback_calls; return wstring16(u"F:\\allback"); };
  // This call must come before SetFolderValue: the value does not exist yet, so both the shell and
  // the registry come up empty and the fallback answers.
  EXPECT_EQ(N(GetSpecialFolderW(kNoSuchFolder, false, key, "OrvantaTest Folder", fallback)), "F:\\allback");
  EXPECT_EQ(fallback_calls, 1);
  SetFolderValue(L"D:\\Data\\");
  EXPECT_EQ(N(GetSpecialFolderW(kNoSuchFolder, false, key, "OrvantaTest Folder", fallback)), "D:\\Data");
  SetFolderValue(L"D:\\");
  EXPECT_EQ(N(GetSpecialFolderW(kNoSuchFolder, false, key, "OrvantaTest Folder", fallback)), "D:\\");
  // Still one call: a value found in the registry ends the lookup before the fallback.
  EXPECT_EQ(fallback_calls, 1);
  // The all-users form reads HKLM, where the value is not.
  EXPECT_EQ(N(GetSpecialFolderW(kNoSuchFolder, true, key, "OrvantaTest Folder", nullptr)), "");
  // The shell answers first when it knows the folder.
  EXPECT_EQ(GetSpecialFolderW(26, false, key, "OrvantaTest Folder", fallback), Value(Variable::kAppDataDir));
}

TEST(VariablesWinTest, EnvironmentStepRunsAfterTheTable) {
  SetEnvironmentVariableW(L"ORV_TEST_VAR", L"env");
  InstallVariables v;
  // The table inserts this text for %ProductName%; %Temp% comes later in the table and is replaced
  // there, while %ORV_TEST_VAR% is left for the environment step.
  v.product_name = u"%ORV_TEST_VAR%-%Temp%";
  wstring16 text = u"%ProductName%|%orv_test_var%|%OrvNoSuchVariable%|%WinDir%";
  ExpandVariables(text, v);
  EXPECT_EQ(N(text), "env-" + N(Value(Variable::kTemp)) + "|env|%OrvNoSuchVariable%|" + N(Value(Variable::kWinDir)));
  SetEnvironmentVariableW(L"ORV_TEST_VAR", nullptr);

  // The narrow form with a folder outside ASCII taken from the environment.
  SetEnvironmentVariableW(L"ORV_TEST_DIR", L"C:\\Users\\J\u00F6rg");
  // The marker is expected before the opening quote, since the whole text is converted back once
  // both steps are done in UTF-16.
  String narrow = "\"%ORV_TEST_DIR%\\app.exe\" %ProductName%";
  v.product_name = u"Demo";
  ExpandVariables(narrow, v);
  EXPECT_EQ(narrow.str(), "|\"C:\\Users\\J\xC3\xB6rg\\app.exe\" Demo");
  SetEnvironmentVariableW(L"ORV_TEST_DIR", nullptr);

  // A text longer than the expansion buffer is left as the table step made it.
  wstring16 long_text(40000, u'x');
  // The table step still turns %ProductName% into "Demo"; the environment step then refuses the
  // text because it exceeds 31,999 characters. That leaves 40000 x's, the 10 characters of
  // %ORV_NOPE% and 4 of "Demo", 40014 in all.
  long_text += u"%ORV_NOPE%%ProductName%";
  ExpandVariables(long_text, v);
  EXPECT_EQ(long_text.size(), 40000u + 10u + 4u);
}

TEST(VariablesWinTest, DefaultInstallationFolder) {
  ScriptSettings settings;
  settings.product_name = "Demo";
  settings.product_name_w = String::FromWide(u"Demo");
  const wstring16 programs = Value(Variable::kProgramsDir);
  const wstring16 windir = Value(Variable::kWinDir);
  struct Case {
    const char* input;
    wstring16 expected;
  };
  const Case cases[] = {
      {"Demo App", JoinPath(programs, u"Demo App")},
      {"<OS>\\Demo", JoinPath(windir, u"Demo")},
      {"%ProductName% Files", JoinPath(programs, u"Demo Files")},
      {"D:\\Apps\\Demo", u"D:\\Apps\\Demo"},
      {"<Master>", u"<Master>"},
      {"HKLM\\Software\\Demo\\Folder", u"HKLM\\Software\\Demo\\Folder"},
      {"hklm\\Demo", JoinPath(programs, u"hklm\\Demo")},  // a registry reference is upper case only
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, as the folder is rewritten in place.
    String dir = c.input;
    PrepareDefaultInstallDir(settings, dir);
    EXPECT_EQ(N(ToWide(dir.view())), N(c.expected)) << c.input;
  }
  String empty;
  PrepareDefaultInstallDir(settings, empty);
  // An empty input yields the bare product name and is not joined to the program folder, unlike
  // the typed "Demo" below.
  EXPECT_EQ(empty.str(), "Demo");

  // A 64-bit product goes to the native program-files folder.
  settings.bitness = kBitness64;
  String dir = "Demo";
  PrepareDefaultInstallDir(settings, dir);
  // Under WOW64 the program folder "C:\Program Files (x86)" loses its " (x86)" before the join;
  // elsewhere there is no such ending and the folder is used as it is.
  EXPECT_EQ(dir.str(), RunningUnderWow64() ? "C:\\Program Files\\Demo" : N(JoinPath(programs, u"Demo")));
}

}  // namespace
}  // namespace orv
