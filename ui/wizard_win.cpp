/*
 * Carries an installation from the loaded script to the end of the process. RunInstallation goes
 * through the checks and pages of RunWizard, the wired engine steps and FinishInstallation; a
 * refusal or a cancelled page ends the process instead of returning an error. The phases hand the
 * folder, the Start-menu name and the earlier installation on through the shared WizardState,
 * while the script's choices come from the shared settings, which some checks change. Order
 * matters: the language is chosen before other texts are shown, and the earlier installation is
 * detected before the folder is settled.
 */
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "archive/archive.h"
#include "archive/install_state.h"
#include "engine/variables.h"
#include "report/install_log.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "support/registry.h"
#include "uninstall/uninstall_data.h"
#include "ui/exit_installer.h"
#include "ui/message_box.h"
#include "ui/progress.h"
#include "ui/resources/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/wizard.h"

namespace orv {

namespace {

constexpr char kUninstallBranch[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The name has no Global or Local prefix, so it is seen within one logon session. Changing it
// would stop this installer and those using the present name from excluding each other.
constexpr wchar_t kSingleInstanceMutex[] = L"Orvanta KMX";

const wchar_t* W(const wstring16& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

ScriptSettings& Settings() { return State().settings; }

[[noreturn]] void EndRun() { ExitInstaller(kExitFailure); }

// The product's 64-bit registry view when it is a 64-bit product.
uint32_t ProductView() { return Settings().bitness == kBitness64 ? kRegView64 : 0; }

String UninstallKeyPath(const String& key_name) {
  String path(kUninstallBranch);
  path.Append(key_name);
  return path;
}

// The bound lets the wizard go on even when windows keep producing messages, and a WM_QUIT is put
// back for the loop that owns it.
void DispatchAtMost(int count) {
  MSG msg;
  for (int i = 0; i < count && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void DispatchFor(DWORD milliseconds) {
  DWORD start = GetTickCount();
  // Comparing the difference rather than an end time keeps the wait right when the tick count
  // wraps to zero.
  while (GetTickCount() - start < milliseconds) {
    DispatchPending();
    Sleep(20);
  }
}

// An access check of the process token against the local Administrators
// group. When the check cannot be made the user counts as an administrator.
bool UserIsAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators)) {
    return true;
  }
  BOOL member = TRUE;
  // With a null token the caller's effective token is checked, and the group must be enabled in
  // it. An administrator who runs unelevated under UAC therefore counts as not being one.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = TRUE;
  FreeSid(administrators);
  return member != FALSE;
}

// Reads a registry value path ("HKLM\Software\X\Value", a leading backslash
// allowed) as text; empty when it names nothing.
String ReadRegistryValuePath(const String& value_path) {
  String rest = value_path;
  RegistryRoot root = SplitRootPath(rest);
  if (root == RegistryRoot::kNone || rest.empty()) return String();
  return ReadValueAt(root, rest, kRegOpenOnly, String());
}

// Such a default names a registry value that holds the folder. Both prefixes are five characters
// long, and SettleInstallFolder relies on that when it cuts them off.
bool IsRegistryReference(const String& folder) { return folder.StartsWith("HKLM\\") || folder.StartsWith("HKCU\\"); }

// --- the checks -------------------------------------------------------------------

void ChooseLanguage() {
  // With a single language, or in automatic mode, there is no page and the table's current
  // language stands.
  if (State().messages.language_count() > 1 && !AutomaticMode()) {
    if (Steps().show_language_page && !Steps().show_language_page()) EndRun();
  }
  // The background title is message 0 in the chosen language.
  if (HWND background = static_cast<HWND>(BackgroundWindow())) InvalidateRect(background, nullptr, TRUE);
  DispatchAtMost(100);
}

void CheckBitness() {
  const ScriptSettings& s = Settings();
  // Zero means that the system suits the product; any other value is the number that message 81
  // shows. Automatic mode ends the run without the message.
  int needed = RefusedBitness(s.bitness, Is64BitSystem());
  if (needed) {
    if (!AutomaticMode()) ShowError(FormattedMessage(81, {needed}));
    EndRun();
  }
  // While redirection is on, a 32-bit process that names System32 reaches SysWOW64 instead, so a
  // 64-bit product's files would land in the wrong folder.
  if (s.bitness == kBitness64 && s.redirection_failed) FatalError("Wow64DisableWow64FsRedirection() failed");
}

void CheckExcludedSystems() {
  // A bit mask: one bit shared with the running system's class is enough to refuse.
  if (!(Settings().excluded_systems & SystemClass())) return;
  String name = SystemName(kNameBare);
  ShowError(FormattedMessage(61, {MessageArg::Narrow(name)}));
  EndRun();
}

void CheckAdministratorRights() {
  // 1 demands administrator rights, 2 and 3 only recommend them, and other values skip the check.
  uint8_t rule = Settings().administrator;
  if (rule != 1 && rule != 2 && rule != 3) return;
  if (UserIsAdministrator()) return;
  if (rule == 1) {
    ShowError(Message(77));
    EndRun();
  }
  // Only a recommendation: automatic mode asks no questions and goes on.
  if (!AutomaticMode() && !AskOkCancel(Message(78), Message(20))) EndRun();
}

void CheckMasterProduct() {
  ScriptSettings& s = Settings();
  if (!s.flag(16)) return;
  bool installed = false;
  String folder;
  RegistryKey key(false);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(s.master_key_name), kRegOpenOnly,
               kRegAccessRead | ProductView()) != kRegOpenFailed) {
    // Either uninstall command proves that the master product is installed; the key alone does
    // not.
    installed = key.ValueExists("UninstallString") || key.ValueExists("QuietUninstallString");
    folder = key.ReadText("InstallLocation", String());
  }
  // "<master>" stands for the master product's own folder. With "C:\Suite" recorded there, the
  // default becomes "C:\Suite", and SettleInstallFolder later treats it like a folder written in
  // the script. Without a recorded folder there is nowhere to install, so the master counts as
  // missing even when its key exists.
  if (s.default_install_dir.EqualsCaseless("<master>")) {
    if (folder.empty()) installed = false;
    if (installed) s.default_install_dir = folder;
  }
  if (!installed) {
    ShowError(FormattedMessage(12, {MessageArg::Narrow(s.master_display_name)}));
    EndRun();
  }
}

void CheckSingleInstance() {
  if (!ProductFlag(8)) return;
  // Held (never closed) until the process ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
  if (!mutex) return;
  // The zero timeout asks without waiting. Only a timeout means that another installer holds the
  // mutex: one abandoned by a process that ended without releasing it is acquired here, and the
  // run goes on.
  if (WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT) {
    ShowError(Message(91));
    EndRun();
  }
}

void DetectPreviousInstallation() {
  const ScriptSettings& s = Settings();
  PreviousInstallation& p = Wizard().previous;
  RegistryKey key(false);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(s.uninstall_key_name), kRegOpenOnly,
               kRegAccessRead | ProductView()) != kRegOpenFailed) {
    p.folder = key.ReadText("InstallLocation", String());
    p.version = key.ReadText("DisplayVersion", String());
    p.shared_files = key.ReadText("SharedFiles", String());
    p.start_menu = key.ReadText("ProductStartMenu", String());
  }
  // This fallback supplies the folder alone; the version, shared files and Start-menu name stay as
  // the Uninstall key gave them, possibly empty.
  if (p.folder.empty() && !s.previous_folder_value.empty()) p.folder = ReadRegistryValuePath(s.previous_folder_value);
  // The value path names a value that this product writes: it goes when the
  // product goes.
  if (ProductFlag2(13) && !s.previous_folder_value.empty()) {
    AddUninstallEntry(TheUninstallRecord(), s.previous_folder_value.view(), UninstallEntryKind::kRegistryValue);
  }
  // A recorded folder that is gone from the disk does not count, and the run goes on as a first
  // installation, although the texts read above stay in place.
  p.found = !p.folder.empty() && DirectoryExists(p.folder.view());
}

