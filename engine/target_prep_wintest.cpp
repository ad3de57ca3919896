// The target preparation under Wine: folders, rights, restore points and the
// early batches, each seen in the run log and on disk.
#include "engine/target_prep.h"

#include <windows.h>
#include <aclapi.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "archive/archive.h"
#include "archive/install_state.h"
#include "engine/batch_wintest_util.h"
#include "engine/install_flow.h"
#include "report/run_log.h"
#include "support/scoped_win.h"

namespace orv {
namespace {

using namespace batch_test;

// One recorded call of the fake restore-point function, with the description copied because the
// pointer is valid only during the call.
struct RestoreCall {
  uint32_t event;
  int64_t sequence;
  std::wstring description;
};
std::vector<RestoreCall>& RestoreCalls() {
  static std::vector<RestoreCall> calls;
  return calls;
}
// The status the fake answers with: 0 lets the call succeed, anything else makes it fail with that
// code.
uint32_t g_restore_status = 0;

// Takes the place of the system's restore-point call. It records a call before deciding its
// outcome, so the tests can also count the refused ones.
bool FakeRestorePoint(uint32_t event, int64_t sequence, const wchar16* description, uint32_t* status,
                      int64_t* new_sequence) {
  RestoreCalls().push_back({event, sequence, Wide(description)});
  *status = g_restore_status;
  if (g_restore_status != 0) return false;
  // Null when a restore point is ended. The 77 is a number the tests can recognise when it comes
  // back in the commit.
  if (new_sequence) *new_sequence = 77;
  return true;
}

// Keeps the error texts the steps show.
class RecordingBoxes : public SilentUserInterface {
 public:
  void ShowError(wstring16_view text) override { errors.emplace_back(text); }
  std::vector<wstring16> errors;
};

class TargetPrepTest : public ::testing::Test {
 protected:
  // The script state, the run log and the recorded calls outlive a single test, so each test
  // starts by clearing them and sets only a product name.
  void SetUp() override {
    OleInitialize(nullptr);
    ResetStateForTesting();
    ResetRunLogForTesting();
    SetProductFlags2(0);
    RestoreCalls().clear();
    g_restore_status = 0;
    State().settings.product_name = "Acme";
    State().settings.product_name_w = String::FromWide(u"Acme");
  }
  void TearDown() override {
    SetRestorePointCallForTesting(nullptr);
    SetProductFlags2(0);
    // The run was built from State(), so it goes before the state is reset.
    run_.reset();
    ResetRunLogForTesting();
    ResetStateForTesting();
    OleUninitialize();
  }

  // Fills in the wizard's decisions only and makes no folder on disk; the tests that need the
  // folder create it themselves.
  void InstallInto(const wstring16& folder) {
    wizard_.install_dir_w = folder;
    wizard_.install_dir = WideToNarrow(folder);
    wizard_.install_dir_created = true;  // as the wizard would have made it
  }
  // A new run of the script as the test set it up, with the wizard's
  // decisions and the space it computed.
  InstallRun& NewRun() {
    // Script state and second flags are taken as they are now, so a test must set them before
    // calling Prepare(). A fresh run also undoes what the last preparation switched off, such as
    // the restore point setting.
    run_ = std::make_unique<InstallRun>(State(), ProductFlags2());
    run_->wizard = wizard_;
    // A negative figure means that the wizard computed nothing, and the preparation then works the
    // space out itself.
    if (required_space_ >= 0) {
      run_->target.required_space = static_cast<uint64_t>(required_space_);
      run_->target.required_space_known = true;
    }
    return *run_;
  }
  // A failed ASSERT here leaves only this helper; the test that called it goes on.
  void Prepare() {
    SilentUserInterface ui;
    ASSERT_EQ(PrepareTarget(NewRun(), ui), StepResult::kContinue);
  }
  InstallRun& Run() { return *run_; }
  TargetState& Target() { return run_->target; }

