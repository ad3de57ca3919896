// The rollback's actions on the system, and the kept copies.
#include <windows.h>

#include "engine/rollback.h"

#include <vector>

#include "engine/install_run.h"
#include "engine/pending_operations.h"
#include "engine/user_interface.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/registry.h"
#include "support/win_text.h"

namespace orv {

namespace {

// The limit of three characters keeps "C:\" whole, since "C:" alone means the current folder of
// that drive. "C:\App\" becomes "C:\App".
void StripTrailingSeparators(wstring16& path) {
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
}

// Windows answers with the second code when a parent folder is gone too, so both mean that there
// is nothing at the path.
bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Answers 0 when the file is gone afterwards, including when it was not there to begin with. A
// read-only file is refused by DeleteFileW, so the attribute is cleared and the deletion tried
// once more.
uint32_t DeleteQuietly(const wstring16& path) {
  const wstring16 system_path = ExtendedPath(path);
  if (DeleteFileW(WinText(system_path))) return 0;
  // Read at once, because the attribute query below may overwrite the thread's last error.
  DWORD error = GetLastError();
  if (Missing(error)) return 0;
  DWORD attributes = GetFileAttributesW(WinText(system_path));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(WinText(system_path), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(WinText(system_path))) return 0;
    error = GetLastError();
  }
  // Callers take 0 for success, so a failure that left no code must still answer something else.
  return error ? error : ERROR_GEN_FAILURE;
}

// The caller closes the key it gets; nullptr stands for any failure to open.
HKEY OpenLocalMachineKey(const String& sub_key, REGSAM access) {
  HKEY key = nullptr;
  wstring16 name = ToWide(sub_key.view());
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WinText(name), 0, access, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// The values of an open key, in the system's order.
std::vector<SavedRegistryValue> ReadValues(HKEY key) {
  std::vector<SavedRegistryValue> values;
  DWORD count = 0, longest_name = 0, longest_data = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                       &longest_data, nullptr, nullptr) != ERROR_SUCCESS)
    return values;
  // The system reports the longest name in characters without its terminator, and RegEnumValueW
  // needs room for the terminator as well.
  std::vector<wchar_t> name(longest_name + 2);
  std::vector<BYTE> data(longest_data + 2);
  for (DWORD i = 0; i < count; ++i) {
    // Both lengths are set anew for each value, because RegEnumValueW replaces them with the
    // lengths it found. Carried over, a short value would make the buffer look too small for a
    // longer one after it.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_length = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(key, i, name.data(), &name_length, nullptr, &type, data.data(), &data_length) != ERROR_SUCCESS)
      continue;
    SavedRegistryValue& v = values.emplace_back();
    // The returned length leaves out the terminator. A key's default value has length 0 and is
    // kept under an empty name.
    v.name.assign(reinterpret_cast<const char16_t*>(name.data()), name_length);
    v.type = type;
    // The bytes are taken as they are, whatever the type, with any terminators they contain, so
    // that RestoreKey can write them back unchanged.
    v.data = String(std::string_view(reinterpret_cast<const char*>(data.data()), data_length));
  }
  return values;
}

// Lives for one RollBackRun call and only refers to the run and the user interface, which must
// outlive it.
class SystemRollback : public RollbackActions {
 public:
  SystemRollback(InstallRun& run, UserInterface& ui, StageUndo undo) : run_(run), ui_(ui), undo_(undo) {}