// --- the earlier installation --------------------------------------------------------

INT_PTR CALLBACK MustUninstallProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowTextW(dialog, W(Message(21)));
      SetDlgItemTextW(dialog, IDC_HEADING, W(Message(9)));
      SetDlgItemTextW(dialog, IDC_NEXT, W(Message(104)));
      SetDlgItemTextW(dialog, IDC_CANCEL_BUTTON, W(Message(49)));
      if (ProductFlag(52)) ApplyInstallerIcons(dialog);
      RECT r;
      GetWindowRect(dialog, &r);
      // Centres the dialog: 500 pixels on a 1920-pixel screen start at 710. A dialog larger than
      // the screen would give a negative position, so it starts at 0 and its top left corner stays
      // in view.
      int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
      int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
      SetWindowPos(dialog, nullptr, x > 0 ? x : 0, y > 0 ? y : 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_NEXT) EndDialog(dialog, IDC_NEXT);
      // The Escape key arrives as IDCANCEL; it counts as the Cancel button, as the close box does
      // below.
      if (LOWORD(wparam) == IDC_CANCEL_BUTTON || LOWORD(wparam) == IDCANCEL) EndDialog(dialog, IDC_CANCEL_BUTTON);
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, IDC_CANCEL_BUTTON);
      return TRUE;
    default:
      return FALSE;
  }
}