  WizardDecisions wizard_;
  int64_t required_space_ = -1;
  std::unique_ptr<InstallRun> run_;
  // Adds a bit and leaves those set earlier, so a test can widen the settings between two
  // preparations.
  static void SetFlag(Pf bit) { State().settings.product_flags |= Mask(bit); }
  static std::string Log() { return ReadRunLog().str(); }
};

TEST_F(TargetPrepTest, FoldersAreDerivedAndCreated) {
  ScratchFolder folder(u"orv target folders");
  InstallInto(folder.path());
  ScriptSettings& s = State().settings;
  SetFlag(Pf::kUninstallSupport);
  s.uninstall_subdir = "Uninstall Data";
  s.shared_folder = "Orvanta Test Shared";
  s.extra_disk_space = 12345;

  Prepare();

  EXPECT_EQ(Log(), "") << "nothing failed, nothing to report";
  EXPECT_EQ(Target().uninstall_dir.str(), ToNarrow(folder / u"Uninstall Data"));
  EXPECT_EQ(Target().uninstall_dir_w.wstr(), folder / u"Uninstall Data");
  EXPECT_TRUE(DirectoryExists(Target().uninstall_dir.view()));
  // The text is relative and the uninstall support is on, so it goes under the common files
  // folder.
  const wstring16 shared = JoinPath(VariableValueW(Variable::kCommonDir), u"Orvanta Test Shared");
  EXPECT_EQ(Target().shared_dir.str(), ToNarrow(shared));
  EXPECT_TRUE(DirectoryExists(wstring16_view(shared)));
  EXPECT_FALSE(Target().removable);
  // No files and no uninstaller image in this process: the extra space alone.
  EXPECT_EQ(Target().required_space, 12345u);
  EXPECT_TRUE(Run().uninstall_support) << "portable mode is off: the uninstall support stays";
  // This folder lies outside the scratch folder and has to be removed here.
  RemoveEmptyDirectory(wstring16_view(shared));
}

TEST_F(TargetPrepTest, EmptyUninstallDataNameIsTheInstallationFolder) {
  ScratchFolder folder(u"orv target plain");
  // The wizard's decisions say the folder was created although it is not on disk. Nothing touches
  // it, because the rights setting is off and the uninstall data has no name of its own.
  InstallInto(folder / u"not yet made");
  required_space_ = 99;  // the wizard's figure is kept

  Prepare();

  EXPECT_EQ(Target().uninstall_dir.str(), ToNarrow(folder / u"not yet made"));
  // The installation folder itself is made by the file installation.
  EXPECT_FALSE(DirectoryExists(wstring16_view(folder / u"not yet made")));
  // Without uninstall support the shared text stays as it is: here none.
  EXPECT_TRUE(Target().shared_dir.empty());
  EXPECT_EQ(Target().required_space, 99u);
  EXPECT_EQ(Log(), "");
}

TEST_F(TargetPrepTest, FolderFailuresAreLoggedAndRightsNeedBothSettings) {
  ScratchFolder folder(u"orv target failures");
  InstallInto(folder.path());
  // Files where the folders should go: neither can be created.
  ASSERT_EQ(WriteWholeFile(wstring16_view(folder / u"Data"), "x"), kFileOk);
  // A file with the folder's name makes DirectoryExists answer no and the creation fail, which is
  // the state both halves of this test need.
  ASSERT_EQ(WriteWholeFile(wstring16_view(folder / u"Shared"), "x"), kFileOk);
  ScriptSettings& s = State().settings;
  SetFlag(Pf::kUninstallSupport);
  SetFlag(Pf::kGrantSharedFolderRights);  // rights on the shared folder, but not on the installation folder
  s.uninstall_subdir = "Data";
  s.shared_folder = String(ToNarrow(folder / u"Shared"));

  Prepare();

  const std::string data = ToNarrow(folder / u"Data"), shared = ToNarrow(folder / u"Shared");
  std::string log = Log();
  const std::string first = "Failed to create uninstall data folder \"" + data + "\": ";
  ASSERT_EQ(log.substr(0, first.size()), first) << log;
  // The line break in front shows that the first message is finished before the second begins.
  size_t second = log.find("\r\nFailed to create shared folder \"" + shared + "\": ");
  ASSERT_NE(second, std::string::npos) << log;
  // The second message can start after the first prefix only if some text stands between them, and
  // that text is the system's reason.
  EXPECT_GT(second, first.size()) << "the system's reason is missing";
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // GrantFolderRights returns before it logs anything when bit 50 is off.
  EXPECT_EQ(log.find("Granting rights"), std::string::npos) << "bit 62 alone grants nothing";

  // With rights on the installation folder too, the shared folder that could
  // not be made fails with "path not found".
  SetFlag(Pf::kGrantFolderRights);
  Prepare();
  log = Log();
  // The file at the shared path is no directory, so GrantEveryoneFullControl answers
  // ERROR_PATH_NOT_FOUND, which is 3, before it opens anything.
  const std::string grant_shared =
      "Granting rights to directory \"" + shared + "\"...FAILED code 3: " + SystemErrorText(3).str() + "\r\n\r\n";
  // Only the start of the line is compared; whether this grant succeeds is the subject of another
  // test.
  EXPECT_NE(log.find("Granting rights to directory \"" + ToNarrow(folder.path()) + "\"..."), std::string::npos) << log;
  // The shared folder's grant is the last thing logged, so the end of the log is compared with the
  // full text.
  EXPECT_EQ(log.substr(log.size() - grant_shared.size()), grant_shared) << log;
}

// Whether the folder's access list lets Everyone write and delete in it, in
// a way that its sub-folders and files inherit. (Wine keeps the Everyone
// entry in the Unix permission bits, so full control reads back as write,
// delete and the rest without the rights to change owner and access list.)
bool EveryoneMayWrite(const wstring16& folder) {
  // Points into the descriptor, which must stay alive while the entries are read.
  PACL dacl = nullptr;
  ScopedLocalMemory descriptor;
  if (GetNamedSecurityInfoW(const_cast<LPWSTR>(WinText(folder)), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, descriptor.Receive()) != ERROR_SUCCESS) {
    return false;
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ScopedSid everyone;
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.Receive());
  bool granted = false;
  // A folder without an access list skips the loop and counts as not granted. The loop stops at
  // the first entry that fulfils all the conditions by itself; rights spread over several entries
  // are not added up.
  for (DWORD i = 0; dacl && i < dacl->AceCount && !granted; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // Other kinds of entries have to be skipped before SidStart and Mask are read as those of an
    // allowing entry.
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const DWORD wanted = FILE_GENERIC_WRITE | DELETE;
    // Full control may be read back as the generic bit or as the single file rights it stands for,
    // so either form is accepted.
    const bool all = (ace->Mask & GENERIC_ALL) || (ace->Mask & wanted) == wanted;
    const BYTE inherit = CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE;
    granted = EqualSid(&ace->SidStart, everyone.Get()) && all && (ace->Header.AceFlags & inherit) == inherit;
  }
  return granted;
}

TEST_F(TargetPrepTest, RightsAreGrantedToAnExistingFolder) {
  ScratchFolder folder(u"orv target rights");
  InstallInto(folder.path());
  // If the folder were open from the start, the check at the end would pass without any grant.
  ASSERT_FALSE(EveryoneMayWrite(folder.path())) << "the fixture folder is open to everybody already";
  SetFlag(Pf::kGrantFolderRights);
  // PrepareTarget is not run here, so the log it would open is opened by hand.
  ASSERT_TRUE(OpenRunLog());
  // The folder is on disk already, but the last argument says that this run created it. With false
  // the folder would be left as it is and the log would say so.
  EXPECT_EQ(GrantFolderRights(NewRun(), ToNarrow(folder.path()), true), 0u) << Log();
  EXPECT_EQ(Log(), "Granting rights to directory \"" + ToNarrow(folder.path()) + "\"...OK\r\n");
  EXPECT_TRUE(EveryoneMayWrite(folder.path()));
}

// Every source of the installation folder goes through one check; rights
// go only to a folder the run created.
TEST_F(TargetPrepTest, InstallationFolderSourcesAndBadValues) {
  ScratchFolder scratch(u"orv folder sources");
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  // wchar_t and char16_t are both 16 bits wide on Windows, so the buffer can be read as the other
  // type.
  const wstring16 windir = reinterpret_cast<const char16_t*>(windows);
  // A system folder named by its short form is the system folder too.
  wchar_t common[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common)));
  const wstring16 common_short = ShortPath(wstring16_view(reinterpret_cast<const char16_t*>(common)));
  // Without a "~" the short form would equal the long one, and the case below would prove nothing
  // about short names.
  ASSERT_NE(common_short.find(u'~'), wstring16::npos) << ToNarrow(common_short);
  const wstring16 existing = scratch / u"someone's";  // made before the run, by another account
  ASSERT_TRUE(CreateDirectories(wstring16_view(existing)));
  const wstring16 link = scratch / u"link";
  // Making a link can need a privilege the account lacks. The second condition makes sure that the
  // result is also seen as a link; otherwise the junction case is left out.
  const bool have_link = CreateSymbolicLinkW(WinText(link), WinText(windir), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
                         IsReparsePoint(wstring16_view(link));
  // The value holds the Windows folder, so the registry case is refused for the folder the
  // reference leads to and not for the reference itself.
  const wchar_t kKey[] = L"Software\\OrvantaFolderTest";
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Dir", REG_SZ, windows,
                  static_cast<DWORD>((wcslen(windows) + 1) * sizeof(wchar_t)));

