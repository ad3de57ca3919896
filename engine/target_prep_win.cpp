// The target preparation's steps, folder rights and restore points.
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <srrestoreptapi.h>

#include "engine/target_prep.h"

#include "archive/archive.h"
#include "engine/batch.h"
#include "engine/install_flow.h"
#include "engine/rollback.h"
#include "engine/variables.h"
#include "report/run_log.h"
#include "support/crash_filter.h"
#include "support/exit_actions.h"
#include "support/file.h"
#include "support/ole_win.h"
#include "support/path.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

// Stands in for a system error code when Guarded reports a failure, so that GrantFolderRights
// still answers and logs something other than 0.
constexpr DWORD kExceptionCode = 1124;  // a step raised an exception

// Opens the folder as itself for changing its owner and access list: a
// junction or symbolic link is opened as the link, and refused.
DWORD OpenFolderForRights(const wstring16& folder, ScopedHandle& handle) {
  // Backup semantics are what lets CreateFileW open a directory at all. The access asked for is
  // just enough to read the descriptor and to write the owner and the access list.
  HANDLE h = CreateFileW(WinText(ExtendedPath(folder)), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  // The caller's handle owns h from here on, so the refusals below need no clean-up of their own.
  handle.Reset(h);
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(h, &info)) return GetLastError();
  // Both attribute checks look at the opened handle, not at the path. The caller changes the
  // rights through the same handle, so a folder swapped under that name in between is not the one
  // that gets changed.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_REPARSE_ATTRIBUTE_CONFLICT;
  return 0;
}

// Works on one handle from start to end: the owner is replaced first, then the Everyone entry is
// merged into the access list. Each failing step returns its system error at once, so a failure in
// the second half leaves the new owner in place with the old access list.
DWORD GrantEveryoneFullControl(const wstring16& folder) {
  // Gives code 3 for a folder that could not be made, even when a file sits at that path; without
  // this check the file would be opened and answered with ERROR_DIRECTORY.
  if (!DirectoryExists(wstring16_view(folder))) return ERROR_PATH_NOT_FOUND;
  ScopedHandle handle;
  if (DWORD error = OpenFolderForRights(folder, handle)) return error;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ScopedSid administrators;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                administrators.Receive())) {
    return GetLastError();
  }
  {
    // The owner is the Administrators group, whoever runs the engine.
    // Setting it needs these two for the call; each goes back to the state
    // it had (the entry keeps SeTakeOwnershipPrivilege enabled for the
    // whole run, and file replacement later relies on it). A privilege the
    // account does not hold stays off; the call then fails with its own
    // error.
    ScopedPrivilege take_ownership(L"SeTakeOwnershipPrivilege");
    ScopedPrivilege restore(L"SeRestorePrivilege");
    if (DWORD error = SetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, administrators.Get(),
                                      nullptr, nullptr, nullptr)) {
      return error;
    }
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ScopedSid everyone;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.Receive())) {
    return GetLastError();
  }
  PACL old_dacl = nullptr;  // inside the descriptor
  ScopedLocalMemory descriptor;
  // old_dacl points into the descriptor's memory, so the descriptor has to live until
  // SetEntriesInAclW has read the old entries.
  DWORD error = GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                                nullptr, descriptor.Receive());
  if (!error) {
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = GRANT_ACCESS;
    // Sub-folders and files made in the folder later inherit the entry too.
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID the name field is read as a pointer to a SID, hence the cast.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone.Get());
    PACL new_dacl = nullptr;
    // Merges the Everyone entry with the entries already there. Writing a list with the new entry
    // alone would take away the access the folder gave to others.
    error = SetEntriesInAclW(1, &access, old_dacl, &new_dacl);
    // SetEntriesInAclW allocates the new list, and the caller has to free it; the owner object
    // does so whether or not the write below succeeds.
    ScopedLocalMemory new_dacl_owner(new_dacl);
    if (!error) {
      error = SetSecurityInfo(handle.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl,
                              nullptr);
    }
  }
  return error;
}

// --- restore points ----------------------------------------------------------------

RestorePointCall g_restore_call = nullptr;

