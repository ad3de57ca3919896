// The uninstaller run.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// The system headers turn GetMessage into GetMessageW; the message table's
// GetMessage is meant here.
#undef GetMessage

#include "uninstall/uninstaller.h"

#include <algorithm>
#include <atomic>

#include "archive/install_state.h"
#include "archive/messages.h"
#include "archive/settings.h"
#include "engine/batch.h"
#include "engine/component_registration.h"
#include "engine/rollback.h"
#include "report/install_log.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/ole_win.h"
#include "support/path.h"
#include "support/registry.h"
#include "support/scoped_win.h"
#include "support/threads.h"
#include "uninstall/file_deletions.h"
#include "engine/pending_operations.h"
#include "uninstall/registration.h"
#include "uninstall/registration_win.h"
#include "uninstall/search_path.h"
#include "uninstall/uninstall_data_file.h"

namespace orv {

namespace {

// Both limits count the starting folder too, so RemoveFolderClimbing tries at most 50 or 20
// folders. Usually the climb ends earlier, at a folder that still holds something, at the stop
// folder or at a guarded one.
constexpr int kFolderClimbLimit = 50;
constexpr int kStartMenuClimbLimit = 20;
constexpr DWORD kPassPause = 600;

String KeyPath(std::string_view name) {
  String path(kUninstallBranch);
  path.Append(name);
  return path;
}

// A folder the system cannot name comes back as an empty string. GuardedFolders then leaves it out
// of its list, and RunUninstaller skips the Start-menu removal.
wstring16 Folder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return wstring16();
  return wstring16(reinterpret_cast<const wchar16*>(buffer));
}

}  // namespace

// The list is built on the first call and kept until the process ends, so folders that appear
// later are not in it. Duplicates are not filtered out; they only cost a comparison.
const std::vector<wstring16>& GuardedFolders() {
  static const std::vector<wstring16> folders = [] {
    std::vector<wstring16> f;
    const int kFolders[] = {CSIDL_PROGRAM_FILES,        CSIDL_PROGRAM_FILESX86,   CSIDL_PROGRAM_FILES_COMMON,
                            CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA,  CSIDL_SYSTEM,
                            CSIDL_SYSTEMX86,            CSIDL_WINDOWS,            CSIDL_PROFILE,
                            CSIDL_APPDATA,              CSIDL_LOCAL_APPDATA,      CSIDL_PROGRAMS,
                            CSIDL_COMMON_PROGRAMS,      CSIDL_STARTMENU,          CSIDL_COMMON_STARTMENU,
                            CSIDL_STARTUP,              CSIDL_COMMON_STARTUP,     CSIDL_DESKTOPDIRECTORY,
                            CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PERSONAL,        CSIDL_COMMON_DOCUMENTS,
                            CSIDL_FONTS,                CSIDL_TEMPLATES,          CSIDL_COMMON_TEMPLATES,
                            CSIDL_MYMUSIC,              CSIDL_MYPICTURES,         CSIDL_MYVIDEO,
                            CSIDL_FAVORITES,            CSIDL_SENDTO,             CSIDL_RECENT};
    for (int csidl : kFolders) {
      wstring16 path = Folder(csidl);
      if (!path.empty()) f.push_back(path);
    }
    // Every profile the system lists, and the folder that holds them.
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                      KEY_READ, &list) == ERROR_SUCCESS) {
      wchar_t name[256];
      for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW overwrites n with the length of the name it found, so the full buffer size
        // must be set again before each call. Otherwise a long name after a short one would fail
        // and end the loop early.
        DWORD n = 256;
        if (RegEnumKeyExW(list, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        wchar_t value[MAX_PATH * 2] = {};
        DWORD bytes = sizeof value - sizeof(wchar_t);
        if (RegGetValueW(list, name, L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value,
                         &bytes) == ERROR_SUCCESS) {
          f.emplace_back(reinterpret_cast<const wchar16*>(value));
        }
      }
      RegCloseKey(list);
    }
    // The profile itself is in the list already; this adds its parent, for example C:\Users for
    // C:\Users\me.
    wstring16 profile = Folder(CSIDL_PROFILE);
    if (!profile.empty()) f.push_back(DirectoryPart(wstring16_view(profile)));
    return f;
  }();
  return folders;
}

namespace {

// Removes a folder that holds nothing, or nothing but the shell's
// "desktop.ini" and "thumbs.db" (which go with it). A folder with anything
// else stays untouched, those two files included.
bool RemoveFolderIfEmpty(const wstring16& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(reinterpret_cast<const wchar_t*>(ExtendedPath(JoinPath(folder, u"*")).c_str()), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool only_shell_files = true;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    // A subfolder counts as content whatever its name is; only plain files with one of the two
    // names are passed over. One other entry is enough to decide, so the search ends there.
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (lstrcmpiW(name.c_str(), L"desktop.ini") != 0 && lstrcmpiW(name.c_str(), L"thumbs.db") != 0)) {
      only_shell_files = false;
      break;
    }
  } while (FindNextFileW(h, &fd));
  // The search keeps the directory open, so it is closed before the removal is tried. The error
  // code is set after this call so that closing cannot overwrite it.
  FindClose(h);
  if (!only_shell_files) {
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return false;
  }
  return RemoveEmptyDirectory(wstring16_view(folder), false);
}