bool ShowMustUninstall() {
  if (Steps().show_must_uninstall) return Steps().show_must_uninstall();
  INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), L"MustUninstall", static_cast<HWND>(BackgroundWindow()),
                              MustUninstallProc, 0);
  // Any other result counts as declining, including the -1 of a dialog that could not be created.
  return r == IDC_NEXT;
}

// Writes "utrri.bat" (uninstall the earlier version, then run this installer
// again with the same command line) and starts it without waiting.
void StartUninstallAndRetry(const String& uninstall_command) {
  wstring16 folder = TemporaryFolderW();
  if (folder.empty()) folder = u"c:\\temp";
  wstring16 path = JoinPath(folder, u"utrri.bat");
  wstring16 text = UninstallRetryBatchText(ToWide(uninstall_command.view()),
                                           reinterpret_cast<const wchar16*>(GetCommandLineW()), path);
  String bytes;
  bytes.AssignWideToNarrow(text, kCodePageAnsi);
  if (WriteWholeFile(path, bytes.view()) != kFileOk) return;
  // The batch has to outlive this process: RequireUninstallFirst ends the run right after this,
  // which lets the batch work without this installer in the way.
  if (Steps().start_batch_detached) {
    Steps().start_batch_detached(path);
  } else {
    ShellExecuteW(nullptr, L"open", W(path), nullptr, nullptr, SW_HIDE);
  }
}

void RequireUninstallFirst() {
  const ScriptSettings& s = Settings();
  if (!MustUninstallFirst(s.min_inplace_version.view(), Wizard().previous.version.view())) return;
  // The user must see this decision, whatever the command line said.
  State().settings.automatic = false;
  String command;
  RegistryKey key(false);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(s.uninstall_key_name), kRegOpenOnly,
               kRegAccessRead | ProductView()) != kRegOpenFailed) {
    // The quiet command is preferred, and the ordinary one serves when the key has no quiet one.
    // With neither there is nothing to run, so the user only gets the message and the run ends.
    command = key.ReadText("QuietUninstallString", String());
    if (command.empty()) command = key.ReadText("UninstallString", String());
  }
  if (command.empty()) {
    ShowError(Message(9));
    EndRun();
  }
  // Both answers end this run. After Uninstall, the batch starts the installer afresh with the
  // same command line.
  if (ShowMustUninstall()) StartUninstallAndRetry(command);
  EndRun();
}

void AskOverInstallation() {
  const ScriptSettings& s = Settings();
  WizardState& w = Wizard();
  // Returning here leaves the outcome at kNone, and FinishInstallation later passes that value to
  // the choice of the notification address.
  if (AutomaticMode() || s.flag(28)) return;
  OverInstallChoice choice = ChooseOverInstallQuestion(s.flag(36), w.previous.version.view(), s.product_version.view());
  w.outcome = choice.outcome;
  // The box shows the question, the earlier folder on the next line, a blank line and then message
  // 7.
  wstring16 text = Message(choice.message);
  text += u"\r\n";
  text += ToWide(w.previous.folder.view());
  text += u"\r\n\r\n";
  text += Message(7);
  if (!AskYesNo(text, Message(2))) AbortInstallation();
}

void WarnOldVersion() {
  const ScriptSettings& s = Settings();
  if (!s.flag(44) || !OldVersionWarningApplies(s.warning_version.view(), Wizard().previous.version.view())) return;
  // A question: automatic mode goes on without asking.
  if (!AutomaticMode() && !AskOkCancel(Message(72), Message(20))) EndRun();
}

// Answers whether the earlier installation decides the folder (no page).
bool DecideAboutPreviousInstallation() {
  const ScriptSettings& s = Settings();
  // A default folder taken from the registry goes before the earlier installation's folder, so in
  // that case none of the questions below is asked.
  if (!s.flag(2) || !Wizard().previous.found || IsRegistryReference(s.default_install_dir)) return false;
  // Comes first because it ends the run when the earlier version has to go; the two questions
  // after it make sense only when installing over that version is allowed.
  if (s.flag(0)) RequireUninstallFirst();
  AskOverInstallation();
  WarnOldVersion();
  return true;
}

