// Component registration under Wine, with the real registry and the tests'
// own COM server and type library (tests/tools).
#include <windows.h>

#include <gtest/gtest.h>

#include "engine/batch_wintest_util.h"
#include "engine/component_registration.h"
#include "engine/install_run.h"
#include "engine/user_interface.h"
#include "report/run_log.h"
#include "support/process_win.h"
#include "support/registry.h"

namespace orv {
namespace {

using batch_test::ScratchFolder;

constexpr char kClassKey[] = "CLSID\\{6F1A0C2E-3B7D-4E59-9A21-0C5D7E8B4F13}\\InprocServer32";
constexpr char kTypeLibKey[] = "TypeLib\\{2B9E6D41-7C3A-4F8E-B5D0-19A4C6E2F870}";
constexpr char kSharedDlls[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

wstring16 ToolFile(const char16_t* name) { return JoinPath(JoinPath(ProgramFolder(), u"tests\\tools"), name); }

bool ClassesKeyExists(const char* key) { return RegistryKey::Exists(RegistryRoot::kClassesRoot, String(key)); }

int32_t SharedCount(const String& path) {
  RegistryKey key;
  if (key.Open(RegistryRoot::kLocalMachine, String(kSharedDlls), kRegOpenOnly, kRegAccessRead) == kRegOpenFailed)
    return -1;
  return key.ValueExists(path) ? key.ReadInteger(path, -1) : -1;
}

class ComponentsWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunLogForTesting();
    ASSERT_TRUE(OpenRunLog());
    ASSERT_TRUE(CopyFileW(WinText(ToolFile(u"orv_test_com.dll")), WinText(folder / u"server.dll"), FALSE));
    ASSERT_TRUE(CopyFileW(WinText(ToolFile(u"orv_test_com.dll")), WinText(folder / u"failing_server.dll"), FALSE));
    ASSERT_TRUE(CopyFileW(WinText(ToolFile(u"orv_test.tlb")), WinText(folder / u"types.tlb"), FALSE));
    server = WideToNarrow(folder / u"server.dll");
    typelib = WideToNarrow(folder / u"types.tlb");
  }
  void TearDown() override { CloseAndDeleteRunLog(); }

