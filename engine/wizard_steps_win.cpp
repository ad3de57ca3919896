// The wizard's checks and pages: what runs between loading the setup script
// and the install engine's first step.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "archive/archive.h"
#include "archive/messages.h"
#include "engine/batch.h"
#include "engine/component_registration.h"
#include "engine/install_flow.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "support/registry.h"
#include "support/scoped_win.h"
#include "support/win_text.h"
#include "support/process_win.h"

namespace orv {

namespace {

// The closing backslash lets UninstallKeyPath append the key name directly.
constexpr char kUninstallBranch[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Runs exclude each other only while they use the same name. Without a "Global\" prefix it belongs
// to the namespace of the Windows session, so runs in one session see each other.
constexpr wchar_t kSingleInstanceMutex[] = L"Orvanta KMX";

// The product's 64-bit registry view when it is a 64-bit product.
uint32_t ProductView(const InstallRun& run) { return run.settings.bitness == kBitness64 ? kRegView64 : 0; }


// An access check of the process token against the local Administrators
// group. When the check cannot be made the user counts as an administrator.
bool UserIsAdministrator() {
  // Builds the SID of the built-in Administrators group, S-1-5-32-544, which does not depend on
  // the localized group name.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ScopedSid administrators;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                administrators.Receive())) {
    return true;
  }
  BOOL member = TRUE;
  // A null token means the caller's own. Under UAC an administrator who has not elevated holds the
  // group for denial only, so the check answers no for them.
  if (!CheckTokenMembership(nullptr, administrators.Get(), &member)) member = TRUE;
  return member != FALSE;
}

// Reads a registry value path ("HKLM\Software\X\Value", a leading backslash
// allowed) as text; empty when it names nothing.
String ReadRegistryValuePath(const String& value_path) {
  // Works on a copy, since splitting off the root changes the text it is given.
  String rest = value_path;
  RegistryRoot root = SplitRootPath(rest);
  if (root == RegistryRoot::kNone || rest.empty()) return String();
  return ReadValueAt(root, rest, kRegOpenOnly, String());
}

// Both prefixes are five characters long, and SettleInstallFolder relies on that when it cuts the
// root off. Another spelling, such as a full root name, is treated as an ordinary folder.
bool IsRegistryReference(const String& folder) { return folder.StartsWith("HKLM\\") || folder.StartsWith("HKCU\\"); }

StepResult Refuse(UserInterface& ui, wstring16_view text) {
  ui.ShowError(text);
  return StepResult::kRefuse;
}

// --- the earlier installation ---------------------------------------------------------

void ReadPreviousInstallation(InstallRun& run) {
  // Two sources are tried for the folder: the product's uninstall key first, then the value path
  // from the script. The other fields come from the key alone, so an installation known only
  // through the value path has no version, and the version rules see an empty text.
  const ScriptSettings& s = run.settings;
  PreviousInstallation& p = run.wizard.previous;
  RegistryKey key(false);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(s.uninstall_key_name), kRegOpenOnly,
               kRegAccessRead | ProductView(run)) != kRegOpenFailed) {
    p.folder = key.ReadText("InstallLocation", String());
    p.version = key.ReadText("DisplayVersion", String());
    // A byte text stored through code page 1252 (component_registration.h).
    p.shared_files = ListTextFromStored(key.ReadText("SharedFiles", String(), kRegValueWide).wview());
    p.start_menu = key.ReadText("ProductStartMenu", String());
  }
  // Only fills a gap: a folder recorded in the uninstall key wins.
  if (p.folder.empty() && !s.previous_folder_value.empty()) p.folder = ReadRegistryValuePath(s.previous_folder_value);
  // The value path names a value that this product writes: it goes when the
  // product goes.
  if (run.flag2(Pf2::kRemovePreviousFolderValue) && !s.previous_folder_value.empty()) {
    // This depends on the settings alone, so the entry is added on a first installation too.
    AddUninstallEntry(run.uninstall, s.previous_folder_value.view(), UninstallEntryKind::kRegistryValue);
  }
  // A recorded folder that no longer exists counts as no earlier installation, although the
  // version and menu texts read above stay filled in.
  p.found = !p.folder.empty() && DirectoryExists(p.folder.view());
}