// --- pages ----------------------------------------------------------------------------

void ShowGreeting() {
  if (AutomaticMode() || ProductFlag(43)) return;
  // Without a wired page a plain message box does the greeting, and declining either one ends the
  // run.
  bool go_on = Steps().show_greeting ? Steps().show_greeting()
                                     : ShowGreetingBox(Message(1), Message(65), BackgroundWindow());
  if (!go_on) EndRun();
}

void AskPassword() {
  if (Settings().password.empty()) return;
  // Without a password page the password cannot be checked: refuse rather
  // than install unchecked.
  if (!Steps().show_password_page || !Steps().show_password_page()) AbortInstallation();
}

// The numbered message, when the table has one, comes before the script's own texts. Each text
// that is not empty gets a page of its own, and declining one aborts the installation.
void ShowTextPages(int first_message, const Array<String>& texts, bool licence) {
  if (AutomaticMode() || !Steps().show_text_page) return;
  Array<String> pages;
  String first = String::FromWide(Message(first_message));
  if (!first.empty()) {
    // Marked as UTF-16 for the page.
    String marked;
    marked.AppendU16(0xFEFF);
    marked.Append(first);
    pages.Add(marked);
  }
  for (const String& t : texts) pages.Add(t);
  for (String& text : pages) {
    if (text.empty()) continue;
    ReplacePlaceholders(text);
    if (!Steps().show_text_page(text, licence)) AbortInstallation();
  }
}

void CloseProgramsBeforeInstalling() {
  Array<AutoCloseEntry>& entries = State().lists.auto_close;
  if (entries.empty()) return;
  CloseRunningPrograms(1);
  // What remains is for the uninstaller (its passes use bit 1).
  for (int i = entries.count() - 1; i >= 0; --i) {
    if (!(entries[i].flags & 2)) entries.RemoveAt(i);
  }
  // Acting on other programs may have brought their windows to the front. A third of a second
  // gives them time to close before the background window is put back in front.
  DispatchFor(333);
  if (HWND background = static_cast<HWND>(BackgroundWindow())) SetForegroundWindow(background);
}

// --- the installation folder ------------------------------------------------------

wstring16 ProgramFilesFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return reinterpret_cast<const wchar16*>(buffer);
}

// Neither case nor a trailing backslash counts, so "C:\Apps\" and "c:\apps" are the same folder.
// The parameters are copies, so stripping them leaves the caller's names alone. Two empty names
// are not the same folder.
bool SameFolder(wstring16 a, wstring16 b) {
  StripTrailingBackslash(a);
  StripTrailingBackslash(b);
  return !a.empty() && lstrcmpiW(W(a), W(b)) == 0;
}

wstring16 LetterText(char16_t letter) { return wstring16(1, letter); }

}  // namespace