// Removes the folder and then its parents while they are empty, at most
// `limit` levels, never the installation folder (`stop`) nor a guarded
// folder or one above it. Answers whether the first folder went.
bool RemoveFolderClimbing(wstring16 folder, const wstring16& stop, int limit) {
  bool first_removed = false;
  for (int level = 0; level < limit && !folder.empty(); ++level) {
    if (!stop.empty() && IsOneOfFolders(folder, {stop})) break;
    // Tested again at each level, because a parent can be guarded where its child is not: from
    // C:\Program Files\Vendor\App the climb reaches C:\Program Files after two removals and must
    // end there.
    if (RefusesTreeDeletion(folder, GuardedFolders())) break;
    if (!RemoveFolderIfEmpty(folder)) break;
    if (level == 0) first_removed = true;
    if (!GoUpOneLevel(folder)) break;
  }
  return first_removed;
}

// Holds a stage on screen; without a progress window there is nothing to
// hold.
void Pause(UserInterface& ui, DWORD milliseconds) {
  if (!ui.HasProgress()) return;
  DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it
  // gives 0x200, which is 512 ms.
  while (GetTickCount() - start < milliseconds) {
    ui.KeepAlive();
    Sleep(20);
  }
}

// The registration, read from the open key.
void ReadRegistration(RegistryKey& key, UninstallRegistration& r) {
  r.display_name = key.ReadText("DisplayName", r.key_name);
  // A missing value leaves this empty, and RunUninstaller then refuses to start, since the paths
  // it works on are built from this folder.
  r.install_dir = WideToNarrow(key.ReadText("InstallLocation", String(), kRegValueWide).wview());
  // The option word is stored as decimal text and read as a signed 64-bit number. A word with the
  // top bit set therefore has to be stored as a negative number: "-1" sets all 64 bits, while a
  // positive text beyond the signed range is capped.
  r.flags = static_cast<uint64_t>(_strtoi64(key.ReadText("ProductFlags", String("0")).c_str(), nullptr, 10));
  r.flags2 = static_cast<uint32_t>(_strtoui64(key.ReadText("ProductFlags2", String("0")).c_str(), nullptr, 10));
  r.bitness = key.ReadInteger("Bitness", 0);
  r.version = key.ReadText("DisplayVersion", String());
  r.subdir = key.ReadText("UninstallSubdir", String());
  r.fonts = ListTextFromStored(key.ReadText("ProductFonts", String(), kRegValueWide).wview());
  r.shortcut_mode = key.ReadInteger("ShortcutMode", 0);
  r.notify_url = key.ReadText("NotifyURL", String());
  r.shared_path = key.ReadText("SharedPath", String());
  r.start_menu = key.ReadText("ProductStartMenu", String());
  r.batch1 = key.ReadText("UninstallBatch1", String());
  r.batch2 = key.ReadText("UninstallBatch2", String());
  r.shared_files = ListTextFromStored(key.ReadText("SharedFiles", String(), kRegValueWide).wview());
  r.product_registry = key.ReadText("ProductRegistry", String());
  // The stored value is a command with arguments; only the program path is kept, for
  // RunUninstaller to hand to its caller in the outcome.
  r.uninstaller = UninstallerPathOf(key.ReadText("UninstallString", String()).view());
  r.digest = key.ReadText(kUninstallDigestValue, String());
  r.install_log = WideToNarrow(key.ReadText(kInstallLogValue, String(), kRegValueWide).wview());
}

// The process-wide state the windows and the installer variables read,
// made from the registration: the option words, the product's names and
// folders, and the messages of Uninstall.DAT as the one language.
void FillState(UninstallRun& u) {
  InstallState& state = State();
  ScriptSettings& s = state.settings;
  const UninstallRegistration& r = u.key;
  s.product_flags = r.flags;
  s.product_name = r.display_name;
  s.product_name_w = NarrowToWide(r.display_name.view());
  s.description = s.product_name;
  s.description_w = s.product_name_w;
  s.product_version = r.version;
  s.product_version_w = NarrowToWide(r.version.view());
  s.uninstall_subdir = r.subdir;
  s.shortcut_mode = static_cast<uint8_t>(r.shortcut_mode);
  s.bitness = static_cast<uint8_t>(r.bitness);
  s.start_menu_group = r.start_menu;
  s.product_key_name = r.product_registry;
  s.uninstall_key_name = r.key_name;
}