  // Tells the loop which input receives the case's value; the check that follows is the same for
  // the four.
  enum Source { kCommandLine, kDefault, kRegistry, kPrevious };
  struct Case {
    const char* what;
    Source source;
    wstring16 value;
    InstallFolderFault fault;
    // Whether the run has to make the folder, and so also whether Everyone should get rights on
    // it.
    bool created;
  } const cases[] = {
      {"relative /d:", kCommandLine, u"relative\\dir", InstallFolderFault::kNotAbsolute, false},
      {"drive root", kCommandLine, u"C:\\", InstallFolderFault::kDriveRoot, false},
      {"share root", kPrevious, u"\\\\server\\share\\", InstallFolderFault::kDriveRoot, false},
      {"Windows folder by registry", kRegistry, u"HKLM\\Software\\OrvantaFolderTest\\Dir",
       InstallFolderFault::kSystemFolder, false},
      {"system folder", kDefault, JoinPath(windir, u"system32\\"), InstallFolderFault::kSystemFolder, false},
      {"common files in short form", kCommandLine, common_short, InstallFolderFault::kSystemFolder, false},
      {"junction", kPrevious, link, InstallFolderFault::kReparsePoint, false},
      {"existing folder", kCommandLine, existing, InstallFolderFault::kNone, false},
      {"new folder", kDefault, scratch / u"new", InstallFolderFault::kNone, true},
      {"empty default", kDefault, u"", InstallFolderFault::kNone, true},
  };
  for (const Case& c : cases) {
    if (c.value == link && !have_link) {
      std::fprintf(stderr, "no directory link could be made: the junction case is left out\n");
      continue;
    }
    // Starts each case from an empty state, so that a command-line folder from one case does not
    // decide the next.
    ResetStateForTesting();
    State().settings.product_name_w = String::FromWide(u"Orv Folder Test");
    State().settings.automatic = true;
    SetFlag(Pf::kGrantFolderRights);
    // Has to be set before NewRun(), which builds the run from State().
    if (c.source == kCommandLine) State().cmdline.install_dir_w = String::FromWide(c.value);
    wizard_ = WizardDecisions();
    InstallRun& run = NewRun();
    // A registry reference arrives through the script's default too; it differs only in its text,
    // which begins with a root key.
    if (c.source == kDefault || c.source == kRegistry) run.default_install_dir = String(ToNarrow(c.value));
    if (c.source == kPrevious) {
      run.wizard.previous_decides_folder = true;
      run.wizard.previous.folder = String(ToNarrow(c.value));
    }
    RecordingBoxes ui;
    const StepResult result = SettleInstallFolder(run, ui);
    // A refused folder must show exactly one error with the reason in it. The rest of the loop
    // needs a settled folder and is skipped.
    if (c.fault != InstallFolderFault::kNone) {
      EXPECT_EQ(result, StepResult::kRefuse) << c.what;
      ASSERT_EQ(ui.errors.size(), 1u) << c.what;
      EXPECT_NE(ui.errors[0].find(ToWide(InstallFolderFaultText(c.fault))), wstring16::npos) << c.what;
      continue;
    }
    ASSERT_EQ(result, StepResult::kContinue) << c.what << ": " << (ui.errors.empty() ? "" : ToNarrow(ui.errors[0]));
    EXPECT_TRUE(IsAbsolutePath(wstring16_view(run.wizard.install_dir_w))) << c.what;
    EXPECT_TRUE(DirectoryExists(wstring16_view(run.wizard.install_dir_w))) << c.what;
    EXPECT_EQ(run.wizard.install_dir_created, c.created) << c.what;
    ResetRunLogForTesting();
    ASSERT_TRUE(OpenRunLog());
    GrantFolderRights(run, run.wizard.install_dir.view(), run.wizard.install_dir_created);
    // This is the rule under test: the new folder is opened to Everyone, while the one made before
    // the run keeps its rights.
    EXPECT_EQ(EveryoneMayWrite(run.wizard.install_dir_w), c.created) << c.what << ": " << Log();
    // The empty default makes a folder under program files, outside the scratch folder, so it is
    // deleted here. The existing folder is left to the scratch folder's clean-up.
    if (c.created) DeleteTree(wstring16_view(run.wizard.install_dir_w));
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
  // Removes the link itself and not the Windows folder it points to.
  RemoveDirectoryW(WinText(link));
}

TEST_F(TargetPrepTest, RestorePointFailuresOfTheSystemLibrary) {
  ScratchFolder folder(u"orv target restore");
  InstallInto(folder.path());
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const wstring16 system_folder = reinterpret_cast<const char16_t*>(system);
  struct Case {
    // Each library fails at a different stage: the first is a path with no file, the second loads
    // but lacks the function, and the last, the system's own, refuses the call.
    wstring16 library;
    const char* log;
  } const cases[] = {
      {folder / u"srclient.dll", "Creating restore point...FAILED\r\nSystem Restore is not present.\r\n\r\n"},
      {JoinPath(system_folder, u"kernel32.dll"),
       "Creating restore point...FAILED\r\nSRSetRestorePointW is not present.\r\n\r\n"},
      // Wine's own srclient.dll refuses every restore point with status 0.
      {u"", "Creating restore point...FAILED\r\nFailed, code 0: \r\n\r\n"},
  };
  for (const Case& c : cases) {
    // A different path makes SystemRestoreEntry drop the library loaded for the case before and
    // load this one.
    SetRestorePointLibraryForTesting(c.library);
    SetProductFlags2(Mask(Pf2::kRestorePoint));
    Prepare();
    EXPECT_EQ(Log(), c.log) << ToNarrow(c.library);
    EXPECT_FALSE(Run().restore_point) << "a restore point that was not begun is never committed";
    EXPECT_FALSE(Target().restore_point_begun);
    // True without any call, because no restore point was begun.
    EXPECT_TRUE(CommitRestorePoint(Target()));
  }
  // TearDown does not reset the library, so later tests would otherwise keep using the last one
  // set here.
  SetRestorePointLibraryForTesting(u"");
}

TEST_F(TargetPrepTest, RestorePointTurnedOffOrBegunAndCommittedOnce) {
  ScratchFolder folder(u"orv target restore calls");
  InstallInto(folder.path());
  SetRestorePointCallForTesting(&FakeRestorePoint);
  // Only the wide version goes into the restore point's description, "Acme 2.0".
  State().settings.product_version_w = String::FromWide(u"2.0");

  SetProductFlags2(Mask(Pf2::kRestorePoint));
  g_restore_status = 1058;  // the service is disabled
  Prepare();
  EXPECT_EQ(Log(), "Creating restore point...FAILED\r\nSystem Restore is turned off.\r\n\r\n");
  EXPECT_FALSE(Run().restore_point);
  EXPECT_TRUE(CommitRestorePoint(Target()));
  // The single call is the refused beginning; the commit above returned before reaching the fake.
  ASSERT_EQ(RestoreCalls().size(), 1u) << "no commit after a failed beginning";

  RestoreCalls().clear();
  SetProductFlags2(Mask(Pf2::kRestorePoint));
  g_restore_status = 0;
  Prepare();
  EXPECT_EQ(Log(), "Creating restore point...OK\r\n");
  EXPECT_TRUE(Run().restore_point);
  // The first commit clears the flag and ends the restore point, so that two calls are recorded in
  // all: one beginning and one ending.
  EXPECT_TRUE(CommitRestorePoint(Target()));
  EXPECT_TRUE(CommitRestorePoint(Target()));  // the second finds nothing to end
  ASSERT_EQ(RestoreCalls().size(), 2u);
  EXPECT_EQ(RestoreCalls()[0].event, 100u);
  // A beginning has no number yet and passes 0; the system gives one back.
  EXPECT_EQ(RestoreCalls()[0].sequence, 0);
  EXPECT_EQ(RestoreCalls()[0].description, L"Acme 2.0");
  EXPECT_EQ(RestoreCalls()[1].event, 101u);
  // The 77 was handed out by the fake at the beginning, so it shows that the number was kept in
  // the target state and used for the ending.
  EXPECT_EQ(RestoreCalls()[1].sequence, 77);
}

TEST_F(TargetPrepTest, EarlyBatchesRunInOrderWhenTheyApply) {
  ScratchFolder folder(u"orv target batches");
  InstallInto(folder.path());
  ScriptSettings& s = State().settings;
  s.pre_install_batch = "echo pre";
  s.upgrade_batch = "echo up";
  s.reinstall_batch = "echo re";
  s.product_version = "2.0";
  // Expected in the log as "b1" straight after "pre": the addition runs as part of the
  // Pre-Installation batch and gets no heading of its own.
  State().cmdline.batch_additions[0] = "echo b1";
  // The capture bits bring the output of the batches into the run log, where the cases compare it.
  const uint32_t capture_all =
      Mask(Pf2::kCapturePreInstallBatch) | Mask(Pf2::kCaptureUpgradeBatch) | Mask(Pf2::kCaptureReinstallBatch);

  struct Case {
    const char* what;
    bool found;
    const char* previous;
    // Limits the reinstall batch to equal versions: from 1.0 to 2.0 it is then left out, while
    // from 2.0 to 2.0 it runs.
    bool same_version_only;
    const char* log;
  } const cases[] = {
      {"first installation", false, "", false, "\r\nRunning Pre-Installation Batch...\r\npre\r\nb1\r\n\r\n"},
      {"upgrade",
       true,
       "1.0",
       false,
       "\r\nRunning Pre-Installation Batch...\r\npre\r\nb1\r\n\r\n\r\nRunning Upgrade Batch...\r\nup\r\n\r\n"
       "\r\nRunning Reinstall Batch...\r\nre\r\n\r\n"},
      {"upgrade, reinstall batch for the same version only", true, "1.0", true,
       "\r\nRunning Pre-Installation Batch...\r\npre\r\nb1\r\n\r\n\r\nRunning Upgrade Batch...\r\nup\r\n\r\n"},
      {"same version", true, "2.0", true,
       "\r\nRunning Pre-Installation Batch...\r\npre\r\nb1\r\n\r\n\r\nRunning Reinstall Batch...\r\nre\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // NewRun() copies wizard_ into the run, so the previous installation is set before Prepare().
    wizard_.previous.found = c.found;
    wizard_.previous.version = c.previous;
    SetProductFlags2(capture_all | (c.same_version_only ? Mask(Pf2::kReinstallBatchSameVersionOnly) : 0u));
    Prepare();
    // The whole log is compared, so a batch that runs without need, or in the wrong order, fails
    // the case as well.
    EXPECT_EQ(Log(), c.log) << c.what;
  }
}

}  // namespace
}  // namespace orv