// The process-wide COM security that the restore-point service requires:
// Administrators own the descriptor, and Administrators, Local Service,
// Network Service, Self and Local System may call in. The system takes it
// once per process, so the first answer is kept. Empty on success, else
// the reason.
String InitializeComSecurityOnce() {
  static bool done = false;
  static String answer;
  if (done) return answer;
  // Set before the work starts, so a failure is remembered like a success: later calls hand back
  // the same text without trying again.
  done = true;
  UseOle();  // the security is set inside the thread's apartment

  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ScopedSid sids[5];
  // The order matters: entry 0, Administrators, is also used as owner and group further down.
  // count tells how many of the two rids belong to the SID; the 0 in the one-part entries is
  // filler.
  struct {
    DWORD count;
    DWORD rids[2];
    const char* failure;
  } const kSids[5] = {
      {2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}, "Unable to create admin SID."},
      {1, {SECURITY_LOCAL_SERVICE_RID, 0}, "Unable to create local service SID."},
      {1, {SECURITY_NETWORK_SERVICE_RID, 0}, "Unable to create network service SID."},
      {1, {SECURITY_PRINCIPAL_SELF_RID, 0}, "Unable to create self SID."},
      {1, {SECURITY_LOCAL_SYSTEM_RID, 0}, "Unable to create local system SID."},
  };
  DWORD acl_size = sizeof(ACL);
  for (int i = 0; i < 5; ++i) {
    if (!AllocateAndInitializeSid(&nt, static_cast<BYTE>(kSids[i].count), kSids[i].rids[0], kSids[i].rids[1], 0, 0, 0,
                                  0, 0, 0, sids[i].Receive())) {
      return answer = kSids[i].failure;
    }
    // An ACE structure already contains the first DWORD of its SID, which is therefore taken off
    // before the full SID length is added. Administrators need 8 + 16 bytes and the four one-part
    // SIDs 8 + 12 each, so with the 8-byte header the list takes 112 bytes.
    acl_size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sids[i].Get());
  }
  std::vector<BYTE> acl_buffer(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_buffer.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return answer = "Unable to create ACL.";
  for (const ScopedSid& sid : sids) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL, sid.Get())) {
      return answer = "Unable to create ACL.";
    }
  }
  SECURITY_DESCRIPTOR descriptor;
  // The descriptor holds pointers to the SIDs and the access list instead of copies, so sids and
  // acl_buffer must stay alive until CoInitializeSecurity has returned.
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    return answer = "Unable to create security descriptor.";
  }
  if (!SetSecurityDescriptorOwner(&descriptor, sids[0].Get(), FALSE)) return answer = "Unable to set owner.";
  if (!SetSecurityDescriptorGroup(&descriptor, sids[0].Get(), FALSE)) return answer = "Unable to set group.";
  if (!SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) return answer = "Unable to set ACL.";
  // The -1 with a null list leaves the choice of authentication services to COM. If the security
  // of the process was already set, by a call or by COM itself, this fails with RPC_E_TOO_LATE and
  // that error becomes the kept reason.
  HRESULT hr = CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                    RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_DISABLE_AAA | EOAC_NO_CUSTOM_MARSHAL, nullptr);
  if (FAILED(hr)) {
    answer.AssignFormat("Error 0x%08X: %s", static_cast<unsigned>(hr), SystemErrorText(static_cast<uint32_t>(hr)).c_str());
  }
  return answer;
}

using SetRestorePointW = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);

wstring16 g_restore_library_for_testing;

