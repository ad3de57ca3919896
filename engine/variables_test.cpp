// The replacement rules and the value rules of the installer's variables.
// These tests use only the installation's own values, so they hold in the
// host tree and under Wine alike.
#include "engine/variables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/path.h"

namespace orv {
namespace {

std::string N(const wstring16& w) { return ToNarrow(w); }

// Replaces with fixed texts; counts how often each value is asked for.
struct FakeValues {
  std::map<Variable, wstring16> values;
  std::map<Variable, int> asked;
  std::string Run(std::u16string_view input) {
    wstring16 text(input);
    ReplaceVariables(text, [this](Variable id) {
      ++asked[id];
      auto it = values.find(id);
      return it == values.end() ? wstring16(u"<?>") : it->second;
    });
    return N(text);
  }
};

TEST(VariablesTest, TableIsInReplacementOrderWithItsIds) {
  for (int i = 0; i < kVariableCount; ++i) {
    EXPECT_EQ(static_cast<int>(VariableAt(i).id), i) << i;
    wstring16_view name = VariableAt(i).name;
    EXPECT_EQ(name.front(), u'%');
    EXPECT_EQ(name.back(), u'%');
  }
  EXPECT_TRUE(VariableAt(static_cast<int>(Variable::kOldVersionMajor)).exact_case);
  EXPECT_TRUE(VariableAt(static_cast<int>(Variable::kOldVersionMinor)).exact_case);
  EXPECT_FALSE(VariableAt(static_cast<int>(Variable::kOldVersion)).exact_case);
}

TEST(VariablesTest, NamesMatchAnyCaseExceptTheTwoExactOnes) {
  FakeValues f;
  f.values = {{Variable::kInstallDir, u"C:\\App"},
              {Variable::kOldVersionMajor, u"5"},
              {Variable::kOldVersionMinor, u"2"},
              {Variable::kOldVersion, u"5.2.1"},
              {Variable::kBits, u"32"}};
  EXPECT_EQ(f.Run(u"%installdir%\\bin"), "C:\\App\\bin");
  EXPECT_EQ(f.Run(u"%INSTALLDIR%\\bin;%InstallDir%"), "C:\\App\\bin;C:\\App");
  EXPECT_EQ(f.Run(u"%oldversionmajor%.%OldVersionMinor%"), "%oldversionmajor%.2");
  EXPECT_EQ(f.Run(u"%OldVersionMajor%|%OLDVERSION%"), "5|5.2.1");
  EXPECT_EQ(f.Run(u"%Bits%-%bits%-%BITS%%Bits%"), "32-32-3232");
}

TEST(VariablesTest, LaterStepsSeeInsertedTextButTheSameStepDoesNot) {
  FakeValues f;
  f.values = {{Variable::kProductName, u"P %Temp% %InstallDir%"},  // Temp comes later, InstallDir earlier
              {Variable::kTemp, u"T"},
              {Variable::kInstallDir, u"%InstallDir%\\again"}};
  EXPECT_EQ(f.Run(u"%ProductName%"), "P T %InstallDir%");
  // A value that names its own variable is inserted once and left alone.
  EXPECT_EQ(f.Run(u"%InstallDir%|%InstallDir%"), "%InstallDir%\\again|%InstallDir%\\again");
}

TEST(VariablesTest, UnknownNamesAndStrayPercentSignsStay) {
  FakeValues f;
  f.values = {{Variable::kInstallDir, u"X"}};
  EXPECT_EQ(f.Run(u"%Nope% 100% %% %Install%InstallDir%"), "%Nope% 100% %% %InstallX");
  // Only the names that occur are computed, each once per expansion.
  EXPECT_EQ(f.asked.size(), 1u);
  EXPECT_EQ(f.asked[Variable::kInstallDir], 1);
}

TEST(VariablesTest, ValueRules) {
  struct Case {
    wstring16 got;
    const char* expected;
  };
  const Case cases[] = {
      {DriveWithColon(u"d:\\Apps"), "D:"},
      {DriveWithColon(u"\\\\server\\share\\x"), ""},  // UNC: no drive
      {DriveWithColon(u"1:\\x"), ""},
      {DriveLetterOnly(u"d:\\Setup.exe"), "D"},
      {DriveLetterOnly(u"\\\\server\\Setup.exe"), ""},
      {VersionField(u"5", 0), "5"},
      {VersionField(u"5", 1), ""},
      {VersionField(u"5.2.1", 0), "5"},
      {VersionField(u"5.2.1", 1), "2"},
      {VersionField(u"", 0), ""},
      {BootDriveFromValue(u"C:\\"), "C:"},
      {BootDriveFromValue(u"e:\\"), "E:"},
      {BootDriveFromValue(u""), "C:"},
      {BootDriveFromValue(u"\\\\x"), "C:"},
      {InetpubFromRoot(u""), "c:\\Inetpub"},
      {InetpubFromRoot(u"D:\\Web\\Root\\"), "D:\\Web"},
      {DeviceDirFromValue(u"%SystemRoot%\\inf;D:\\Drivers", u"C:\\Windows", u"C:\\Windows"), "C:\\Windows\\inf"},
      {DeviceDirFromValue(u"%SYSTEMROOT%\\INF\\", u"C:\\W", u"C:\\W"), "C:\\W\\INF"},
      {DeviceDirFromValue(u"", u"C:\\W", u"C:\\Windows"), "C:\\Windows\\INF"},
      {RegistryFolder(u"C:\\Users\\Me\\Desktop\\"), "C:\\Users\\Me\\Desktop"},
      {RegistryFolder(u"D:\\"), "D:\\"},  // a drive root keeps its backslash
      {StartupParent(u"C:\\PD\\Start Menu\\Programs\\StartUp", 1), "C:\\PD\\Start Menu\\Programs"},
      {StartupParent(u"C:\\PD\\Start Menu\\Programs\\StartUp\\", 2), "C:\\PD\\Start Menu"},
      {TempFolderFromSystem(u"C:\\Temp\\"), "C:\\Temp"},
      {TempFolderFromSystem(u""), "c:\\temp"},
      {TempFolderFromSystem(u"C:\\"), "C:\\"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(N(cases[i].got), cases[i].expected) << "row " << i;
}

TEST(VariablesTest, InstallationValues) {
  InstallVariables v;
  v.install_dir = u"d:\\Apps\\Demo";
  v.uninstall_subdir = u"Uninstall";
  v.old_version = u"5.2.1";
  v.start_menu_folder = u"Demo";
  EXPECT_EQ(N(VariableValueW(Variable::kInstallDrive, v)), "D:");
  EXPECT_EQ(N(VariableValueW(Variable::kUninstallDir, v)), "d:\\Apps\\Demo\\Uninstall");
  EXPECT_EQ(N(VariableValueW(Variable::kOldVersionMinor, v)), "2");
  EXPECT_EQ(VariableValueW(Variable::kStartMenuChosen, v),
            JoinPath(VariableValueW(Variable::kSMProgramsDir, v), u"Demo"));
  v.all_users = true;
  EXPECT_EQ(VariableValueW(Variable::kStartMenuChosen, v),
            JoinPath(VariableValueW(Variable::kSMProgramsAllDir, v), u"Demo"));
  v.uninstall_subdir.clear();  // no uninstall-data folder name: the installation folder itself
  EXPECT_EQ(N(VariableValueW(Variable::kUninstallDir, v)), "d:\\Apps\\Demo");
  v.install_dir = u"\\\\server\\share\\Demo";
  EXPECT_EQ(N(VariableValueW(Variable::kInstallDrive, v)), "");
}

TEST(VariablesTest, NarrowResultsAreWellFormedWhereverTheValueLands) {
  InstallVariables v;
  v.install_dir = u"C:\\Users\\J\u00F6rg";
  v.product_name = u"Demo";
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // Inserted in the middle: one marker, in front of the whole text.
      {"\"%InstallDir%\\app.exe\" \"%1\"", "|\"C:\\Users\\J\xC3\xB6rg\\app.exe\" \"%1\""},
      {"%InstallDir%\\bin", "|C:\\Users\\J\xC3\xB6rg\\bin"},
      {"/dir=%InstallDir% /name=%ProductName%", "|/dir=C:\\Users\\J\xC3\xB6rg /name=Demo"},
      // Pure ASCII stays without a marker.
      {"%ProductName% Setup", "Demo Setup"},
      // An ANSI text around an ASCII value becomes marked UTF-8 as a whole.
      {"\xDC" "bung %ProductName%", "|\xC3\x9C" "bung Demo"},
      // A marked input keeps one marker.
      {"|\xC3\x9C %ProductName%", "|\xC3\x9C Demo"},
      // Without a percent sign nothing is touched, whatever its form.
      {"\xDC" "bung", "\xDC" "bung"},
  };
  for (const Case& c : cases) {
    String text = c.input;
    ExpandVariables(text, v);
    EXPECT_EQ(text.str(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace orv