bool AcceptChosenFolder(const wstring16& folder) {
  const ScriptSettings& s = Settings();
  if (!IsInstallFolderSyntaxValid(folder)) {
    ShowError(Message(14) + u"\r\n\r\n" + folder);
    return false;
  }
  // A network path such as \\server\share has no drive letter. The letter is then 0, and the
  // checks of drive, volume and free space are passed over.
  char16_t letter = PathDriveLetter(wstring16_view(folder));
  if (letter && !DriveExists(letter)) {
    ShowError(FormattedMessage(16, {letter}));
    return false;
  }
  // Flag 37 refuses network folders in both forms: a path starting with two backslashes, and a
  // letter mapped to a network drive.
  if (s.flag(37) && (folder.starts_with(u"\\\\") || (letter && (DriveKind(letter) & kDriveNetwork)))) {
    ShowError(Message(66));
    return false;
  }
  // "C:\" has three characters, so this catches a bare root and anything shorter.
  if (folder.size() <= 3) {
    ShowError(Message(17));
    return false;
  }
  wstring16 program_files = ProgramFilesFolder();
  if (SameFolder(folder, program_files)) {
    ShowError(FormattedMessage(18, {program_files}));
    return false;
  }
  if (letter) {
    wstring16 root = LetterText(letter) + u":\\";
    DWORD volume_flags = 0;
    // The query fails when the drive holds no readable volume, such as a card reader without a
    // card. Flag 55 also refuses removable and CD drives, writable or not.
    if (!GetVolumeInformationW(W(root), nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0) ||
        (volume_flags & FILE_READ_ONLY_VOLUME) ||
        (s.flag(55) && (DriveKind(letter) & (kDriveRemovable | kDriveCdRom)))) {
      ShowError(FormattedMessage(96, {letter}));
      return false;
    }
    uint64_t free_bytes = 0, total_bytes = 0;
    std::vector<uint32_t> sizes;
    for (int32_t size : Header().file_sizes) sizes.push_back(static_cast<uint32_t>(size));
    // The cluster size matters because files take up whole clusters: with clusters of 4,096 bytes,
    // a file of 5,000 bytes takes 8,192.
    uint64_t required = RequiredSpace(s.extra_disk_space, sizes, ClusterSize(letter));
    // Too little space is a question, not a refusal, since the user may free some before the files
    // are copied. When the free space cannot be read, the check is passed over.
    if (FreeSpace(letter, &free_bytes, &total_bytes) && required > free_bytes) {
      wstring16 question = FormattedMessage(19, {FormatSize(required), letter, FormatSize(free_bytes)});
      if (!AskYesNo(question, Message(20))) return false;
    }
  }
  // Settled before anything is created: it chooses between messages 22 and 23 and decides whether
  // the folder has to be made.
  bool exists = DirectoryExists(wstring16_view(folder));
  if (s.flag(31)) {
    wstring16 confirm = FormattedMessage(exists ? 22 : 23, {folder});
    if (!AskYesNo(confirm, Message(24))) return false;
  }
  if (!exists && !CreateDirectories(wstring16_view(folder))) {
    // Taken at once, because later system calls, those behind the error box included, may replace
    // the thread's last error.
    String reason = LastErrorText();
    ShowError(Message(25) + u"\r\n" + folder + u"\r\n\r\n" + ToWide(reason.view()));
    return false;
  }
  wchar_t probe[MAX_PATH + 16] = {};
  // With 0 as the unique number, this call creates the file as well as naming it, which proves
  // that files can be written in the folder. A folder created just above stays in place when this
  // fails.
  if (!GetTempFileNameW(W(folder), L"BRT", 0, probe)) {
    ShowError(FormattedMessage(73, {folder}));
    return false;
  }
  DeleteFileW(probe);
  return true;
}

namespace {

void ChooseFolderOnPage() {
  WizardState& w = Wizard();
  for (;;) {
    // The step is called without a null check; SettleInstallFolder comes here only when the page
    // is wired.
    if (!Steps().show_folder_page()) AbortInstallation();
    String typed = String::FromWide(w.install_dir_w);
    typed.TrimW(u" ");
    // A blank entry brings the page back without an error box.
    if (typed.empty()) continue;
    wstring16 folder = typed.wstr();
    if (AcceptChosenFolder(folder)) {
      // The trimmed name is stored only once it is accepted, so after a refusal the page still has
      // the text as the user left it.
      w.install_dir_w = folder;
      break;
    }
  }
  w.install_dir = WideToNarrow(w.install_dir_w);
}

void SettleInstallFolder(bool previous_decides) {
  const ScriptSettings& s = Settings();
  WizardState& w = Wizard();
  const String& default_dir = s.default_install_dir;
  // The first source that applies decides: a registry reference, the earlier installation, the
  // command line, then the script's default. Only the last two can lead to the folder page.
  if (IsRegistryReference(default_dir)) {
    // Cuts off the root and its backslash: "HKLM\Software\X\Dir" leaves "Software\X\Dir", whose
    // last part names the value.
    String rest(default_dir.view().substr(5));
    RegistryRoot root = default_dir.StartsWith("HKLM") ? RegistryRoot::kLocalMachine : RegistryRoot::kCurrentUser;
    String folder = ReadValueAt(root, rest, kRegOpenOnly, String());
    if (folder.empty()) {
      ShowErrorFormat("Failed to obtain installation directory from \"%s\"", default_dir.c_str());
      EndRun();
    }
    if (!DirectoryExists(folder.view())) {
      ShowErrorFormat("Installation directory \"%s\" obtained from \"%s\" does not exist.", folder.c_str(),
                      default_dir.c_str());
      EndRun();
    }
    w.install_dir = folder;
  } else if (previous_decides) {
    w.install_dir = w.previous.folder;
  } else {
    const CommandLineOptions& cmd = State().cmdline;
    if (!cmd.install_dir_w.empty()) {
      w.install_dir_w = cmd.install_dir_w.wstr();
      w.install_dir = WideToNarrow(w.install_dir_w);
    } else {
      w.install_dir = default_dir;
    }
    // The page edits the wide name, so it must be filled from the narrow one before the page
    // opens.
    w.install_dir_w = ToWide(w.install_dir.view());
    if (!AutomaticMode() && s.flag(7) && Steps().show_folder_page) {
      ChooseFolderOnPage();
    } else {
      // A failure shows later, when the target is prepared.
      CreateDirectories(w.install_dir.view());
    }
  }
  // Rebuilding the wide name from the narrow one gives every branch the same folder in both forms,
  // including names whose characters the narrow form cannot keep exactly.
  w.install_dir_w = ToWide(w.install_dir.view());
}

void SettleStartMenuFolder() {
  const ScriptSettings& s = Settings();
  WizardState& w = Wizard();
  // Reusing the recorded name keeps an update's shortcuts in the folder where the earlier
  // installation put them.
  if (w.previous.found && !w.previous.start_menu.empty()) {
    w.start_menu = w.previous.start_menu;
  } else {
    w.start_menu = s.start_menu_group;
    // Done before the page opens, so that the user edits the finished name rather than its
    // placeholders.
    ReplacePlaceholdersNarrow(w.start_menu);
    // An earlier installation that recorded no Start-menu name gets the script's name without
    // being asked.
    if (!w.previous.found && !AutomaticMode() && s.flag(34) && Steps().show_start_menu_page) {
      if (!Steps().show_start_menu_page()) AbortInstallation();
    }
  }
  w.start_menu_w = ToWide(w.start_menu.view());
}

// --- the end of the installation ---------------------------------------------------------

wstring16 DesktopFolder(bool all_users) {
  wchar_t buffer[MAX_PATH + 1] = {};
  int csidl = all_users ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOPDIRECTORY;
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return reinterpret_cast<const wchar16*>(buffer);
}

// Starts a command line; false (with the system's error) when it could not.
bool StartCommand(const wstring16& command, const wstring16& folder) {
  // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
  wstring16 line = command;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : W(folder), &si, &pi)) {
    return false;
  }
  // Closing the handles does not stop the program; it only gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The program part of a command line: the quoted first section, or the text