  uint32_t DeleteCreatedFile(const wstring16& path) override {
    Show(path);
    return DeleteQuietly(path);
  }
  // Moving the kept copy over the path restores the old contents and removes the copy in one step.
  // Unlike in DeleteQuietly, a missing file is a failure here, since the old contents could not be
  // put back.
  uint32_t RestoreReplacedFile(const wstring16& path, const wstring16& kept) override {
    Show(path);
    if (MoveFileExW(WinText(ExtendedPath(kept)), WinText(ExtendedPath(path)), MOVEFILE_REPLACE_EXISTING)) return 0;
    DWORD error = GetLastError();
    // A read-only file the run wrote stands in the way.
    DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(path)));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(WinText(ExtendedPath(path)), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (MoveFileExW(WinText(ExtendedPath(kept)), WinText(ExtendedPath(path)), MOVEFILE_REPLACE_EXISTING)) return 0;
      error = GetLastError();
    }
    return error ? error : ERROR_GEN_FAILURE;
  }
  uint32_t RemoveCreatedFolder(const wstring16& path) override {
    Show(path);
    // RemoveDirectoryW refuses a folder that is not empty, so anything the run did not make stays,
    // and the refusal is reported as a failure. A folder that is already gone counts as undone.
    if (RemoveDirectoryW(WinText(ExtendedPath(path)))) return 0;
    DWORD error = GetLastError();
    return Missing(error) ? 0 : (error ? error : ERROR_GEN_FAILURE);
  }
  uint32_t WithdrawRestartReplacement(const wstring16& target, const wstring16& temporary) override {
    Show(target);
    // The waiting file first, so that the cleaning finds nothing of it to
    // put in the recycle bin.
    uint32_t error = temporary.empty() ? 0 : DeleteQuietly(temporary);
    // The list holds this one target, in lower case, so that only its scheduled operation is asked
    // to be withdrawn.
    List<String, bool> paths{4};
    paths.Insert(WideToNarrow(LowerCaseW(target)), true);
    CancelPendingOperations(paths, false);
    return error;
  }
  // A key that was not there is deleted. One that was there loses the values added since and gets
  // the saved ones back; its subkeys are not touched, as they were not saved.
  uint32_t RestoreKey(const SavedRegistryKey& saved) override {
    if (!saved.existed) {
      int result = DeleteKeyByPath(saved.path);
      return result == kRegFailed || result == kRegBadPath ? (GetLastError() ? GetLastError() : ERROR_GEN_FAILURE) : 0;
    }
    HKEY key = nullptr;
    wstring16 name = ToWide(saved.sub_key.view());
    // Opens the key, or makes it again if it has gone since. Query access is for ReadValues, set
    // access for deleting and writing values.
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, WinText(name), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    uint32_t error = 0;
    // ReadValues has finished before the first deletion, since deleting during an enumeration by
    // index would shift the values still to come. With "Kept" saved and "Kept" and "Added"
    // present, only "Added" goes.
    for (const SavedRegistryValue& now : ReadValues(key)) {
      bool kept = false;
      for (const SavedRegistryValue& before : saved.values) kept = kept || before.name == now.name;
      // Must come before the writing below: the comparison is exact while the registry ignores
      // case, so a name differing only in case is deleted here and then written back from the
      // saved values.
      if (!kept) RegDeleteValueW(key, WinText(now.name));
    }
    for (const SavedRegistryValue& v : saved.values) {
      rc = RegSetValueExW(key, WinText(v.name), 0, v.type, v.data.bytes(),
                          static_cast<DWORD>(v.data.length()));
      // The remaining values are still written after a failure; the last failure is the one
      // answered.
      if (rc != ERROR_SUCCESS) error = static_cast<uint32_t>(rc);
    }
    RegCloseKey(key);
    return error;
  }
  uint32_t UndoStage(RunStage stage, size_t list_offset) override {
    ui_.KeepAlive();
    // Without a stage undo, stages count as undone and nothing is done for them.
    return undo_ ? undo_(run_, ui_, stage, list_offset) : 0;
  }
  String ErrorText(uint32_t code) override { return SystemErrorText(code); }
  void Log(std::string_view text) override { LogText(text); }

 private:
  // The path undone in the progress window, and the windows kept alive.
  void Show(const wstring16& path) {
    // Shows the 1st, 17th, 33rd path and so on, so that a long rollback does not spend its time
    // redrawing the window.
    if (++shown_ % 16 != 1) return;
    if (ui_.HasProgress()) ui_.SetStatusText(wstring16_view(path));
    ui_.KeepAlive();
  }

  InstallRun& run_;
  UserInterface& ui_;
  StageUndo undo_;
  int shown_ = 0;
};

}  // namespace