// The background window's look as the installation registered it; the
// picture's placement only when the installation kept its picture for the
// uninstaller (the picture itself is read by the window's pass).
void ReadBackgroundLook(RegistryKey& key, ScriptSettings& s) {
  s.display_title = key.ReadText("DisplayTitle", String(), kRegValueWide);
  // Colours that were not registered fall back on the system colours in force at this moment, so
  // the default look can differ between machines.
  s.title_color = static_cast<uint32_t>(key.ReadInteger("TitleColor", static_cast<int32_t>(GetSysColor(COLOR_WINDOWTEXT))));
  s.title_size = key.ReadReal("TitleSize", 1.0);
  s.top_color = static_cast<uint32_t>(key.ReadInteger("TopColor", static_cast<int32_t>(GetSysColor(COLOR_WINDOW))));
  s.bottom_color = static_cast<uint32_t>(key.ReadInteger("BottomColor", 0));
  s.mono_color = key.ReadInteger("MonoColor", 1) != 0;
  s.title_shadow = static_cast<uint8_t>(key.ReadInteger("TitleShadow", 1));
  s.title_position = static_cast<uint8_t>(key.ReadInteger("TitlePosition", 0));
  s.title_font = key.ReadText("TitleFont", String());
  s.taskbar_text = key.ReadText("TaskbarText", String());
  s.copyright_text = key.ReadText("CopyrightText", String(), kRegValueWide);
  s.copyright_font = key.ReadText("CopyrightFont", String());
  s.copyright_size = key.ReadReal("CopyrightSize", 0.0);
  s.copyright_color = CopyrightColorFromText(key.ReadText("CopyrightColor", String()).view());
  s.copyright_pos = static_cast<uint8_t>(key.ReadInteger("CopyrightPos", 0));
  s.background_maximized = s.flag(Pf::kBackgroundFullScreen);
  if (s.flag(Pf::kKeepBackgroundForUninstaller)) {
    s.bitmap_tpi = key.ReadInteger("BitmapTPI", -1);
    s.stretch_mode = key.ReadInteger("StretchMode", 0);
    s.bitmap_size = key.ReadInteger("BitmapSize", 0);
  }
}

void FillMessages(const UninstallRecord& record) {
  MessageTable& table = State().messages;
  // One language with the message numbers 0 to 1000, which is why the loop below includes 1000. A
  // number without a text in the record is skipped and keeps what Resize left there.
  table.Resize(1, 1001);
  table.languages[0] = "Uninstall";
  table.current_language = 0;
  for (int number = 0; number <= 1000; ++number) {
    if (const String* text = record.messages.Lookup(number)) *table.MutableText(number, 0) = *text;
  }
  State().settings.header_title = record.header_band;
}

// A start failure: its message (not in automatic mode), and the run fails.
UninstallOutcome Refuse(UserInterface& ui, bool automatic, const wstring16& text) {
  if (!automatic) ui.ShowMessage(text, u"", MB_OK | MB_ICONERROR);
  return UninstallOutcome{};
}

wstring16 Formatted(const char* format, MessageArgs args) { return FormatMessageText(ToWide(format), args); }

enum class FileRemoval { kDeleted, kMissing, kFailed };

// One file of the list. The deletion is tried first and the attributes
// looked at only when it was refused: on a list of thousands of files the
// system calls per file decide the uninstaller's time.
FileRemoval RemoveListedFile(const wstring16& path) {
  const wstring16 system_path = ExtendedPath(path);
  const wchar_t* p = reinterpret_cast<const wchar_t*>(system_path.c_str());
  if (DeleteFileW(p)) return FileRemoval::kDeleted;
  DWORD error = GetLastError();
  // A file that is already gone, or whose name the file system cannot hold, is not a failure. Were
  // it one, it would be listed again and each repeated run would fail on the same entry.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
    return FileRemoval::kMissing;
  }
  DWORD attributes = GetFileAttributesW(p);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileRemoval::kMissing;
  // A directory standing under a file's name is left alone and does not fail the run; folders have
  // their own entries.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileRemoval::kMissing;
  // DeleteFileW refuses read-only files, so the attribute is cleared and the deletion tried once
  // more. The reason kept is then that of the second attempt.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(p, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(p)) return FileRemoval::kDeleted;
    error = GetLastError();
  }
  SetLastError(error);
  return FileRemoval::kFailed;
}