// Writes "utrri.bat" (uninstall the earlier version, then run this installer
// again by its full path with the same arguments) into a private batch
// folder and starts it without waiting.
void StartUninstallAndRetry(const String& uninstall_command) {
  // Each failed step returns without a message, and the caller ends the run in any case. The batch
  // must be created before its text is built, because the last line of the text names the batch's
  // folder.
  PrivateBatchFile batch;
  if (!batch.Create(u"utrri.bat")) return;
  // The module's own path is used because the program as typed may be relative or lack its
  // extension, which would not resolve from another current folder.
  const wstring16 module = ModuleFilePath();
  if (module.empty()) return;
  wstring16 text = UninstallRetryBatchText(
      ToWide(uninstall_command.view()), module,
      CommandLineArguments(reinterpret_cast<const char16_t*>(GetCommandLineW())), batch.folder());
  String bytes;
  bytes.AssignWideToNarrow(text, kCodePageAnsi);
  if (!batch.Write(bytes.view())) return;
  StartBatchDetached(batch);
}

// The product demands that an earlier version below its minimum in-place
// version goes first: the MustUninstall dialog offers to remove it and to
// run this installer again. The run ends either way.
StepResult RequireUninstallFirst(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  if (!MustUninstallFirst(s.min_inplace_version.view(), run.wizard.previous.version.view())) {
    return StepResult::kContinue;
  }
  // The user must see this decision, whatever the command line said.
  run.automatic = false;
  // The run and the interface each hold this setting, so both are switched off together.
  ui.SetAutomatic(false);
  String command;
  RegistryKey key(false);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(s.uninstall_key_name), kRegOpenOnly,
               kRegAccessRead | ProductView(run)) != kRegOpenFailed) {
    // The quiet command is preferred; the ordinary one serves only when the quiet one is missing
    // or empty. The key is opened in the same registry view as in ReadPreviousInstallation.
    command = key.ReadText("QuietUninstallString", String());
    if (command.empty()) command = key.ReadText("UninstallString", String());
  }
  // With no command to run there is nothing to offer, so the dialog is replaced by a plain
  // refusal.
  if (command.empty()) return Refuse(ui, MessageText(kMsgMustUninstallFirst));
  // Accepting also leads to a refusal: this process has to end, and the batch starts a fresh one
  // after the removal.
  if (ui.ShowMustUninstall(run) == PageAnswer::kNext) StartUninstallAndRetry(command);
  return StepResult::kRefuse;
}

StepResult AskOverInstallation(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  WizardDecisions& w = run.wizard;
  // Leaving here keeps the outcome as it was. The choice of notification address then goes by
  // whether an earlier installation was found, even if the versions differ.
  if (run.automatic || s.flag(Pf::kNoOverinstallQuestion)) return StepResult::kContinue;
  OverInstallChoice choice = ChooseOverInstallQuestion(s.flag(Pf::kVersionOverinstallTexts), w.previous.version.view(),
                                                       s.product_version.view());
  // Recorded before the question is put, so it describes the versions and not the answer.
  w.outcome = choice.outcome;
  // The text is the version message, the earlier folder on its own line, a blank line and then the
  // question.
  wstring16 text = MessageText(choice.message);
  text += u"\r\n";
  text += ToWide(w.previous.folder.view());
  text += u"\r\n\r\n";
  text += MessageText(kMsgOverInstallQuestion);
  // A "no" gives kCancel here, while declining the old-version warning gives kRefuse.
  return ui.AskYesNo(text, MessageText(kMsgOverInstallCaption)) ? StepResult::kContinue : StepResult::kCancel;
}

StepResult WarnOldVersion(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  // The flag is tested first; without it the versions are not compared. An unknown earlier version
  // does not warn.
  if (!s.flag(Pf::kOldVersionWarning) ||
      !OldVersionWarningApplies(s.warning_version.view(), run.wizard.previous.version.view())) {
    return StepResult::kContinue;
  }
  // A question: automatic mode goes on without asking.
  if (!run.automatic && !ui.AskOkCancel(MessageText(kMsgOldVersionWarning), MessageText(kMsgQuestionCaption))) {
    return StepResult::kRefuse;
  }
  return StepResult::kContinue;
}

// --- pages ----------------------------------------------------------------------------