  ScratchFolder folder{u"orv-components"};
  String server, typelib;
  SilentUserInterface ui;
};

TEST_F(ComponentsWinTest, ComServerRegisteredAndAFailingOneLoggedAsFailed) {
  RegisterComServer(server.view(), false);
  EXPECT_TRUE(ClassesKeyExists(kClassKey));
  RegisterComServer(WideToNarrow(folder / u"failing_server.dll").view(), false);
  RegisterComServer(WideToNarrow(folder / u"missing.dll").view(), false);
  String log = ReadRunLog();
  EXPECT_NE(log.view().find("Registering COM File \"" + server.str() + "\"...OK\r\n"), std::string_view::npos) << log.c_str();
  EXPECT_NE(log.view().find("failing_server.dll\"...FAILED code 0x80040201: "), std::string_view::npos) << log.c_str();
  EXPECT_NE(log.view().find("missing.dll\"...LoadLibrary() Failed\r\n"), std::string_view::npos);
  // A failed registration is in the log only: the run's outcome is as before.
  EXPECT_TRUE(FailureText().empty());

  EXPECT_TRUE(UnregisterComServer(server.view(), false));
  EXPECT_FALSE(ClassesKeyExists(kClassKey));
}

TEST_F(ComponentsWinTest, TypeLibraryRegisteredAndUnregistered) {
  RegisterTypeLibrary(typelib.view(), false);
  EXPECT_NE(ReadRunLog().view().find("Registering Type Library \"" + typelib.str() + "\"...OK\r\n"),
            std::string_view::npos)
      << ReadRunLog().c_str();
  EXPECT_TRUE(ClassesKeyExists(kTypeLibKey));
  EXPECT_TRUE(UnregisterTypeLibrary(typelib.view(), false));
  EXPECT_FALSE(ClassesKeyExists(kTypeLibKey));

  RegisterTypeLibrary(WideToNarrow(folder / u"missing.tlb").view(), false);
  EXPECT_NE(ReadRunLog().view().find("missing.tlb\"...FAILED\r\n"), std::string_view::npos);
}

// The counts rise once per file, a reinstallation that finds a file listed
// does not count it again, and the uninstaller's pass lowers them; at zero
// the COM server is unregistered and deleted, a kept file stays.
TEST_F(ComponentsWinTest, SharedCountsAcrossReinstallationAndRemoval) {
  String kept = WideToNarrow(folder / u"kept.dll");
  ASSERT_TRUE(CopyFileW(WinText(folder / u"server.dll"), WinText(ToWide(kept.view())), FALSE));
  RegisterComServer(server.view(), false);
  StringArray entries;
  entries.Add(SharedFileEntry(kFileComServer, 0, server.view()));
  entries.Add(SharedFileEntry(kFileSystem, 0, kept.view()));
  String counted;
  CountSharedFiles(entries, counted);
  EXPECT_EQ(SharedCount(server), 1);
  EXPECT_EQ(SharedCount(kept), 1);
  String again = counted;  // the earlier installation's "SharedFiles"
  CountSharedFiles(entries, again);
  EXPECT_EQ(again.view(), counted.view());
  EXPECT_EQ(SharedCount(server), 1);

  // Another product counts the kept file too.
  {
    RegistryKey key(true);
    ASSERT_NE(key.Open(RegistryRoot::kLocalMachine, String(kSharedDlls)), kRegOpenFailed);
    key.WriteInteger(kept, 2);
  }
  UninstallRecord record;
  ComponentRemoval removal;
  removal.automatic = true;
  ReleaseSharedFiles(counted.view(), removal, record, ui);
  EXPECT_EQ(SharedCount(server), -1);  // value deleted at zero
  EXPECT_FALSE(ClassesKeyExists(kClassKey));
  EXPECT_FALSE(FileExists(server.view()));
  EXPECT_EQ(SharedCount(kept), 1);
  EXPECT_TRUE(FileExists(kept.view()));
  EXPECT_TRUE(FailureText().empty()) << FailureText().c_str();
}

// A count that could not be raised is not listed, so that the uninstaller
// does not lower a count this installation never raised.
TEST_F(ComponentsWinTest, CountNotWrittenIsNotListed) {
  std::string too_long = "C:\\" + std::string(17000, 'x') + ".dll";  // past the longest value name
  StringArray entries;
  entries.Add(SharedFileEntry(kFileShared, 0, too_long));
  entries.Add(SharedFileEntry(kFileShared, 0, server.view()));
  String counted;
  CountSharedFiles(entries, counted);
  EXPECT_EQ(counted.str(), "\"" + server.str() + "\"");
  EXPECT_NE(ReadRunLog().view().find("Failed to increment reference count of shared file \"C:\\xxx"),
            std::string_view::npos);
  RegistryKey key(true);
  ASSERT_NE(key.Open(RegistryRoot::kLocalMachine, String(kSharedDlls)), kRegOpenFailed);
  key.DeleteValue(server);
}

TEST_F(ComponentsWinTest, AppletRecordedAndPackageFailures) {
  InstallState state;
  InstallRun run(state, 0);
  FileApplet applet;
  applet.path = WideToNarrow(folder / u"tool.cpl");
  RegisterControlPanelApplet(run, applet);
  ASSERT_EQ(run.uninstall.registry.count(), 1);
  EXPECT_EQ(run.uninstall.registry[0].view(), std::string(kAppletKeyPath) + "\\tool.cpl");
  EXPECT_EQ(ReadValueByPath(String(std::string(kAppletKeyPath) + "\\tool.cpl"), 0, String("?")).view(), applet.path.view());

  // A package that is not there: logged and listed as a failure, not
  // recorded for removal.
  FilePackage package;
  package.path = WideToNarrow(folder / u"missing.msi");
  package.record_removal = true;
  InstallPackage(run, package);
  EXPECT_TRUE(run.uninstall.msi.empty());
  EXPECT_NE(FailureText().view().find("Installing MSI package \"" + package.path.str() + "\"...FAILED code "),
            std::string_view::npos)
      << FailureText().c_str();
}

// A driver package goes into the store once; a second installation finds
// it there, logs its name and does not record it, so that the product's
// removal leaves the package to whoever put it there.
TEST_F(ComponentsWinTest, DriverPackageRecordedOnlyWhenThisRunAddedIt) {
  wstring16 inf = folder / u"orvdrv.inf";
  ASSERT_EQ(WriteWholeFile(wstring16_view(inf),
                           "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=System\r\n"
                           "ClassGuid={4D36E97D-E325-11CE-BFC1-08002BE10318}\r\nProvider=Orvanta Tests\r\n"
                           "DriverVer=01/01/2020,1.0.0.0\r\n"),
            kFileOk);
  StringArray drivers, lines;
  drivers.Add(WideToNarrow(inf));
  InstallDrivers(drivers, false, lines);
  ASSERT_EQ(lines.count(), 1) << ReadRunLog().c_str();
  EXPECT_NE(ReadRunLog().view().find("...OK\r\nFinal driver location: " + lines[0].str() + "\r\n"),
            std::string_view::npos);
  StringArray again;
  InstallDrivers(drivers, false, again);
  EXPECT_TRUE(again.empty());
  EXPECT_NE(ReadRunLog().view().find("...OK, already in the driver store: " + lines[0].str() + "\r\n"),
            std::string_view::npos)
      << ReadRunLog().c_str();

  UninstallRecord record;
  record.drivers = lines;
  RemoveDrivers(record, false);
  EXPECT_FALSE(FileExists(lines[0].view()));
}

// A package that is installed but asks for a restart counts as installed:
// recorded for removal, the restart flag set, no failure.
TEST_F(ComponentsWinTest, PackageAskingForARestartIsInstalled) {
  wstring16 msi = ToolFile(u"orv_restart.msi");
  if (!FileExists(wstring16_view(msi))) GTEST_SKIP() << "orv_restart.msi is not built (wixl)";
  ASSERT_TRUE(CopyFileW(WinText(msi), WinText(folder / u"restart.msi"), FALSE));
  InstallState state;
  InstallRun run(state, 0);
  FilePackage package;
  package.path = WideToNarrow(folder / u"restart.msi");
  package.ui_level = 2;  // no user interface
  package.record_removal = true;
  InstallPackage(run, package);
  EXPECT_TRUE(FailureText().empty()) << FailureText().c_str();
  EXPECT_TRUE(run.restart_needed);
  ASSERT_EQ(run.uninstall.msi.count(), 1);
  EXPECT_EQ(run.uninstall.msi[0].view(), "\"" + package.path.str() + "\",2");
  EXPECT_NE(ReadRunLog().view().find("...OK\r\nThe package needs a restart (code 3010).\r\n"), std::string_view::npos)
      << ReadRunLog().c_str();
  wchar_t program_files[MAX_PATH] = {};
  GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH);
  wstring16 payload = JoinPath(wstring16(reinterpret_cast<const char16_t*>(program_files)),
                               u"OrvantaRestartPkg\\payload.txt");
  EXPECT_TRUE(FileExists(wstring16_view(payload)));

  bool restart = false;
  UninstallPackages(run.uninstall, false, &restart);
  EXPECT_TRUE(run.uninstall.msi.empty());
  EXPECT_FALSE(FileExists(wstring16_view(payload)));
  EXPECT_TRUE(FailureText().empty()) << FailureText().c_str();
}

TEST_F(ComponentsWinTest, DriversWithoutAnInfFileAreLoggedOnly) {
  StringArray drivers, lines;
  drivers.Add(WideToNarrow(folder / u"missing.inf"));
  InstallDrivers(drivers, false, lines);
  EXPECT_TRUE(lines.empty());
  String log = ReadRunLog();
  EXPECT_TRUE(log.view().find("missing.inf\"...FAILED!  Code ") != std::string_view::npos ||
              log.view().find("Cannot install INF files...") != std::string_view::npos)
      << log.c_str();
}

}  // namespace
}  // namespace orv