// Deletes the files on a few threads: under a compatibility layer (and on
// slow disks) each deletion waits on its own system calls, and the list may
// hold tens of thousands of files. The main thread keeps the windows alive
// and the progress moving meanwhile. Results are by index.
std::vector<FileRemoval> RemoveFiles(const std::vector<wstring16>& paths, UserInterface& ui, bool show_names) {
  std::vector<FileRemoval> results(paths.size(), FileRemoval::kMissing);
  // next hands each index to exactly one worker, because fetch_add returns the value before the
  // addition. Each result element is thus written by one thread only, and the vector needs no lock
  // as long as its size does not change.
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      results[i] = RemoveListedFile(paths[i]);
      done.fetch_add(1);
    }
  };
  // Fewer than 64 files are deleted right here on the calling thread. 100 files use four threads
  // on eight processors and two threads on two processors.
  const unsigned threads = paths.size() < 64 ? 0 : std::min(4u, static_cast<unsigned>(ProcessorCount()));
  std::vector<Thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  if (threads == 0) work();
  const size_t total = paths.size();
  // After the inline case, and for an empty list, done already equals total, so the loop is
  // skipped and the division by total never meets zero.
  while (done.load() < total) {
    size_t d = done.load();
    // Maps the work onto 11 to 91 percent: with 100 of 200 files done, 81 * 100 / 200 gives 40, so
    // 51 is shown. RemoveListedEntries then sets 92. The name shown goes by the number of finished
    // files and need not be the file being deleted at that moment.
    ui.SetPercent(11 + static_cast<int>(81ull * d / total));
    if (show_names && d < total) ui.SetStatusText(paths[d]);
    ui.KeepAlive();
    Sleep(15);
  }
  // The workers refer to paths, results and the counters of this call, so they must have ended
  // before it returns.
  for (Thread& t : workers) t.join();
  return results;
}

// The file list: registry values deleted, folders collected, then the
// files deleted; what could not be removed is listed again.
void RemoveListedEntries(UninstallRun& u, UserInterface& ui, const StringArray& lines) {
  UninstallRecord& record = u.run.uninstall;
  const bool show_names = !u.key.flag(Pf::kNoFileNamesInProgress);
  std::vector<int> file_lines;
  std::vector<wstring16> paths;
  for (int i = 0; i < lines.count(); ++i) {
    const String& line = lines[i];
    if (line.empty()) continue;
    // The first character tells the kind of entry: "~C:\P\A" is a folder, "!" starts a registry
    // value path, and anything else is a file. Folders are only collected here, because they can
    // go only once their files are gone.
    if (line.StartsWith("~")) {
      String folder(line.view().substr(1));
      if (!folder.empty()) u.folders.push_back(ToWide(folder.view()));
      continue;
    }
    if (line.StartsWith("!")) {
      String path(line.view().substr(1));
      if (DeleteValueByPath(path) == kRegFailed) {
        AppendFailureFormat("Failed to delete registry value %s: %s\r\n", path.c_str(), LastErrorText().c_str());
        AddUninstallEntry(record, path.view(), UninstallEntryKind::kRegistryValue);
      }
      continue;
    }
    wstring16 path = ToWide(line.view());
    // Pinned taskbar shortcuts are unpinned through the shell while the shortcut file still
    // exists; the file itself is deleted with the others below.
    if (line.Find("\\User Pinned\\", kFindCaseless) >= 0) {
      UseOle();  // the verb is the shell's, carried out by a COM object
      ShellExecuteW(nullptr, L"taskbarunpin", reinterpret_cast<const wchar_t*>(path.c_str()), nullptr, nullptr, SW_HIDE);
    }
    // Folder and value lines leave gaps, so the line number is kept for each path. For the lines
    // "~C:\P" and "C:\P\a.exe" the only path has index 0 and line number 1.
    file_lines.push_back(i);
    paths.push_back(std::move(path));
  }
  std::vector<FileRemoval> results = RemoveFiles(paths, ui, show_names);
  // The failure text, the record and the list of deleted files are changed only here, after
  // RemoveFiles has joined its threads, so they need no locking. Missing files go into neither
  // list.
  for (size_t k = 0; k < paths.size(); ++k) {
    if (results[k] == FileRemoval::kDeleted) {
      u.deleted_files.Insert(WideToNarrow(LowerCaseW(paths[k])), true);
      u.deleted_files.Rebalance();
    } else if (results[k] == FileRemoval::kFailed) {
      const String& line = lines[file_lines[k]];
      AppendFailureFormat("%s %s\r\n", GetMessageNarrow(kMsgCouldNotDelete).c_str(), line.c_str());
      AddUninstallEntry(record, line.view(), UninstallEntryKind::kFile);
    }
  }
  ui.SetPercent(92);
}

// The folders of the file list, deepest first; a folder that could not be
// removed is listed again, so that a repeated uninstallation removes it.
void RemoveListedFolders(UninstallRun& u, UserInterface& ui) {
  // A parent's path is shorter than its child's, so children are tried first and a parent is
  // looked at only when its listed subfolders have had their turn.
  SortDeepestFirst(u.folders);
  const wstring16 install_dir = ToWide(u.key.install_dir.view());
  for (const wstring16& folder : u.folders) {
    if (!u.key.flag(Pf::kNoFileNamesInProgress)) ui.SetStatusText(folder);
    // A folder also counts as gone when it no longer exists, for example because the climb from
    // C:\P\A\B already took C:\P\A. The installation folder counts too: the climb never removes
    // it, and listing it again would keep it on record for nothing.
    bool gone = RemoveFolderClimbing(folder, install_dir, kFolderClimbLimit) ||
                !DirectoryExists(wstring16_view(folder)) || IsOneOfFolders(folder, {install_dir});
    if (!gone) AddUninstallEntryW(u.run.uninstall, folder, UninstallEntryKind::kFolder);
  }
}