// up to the first blank.
wstring16 ProgramOf(const wstring16& command) {
  // A command of "C:\My App\a.exe" /s, quotes included, gives C:\My App\a.exe, and C:\App\a.exe /s
  // gives C:\App\a.exe. With no closing quote the rest of the line is taken, and with no blank the
  // whole of it.
  if (!command.empty() && command[0] == u'"') {
    size_t end = command.find(u'"', 1);
    return command.substr(1, end == wstring16::npos ? wstring16::npos : end - 1);
  }
  return command.substr(0, command.find(u' '));
}

void LaunchOnExit(const String& command) {
  wstring16 line = ToWide(command.view());
  wstring16 folder = DirectoryPart(wstring16_view(ProgramOf(line)));
  // CreateProcessW fails when the working folder does not exist, so such a folder is dropped and
  // the program starts in this process's current one.
  if (!folder.empty() && !DirectoryExists(wstring16_view(folder))) folder.clear();
  if (StartCommand(line, folder)) return;
  // The report is written and the exit code settled by now, so a failure is added to the log file
  // and changes neither.
  String entry("Failed to launch command: ");
  entry.Append(command);
  entry += "\r\n";
  entry.Append(LastErrorText());
  entry += "\r\n";
  AppendToLogFile(entry.view());
}

void OpenDocument(String document) {
  // Variables come first because one may supply the start of an absolute path. A name that is
  // still relative is then taken from the installation folder.
  ExpandVariables(document);
  String absolute = document;
  MakeAbsolute(absolute, Wizard().install_dir.view());
  ShellOpen(ToWide(absolute.view()), Wizard().install_dir_w);
}

void LaunchApplication(String command) {
  ExpandVariables(command);
  // Unlike LaunchOnExit, the working folder is the installation folder, wherever the program
  // itself lies.
  if (StartCommand(ToWide(command.view()), Wizard().install_dir_w)) return;
  String entry("Failed to launch app: ");
  entry.Append(command);
  entry += "\r\n";
  entry.Append(LastErrorText());
  entry += "\r\n";
  AppendToLogFile(entry.view());
}

void RemoveFolderIfEmpty(const String& folder) {
  if (!folder.empty()) RemoveEmptyDirectory(folder.view());
}