StepResult ShowTextPages(InstallRun& run, UserInterface& ui, int first_message, const Array<String>& texts,
                         bool licence) {
  if (run.automatic) return StepResult::kContinue;
  // The loop below edits the texts in place, so it works on this local list and not on the
  // caller's constant one.
  Array<String> pages;
  String first = String::FromWide(MessageText(first_message));
  // The text from the message table comes before the script's own ones, and an empty one adds no
  // page.
  if (!first.empty()) {
    // Marked as UTF-16 for the page.
    String marked;
    marked.AppendU16(0xFEFF);
    marked.Append(first);
    pages.Add(marked);
  }
  for (const String& t : texts) pages.Add(t);
  for (String& text : pages) {
    // An empty text is passed over without showing a blank page.
    if (text.empty()) continue;
    // Big-endian UTF-16 in the machine's order, so that its placeholders
    // are found.
    ToLittleEndianUtf16(text);
    ReplacePlaceholders(text);
    PageAnswer answer = ui.ShowTextPage(run, text, licence);
    // An interface without such a page ends the whole series, and the installation goes on.
    if (answer == PageAnswer::kAbsent) return StepResult::kContinue;
    if (answer == PageAnswer::kCancel) return StepResult::kCancel;
  }
  return StepResult::kContinue;
}

// --- the installation folder ------------------------------------------------------

wstring16 ProgramFilesFolder() {
  // On failure the result is empty. SameFolder then matches nothing, so the Program Files check in
  // AcceptChosenFolder simply does not apply.
  wchar_t buffer[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return reinterpret_cast<const wchar16*>(buffer);
}

// Takes copies because both are stripped before comparing. The comparison ignores case but is of
// text only: two different spellings of one folder, such as a short and a long name, do not match.
// The test for empty keeps two empty texts from counting as equal.
bool SameFolder(wstring16 a, wstring16 b) {
  StripTrailingBackslash(a);
  StripTrailingBackslash(b);
  return !a.empty() && lstrcmpiW(WinText(a), WinText(b)) == 0;
}

wstring16 LetterText(char16_t letter) { return wstring16(1, letter); }

// The folder from a source without a page: checked, then created (a
// failure to create shows later, when the target is prepared).
// The free space on the target drive against what the files need. Short of
// it, the person is asked whether to go on anyway; automatic mode, which
// asks nothing, is refused with the same text (shown as an error), so that
// nothing is written onto a drive that cannot hold the product.
bool SpaceSuffices(InstallRun& run, UserInterface& ui, char16_t letter) {
  uint64_t free_bytes = 0, total_bytes = 0;
  std::vector<uint32_t> sizes;
  // The header keeps sizes as signed 32-bit numbers. The cast reads them as unsigned, so a stored
  // -1 counts as 4294967295 bytes and not as a huge 64-bit value.
  for (int32_t size : Header().file_sizes) sizes.push_back(static_cast<uint32_t>(size));
  uint64_t required = RequiredSpace(run.settings.extra_disk_space, sizes, ClusterSize(letter));
  // When the free space cannot be read the installation is not held up. An exact fit is enough.
  if (!FreeSpace(letter, &free_bytes, &total_bytes) || required <= free_bytes) return true;
  wstring16 text = FormattedMessageText(kMsgNotEnoughSpace, {FormatSize(required), letter, FormatSize(free_bytes)});
  if (run.automatic) {
    ui.ShowError(text);
    return false;
  }
  return ui.AskYesNo(text, MessageText(kMsgQuestionCaption));
}

StepResult CheckAndCreateFolder(InstallRun& run, UserInterface& ui) {
  WizardDecisions& w = run.wizard;
  // One plain form for every later step, the log, the record and the
  // registration: "C:\Other\..\App\" is "C:\App".
  wstring16 folder = OrdinaryPath(ExtendedPath(ToWide(w.install_dir.view()), 0));
  // A root such as "C:\" has three characters and must keep its backslash, since "C:" alone means
  // the current folder of that drive.
  if (folder.size() > 3) StripTrailingBackslash(folder);
  // The narrow and wide forms are replaced together so that they name the same folder.
  if (folder != ToWide(w.install_dir.view())) {
    w.install_dir_w = folder;
    w.install_dir = WideToNarrow(folder);
  }
  if (InstallFolderFault fault = CheckInstallFolder(wstring16_view(folder)); fault != InstallFolderFault::kNone)
    return Refuse(ui, InstallFolderRefusal(wstring16_view(folder), fault));
  // A network path has no drive letter and skips the space check, and so does a letter whose drive
  // does not exist.
  if (char16_t letter = PathDriveLetter(wstring16_view(folder)); letter && DriveExists(letter) &&
                                                                   !SpaceSuffices(run, ui, letter)) {
    return StepResult::kRefuse;
  }
  // Looked up before creating, because afterwards an old folder could not be told from a new one.
  // The created flag becomes true only when the folder was missing and creating it succeeded.
  const bool existed = DirectoryExists(wstring16_view(folder));
  w.install_dir_created = !existed && CreateDirectories(wstring16_view(folder));
  return StepResult::kContinue;
}

StepResult ChooseFolderOnPage(InstallRun& run, UserInterface& ui) {
  WizardDecisions& w = run.wizard;
  // The page is shown again until AcceptChosenFolder agrees or the person cancels.
  // AcceptChosenFolder has already told the person what was wrong, so nothing is said here.
  for (;;) {
    PageAnswer answer = ui.ShowFolderPage(run);
    if (answer == PageAnswer::kCancel) return StepResult::kCancel;
    // Without a page the folder already set is handled like one from any other source.
    if (answer == PageAnswer::kAbsent) return CheckAndCreateFolder(run, ui);
    String typed = String::FromWide(w.install_dir_w);
    typed.TrimW(u" ");
    // Spaces alone count as no entry and bring the page back without a message.
    if (typed.empty()) continue;
    wstring16 folder = typed.wstr();
    if (AcceptChosenFolder(run, ui, folder)) {
      w.install_dir_w = folder;
      break;
    }
  }
  // The page works on the wide form, so the narrow one is derived from it once the loop is over.
  w.install_dir = WideToNarrow(w.install_dir_w);
  return StepResult::kContinue;
}

}  // namespace