// The missing levels must be collected before anything is created, because afterwards a new folder
// looks like an old one. With only "C:\App" present, "C:\App\a\b" collects b, then a, and notes a,
// then b.
bool CreateFoldersNoted(RunChanges& changes, wstring16_view folder) {
  // The levels that are missing, deepest first.
  std::vector<wstring16> missing;
  wstring16 level(folder);
  StripTrailingSeparators(level);
  while (level.size() > 3 && !DirectoryExists(wstring16_view(level))) {
    missing.push_back(level);
    if (!GoUpOneLevel(level)) break;
    StripTrailingSeparators(level);
  }
  bool made = CreateDirectories(folder);
  DWORD error = GetLastError();
  // Outermost first, so that the undo, newest first, removes the deepest
  // first. A level made before a failure is noted too.
  for (size_t i = missing.size(); i-- > 0;) {
    if (made || DirectoryExists(wstring16_view(missing[i]))) changes.FolderCreated(wstring16_view(missing[i]));
  }
  // The checks and notes above may have changed the last error, which callers read when this
  // fails.
  SetLastError(error);
  return made;
}

// Must be called before the write. Only the first call for a path counts: a second copy would hold
// the run's own contents, not those from before the run.
void NoteFileBeforeWriting(RunChanges& changes, wstring16_view path) {
  if (path.empty() || changes.Knows(path)) return;
  wstring16 kept;
  uint32_t error = KeepFileBeside(path, KeepMethod::kCopy, kept);
  if (error == 0) {
    changes.FileWritten(path, wstring16_view(kept));
  } else if (Missing(error)) {
    // An empty kept name records the file as new, so the rollback deletes it.
    changes.FileWritten(path, {});
  }
  // A file that cannot be copied is not noted: the rollback must not
  // delete what it cannot put back.
}

// Must run before the first change to the key. An earlier save of the same key is not looked for;
// undone newest first, the oldest state would be written last and stand.
void SaveKeyBeforeWriting(RunChanges& changes, std::string_view sub_key) {
  SavedRegistryKey saved;
  saved.sub_key = String(sub_key);
  saved.path = String("HKEY_LOCAL_MACHINE\\");
  saved.path.Append(sub_key);
  if (HKEY key = OpenLocalMachineKey(saved.sub_key, KEY_QUERY_VALUE)) {
    saved.existed = true;
    saved.values = ReadValues(key);
    RegCloseKey(key);
  }
  changes.KeySaved(std::move(saved));
}

void RollBackRun(InstallRun& run, UserInterface& ui, StageUndo undo_stage) {
  if (run.changes.empty()) return;
  SystemRollback actions(run, ui, undo_stage);
  RollbackTally tally = RollBackChanges(run.changes, actions);
  // Emptied whatever the outcome, so a second call returns at once and no undo is tried twice.
  run.changes.Clear();
  if (tally.failed > 0) {
    AppendFailureFormat("The installation could not be undone completely: %d of its changes remain (see the "
                        "rollback in the log).\r\n\r\n",
                        tally.failed);
  }
}

void DiscardKeptCopies(InstallRun& run) {
  for (const RunChange& c : run.changes.entries()) {
    if (c.kind == ChangeKind::kFileReplaced && !c.kept.empty()) {
      // A writer that failed after the old file was moved aside leaves the
      // old one where it was.
      if (GetFileAttributesW(WinText(ExtendedPath(c.path))) == INVALID_FILE_ATTRIBUTES) {
        // Without the replace flag the move fails if a file has appeared at the path meanwhile,
        // rather than overwriting it.
        MoveFileExW(WinText(ExtendedPath(c.kept)), WinText(ExtendedPath(c.path)), 0);
      } else {
        DeleteQuietly(c.kept);
      }
    }
  }
  // From here on RollBackRun has nothing to undo, which matters because the old contents no longer
  // exist.
  run.changes.Clear();
}

}  // namespace orv