// The control-panel values of the [Registry] section (full value paths,
// value names in UTF-8).
void RemoveRecordedValues(UninstallRun& u) {
  // The survivors are gathered in a second list because the loop is still walking the first one;
  // the exchange happens after the loop.
  StringArray kept;
  for (const String& line : u.run.uninstall.registry) {
    String path = line;
    // The mark goes only onto the copy used for the deletion. The failure text and the kept entry
    // use the line as recorded, so a repeated run does not add the mark twice.
    if (!IsAscii(path.view())) path.Insert(0, "|");
    if (DeleteValueByPath(path) == kRegFailed) {
      AppendFailureFormat("Failed to delete registry value %s: %s\r\n", line.c_str(), LastErrorText().c_str());
      kept.Add(line);
    }
  }
  u.run.uninstall.registry = kept;
}

// Deletes the installation folder with everything in it (ProductFlags bit
// 10) unless it is a guarded folder or one above it; a link or junction is
// removed as a link.
void DeleteInstallationTree(const wstring16& folder) {
  // Returns without a failure entry: a refused folder is left standing and the uninstallation
  // still counts as complete.
  if (RefusesTreeDeletion(folder, GuardedFolders())) return;
  DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(ExtendedPath(folder).c_str()));
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // RemoveDirectoryW on a link takes away the link alone, so the contents of the folder it points
  // to are kept.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    RemoveDirectoryW(reinterpret_cast<const wchar_t*>(ExtendedPath(folder).c_str()));
    return;
  }
  // A failure recorded here also changes the later steps of RunUninstaller: its next test of the
  // failure text finds an entry, so the Uninstall key stays.
  if (!DeleteTree(wstring16_view(folder))) {
    AppendFailureFormat("Failed to delete folder %s: %s\r\n", WideToNarrow(folder).c_str(), LastErrorText().c_str());
  }
}

void RestartSystem() {
  // ExitWindowsEx fails unless the process holds the shutdown privilege and has it enabled.
  ScopedPrivilege(L"SeShutdownPrivilege").Keep();
  ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION |
                                SHTDN_REASON_MINOR_INSTALLATION);
}

using RedirectionFn = BOOL(WINAPI*)(PVOID*);
void* g_redirection = nullptr;

// The function is looked up at run time, since not every Windows version exports it. A missing
// export gives false, just as a refused call does, and RunUninstaller treats both as fatal.
bool TurnOffRedirection() {
  auto disable = reinterpret_cast<RedirectionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Wow64DisableWow64FsRedirection")));
  return disable && disable(&g_redirection);
}

void RestoreRedirection() {
  auto revert = reinterpret_cast<RedirectionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Wow64RevertWow64FsRedirection")));
  // The revert function takes the saved value itself and not its address; the cast only fits it to
  // the function type shared with the other call. Clearing the value afterwards makes a second
  // call do nothing.
  if (revert && g_redirection) revert(reinterpret_cast<PVOID*>(g_redirection));
  g_redirection = nullptr;
}

}  // namespace