// Serves both the product's own key and that of a master product; the name is appended as it
// stands.
String UninstallKeyPath(const String& key_name) {
  String path(kUninstallBranch);
  path.Append(key_name);
  return path;
}

// Runs the tests from cheap to costly: the text first, then the drive, then the questions, and
// only at the end the steps that write to the disk. Every refusal tells the person something or
// follows their own "no", so the caller can just show the page again.
bool AcceptChosenFolder(InstallRun& run, UserInterface& ui, const wstring16& folder) {
  const ScriptSettings& s = run.settings;
  // An earlier try on the page may have created a folder and set this flag; it must not carry over
  // to another folder.
  run.wizard.install_dir_created = false;
  if (!IsInstallFolderSyntaxValid(folder)) {
    ui.ShowError(MessageText(kMsgFolderNameInvalid) + u"\r\n\r\n" + folder);
    return false;
  }
  // Zero for a network path, which makes the drive tests below drop out.
  char16_t letter = PathDriveLetter(wstring16_view(folder));
  if (letter && !DriveExists(letter)) {
    ui.ShowError(FormattedMessageText(kMsgDriveMissing, {letter}));
    return false;
  }
  if (s.flag(Pf::kRefuseNetworkFolders) &&
      (folder.starts_with(u"\\\\") || (letter && (DriveKind(letter) & kDriveNetwork)))) {
    ui.ShowError(MessageText(kMsgNetworkFolderRefused));
    return false;
  }
  // After the syntax check, three characters or fewer can only be a drive root such as "C:\".
  if (folder.size() <= 3) {
    ui.ShowError(MessageText(kMsgDriveRootChosen));
    return false;
  }
  wstring16 program_files = ProgramFilesFolder();
  // Only the Program Files folder itself is refused; a folder below it passes.
  if (SameFolder(folder, program_files)) {
    ui.ShowError(FormattedMessageText(kMsgProgramFilesChosen, {program_files}));
    return false;
  }
  if (InstallFolderFault fault = CheckInstallFolder(wstring16_view(folder)); fault != InstallFolderFault::kNone) {
    ui.ShowError(InstallFolderRefusal(wstring16_view(folder), fault));
    return false;
  }
  if (letter) {
    // GetVolumeInformationW wants the root with its closing backslash. It also fails for a drive
    // without a medium, which therefore counts as unusable.
    wstring16 root = LetterText(letter) + u":\\";
    DWORD volume_flags = 0;
    if (!GetVolumeInformationW(WinText(root), nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0) ||
        (volume_flags & FILE_READ_ONLY_VOLUME) ||
        (s.flag(Pf::kRefuseRemovableDrives) && (DriveKind(letter) & (kDriveRemovable | kDriveCdRom)))) {
      ui.ShowError(FormattedMessageText(kMsgDriveUnusable, {letter}));
      return false;
    }
    if (!SpaceSuffices(run, ui, letter)) return false;
  }
  // Looked up once and used three times: for the wording of the question, for the decision to
  // create and for the created flag.
  bool exists = DirectoryExists(wstring16_view(folder));
  if (s.flag(Pf::kConfirmFolder)) {
    wstring16 confirm = FormattedMessageText(exists ? kMsgConfirmExistingFolder : kMsgConfirmNewFolder, {folder});
    // Asked before anything is created, so a "no" leaves the disk as it was.
    if (!ui.AskYesNo(confirm, MessageText(kMsgFolderPageCaption))) return false;
  }
  if (!exists && !CreateDirectories(wstring16_view(folder))) {
    // Fetched before the message is put together, because later calls may overwrite the thread's
    // last error.
    String reason = LastErrorText();
    ui.ShowError(MessageText(kMsgFolderNotCreated) + u"\r\n" + folder + u"\r\n\r\n" + ToWide(reason.view()));
    return false;
  }
  run.wizard.install_dir_created = !exists;
  // Only a real file shows that the folder can be written to; that it exists, or could be created,
  // does not prove it. The file is deleted again at once.
  const wstring16 probe = CreateTemporaryFile(wstring16_view(folder), {}, true);
  if (probe.empty()) {
    ui.ShowError(FormattedMessageText(kMsgFolderNotWritable, {folder}));
    return false;
  }
  DeleteFile(wstring16_view(probe));
  return true;
}