// srclient.dll from the system folder by its full path (never the search
// order: the installer may run from a download folder), loaded once.
SetRestorePointW SystemRestoreEntry(String& reason) {
  static bool loaded = false;
  static wstring16 loaded_path;
  static ScopedModule module;
  wstring16 path = g_restore_library_for_testing.empty() ? JoinPath(SystemFolderX86(), u"srclient.dll")
                                                         : g_restore_library_for_testing;
  // The path is compared as well, so that a library set by a test replaces the one loaded before.
  // loaded is set even when loading fails, so a missing library is not looked for again under the
  // same path.
  if (!loaded || path != loaded_path) {
    module.Reset();  // the old library goes before the new one is loaded
    loaded = true;
    loaded_path = path;
    // With this flag and a full path, the library's own dependencies are searched for in its
    // folder first, not in the program's folder.
    module.Reset(LoadLibraryExW(WinText(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  }
  if (!module) {
    reason = "System Restore is not present.";
    return nullptr;
  }
  // A library that loads but lacks the function gets a different reason from a library that is
  // absent, so the log tells the two apart.
  auto entry =
      reinterpret_cast<SetRestorePointW>(reinterpret_cast<void*>(GetProcAddress(module.Get(), "SRSetRestorePointW")));
  if (!entry) reason = "SRSetRestorePointW is not present.";
  return entry;
}

// One call of the system's restore-point function; false with the reason.
bool CallRestorePoint(uint32_t event, int64_t sequence, wstring16_view description, int64_t* new_sequence,
                      String& reason) {
  uint32_t status = 0;
  bool ok = false;
  // A call set by a test takes the place of the system library completely; nothing is loaded then.
  if (g_restore_call) {
    wstring16 text(description);
    ok = g_restore_call(event, sequence, text.c_str(), &status, new_sequence);
  } else {
    SetRestorePointW entry = SystemRestoreEntry(reason);
    // Leaves the reason that SystemRestoreEntry gave. Going on to the end would replace it with a
    // text for status 0.
    if (!entry) return false;
    RESTOREPOINTINFOW info = {};
    info.dwEventType = event;
    info.dwRestorePtType = APPLICATION_INSTALL;
    info.llSequenceNumber = sequence;
    // Leaves room for the terminating zero, which comes from the zeroed structure. MAX_DESC_W is
    // 256, so at most 255 characters are copied, the same limit RestorePointDescription keeps.
    size_t n = description.size() < MAX_DESC_W - 1 ? description.size() : MAX_DESC_W - 1;
    for (size_t i = 0; i < n; ++i) info.szDescription[i] = static_cast<wchar_t>(description[i]);
    STATEMGRSTATUS result = {};
    ok = entry(&info, &result) != FALSE;
    status = result.nStatus;
    // Only a beginning asks for the new number; CommitRestorePoint passes null.
    if (ok && new_sequence) *new_sequence = result.llSequenceNumber;
  }
  if (!ok) reason = RestorePointFailureReason(status, SystemErrorText(status).view());
  return ok;
}

// Fits the commit to the exit action's signature. It does nothing when the flow has committed
// already, because CommitRestorePoint clears the flag it tests.
void CommitAtExit(void* target) { CommitRestorePoint(*static_cast<TargetState*>(target)); }

// --- the steps ----------------------------------------------------------------------------

void CreateRestorePoint(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  TargetState& t = run.target;
  ui.SetStatus(kMsgRestorePointStatus);
  LogText("Creating restore point...");
  String reason;
  int64_t sequence = 0;
  if (BeginRestorePoint(RestorePointDescription(s.product_name_w.wview(), s.product_version_w.wview()), reason,
                        sequence)) {
    LogText("OK\r\n");
    t.restore_point_begun = true;
    // The system matches the end of a restore point to its beginning by this number, so it is kept
    // together with the flag.
    t.restore_sequence = sequence;
    // A run that ends through the fatal path still ends the restore point
    // it began.
    AddExitAction(&CommitAtExit, &t);
  } else {
    LogTexts("FAILED\r\n", reason.c_str(), "\r\n\r\n", nullptr);
    run.restore_point = false;
  }
  ui.SetStatusText(u"");
}

// reason should come from LastErrorText() taken right after the failed call, since another system
// call in between can replace the last error. The closing nullptr ends the list of texts.
void LogFolderFailure(const char* what, const String& folder, const String& reason) {
  LogTexts(what, " \"", folder.c_str(), "\": ", reason.c_str(), "\r\n", nullptr);
}

// Collects the inputs for SharedFolderFor from the script, the wizard's folder and the current
// uninstall support. PrepareTarget must therefore call it before portable mode switches that
// support off.
String SettleSharedFolder(const InstallRun& run, bool removable) {
  const ScriptSettings& s = run.settings;
  SharedFolderRule rule;
  rule.uninstall_support = run.uninstall_support;
  rule.removable_target = removable;
  rule.product_64bit = s.bitness == kBitness64;
  rule.base_is_all_users_appdata = s.shared_folder_base == 1;
  rule.install_dir = run.wizard.install_dir;
  rule.shared_text = s.shared_folder;
  rule.portable_name = s.portable_shared_folder;
  // This is the one case where the portable name decides and no base folder is needed, so the two
  // variables are left unresolved. The condition has to match the rule in SharedFolderFor: if it
  // were wider, a relative text would be joined to an empty base.
  if (!(rule.uninstall_support && removable && !rule.portable_name.empty())) {
    InstallVariables values = run.Variables();
    rule.appdata_all_dir = WideToNarrow(VariableValueW(Variable::kAppDataAllDir, values));
    rule.common_dir = WideToNarrow(VariableValueW(Variable::kCommonDir, values));
  }
  return SharedFolderFor(rule);
}

void SettleRequiredSpace(InstallRun& run, char16_t drive_letter) {
  TargetState& t = run.target;
  if (t.required_space_known) return;
  std::vector<uint32_t> sizes;
  // The header keeps sizes as signed 32-bit numbers; the cast reads a negative one as a size of 2
  // GB or more, so -2147483648 counts as 2147483648 bytes.
  for (int32_t size : Header().file_sizes) sizes.push_back(static_cast<uint32_t>(size));
  // A folder without a drive letter, such as one on a network share, is counted with clusters of
  // 4096 bytes.
  uint64_t cluster = drive_letter ? ClusterSize(drive_letter) : 4096;
  int64_t uninstaller = EngineImageLength();
  // An image length of zero or below adds nothing, instead of turning into a huge unsigned number.
  t.required_space = TargetRequiredSpace(uninstaller > 0 ? static_cast<uint64_t>(uninstaller) : 0,
                                         run.settings.extra_disk_space, sizes, cluster);
  t.required_space_known = true;
}

// The upgrade and reinstall conditions are tested separately, so both batches can run: going from
// 1.0 to 2.0 runs all three, unless the reinstall batch is limited to the same version. What the
// batches answer is not looked at here.
void RunEarlyBatches(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  const PreviousInstallation& previous = run.wizard.previous;
  RunScriptBatch(run, ui, ScriptBatch::kPreInstallation);
  if (UpgradeBatchApplies(previous.found, previous.version.view(), s.product_version.view())) {
    RunScriptBatch(run, ui, ScriptBatch::kUpgrade);
  }
  if (ReinstallBatchApplies(previous.found, previous.version.view(), s.product_version.view(),
                            run.flag2(Pf2::kReinstallBatchSameVersionOnly))) {
    RunScriptBatch(run, ui, ScriptBatch::kReinstall);
  }
}

}  // namespace

InstallFolderFault CheckInstallFolder(wstring16_view folder) {
  // The first fault found is the one reported. The absolute check comes first because a relative
  // text would make the later checks look at a folder below the current one.
  if (!IsAbsolutePath(folder)) return InstallFolderFault::kNotAbsolute;
  if (IsDriveRootText(folder)) return InstallFolderFault::kDriveRoot;
  if (IsSystemOwnedFolder(folder)) return InstallFolderFault::kSystemFolder;
  if (IsReparsePoint(folder)) return InstallFolderFault::kReparsePoint;
  return InstallFolderFault::kNone;
}

uint32_t GrantFolderRights(const InstallRun& run, std::string_view folder, bool created_by_run) {
  // PrepareTarget sends the shared folder through here too, which is why bit 62 grants nothing
  // while bit 50 is off.
  if (!run.flag(Pf::kGrantFolderRights)) return 0;
  if (!created_by_run) {
    // A folder that was there before keeps the rights it had: opening a
    // folder that someone else made (or planted) to everybody is never
    // the installation's to do.
    LogTexts("Rights not granted to directory \"", String(folder).c_str(), "\": it existed before the installation.\r\n",
             nullptr);
    return 0;
  }
  LogTexts("Granting rights to directory \"", String(folder).c_str(), "\"...", nullptr);
  DWORD error = 0;
  if (!Guarded([&] { error = GrantEveryoneFullControl(ToWide(folder)); })) error = kExceptionCode;
  if (error == 0) {
    LogText("OK\r\n");
  } else {
    LogFormat("FAILED code %d: %s\r\n\r\n", static_cast<int>(error), SystemErrorText(error).c_str());
  }
  return error;
}

bool BeginRestorePoint(wstring16_view description, String& reason, int64_t& sequence) {
  bool ok = false;
  // ok stays false when the COM security fails, and the reason is then already filled in. The
  // security has to be set before the restore-point call, which depends on it.
  if (Guarded([&] {
        String com = InitializeComSecurityOnce();
        if (!com.empty()) {
          reason = "Failed to initialize COM security: ";
          reason.Append(com);
          return;
        }
        ok = CallRestorePoint(BEGIN_SYSTEM_CHANGE, 0, description, &sequence, reason);
      })) {
    return ok;
  }
  reason = "Crashed";
  return false;
}

bool CommitRestorePoint(TargetState& t) {
  // Nothing to end counts as success, so callers may commit without asking whether a restore point
  // was begun.
  if (!t.restore_point_begun) return true;
  // Forgotten first, so that the end of the process does not end it again.
  t.restore_point_begun = false;
  String reason;
  bool ok = false;
  // The reason is dropped, so a failed ending shows only in the answer. A crash inside the call
  // counts as a failure too.
  return Guarded([&] { ok = CallRestorePoint(END_SYSTEM_CHANGE, t.restore_sequence, u"", nullptr, reason); }) && ok;
}

void SetRestorePointCallForTesting(RestorePointCall call) { g_restore_call = call; }

void SetRestorePointLibraryForTesting(wstring16_view path) { g_restore_library_for_testing = wstring16(path); }

// Runs the steps in their fixed order and has one answer, kContinue. Several steps read what an
// earlier one left in run or run.target, so moving one can change the folders or rights that
// result.
StepResult PrepareTarget(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  TargetState& t = run.target;
  const WizardDecisions& wizard = run.wizard;
  run.target_changed = true;
  // The wizard made the installation folder: a rollback removes it last.
  if (wizard.install_dir_created) {
    run.changes.FolderCreated(wizard.install_dir_w.empty() ? ToWide(wizard.install_dir.view())
                                                           : wstring16(wizard.install_dir_w));
  }

  // Has to come before the restore point, whose outcome is the first thing written to the log.
  OpenRunLog();
  if (run.restore_point) CreateRestorePoint(run, ui);
  ui.SetPercent(1);

  const char16_t letter = PathDriveLetter(wizard.install_dir.view());
  // Without a drive letter the target counts as fixed, and DriveKind is not asked.
  t.removable = letter && (DriveKind(letter) & (kDriveRemovable | kDriveCdRom));
  t.uninstall_dir = UninstallDataFolder(wizard.install_dir.view(), s.uninstall_subdir.view());
  t.uninstall_dir_w = NarrowToWide(t.uninstall_dir.view());

  // Comes before the sub-folder is created, so that a new uninstall-data folder inherits the
  // Everyone entry from its parent.
  GrantFolderRights(run, wizard.install_dir.view(), wizard.install_dir_created);

  if (!s.uninstall_subdir.empty() && !CreateFoldersNoted(run.changes, ToWide(t.uninstall_dir.view()))) {
    LogFolderFailure("Failed to create uninstall data folder", t.uninstall_dir, LastErrorText());
  }

  t.shared_dir = SettleSharedFolder(run, t.removable);
  t.shared_dir_w = NarrowToWide(t.shared_dir.view());
  if (!t.shared_dir.empty()) {
    // Must be read before the folder is created; afterwards the folder exists either way and would
    // look as if it had been there before the run. If the creation fails, existed is still false,
    // so the grant is tried and logs code 3.
    const bool existed = DirectoryExists(t.shared_dir.view());
    if (!CreateFoldersNoted(run.changes, ToWide(t.shared_dir.view()))) {
      LogFolderFailure("Failed to create shared folder", t.shared_dir, LastErrorText());
    }
    if (s.flag(Pf::kGrantSharedFolderRights)) GrantFolderRights(run, t.shared_dir.view(), !existed);
  }

  SettleRequiredSpace(run, letter);

  // Comes after the shared folder is settled: with the support already off, a removable target
  // would lose its portable shared folder and get one under the base folder instead.
  if (s.flag(Pf::kPortableOnRemovable) && t.removable) run.uninstall_support = false;

  RunEarlyBatches(run, ui);

  ui.SetStatus(kMsgPreparingStatus);
  ui.SetPercent(2);
  return StepResult::kContinue;
}

}  // namespace orv