uint32_t UndoInstallationStage(InstallRun& run, UserInterface& ui, RunStage stage, size_t list_offset,
                               const UninstallPasses& passes) {
  // The failure text may already hold entries from the installation, so only growth beyond this
  // length counts as a failure of the undo.
  const size_t failures_before = static_cast<size_t>(FailureText().length());
  UninstallRun u(run);
  UninstallRegistration& key = u.key;
  // Fills the fields that ReadRegistration would read from the Uninstall key with the running
  // installation's own values, so that the same passes can work before or without a registration.
  key.key_name = run.settings.uninstall_key_name;
  key.display_name = run.settings.product_name;
  key.install_dir = run.wizard.install_dir;
  key.flags = run.settings.product_flags;
  key.flags2 = run.header_flags2;
  key.bitness = run.settings.bitness == kBitness64 ? 1 : 0;
  key.subdir = run.settings.uninstall_subdir;
  key.fonts = run.files.font_list;
  key.product_registry = run.settings.product_key_name;
  key.shared_path = run.target.shared_dir;
  // Only the shared files this run counted: the list begins with the
  // earlier installation's entries.
  const String& earlier = run.wizard.previous.shared_files;
  const String& counted = run.files.shared_file_list;
  // If the earlier list is "AB" and the counted one "ABC", only "C" is undone. When the counted
  // list does not begin with the earlier one, the field stays empty and the shared-files pass is
  // not called, so counts of an earlier installation are not taken down.
  if (counted.length() >= earlier.length() && counted.view().substr(0, earlier.length()) == earlier.view())
    key.shared_files = String(counted.view().substr(earlier.length()));
  u.uninstall_dir = run.target.uninstall_dir;
  // The rollback asks nothing.
  const bool automatic = run.automatic;
  // Set for the passes, which receive this run through u, and put back after the switch because
  // the caller goes on using the run.
  run.automatic = true;
  switch (stage) {
    case RunStage::kFiles:
      if (passes.fonts) passes.fonts(u, ui);
      if (passes.packages) passes.packages(u, ui);
      RemoveRecordedValues(u);
      if (passes.drivers) passes.drivers(u, ui);
      break;
    case RunStage::kComponents:
      if (passes.shared_files && !key.shared_files.empty()) passes.shared_files(u, ui);
      break;
    case RunStage::kRegistry:
      if (passes.registry) passes.registry(u, ui);
      break;
    case RunStage::kAssociations:
      if (passes.associations) passes.associations(u, ui);
      break;
    case RunStage::kFirewall:
      if (passes.firewall) passes.firewall(u, ui);
      break;
    case RunStage::kSearchPath:
      // The folder is taken out only if this run put it in; an entry that was there before stays.
      if (run.search_path_added) EditSearchPath(ToWide(run.wizard.install_dir.view()), false);
      break;
    // These stages have no pass of their own; what they added to the file list is handled below.
    case RunStage::kShortcuts:
    case RunStage::kRegistration:
      break;
  }
  run.automatic = automatic;
  // The stage's own entries of the file list that no journal entry covers.
  UninstallRecord& record = run.uninstall;
  // An offset at or beyond the end means the stage listed nothing, and the test also keeps substr
  // within its range.
  if (list_offset < static_cast<size_t>(record.file_list.length())) {
    UninstallRecord added;
    added.file_list = String(record.file_list.view().substr(list_offset));
    StringArray lines;
    for (const String& line : UninstallFileLines(added)) {
      std::string_view path = line.view();
      if (!path.empty() && (path[0] == '~' || path[0] == '!')) path.remove_prefix(1);
      // The journal is asked only about files and folders, by the path without its mark; registry
      // values always pass. The test for an empty path comes first, so reading the first character
      // of the line is in bounds.
      if (path.empty() || (line.view()[0] != '!' && run.changes.Knows(ToWide(path)))) continue;
      lines.Add(line);
    }
    if (!lines.empty()) {
      UninstallRecord kept_record;
      // The real list is set aside so that entries which RemoveListedEntries and
      // RemoveListedFolders list again land in an empty one. The second exchange brings the real
      // list back unchanged and drops those additions.
      std::swap(kept_record.file_list, record.file_list);
      RemoveListedEntries(u, ui, lines);
      RemoveListedFolders(u, ui);
      std::swap(kept_record.file_list, record.file_list);
    }
  }
  return static_cast<size_t>(FailureText().length()) > failures_before ? ERROR_GEN_FAILURE : 0;
}