// --- the checks, in the flow's order ------------------------------------------------------

StepResult ChooseLanguage(InstallRun& run, UserInterface& ui) {
  // With a single language or in automatic mode there is no page, yet LanguageChosen below is
  // still called.
  if (run.messages.language_count() > 1 && !run.automatic) {
    if (ui.ShowLanguagePage(run) == PageAnswer::kCancel) return StepResult::kRefuse;
  }
  // The background title is message 0 in the chosen language.
  ui.LanguageChosen();
  return StepResult::kContinue;
}

StepResult CheckBitness(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  if (int needed = RefusedBitness(s.bitness, Is64BitSystem())) {
    // Automatic mode ends here without a message, unlike the checks that go through Refuse. The
    // number put into the text is the bitness needed, 64 or 32.
    if (!run.automatic) ui.ShowError(FormattedMessageText(kMsgWrongBitness, {needed}));
    return StepResult::kRefuse;
  }
  // On 64-bit Windows a 32-bit process is redirected from System32 to SysWOW64. With that still
  // active, a 64-bit product's files would land in the wrong folder, so the run stops.
  if (s.bitness == kBitness64 && s.redirection_failed) FatalError("Wow64DisableWow64FsRedirection() failed");
  return StepResult::kContinue;
}

StepResult CheckExcludedSystems(InstallRun& run, UserInterface& ui) {
  // Both sides are bit sets, and one bit in common is enough to refuse.
  if (!(run.settings.excluded_systems & SystemClass())) return StepResult::kContinue;
  String name = SystemName(kNameBare);
  return Refuse(ui, FormattedMessageText(kMsgSystemExcluded, {MessageArg::Narrow(name)}));
}

StepResult CheckAdministratorRights(InstallRun& run, UserInterface& ui) {
  uint8_t rule = run.settings.administrator;
  // Rule 1 demands administrator rights, 2 and 3 are treated alike as a recommendation, and other
  // values check nothing.
  if (rule != 1 && rule != 2 && rule != 3) return StepResult::kContinue;
  if (UserIsAdministrator()) return StepResult::kContinue;
  if (rule == 1) return Refuse(ui, MessageText(kMsgAdminRequired));
  // Only a recommendation: automatic mode asks no questions and goes on.
  if (!run.automatic && !ui.AskOkCancel(MessageText(kMsgAdminRecommended), MessageText(kMsgQuestionCaption))) {
    return StepResult::kRefuse;
  }
  return StepResult::kContinue;
}