void RestoreRedirection() {
  using EnableFn = BOOLEAN(WINAPI*)(BOOLEAN);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time, so that the installer also loads where kernel32 lacks this function;
  // there is then nothing to restore.
  auto enable = reinterpret_cast<EnableFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64EnableWow64FsRedirection")));
  if (enable) enable(TRUE);
}

void RequestRestart() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TOKEN_PRIVILEGES tp = {};
    // The shutdown privilege is normally present in the token but disabled, and ExitWindowsEx
    // fails without it. The restart is requested even when enabling it did not work.
    if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid)) {
      tp.PrivilegeCount = 1;
      tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      AdjustTokenPrivileges(token, FALSE, &tp, sizeof(tp), nullptr, nullptr);
    }
    CloseHandle(token);
  }
  ExitWindowsEx(EWX_REBOOT,
                SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION);
}

// --- closing running programs ----------------------------------------------------------

bool PatternMatches(const String& pattern, const wstring16& text) {
  wstring16 p = ToWide(pattern.view());
  // Only an asterisk turns on wildcard matching: "Note*" goes to the matcher, while "Notepad" has
  // to equal the text exactly, case included.
  if (p.find(u'*') != wstring16::npos) return MatchWildcardW(text, p);
  return p == text;
}

bool EntryMatches(const AutoCloseEntry& e, HWND window) {
  // An entry without patterns matches nothing; without this line it would pass both tests below
  // and match every window. When both patterns are given, both have to match.
  if (e.class_pattern.empty() && e.title_pattern.empty()) return false;
  if (!e.class_pattern.empty()) {
    wchar_t cls[256] = {};
    GetClassNameW(window, cls, 256);
    if (!PatternMatches(e.class_pattern, reinterpret_cast<const wchar16*>(cls))) return false;
  }
  if (!e.title_pattern.empty()) {
    int n = GetWindowTextLengthW(window);
    wstring16 title(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    // The count includes the closing null, which lands on the string's own terminator.
    if (n > 0) GetWindowTextW(window, reinterpret_cast<wchar_t*>(title.data()), n + 1);
    if (!PatternMatches(e.title_pattern, title)) return false;
  }
  return true;
}

void ActOnWindow(const AutoCloseEntry& e, HWND window, DWORD pid) {
  switch (e.action) {
    case 0:
    case 1:
      // Restored and brought to the front first, so that the user sees a question the program may
      // ask before closing.
      if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
      ShowWindow(window, SW_SHOW);
      SetForegroundWindow(window);
      // Posting returns at once, so a program that has stopped responding cannot hold up the
      // installer. Action 0 asks the window to close; action 1 ends the message loop of its
      // thread.
      PostMessageW(window, e.action == 0 ? WM_CLOSE : WM_QUIT, 0, 0);
      break;
    case 2: {
      String program = e.program;
      ReplacePlaceholdersNarrow(program);
      wstring16 text = FormattedMessage(99, {MessageArg::Narrow(program)});
      wstring16 caption = Message(Uninstalling() ? 55 : 65);
      // Asks until the window is gone: Retry only looks again, and Cancel aborts the run.
      while (IsWindow(window)) {
        if (ShowMessage(text, caption, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDCANCEL) AbortInstallation();
      }
      break;
    }
    case 3:
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        // The program gets no chance to save its data or clean up.
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
      break;
    default:
      break;
  }
}

BOOL CALLBACK CloseProgramWindow(HWND window, LPARAM flag) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Leaves out the installer's own windows, which a broad pattern could match as well.
  if (pid == GetCurrentProcessId()) return TRUE;
  for (const AutoCloseEntry& e : State().lists.auto_close) {
    if ((e.flags & flag) && EntryMatches(e, window)) {
      ActOnWindow(e, window, pid);
      // The first matching entry decides, so the order of the list matters when patterns overlap.
      break;
    }
  }
  // Going on with TRUE matters: FALSE would end the enumeration at this window.
  return TRUE;
}

}  // namespace

void CloseRunningPrograms(int entry_flag) {
  EnumWindows(CloseProgramWindow, static_cast<LPARAM>(entry_flag));
}

