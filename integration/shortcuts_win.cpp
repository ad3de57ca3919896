// The shortcut step: links, the taskbar pin, the page copies and the
// uninstaller's background picture.
#include <windows.h>
#include <winioctl.h>

#include <vector>

#include "archive/message_ids.h"
#include "archive/messages.h"
#include "engine/install_run.h"
#include "engine/rollback.h"
#include "integration/shortcuts.h"
#include "report/install_log.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/shell_link.h"
#include "support/win_text.h"

namespace orv {

namespace {

constexpr char16_t kUninstallIconName[] = u"uninstall.ico";
constexpr char16_t kDesktopIconName[] = u"Desktop Icon.ico";
constexpr char16_t kBackgroundPictureName[] = u"Installer Background.BMP";
constexpr char16_t kPinnedFolder[] = u"Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";

// Whether the folder exists as a folder (without touching the current
// directory, unlike DirectoryExists).
bool IsFolder(const wstring16& path) {
  DWORD a = GetFileAttributesW(WinText(ExtendedPath(path)));
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a missing path must be
  // ruled out before that bit is tested.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Why a link was not made: the system's text, and for a text too long for
// a link, which one it was.
String LinkFailureReason(DWORD error, wstring16_view target, wstring16_view arguments, wstring16_view working_folder,
                         wstring16_view icon) {
  String reason = SystemErrorText(error);
  // Only the too-long error gets a second part; for any other code the system's text stands alone.
  if (error != ERROR_FILENAME_EXCED_RANGE) return reason;
  wstring16 which = LinkTextTooLong(target, arguments, LinkWorkingFolder(working_folder), icon);
  if (!which.empty()) {
    if (!reason.empty()) reason.Append(" ");
    reason.Append(WideToNarrow(which).view());
  }
  return reason;
}

// One link record, whatever its source, in UTF-16.
struct LinkRecord {
  bool desktop = false;
  bool start_menu = false;
  bool startup = false;
  // A kept link is created and logged like the others, but neither it nor its folder goes on the
  // uninstall list.
  bool keep = false;
  // Applies to the target after one has been taken from the arguments; records of installed files
  // leave it off and use their path as it is.
  bool expand_target = false;
  // The engine's own records (uninstaller, log) carry finished paths and
  // commands: a product name with "%" in them must stay as it is.
  bool expand_texts = true;
  bool install_log = false;  // the link to Install.LOG
  // 1 opens the window minimized, 2 maximized; any other value adds no option.
  uint8_t window_state = 0;
  wstring16 target, name, icon, arguments, working_folder, other_folder;
};

// Where the links of the run go, and what the run has created so far.
class LinkMaker {
 public:
  LinkMaker(InstallRun& run, UserInterface& ui) : run_(run), ui_(ui) {
    const ScriptSettings& s = run.settings;
    all_users_ = s.shortcut_mode == 1;
    vars_ = run.Variables();
    // The UTF-16 form wins when it is set; the narrow one is converted only as a fallback. The
    // group name below follows the same rule.
    install_dir_ = run.wizard.install_dir_w.empty() ? ToWide(run.wizard.install_dir.view()) : run.wizard.install_dir_w;
    uninstall_dir_ = run.target.uninstall_dir_w.wstr();
    // Without a folder settled by the run, the uninstall-data folder is derived from the
    // installation folder and the script's sub-folder.
    if (uninstall_dir_.empty())
      uninstall_dir_ = ToWide(UninstallDataFolder(run.wizard.install_dir.view(), s.uninstall_subdir.view()).view());
    // One setting moves all three places together: mode 1 takes the all-users folders, any other
    // value the current user's. The variables must have been fetched by now, as the lookups read
    // them.
    desktop_ = VariableValueW(all_users_ ? Variable::kDesktopAllDir : Variable::kDesktopDir, vars_);
    programs_ = VariableValueW(all_users_ ? Variable::kSMProgramsAllDir : Variable::kSMProgramsDir, vars_);
    startup_ = VariableValueW(all_users_ ? Variable::kStartupAllDir : Variable::kStartupDir, vars_);
    group_ = run.wizard.start_menu_w.empty() ? ToWide(run.wizard.start_menu.view()) : run.wizard.start_menu_w;
    detailed_ = run.flag(Pf::kDetailedLog);
  }

  const wstring16& install_dir() const { return install_dir_; }
  const wstring16& uninstall_dir() const { return uninstall_dir_; }
  // The name may hold a sub-folder: "Sub\Tool" gives the programs folder, then the group, then
  // Sub\Tool.
  wstring16 GroupPath(wstring16_view name) const { return JoinPath(JoinPath(programs_, group_), name); }
  wstring16 DesktopPath(wstring16_view name) const { return JoinPath(desktop_, name); }
  wstring16 StartupPath(wstring16_view name) const { return JoinPath(startup_, name); }
  bool logged_any() const { return logged_any_; }

  void Expand(wstring16& text) const { ExpandVariables(text, vars_); }

  // Creates one link and records it; the log line names the kind of link,
  // the link's name unless `name_in_log` is false, and its path. The link's parent folder goes
  // on the list as a folder entry when `list_folder` and this run created it.
  bool Make(const wstring16& path, const LinkRecord& r, uint32_t options, const char* log_kind, bool list_folder,
            bool name_in_log = true) {
    // From here on the finished file name is used, so the log, the rollback note and the uninstall
    // list all name the file that is really written.
    wstring16 file = LinkFilePath(path);
    if (!run_.flag(Pf::kNoFileNamesInProgress)) ui_.SetStatusText(file);
    wstring16 parent = DirectoryPart(file);
    // This must come before the link is written. Once the folders exist, they can no longer be
    // told from folders the user already had.
    NoteMissingFolders(parent);
    // A link that was there (an earlier installation's) comes back when the
    // run is rolled back.
    NoteFileBeforeWriting(run_.changes, file);
    if (!CreateShellLink(file, r.target, r.arguments, r.working_folder, r.icon, options)) {
      // The error code is fetched first, because the text conversions and message calls that
      // follow may overwrite it.
      DWORD error = GetLastError();
      AppendFailureFormat("%s %s\r\n%s\r\n\r\n", GetMessageNarrow(kMsgCouldNotWrite).c_str(),
                          WideToNarrow(file).c_str(),
                          LinkFailureReason(error, r.target, r.arguments, r.working_folder, r.icon).c_str());
      return false;
    }
    if (detailed_) {
      if (name_in_log) {
        LogFormat("%s(%s) >>> %s\r\n", log_kind, WideToNarrow(r.name).c_str(), WideToNarrow(file).c_str());
      } else {
        LogFormat("%s >>> %s\r\n", log_kind, WideToNarrow(file).c_str());
      }
      logged_any_ = true;
    }
    if (!r.keep) {
      AddUninstallEntryW(run_.uninstall, file, UninstallEntryKind::kFile);
      // The folder may have been made for an earlier link of this run. It exists by now, but the
      // note taken at that time still counts it as the run's.
      if (list_folder) ListFolderIfCreated(parent);
    }
    return true;
  }

  // Before something is created below `folder`: the folders that do not
  // exist yet are this run's.
  void NoteMissingFolders(wstring16 folder) {
    // Climbs from the deepest folder until one exists. A drive root such as "C:\" has three
    // characters and ends the walk, so it is not noted. Keys are lower-cased because two records
    // may spell the same folder differently.
    while (folder.size() > 3 && !IsFolder(folder)) {
      created_.Insert(String::FromWide(LowerCaseW(folder)), true);
      if (!GoUpOneLevel(folder)) break;
      StripTrailingBackslash(folder);
    }
  }
  void ListFolderIfCreated(const wstring16& folder) {
    if (created_.Contains(String::FromWide(LowerCaseW(folder))))
      AddUninstallEntryW(run_.uninstall, folder, UninstallEntryKind::kFolder);
  }

  // The desktop folder of the product, made once per run; empty without one
  // (or when it could not be made).
  const wstring16& DesktopFolder() {
    // The flag is set before any work, so an unset name or a failed creation is settled once and
    // not tried again for each desktop link.
    if (desktop_folder_done_) return desktop_folder_;
    desktop_folder_done_ = true;
    const ScriptSettings& s = run_.settings;
    wstring16 name = ToWide(s.desktop_folder_name.view());
    // The product name stands in for an empty folder name only when the script asks for it;
    // otherwise the links go straight onto the desktop.
    if (name.empty() && run_.flag2(Pf2::kEmptyDesktopFolderIsProduct)) name = s.product_name_w.wstr();
    if (name.empty()) return desktop_folder_;
    wstring16 folder = JoinPath(desktop_, name);
    NoteMissingFolders(folder);
    // A failure is reported, but the path is still returned and in force, so each link is tried
    // there and reports its own result. The folder's icon and list entry are left out.
    if (!CreateDirectories(folder)) {
      AppendFailureFormat("Failed to create directory %s: %s\r\n\r\n", WideToNarrow(folder).c_str(),
                          LastErrorText().c_str());
      desktop_folder_in_force_ = true;  // the links still go where the folder should be
      desktop_folder_ = folder;
      return desktop_folder_;
    }
    desktop_folder_in_force_ = true;
    desktop_folder_ = folder;
    ListFolderIfCreated(folder);
    if (!s.desktop_folder_icon.empty()) {
      wstring16 icon = JoinPath(uninstall_dir_, kDesktopIconName);
      // WriteWholeFile answers 0 on success. Desktop.ini is written only once the icon it points
      // to is in place.
      if (WriteWholeFile(icon, s.desktop_folder_icon.view()) != 0) {
        AppendFailureFormat("Failed to create Desktop shortcut folder icon \"%s\"\r\n", WideToNarrow(icon).c_str());
      } else {
        wstring16 ini = JoinPath(folder, u"Desktop.ini");
        WritePrivateProfileStringW(L".ShellClassInfo", L"IconFile", WinText(icon), WinText(ini));
        WritePrivateProfileStringW(L".ShellClassInfo", L"IconIndex", L"0", WinText(ini));
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, WinText(ini));  // flush the profile cache
        AddUninstallEntryW(run_.uninstall, icon, UninstallEntryKind::kFile);
        AddUninstallEntryW(run_.uninstall, ini, UninstallEntryKind::kFile);
        // Explorer reads Desktop.ini only for a folder marked system or read-only. The bit is
        // added to the attributes the folder has, so that the others survive.
        SetFileAttributesW(WinText(folder), GetFileAttributesW(WinText(folder)) | FILE_ATTRIBUTE_SYSTEM);
        SetFileAttributesW(WinText(ini), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      }
    }
    return desktop_folder_;
  }
  bool desktop_folder_in_force() {
    // The flag means nothing until DesktopFolder has run, and that call may create the folder. Ask
    // only when a desktop link is really due, or an empty folder could be left on the desktop.
    DesktopFolder();
    return desktop_folder_in_force_;
  }

 private:
  InstallRun& run_;
  UserInterface& ui_;
  InstallVariables vars_;
  bool all_users_ = false;
  bool detailed_ = false;
  bool logged_any_ = false;
  wstring16 install_dir_, uninstall_dir_, desktop_, programs_, startup_, group_;
  bool desktop_folder_done_ = false;
  bool desktop_folder_in_force_ = false;
  wstring16 desktop_folder_;
  // Lower-cased folders this run created.
  List<String, bool> created_{16};
};

// The records of the run, in list order.
std::vector<LinkRecord> LinkRecords(const InstallRun& run, const wstring16& uninstaller, const wstring16& command,
                                    const wstring16& uninstall_icon) {
  std::vector<LinkRecord> out;
  for (const ShortcutItem& item : run.lists.shortcuts) {
    LinkRecord r;
    // The script's switches count only when they are exactly 1; any other value leaves them off.
    r.desktop = item.desktop == 1;
    r.start_menu = item.start_menu == 1;
    r.startup = item.startup == 1;
    r.keep = item.keep == 1;
    r.expand_target = item.expand_target == 1;
    r.window_state = item.window_state;
    r.target = ToWide(item.target.view());
    r.name = item.name.wstr();
    r.icon = ToWide(item.icon.view());
    r.arguments = ToWide(item.arguments.view());
    r.working_folder = ToWide(item.working_folder.view());
    r.other_folder = ToWide(item.other_folder.view());
    out.push_back(std::move(r));
  }
  // Links of installed files have no folder of their own choice and no window state, so those
  // fields keep their defaults.
  for (const FileShortcut& file : run.files.shortcuts) {
    LinkRecord r;
    r.desktop = file.flags & kFileFlagDesktopShortcut;
    r.start_menu = file.flags & kFileFlagStartMenuShortcut;
    r.startup = file.startup;
    r.keep = file.flags & kFileFlagPermanent;
    r.target = ToWide(file.path.view());
    r.name = file.name;
    r.icon = ToWide(file.icon.view());
    r.arguments = ToWide(file.arguments.view());
    r.working_folder = ToWide(file.working_folder.view());
    out.push_back(std::move(r));
  }
  // Only the desktop link is made as a record. CreateShortcuts makes the uninstaller's Start-menu
  // link itself, as it is logged differently and keeps an empty start-in folder.
  if (run.uninstall_support && run.flag(Pf::kUninstallerDesktopShortcut)) {
    LinkRecord r;
    r.desktop = true;
    r.expand_texts = false;
    r.target = uninstaller;
    r.arguments = command;
    r.name = MessageText(kMsgUninstallShortcutName);
    r.icon = uninstall_icon;
    out.push_back(std::move(r));
  }
  if (run.flag(Pf::kLogShortcut)) {
    LinkRecord r;
    r.start_menu = true;
    r.expand_texts = false;
    // Tells MakeRecordLinks to store this link's path in the run once it has been written.
    r.install_log = true;
    r.target = ToWide(InstallLogPath(run.wizard.install_dir.view(), run.settings.uninstall_subdir.view()).view());
    r.name = MessageText(kMsgLogShortcutName);
    out.push_back(std::move(r));
  }
  return out;
}

// Turns the record's raw texts into finished ones in place, then makes a link for each place the
// record names. A link that fails does not stop the next one.
void MakeRecordLinks(InstallRun& run, LinkMaker& maker, LinkRecord& r, bool all_users) {
  if (r.expand_texts) {
    // The arguments are expanded before a target is taken from them, so a target such as
    // ~"%InstallDir%\app.exe" already has its folder filled in.
    maker.Expand(r.arguments);
    maker.Expand(r.working_folder);
  }
  r.working_folder = LinkWorkingFolder(r.working_folder);
  // A start-in folder that is empty or does not exist is replaced by the installation folder. The
  // test must follow the expansion, as "%InstallDir%" itself is no folder.
  if (r.working_folder.empty() || !IsFolder(r.working_folder)) r.working_folder = maker.install_dir();
  // This may replace the target, so it must come before the target is expanded, made absolute and
  // used for a default name.
  TakeTargetFromArguments(r.arguments, r.target);
  if (r.expand_target) maker.Expand(r.target);
  // Only a target without a colon is relative; the library's rule leaves a
  // UNC path alone and gives "\x" the installation drive.
  if (r.target.find(u':') == wstring16::npos) MakeAbsolute(r.target, maker.install_dir());
  if (r.expand_texts) maker.Expand(r.icon);
  // A relative icon belongs to the uninstall-data folder, not to the installation folder as the
  // target does: "app.ico" becomes app.ico in the uninstall data. An empty icon must stay empty
  // and not turn into a folder path.
  if (!r.icon.empty() && r.icon.find(u':') == wstring16::npos) MakeAbsolute(r.icon, maker.uninstall_dir());
  // Needs the finished target: C:\P\tool.exe with the message text "Run %s" gives the name "Run
  // tool.exe".
  if (r.name.empty()) r.name = FormattedMessageText(kMsgDefaultShortcutName, {FilePart(wstring16_view(r.target))});

  uint32_t options = all_users ? kLinkAllUsers : 0;
  if (r.window_state == 1) options |= kLinkMinimized;
  if (r.window_state == 2) options |= kLinkMaximized;
  // With a name such as "Sub\Tool" the parent is a folder below the desktop or the group, and may
  // go on the list if the run created it. With a plain name the parent is the desktop, the desktop
  // folder or the group itself, and is not offered here.
  bool sub_folder = r.name.find(u'\\') != wstring16::npos;

  if (r.desktop) {
    if (maker.desktop_folder_in_force()) {
      maker.Make(JoinPath(maker.DesktopFolder(), r.name), r, options, "Desktop Folder Shortcut",
                 sub_folder);
    } else {
      maker.Make(maker.DesktopPath(r.name), r, options, "Desktop Shortcut", sub_folder);
    }
  }
  if (r.start_menu) {
    wstring16 path = maker.GroupPath(r.name);
    // Make stands first in the condition because it must run for every Start-menu record; the path
    // is kept only for a log link that was really written.
    if (maker.Make(path, r, options, "Start Menu Shortcut", sub_folder) && r.install_log)
      run.log_shortcut = LinkFilePath(path);
  }
  if (r.startup) maker.Make(maker.StartupPath(r.name), r, options, "Startup Shortcut", false);
  if (!r.other_folder.empty()) {
    wstring16 folder = r.other_folder;
    maker.Expand(folder);
    // The folder is offered for the list whatever the name is; one that existed before the run is
    // held back by ListFolderIfCreated.
    maker.Make(JoinPath(folder, r.name), r, options, "Shortcut", true);
  }
}

// Whether the drive of the path is a removable drive on the USB bus.
bool IsUsbDrive(char16_t letter) {
  // A path without a drive letter is refused here, before a device name is built from it.
  if (!letter || !(DriveKind(letter) & kDriveRemovable) || (DriveKind(letter) & kDriveCdRom)) return false;
  wchar_t device[] = L"\\\\.\\X:";
  // Index 4 is the "X" of the device name, so drive E is opened as \\.\E: and not as its root
  // folder.
  device[4] = static_cast<wchar_t>(letter);
  // No access rights are requested. That is enough to query the device's properties, and it works
  // without administrator rights.
  HANDLE h = CreateFileW(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // Only the fixed part of the descriptor is asked for; the variable data behind it is not needed.
  STORAGE_DEVICE_DESCRIPTOR descriptor = {};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &descriptor, sizeof(descriptor),
                            &got, nullptr);
  CloseHandle(h);
  // The device may return less than the whole structure, so the bus type counts only if the
  // returned bytes reach to its end.
  return ok && got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(descriptor.BusType) &&
         descriptor.BusType == BusTypeUsb;
}

void MakeRootShortcut(InstallRun& run, LinkMaker& maker) {
  const ScriptSettings& s = run.settings;
  if (s.root_shortcut_target.empty()) return;
  char16_t letter = PathDriveLetter(wstring16_view(maker.install_dir()));
  if (!IsUsbDrive(letter)) return;
  // An exception ends only this link; the taskbar pin and the page copies still follow.
  try {
    LinkRecord r;
    r.target = ToWide(s.root_shortcut_target.view());
    maker.Expand(r.target);
    MakeAbsolute(r.target, maker.install_dir());
    String name = String::FromWide(ToWide(s.root_shortcut_name.view()));
    // Placeholders for the product name, the description and the Windows folder are filled in
    // first, then the variables are expanded in the result.
    ReplacePlaceholdersWith(name, s.product_name_w, s.description_w, WindowsFolderW());
    r.name = name.wstr();
    maker.Expand(r.name);
    wstring16 path;
    // With the installation on drive E and the name "App" the path becomes E:\App.lnk.
    path += letter;
    path += u":\\" + r.name + u".lnk";
    maker.Make(path, r, 0, "Root Shortcut", false);
  } catch (...) {
    AppendFailure("Crash while installing root shortcut.\r\n");
  }
}

void PinToTaskbar(InstallRun& run, UserInterface& ui, LinkMaker& maker) {
  const ScriptSettings& s = run.settings;
  if (s.taskbar_pin_command.empty()) return;
  try {
    wstring16 command = s.taskbar_pin_command.wstr();
    maker.Expand(command);
    wstring16 program, arguments;
    SplitPinCommand(command, program, arguments);
    ui.SetStatusText(u"Pin to taskbar");
    // The shell pins an existing link file, so one is made in the temporary folder. It bears the
    // product's name because the path listed for the pinned copy below is built from the same
    // name.
    wstring16 link = JoinPath(TemporaryFolderW(), s.product_name_w.wstr() + u".lnk");
    if (!CreateShellLink(link, program, arguments, {}, {}, 0)) {
      AppendFailureFormat("%s %s\r\n%s\r\n\r\n", GetMessageNarrow(kMsgCouldNotWrite).c_str(),
                          WideToNarrow(link).c_str(), LinkFailureReason(GetLastError(), program, arguments, {}, {}).c_str());
      return;
    }
    bool pinned = ExecuteShellVerb(link, u"taskbarpin");
    // Read directly after the verb, since the logging below may change the last error.
    DWORD error = GetLastError();
    LogFormat("Pin to taskbar(%s): %s\r\n", WideToNarrow(program).c_str(), pinned ? "OK" : "FAIL");
    if (!pinned) LogTexts(SystemErrorText(error).c_str(), "\r\n", nullptr);
    // The temporary link has served its purpose whether or not the pin succeeded, so it is removed
    // in both cases.
    DeleteFile(wstring16_view(link));
    wstring16 copy = JoinPath(JoinPath(VariableValueW(Variable::kAppDataDir, run.Variables()), kPinnedFolder),
                              s.product_name_w.wstr() + u".lnk");
    // The entry is added whatever the verb answered. The uninstaller recognises it by its "User
    // Pinned" folder and unpins it before deleting the file.
    AddUninstallEntryW(run.uninstall, copy, UninstallEntryKind::kFile);
  } catch (...) {
    AppendFailure("Crash while pinning to taskbar.\r\n");
  }
}

// The read-me or licence pages with text, as files in the installation
// folder; a file that cannot be written is skipped silently.
void CopyPages(InstallRun& run, UserInterface& ui, const Array<String>& pages, wstring16_view base,
               const wstring16& install_dir) {
  int with_text = 0;
  // The pages with text are counted ahead of the writing, because already the first file's name
  // depends on whether others follow.
  for (const String& page : pages) with_text += !page.empty();
  int count = 0;
  for (const String& page : pages) {
    if (page.empty()) continue;
    // The number counts pages with text, not positions in the list: "first", an empty page and
    // "second" give readme1.txt and readme2.txt. It also moves on when a file could not be
    // written.
    wstring16 path = JoinPath(install_dir, PageCopyName(base, ++count, with_text == 1));
    if (!run.flag(Pf::kNoFileNamesInProgress)) ui.SetStatusText(path);
    // Noted before the write, so that a rollback can bring back a file of that name which was
    // already there.
    NoteFileBeforeWriting(run.changes, path);
    if (WriteWholeFile(path, page.view()) == 0) AddUninstallEntryW(run.uninstall, path, UninstallEntryKind::kFile);
  }
}

}  // namespace

StepResult CreateShortcuts(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  ui.SetStatus(kMsgCreatingShortcutsStatus);
  ui.SetPercent(95);
  LinkMaker maker(run, ui);

  // All three stay empty without uninstall support, so every use below has to check for that
  // support first.
  wstring16 uninstaller, command, uninstall_icon;
  if (run.uninstall_support) {
    uninstaller = JoinPath(maker.uninstall_dir(), ToWide(s.uninstaller_file_name.view()));
    // The key name is quoted because it may contain spaces: the key "My App" gives /u:"My App".
    command = u"/u:\"" + ToWide(s.uninstall_key_name.view()) + u"\"";
    if (!s.uninstall_icon.empty()) uninstall_icon = JoinPath(maker.uninstall_dir(), kUninstallIconName);
  }
  std::vector<LinkRecord> records = LinkRecords(run, uninstaller, command, uninstall_icon);

  bool all_users = s.shortcut_mode == 1;
  // On a removable drive this leaves out the record links and the uninstaller's Start-menu link.
  // The link in the data folder, the root link and the taskbar pin do not depend on it.
  bool skipped = run.flag2(Pf2::kNoShortcutsOnRemovable) && run.target.removable;
  if (!skipped) {
    ui.SetStatus(kMsgProgressCaption);
    if (run.flag(Pf::kDetailedLog)) LogText("\r\n");
    for (LinkRecord& r : records) MakeRecordLinks(run, maker, r, all_users);
  }

  // This link does not pass through MakeRecordLinks, so its texts are not expanded and its
  // start-in folder stays empty.
  LinkRecord uninstall_link;
  uninstall_link.target = uninstaller;
  uninstall_link.arguments = command;
  uninstall_link.icon = uninstall_icon;
  uninstall_link.name = MessageText(kMsgUninstallShortcutName);
  if (run.uninstall_support && run.flag(Pf::kUninstallerStartMenuShortcut) && !skipped) {
    if (run.flag(Pf::kDetailedLog) && !maker.logged_any()) LogText("\r\n");
    maker.Make(maker.GroupPath(uninstall_link.name), uninstall_link, all_users ? kLinkAllUsers : 0,
               "Uninstaller Shortcut", false, false);
  }
  if (run.uninstall_support && run.flag(Pf::kUninstallerShortcutInDataFolder)) {
    maker.Make(JoinPath(maker.uninstall_dir(), uninstall_link.name), uninstall_link, 0,
               "Uninstaller Shortcut", false, false);
  }
  MakeRootShortcut(run, maker);
  PinToTaskbar(run, ui, maker);
  ui.SetPercent(97);
  ui.SetStatusText(u"");

  if (run.flag(Pf::kCopyReadme)) CopyPages(run, ui, run.lists.readme_texts, u"readme", maker.install_dir());
  if (run.flag(Pf::kCopyLicence)) CopyPages(run, ui, run.lists.licence_texts, u"eula", maker.install_dir());

  // The uninstaller's background window shows the installer's picture.
  if (run.flag(Pf::kKeepBackgroundForUninstaller) && !s.background_picture.empty()) {
    wstring16 picture = JoinPath(maker.uninstall_dir(), kBackgroundPictureName);
    // A picture that cannot be written is passed over without a message and without a list entry.
    if (WriteWholeFile(picture, s.background_picture.view()) == 0)
      AddUninstallEntryW(run.uninstall, picture, UninstallEntryKind::kFile);
  }
  return StepResult::kContinue;
}

bool UnpinTaskbarEntry(std::string_view path) {
  if (!IsTaskbarPinEntry(path)) return false;
  // The verb's result is dropped: the caller learns only what kind of entry it was, and the file
  // is left for it to delete.
  ExecuteShellVerb(ToWide(path), u"taskbarunpin");
  return true;
}

}  // namespace orv