UninstallOutcome RunUninstaller(std::string_view product_name, UserInterface& ui, const UninstallPasses& passes) {
  InstallState& state = State();
  bool automatic = state.cmdline.automatic;
  ui.SetAutomatic(automatic);

  // --- start ----------------------------------------------------------------------
  const String key_path = KeyPath(product_name);
  if (!RegistryKey::Exists(RegistryRoot::kLocalMachine, key_path)) {
    // Depends on the error code left by the lookup just before; a call placed in between could
    // overwrite it and turn a denied access into "not installed".
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      return Refuse(ui, automatic, u"Permission denied.  Please login with an administrator account before uninstalling.");
    }
    return Refuse(ui, automatic, Formatted("No product named '%s' is installed.", {product_name}));
  }
  RegistryKey key(true);
  if (key.Open(RegistryRoot::kLocalMachine, key_path, kRegOpenOnly, kRegAccessReadWrite) == kRegOpenFailed) {
    return Refuse(ui, automatic,
                  Formatted("Unable to access the uninstall information for:\r\n%s\r\n\r\nThe uninstallation cannot "
                            "be performed.",
                            {product_name}));
  }
  // The state the windows read is made from the registration before the
  // run object that reads it.
  UninstallRegistration registration;
  registration.key_name = product_name;
  ReadRegistration(key, registration);
  state.cmdline.uninstall = true;
  InstallRun run(state, registration.flags2);
  UninstallRun u(run);
  u.key = registration;
  // Comes before ReadBackgroundLook, which tests option flags in the settings filled here.
  FillState(u);
  ReadBackgroundLook(key, state.settings);
  const UninstallRegistration& r = u.key;
  // The registration can make the run automatic even when the command line did not. From here on
  // both the run and the windows must know, hence the second SetAutomatic.
  automatic = automatic || r.flag(Pf::kAutomaticUninstall);
  run.automatic = automatic;
  ui.SetAutomatic(automatic);
  if (r.install_dir.empty()) {
    return Refuse(ui, automatic,
                  Formatted("The uninstall information for %s is corrupt.\r\n\r\nThe uninstallation cannot be "
                            "performed.",
                            {r.display_name.view()}));
  }
  // From this point on each way out of the function has to call RestoreRedirection first, as the
  // returns below do.
  if (r.bitness == 1 && !TurnOffRedirection()) FatalErrorText("Wow64DisableWow64FsRedirection() failed");

  run.wizard.install_dir = r.install_dir;
  run.wizard.install_dir_w = ToWide(r.install_dir.view());
  run.wizard.start_menu = r.start_menu;
  run.wizard.start_menu_w = ToWide(r.start_menu.view());
  run.target.shared_dir = r.shared_path;
  run.target.shared_dir_w = NarrowToWide(r.shared_path.view());
  u.uninstall_dir = r.subdir.empty() ? r.install_dir : JoinPath(r.install_dir.view(), r.subdir.view());
  run.target.uninstall_dir = u.uninstall_dir;
  run.target.uninstall_dir_w = NarrowToWide(u.uninstall_dir.view());
  u.data_path = UninstallDataPath(r.install_dir.view(), r.subdir.view());
  if (!r.flag(Pf::kNoBackgroundWindow) && passes.background) passes.background(u, ui);

  UninstallOutcome outcome;
  outcome.uninstaller = r.uninstaller;
  outcome.install_dir = r.install_dir;
  outcome.subdir = r.subdir;
  outcome.notify_url = r.notify_url;
  outcome.version = r.version;

  File data;
  int code = data.Open(u.data_path.view(), kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad);
  if (code != kFileOk) {
    RestoreRedirection();
    return Refuse(ui, automatic,
                  Formatted("The uninstall information for %s could not be loaded.\r\n\r\nFilepath: %s\r\nCode %d: %s",
                            {r.display_name.view(), u.data_path.view(), code, FileErrorText(code)}));
  }
  // The registration's digest decides whether the file's entries are acted
  // on; an installation that recorded none keeps the earlier behaviour.
  u.record_trusted = r.digest.empty() || UninstallDataDigest(data.contents().view()) == r.digest;
  UninstallRecord& record = run.uninstall;
  ParseUninstallText(data.contents().view(), record);
  data.Close();
  FillMessages(record);
  if (!r.flag(Pf::kNoBackgroundWindow) && passes.background_title) passes.background_title(u, ui);
  // The entry in the failure text does more than inform: it makes the later tests for an empty
  // text fail, so the installation folder, Uninstall.DAT and the Uninstall key are kept and the
  // exit code is the failure code.
  if (!u.record_trusted) {
    AppendFailureFormat("The uninstall information in %s does not match its registration; its files, registry "
                        "values, associations and deletions were left alone.\r\n\r\n",
                        u.data_path.c_str());
  }

  // Confirmation first: nothing is closed for an uninstallation the user
  // declines.
  if (!automatic && !ui.AskYesNo(MessageText(kMsgUninstallConfirm), MessageText(kMsgUninstallCaption))) {
    RestoreRedirection();
    return outcome;
  }
  // The second pass runs only if the first one answered to continue. A cancelled run ends here,
  // before anything has been removed.
  if (CloseRunningPrograms(record.auto_close, kAutoCloseFirstUninstallPass, true, ui) != StepResult::kContinue ||
      CloseRunningPrograms(record.auto_close, kAutoCloseSecondUninstallPass, true, ui) != StepResult::kContinue) {
    ui.ShowCancelNotice();
    RestoreRedirection();
    return outcome;
  }
  // As in the installation: only after programs were asked to close (the
  // windows then get a moment and the uninstaller's come to the front).
  if (!record.auto_close.empty()) ui.BringToFront();

  ui.OpenProgress();
  BatchContext batch_context{run.Variables(), automatic, &ui};
  if (!r.batch1.empty()) {
    RunBatch(r.batch1.view(), r.flag(Pf::kHideUninstallBatch1), nullptr, batch_context);
    // Once run, the batch is taken off the registration, so a repeated uninstallation after a
    // failure does not run it again.
    key.DeleteValue("UninstallBatch1");
  }

  // --- removal -----------------------------------------------------------------------
  ui.SetStatus(kMsgRemovingAssociationsStatus);
  ui.SetPercent(1);
  if (u.record_trusted && passes.associations) {
    passes.associations(u, ui);
    if (!record.associations.empty()) Pause(ui, kPassPause);
  }
  ui.SetStatus(kMsgRemovingFontsStatus);
  ui.SetPercent(3);
  if (passes.fonts) passes.fonts(u, ui);
  ui.SetStatus(kMsgRemovingFilesStatus);
  ui.SetPercent(5);
  if (!r.flag(Pf::kUninstallerKeepsLog)) {
    DeleteFile(InstallLogPath(r.install_dir.view(), r.subdir.view()).view());
    if (!r.install_log.empty()) DeleteFile(r.install_log.view());
  }
  if (passes.shared_files) passes.shared_files(u, ui);
  if (passes.packages) passes.packages(u, ui);

  ui.SetPercent(10);
  // The lines are copied out before the record's list is cleared. RemoveListedEntries then adds
  // back what it could not remove, so the list ends up holding only the leftovers.
  StringArray lines = UninstallFileLines(record);
  if (u.record_trusted) {
    ClearUninstallFiles(record);
    RemoveListedEntries(u, ui, lines);
  }
  ui.SetPercent(92);
  // Needs the list of deleted files that RemoveListedEntries has just filled, so it cannot move
  // before the file list.
  CancelPendingOperations(u.deleted_files, false);
  // Starts from the product's option; the deletion pass gets the address and can change the
  // answer. The value is used only at the very end.
  bool restart = r.flag(Pf::kRestartAfterUninstall);
  if (u.record_trusted) RunFileDeletions(run, DeletionPass::kUninstall, &restart);

  ui.SetPercent(93);
  // Runs after both the listed files and the pattern deletions, since a folder can go only when it
  // is empty. After a digest mismatch the file list was not processed and contributed no folders.
  RemoveListedFolders(u, ui);
  // What is left, for a repeated run (an untrusted file stays as it is).
  if (u.record_trusted) WriteRecordAndDigest(r.key_name.view(), u.data_path.view(), record);

  if (!r.start_menu.empty()) {
    wstring16 programs = Folder(r.shortcut_mode == 1 ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS);
    if (!programs.empty()) {
      // For the group "Vendor\App" this removes App and then Vendor if they are empty, and ends at
      // the Programs folder, which is given as the stop folder.
      RemoveFolderClimbing(JoinPath(programs, ToWide(r.start_menu.view())), programs, kStartMenuClimbLimit);
    }
  }

  Pause(ui, kPassPause);
  ui.SetStatus(kMsgRemovingRegistryStatus);
  ui.SetPercent(95);
  if (u.record_trusted) {
    RemoveRecordedValues(u);
    if (passes.registry) passes.registry(u, ui);
  }
  ui.SetPercent(96);
  if (passes.firewall) passes.firewall(u, ui);
  ui.SetPercent(97);
  if (passes.drivers) passes.drivers(u, ui);

  // The whole folder goes only after a faultless run: a failed one must
  // keep the rewritten Uninstall.DAT that lists what is left.
  if (r.flag(Pf::kUninstallDeletesFolder) && FailureText().empty()) DeleteInstallationTree(ToWide(r.install_dir.view()));
  ui.SetPercent(98);
  // Other products may still use the shared folder, so it goes only when empty, and its staying is
  // not recorded as a failure.
  if (!r.shared_path.empty()) RemoveFolderIfEmpty(ToWide(r.shared_path.view()));

  if (FailureText().empty()) {
    DeleteFile(u.data_path.view());
    if (r.flag(Pf::kAddToPath)) EditSearchPath(ToWide(r.install_dir.view()), false);
    if (!r.batch2.empty()) {
      RunBatch(r.batch2.view(), r.flag(Pf::kHideUninstallBatch2), nullptr, batch_context);
      // Removed before the key itself, so that the batch is not repeated even if deleting the key
      // fails.
      key.DeleteValue("UninstallBatch2");
    }
    // The open handle is closed before the key is deleted by its full path.
    key.CloseAll();
    String full_path("HKEY_LOCAL_MACHINE\\");
    full_path.Append(key_path);
    DeleteKeyByPath(full_path);
  }
  key.CloseAll();
  // Tells the shell that the desktop folder has changed, so that removed shortcuts disappear from
  // view without a manual refresh.
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW,
                 reinterpret_cast<const wchar_t*>(
                     Folder(r.shortcut_mode == 1 ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOPDIRECTORY).c_str()),
                 nullptr);
  ui.SetPercent(100);
  RestoreRedirection();
  if (r.flag(Pf::kProgressWindow)) {
    Pause(ui, kPassPause);
    ui.CloseProgress();
  }

  // --- end ---------------------------------------------------------------------------
  if (!FailureText().empty()) {
    if (!automatic) {
      ui.ShowMessage(FormattedMessageText(kMsgUninstallFailures, {MessageArg(Utf8ToUtf16(FailureText().view()))}),
                     MessageText(kMsgQuestionCaption), MB_OK | MB_ICONWARNING);
    }
    return outcome;
  }
  if (!automatic) {
    ui.ShowMessage(MessageText(kMsgUninstallDone), MessageText(kMsgUninstallClosingCaption),
                   MB_OK | MB_ICONINFORMATION);
  }
  // An automatic run restarts without asking. ExitWindowsEx only starts the shutdown and returns,
  // so the success code is still set and handed back to the caller.
  if (restart && (automatic || ui.AskYesNo(MessageText(kMsgUninstallRestartQuestion), MessageText(kMsgQuestionCaption)))) {
    RestartSystem();
  }
  outcome.exit_code = kExitSuccess;
  return outcome;
}

}  // namespace orv