void RunWizard() {
  ChooseLanguage();
  CheckBitness();
  CheckExcludedSystems();
  CheckAdministratorRights();
  CheckMasterProduct();
  CheckSingleInstance();
  bool previous_decides = false;
  // Without flag 2 the earlier installation keeps its defaults: found stays false, and the later
  // steps act as for a first installation.
  if (ProductFlag(2)) {
    DetectPreviousInstallation();
    previous_decides = DecideAboutPreviousInstallation();
  }
  ShowGreeting();
  AskPassword();
  ShowTextPages(63, State().lists.licence_texts, true);
  ShowTextPages(64, State().lists.readme_texts, false);
  // Other programs are closed only after the password and the licence have been accepted, so a
  // user who cancels before that keeps them running.
  CloseProgramsBeforeInstalling();
  SettleInstallFolder(previous_decides);
  SettleStartMenuFolder();
  OpenProgress();
}

void FinishInstallation(bool earlier_installation_found) {
  const ScriptSettings& s = Settings();
  WizardState& w = Wizard();
  InstallSteps& steps = Steps();

  if (steps.run_post_installation_batch) steps.run_post_installation_batch();

  NotificationAddresses addresses{s.notify_install_url, s.notify_reinstall_url, s.notify_upgrade_url,
                                  s.notify_downgrade_url};
  const String& address = ChooseNotificationAddress(addresses, w.outcome, earlier_installation_found);
  // Started this early because it works in the background while the rest of the ending goes on.
  if (!address.empty() && steps.start_web_notification) steps.start_web_notification(address);

  wstring16 desktop = DesktopFolder(s.shortcut_mode == 1);
  // Tells the shell that the desktop folder has changed, so that new shortcuts show at once.
  // Shortcut mode 1 means the desktop shared by all users.
  if (!desktop.empty()) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, W(desktop), nullptr);

  if (ProductFlag2(1) && steps.commit_restore_point && !steps.commit_restore_point()) {
    // A failed commit is noted in the log and does not stop the ending.
    LogText("Failed to commit restore point.\r\n");
  }

  WaitStepDelay();
  // Closed before the report, so that the progress window does not stand beside the closing
  // message or summary.
  CloseProgress();

  const String& launch = State().cmdline.run_after_install;
  if (!launch.empty()) LogFormat("Launch on exit: %s\r\n", launch.c_str());

  WriteLogReport(FailureText().view(), earlier_installation_found, true);

  bool reboot = false;
  // Flag 14 asks for a restart. Automatic mode restarts without a question unless flag 41 is set;
  // in the other cases the answer comes from AskYesNo.
  if (s.flag(14)) reboot = (AutomaticMode() && !s.flag(41)) || AskYesNo(Message(37), Message(20));

  if (steps.run_installation_exit_batch) steps.run_installation_exit_batch();
  if (steps.shared_folder) RemoveFolderIfEmpty(steps.shared_folder());
  // The uninstaller's subfolder goes before the installation folder, which does not count as empty
  // while the subfolder is in it.
  RemoveFolderIfEmpty(JoinPath(w.install_dir.view(), s.uninstall_subdir.view()));
  RemoveFolderIfEmpty(w.install_dir);
  // Held back until the folders above are dealt with, so that they are reached through the same
  // view of the file system as during the installation.
  if (s.bitness == kBitness64) RestoreRedirection();

  // Read after the exit batch, so that a failure recorded up to then still counts.
  int exit_code = FailureText().empty() ? kExitSuccess : kExitFailure;
  if (reboot) {
    RequestRestart();
    // Ends the run here: with a restart on its way, the launch command and the summary choices are
    // dropped.
    ExitInstaller(exit_code);
  }
  // The launch command needs a run without failures; the summary choices below are carried out
  // either way.
  if (FailureText().empty() && !launch.empty()) LaunchOnExit(launch);

  if (w.open_first_document) OpenDocument(s.first_document);
  if (w.launch_application) LaunchApplication(s.application_command);
  if (w.view_log) ViewLog();
  if (w.open_second_document) OpenDocument(s.second_document);

  ExitInstaller(exit_code);
}

void RunInstallation() {
  RunWizard();
  bool earlier = Wizard().previous.found;
  InstallSteps& s = Steps();
  // The run log belongs to the target preparation; without that step the
  // log is still kept, so that the report shows what the other steps did.
  if (!s.prepare_target) OpenRunLog();
  void (*const engine[])() = {s.prepare_target,     s.delete_files,          s.install_files,
                              s.register_components, s.create_shortcuts,     s.write_registry,
                              s.register_associations, s.add_firewall_exceptions, s.update_system_path,
                              s.register_uninstaller};
  for (void (*step)() : engine) {
    // The steps return nothing, so a failure does not stop the loop; FinishInstallation judges the
    // run by the recorded failure text.
    if (step) step();
  }
  FinishInstallation(earlier);
}

}  // namespace orv