StepResult CheckMasterProduct(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  if (!s.flag(Pf::kNeedsMasterProduct)) return StepResult::kContinue;
  bool installed = false;
  String folder;
  RegistryKey key(false);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(s.master_key_name), kRegOpenOnly,
               kRegAccessRead | ProductView(run)) != kRegOpenFailed) {
    // Either uninstall command counts as proof of the master product; an empty key does not.
    installed = key.ValueExists("UninstallString") || key.ValueExists("QuietUninstallString");
    folder = key.ReadText("InstallLocation", String());
  }
  // With this marker the product installs into the master's folder, so a master without a recorded
  // folder counts as missing. The marker has to be replaced before SettleInstallFolder reads the
  // default folder.
  if (run.default_install_dir.EqualsCaseless("<master>")) {
    if (folder.empty()) installed = false;
    if (installed) run.default_install_dir = folder;
  }
  if (!installed) {
    return Refuse(ui, FormattedMessageText(kMsgMasterProductMissing, {MessageArg::Narrow(s.master_display_name)}));
  }
  return StepResult::kContinue;
}

StepResult CheckSingleInstance(InstallRun& run, UserInterface& ui) {
  if (!run.flag(Pf::kSingleInstance)) return StepResult::kContinue;
  // Held (never closed) until the process ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
  // If the mutex cannot be created the run goes on without this protection.
  if (!mutex) return StepResult::kContinue;
  // A wait of zero either takes the mutex or finds it held. One abandoned by a crashed run is not
  // a timeout and so does not block. Ownership belongs to this thread, which must live as long as
  // the installation.
  if (WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT) return Refuse(ui, MessageText(kMsgAnotherInstallRunning));
  return StepResult::kContinue;
}

StepResult CheckPreviousInstallation(InstallRun& run, UserInterface& ui) {
  if (!run.flag(Pf::kUninstallSupport)) return StepResult::kContinue;
  // Done before the early return below, so the facts about the earlier installation are there for
  // later steps such as the Start-menu folder.
  ReadPreviousInstallation(run);
  const ScriptSettings& s = run.settings;
  // A default folder read from the registry settles the place by itself, so the earlier
  // installation raises no questions.
  if (!s.flag(Pf::kUninstallSupport) || !run.wizard.previous.found || IsRegistryReference(run.default_install_dir)) {
    return StepResult::kContinue;
  }
  // The demand to uninstall comes first, since it ends the run and would make the other two
  // questions pointless.
  if (s.flag(Pf::kMustUninstallOlder)) {
    if (StepResult r = RequireUninstallFirst(run, ui); r != StepResult::kContinue) return r;
  }
  if (StepResult r = AskOverInstallation(run, ui); r != StepResult::kContinue) return r;
  if (StepResult r = WarnOldVersion(run, ui); r != StepResult::kContinue) return r;
  // Set only after every question has been passed. SettleInstallFolder then takes the earlier
  // folder and shows no folder page.
  run.wizard.previous_decides_folder = true;
  return StepResult::kContinue;
}

StepResult ShowGreeting(InstallRun& run, UserInterface& ui) {
  if (run.automatic || run.flag(Pf::kNoGreetingPage)) return StepResult::kContinue;
  return ui.ShowGreeting(run) == PageAnswer::kCancel ? StepResult::kRefuse : StepResult::kContinue;
}

StepResult AskPassword(InstallRun& run, UserInterface& ui) {
  // Automatic mode is deliberately not looked at, so a protected product needs the page there too.
  // Only kNext lets the run go on.
  if (run.settings.password.empty()) return StepResult::kContinue;
  // Without a password page the password cannot be checked: refuse rather
  // than install unchecked.
  return ui.ShowPasswordPage(run) == PageAnswer::kNext ? StepResult::kContinue : StepResult::kCancel;
}

StepResult ShowLicencePages(InstallRun& run, UserInterface& ui) {
  return ShowTextPages(run, ui, kMsgTableLicence, run.lists.licence_texts, true);
}

StepResult ShowReadmePages(InstallRun& run, UserInterface& ui) {
  return ShowTextPages(run, ui, kMsgTableReadme, run.lists.readme_texts, false);
}

StepResult CloseProgramsBeforeInstalling(InstallRun& run, UserInterface& ui) {
  Array<AutoCloseEntry>& entries = run.auto_close;
  if (entries.empty()) return StepResult::kContinue;
  if (StepResult r = CloseRunningPrograms(entries, 1, false, ui); r != StepResult::kContinue) return r;
  // What remains is for the uninstaller (its passes use bit 1).
  for (int i = entries.count() - 1; i >= 0; --i) {
    // The loop runs from the end so that a removal does not shift entries still to be visited.
    // Flags 1 are dropped, while 2 and 3 stay.
    if (!(entries[i].flags & 2)) entries.RemoveAt(i);
  }
  ui.BringToFront();
  return StepResult::kContinue;
}

