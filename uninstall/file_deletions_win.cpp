// Running the file deletions of a pass.
#include <windows.h>

#include "uninstall/file_deletions.h"

#include "archive/archive_errors.h"
#include "engine/install_run.h"
#include "engine/user_interface.h"
#include "report/run_log.h"
#include "support/datetime_win.h"
#include "support/file.h"
#include "support/path.h"
#include "uninstall/uninstaller.h"

namespace orv {

namespace {

// Gives the size and UTC write time of an existing file. False for a folder, or when the path
// cannot be queried or its time converted; the caller then passes over the match. The outputs
// count only when it answers true.
bool FileFacts(const wstring16& path, int64_t& size, DateTime& last_write) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  const wstring16 system_path = ExtendedPath(path);
  if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(system_path.c_str()), GetFileExInfoStandard, &data)) {
    return false;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  // The high half is widened before the shift, which would otherwise lose it: high 1 and low 5
  // give 4294967301.
  size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&data.ftLastWriteTime, &st)) return false;
  last_write = DateTimeFromSystemTime(st);
  return true;
}

}  // namespace

void RunFileDeletions(InstallRun& run, DeletionPass pass, bool* restart_requested) {
  const bool installing = pass == DeletionPass::kInstall;
  const uint8_t pass_bit = installing ? kDeletionInstallPass : kDeletionUninstallPass;
  Array<FileDeletion>& uninstall_items = run.uninstall.deletions;
  // In the uninstallation pass `items` is the very list that shrinks at the end, so the loop only
  // collects indexes; removing an item inside it would shift the ones not yet visited.
  const Array<FileDeletion>& items = installing ? run.lists.file_deletions : uninstall_items;
  const wstring16 base = run.wizard.install_dir_w.empty() ? ToWide(run.wizard.install_dir.view())
                                                          : run.wizard.install_dir_w;
  bool any_passed = false;
  std::vector<int> done_items;
  for (int index = 0; index < items.count(); ++index) {
    const FileDeletion& item = items[index];
    if (!(item.flags & pass_bit)) continue;
    // A copy is expanded, so an item that stays in the list keeps its pattern as written.
    String pattern = item.pattern;
    run.Expand(pattern);
    // What the uninstaller removes on the record's word must stay inside
    // ordinary folders.
    if (!installing && !DeletionFoldersAllowed(ToWide(pattern.view()), base, GuardedFolders())) continue;
    FileSpecResult matches = ExpandFileSpecs(ToWide(pattern.view()), base, kSpecNoMissingErrors);
    bool done = false;
    for (const wstring16& path : matches.paths) {
      int64_t size = 0;
      DateTime written;
      if (!FileFacts(path, size, written)) continue;
      bool bad_value = false;
      bool holds = DeletionConditionHolds(item, size, written, bad_value);
      if (bad_value) CorruptInstaller(kErrDeletionDate);
      if (!holds) continue;
      any_passed = true;
      const wstring16 system_path = ExtendedPath(path);
      const wchar_t* wpath = reinterpret_cast<const wchar_t*>(system_path.c_str());
      // Windows refuses to delete a read-only file, so the attribute is cleared before the
      // attempt.
      DWORD attributes = GetFileAttributesW(wpath);
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(wpath, attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                 FILE_ATTRIBUTE_SYSTEM));
      }
      const String narrow = WideToNarrow(path);
      const bool only_at_restart = item.flags & kDeletionAtRestartOnly;
      if (!only_at_restart) {
        if (DeleteFile(wstring16_view(path))) {
          if (installing) LogFormat("Deleted file: %s\r\n", narrow.c_str());
          done = true;
          continue;
        }
      }
      // Taken right after the failed deletion, before another system call can replace the last
      // error.
      String reason = only_at_restart ? String() : LastErrorText();
      if (!only_at_restart && !(item.flags & kDeletionRestartOnFailure)) {
        if (installing) LogFormat("Failed to delete file \"%s\": %s\r\n", narrow.c_str(), reason.c_str());
        continue;
      }
      if (installing) {
        LogFormat("File \"%s\" will be deleted after rebooting%s%s\r\n", narrow.c_str(), only_at_restart ? "" : ": ",
                  only_at_restart ? "." : reason.c_str());
      }
      // Reached by items with flags bit 0, or by items with bit 1 after a failed deletion. In the
      // uninstallation pass scheduling counts as done, and the caller's flag pointer may be null.
      if (DeleteFile(wstring16_view(path), kDeleteAtRestart)) {
        if (installing) {
          run.restart_needed = true;
        } else {
          if (restart_requested) *restart_requested = true;
          done = true;
        }
      } else if (installing) {
        AppendFailureFormat("Failed to register \"%s\" for deletion: %s\r\n", narrow.c_str(), LastErrorText().c_str());
      }
    }
    // One file deleted or scheduled marks the item as done; an item without a match, or whose
    // condition held for no file, stays listed.
    if (done && !installing) done_items.push_back(index);
  }
  // From the highest index down: with 1 and 3 done, removing 3 first leaves 1 valid, while
  // removing 1 first would move item 3 to place 2.
  for (auto it = done_items.rbegin(); it != done_items.rend(); ++it) uninstall_items.RemoveAt(*it);
  if (installing && any_passed) LogText("\r\n");
}

void RunInstallDeletions(InstallRun& run, UserInterface& ui) {
  ui.SetStatus(kMsgProgressCaption);
  ui.SetPercent(26);
  RunFileDeletions(run, DeletionPass::kInstall);
  ui.SetPercent(27);
}

}  // namespace orv