// Takes the folder from the first source that applies: a registry reference, the earlier
// installation, the command line, then the script's default. Only the last two can lead to the
// folder page.
StepResult SettleInstallFolder(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  WizardDecisions& w = run.wizard;
  const String& default_dir = run.default_install_dir;
  if (IsRegistryReference(default_dir)) {
    // Cuts off "HKLM\" or "HKCU\", leaving the key path with the value name.
    String rest(default_dir.view().substr(5));
    RegistryRoot root = default_dir.StartsWith("HKLM") ? RegistryRoot::kLocalMachine : RegistryRoot::kCurrentUser;
    String folder = ReadValueAt(root, rest, kRegOpenOnly, String());
    String text;
    if (folder.empty()) {
      text.AssignFormat("Failed to obtain installation directory from \"%s\"", default_dir.c_str());
      return Refuse(ui, NarrowToWide(text.view()).wstr());
    }
    // A folder named by the registry must already be there; the other sources may have theirs
    // created.
    if (!DirectoryExists(folder.view())) {
      text.AssignFormat("Installation directory \"%s\" obtained from \"%s\" does not exist.", folder.c_str(),
                        default_dir.c_str());
      return Refuse(ui, NarrowToWide(text.view()).wstr());
    }
    w.install_dir = folder;
    if (StepResult r = CheckAndCreateFolder(run, ui); r != StepResult::kContinue) return r;
  } else if (w.previous_decides_folder) {
    w.install_dir = w.previous.folder;
    if (StepResult r = CheckAndCreateFolder(run, ui); r != StepResult::kContinue) return r;
  } else {
    const CommandLineOptions& cmd = run.options;
    // The command line replaces only the default. It has no effect when one of the branches above
    // has decided.
    if (!cmd.install_dir_w.empty()) {
      w.install_dir_w = cmd.install_dir_w.wstr();
      w.install_dir = WideToNarrow(w.install_dir_w);
    } else {
      w.install_dir = WideToNarrow(
          AbsoluteDefaultFolder(ToWide(default_dir.view()), ProgramFilesFolder(), s.product_name_w.wview()));
    }
    // The page starts from the wide form, so it has to be set before the page is shown.
    w.install_dir_w = ToWide(w.install_dir.view());
    if (!run.automatic && s.flag(Pf::kShowFolderPage)) {
      if (StepResult r = ChooseFolderOnPage(run, ui); r != StepResult::kContinue) return r;
    } else {
      if (StepResult r = CheckAndCreateFolder(run, ui); r != StepResult::kContinue) return r;
    }
  }
  // The registry and earlier-installation branches set only the narrow form, so the wide one is
  // brought into line for all of them here.
  w.install_dir_w = ToWide(w.install_dir.view());
  return StepResult::kContinue;
}

StepResult SettleStartMenuFolder(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  WizardDecisions& w = run.wizard;
  // An earlier installation's menu folder is used again, so that new shortcuts join the old ones.
  if (w.previous.found && !w.previous.start_menu.empty()) {
    w.start_menu = w.previous.start_menu;
  } else {
    w.start_menu = s.start_menu_group;
    ReplacePlaceholdersNarrow(w.start_menu);
    // An earlier installation without a recorded menu folder gets the script's group, but no page.
    if (!w.previous.found && !run.automatic && s.flag(Pf::kShowStartMenuPage)) {
      // The page edits the wide form and sets the narrow one with it.
      w.start_menu_w = ToWide(w.start_menu.view());
      PageAnswer answer = ui.ShowStartMenuPage(run);
      if (answer == PageAnswer::kCancel) return StepResult::kCancel;
      // The page has already set both forms, so the conversion below is skipped. An absent page
      // falls through to it and keeps the script's name.
      if (answer == PageAnswer::kNext) return StepResult::kContinue;
    }
  }
  w.start_menu_w = ToWide(w.start_menu.view());
  return StepResult::kContinue;
}

StepResult OpenProgress(InstallRun&, UserInterface& ui) {
  ui.OpenProgress();
  return StepResult::kContinue;
}

}  // namespace orv
