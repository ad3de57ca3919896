// Rollback: what an installation run changed, and how a run that does not
// complete undoes it.
//
// While the run installs, every change that must be undone if the run does
// not complete is noted here in the order it was made: the folders and
// files it created, the files it replaced (their old contents kept beside
// them under a name of the run's own, "~ov<process>_<n>.tmp", until the run
// has completed), the files it scheduled for replacement at restart, the
// registry keys it is about to rewrite (their values as they were), and the
// beginning of each later stage of the installation (shortcuts, registry
// entries, associations, ...), whose changes are in the uninstall record.
//
// A run that is cancelled, or that ends through a fatal error, a damaged
// block or a full drive after it changed the target, is undone newest
// first: created files removed, replaced files put back, restart
// replacements withdrawn, saved keys written back, each stage undone by
// the uninstaller's passes over what the stage added to the uninstall
// record, created folders removed when empty. Every undo is one line of the
// run log:
//
//   Rolling back the installation:
//   Removing file <path>...OK
//   Restoring file <path>...OK
//   Withdrawing replacement at restart of <path>...OK
//   Withdrawing deletion at restart of <path>...OK
//   Restoring registry key <path>...OK
//   Undoing <stage>...OK
//   Removing folder <path>...FAILED code 145: <system text>
//   Rollback: 12 changes undone, 1 could not be undone.
//
// A run that completes deletes the kept copies.
//
// The journal and the order of the undo are portable (RollBackChanges over
// the small RollbackActions interface, tested on the host); the actions
// themselves are Windows calls (rollback_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/br_core.h"

namespace orv {

struct InstallRun;
class UserInterface;

// The stages of the installation whose changes are undone as a whole, in
// the flow's order.
enum class RunStage : uint8_t {
  kFiles,          // fonts, packages, applets and drivers registered with their files
  kComponents,     // shared-file counts, COM servers, type libraries
  kShortcuts,      // shortcuts, pins, read-me and licence copies
  kRegistry,       // registry entries
  kAssociations,
  kFirewall,
  kSearchPath,
  kRegistration,   // the uninstaller copy, the Uninstall key, Uninstall.DAT
};
// The stage's name in the rollback's log line ("Undoing <name>...").
const char* RunStageName(RunStage stage);

// A registry key as it was before the run rewrote it.
struct SavedRegistryValue {
  wstring16 name;
  uint32_t type = 0;
  String data;  // the value's bytes
};
struct SavedRegistryKey {
  String sub_key;      // under HKEY_LOCAL_MACHINE
  String path;         // "HKEY_LOCAL_MACHINE\<sub_key>" (the form DeleteKeyByPath takes)
  bool existed = false;
  std::vector<SavedRegistryValue> values;
};

enum class ChangeKind : uint8_t {
  kFolderCreated,       // path: a folder the run made
  kFileCreated,         // path: a file that was not there
  kFileReplaced,        // path: a file that was there; kept: its old contents
  kRestartReplacement,  // path: the target; kept: the temporary file waiting for the restart
                        // (empty: the target's deletion at restart)
  kKeySaved,            // key: index into RunChanges::saved_keys()
  kStageBegun,          // stage; list_offset: the uninstall record's file list length at its beginning
};

struct RunChange {
  ChangeKind kind = ChangeKind::kFileCreated;
  RunStage stage = RunStage::kFiles;
  wstring16 path;
  wstring16 kept;
  size_t list_offset = 0;
  size_t key = 0;
};

// The run's changes in the order they were made.
class RunChanges {
 public:
  void FolderCreated(wstring16_view path);
  // A file the run wrote: kept names the old file's kept copy, empty when
  // there was none (the file is new).
  void FileWritten(wstring16_view path, wstring16_view kept);
  void RestartReplacement(wstring16_view target, wstring16_view temporary);
  void KeySaved(SavedRegistryKey key);
  void StageBegun(RunStage stage, size_t list_offset);

  // Whether a file or folder of this path (compared without regard to
  // case) has been noted: its undo is the journal's, not the stage's.
  bool Knows(wstring16_view path) const;
  const std::vector<RunChange>& entries() const { return entries_; }
  const std::vector<SavedRegistryKey>& saved_keys() const { return keys_; }
  bool empty() const { return entries_.empty(); }
  // After a completed run or a rollback: nothing is left to undo.
  void Clear();

 private:
  void Remember(wstring16_view path);
  std::vector<RunChange> entries_;
  std::vector<SavedRegistryKey> keys_;
  std::unordered_set<std::u16string> known_;
};

// What the rollback does to the system. Each operation answers 0 or the
// system's error code.
class RollbackActions {
 public:
  virtual ~RollbackActions() = default;
  virtual uint32_t DeleteCreatedFile(const wstring16& path) = 0;
  virtual uint32_t RestoreReplacedFile(const wstring16& path, const wstring16& kept) = 0;
  // Removes the folder when it is empty.
  virtual uint32_t RemoveCreatedFolder(const wstring16& path) = 0;
  virtual uint32_t WithdrawRestartReplacement(const wstring16& target, const wstring16& temporary) = 0;
  virtual uint32_t RestoreKey(const SavedRegistryKey& key) = 0;
  // The uninstaller's passes over what the stage added; list_offset is
  // where the stage's entries begin in the uninstall record's file list.
  virtual uint32_t UndoStage(RunStage stage, size_t list_offset) = 0;
  virtual String ErrorText(uint32_t code) = 0;
  virtual void Log(std::string_view text) = 0;
};

struct RollbackTally {
  int undone = 0;
  int failed = 0;
};

// Undoes the changes newest first, each logged as one line. A file that is
// both created and later replaced by the run is put back to the run's own
// first version and then removed, so that it ends as it began.
RollbackTally RollBackChanges(const RunChanges& changes, RollbackActions& actions);

// --- Windows (rollback_win.cpp) ------------------------------------------------

// Creates the folder and every missing parent, noting each level the call
// made. True when the folder exists afterwards (the system's last error is
// kept otherwise).
bool CreateFoldersNoted(RunChanges& changes, wstring16_view folder);

// Keeps the file's present contents before a writer rewrites it in place:
// a copy beside it under a name of the run's own, noted as a replaced file
// (or noted as created when there is no file). Files the run has noted
// already are left alone.
void NoteFileBeforeWriting(RunChanges& changes, wstring16_view path);

// Saves the values of a key under HKEY_LOCAL_MACHINE before the run
// rewrites it; the rollback writes them back (or deletes the key when it
// did not exist).
void SaveKeyBeforeWriting(RunChanges& changes, std::string_view sub_key);

// The undo of a stage: the passes of the subsystems above the engine.
using StageUndo = uint32_t (*)(InstallRun& run, UserInterface& ui, RunStage stage, size_t list_offset);

// Undoes the run's changes (RollBackChanges with the system's actions),
// logged in the run log; what could not be undone is also reported in the
// failure text. The journal is empty afterwards.
void RollBackRun(InstallRun& run, UserInterface& ui, StageUndo undo_stage);

// After a run that completed: the kept copies are deleted and the journal
// emptied.
void DiscardKeptCopies(InstallRun& run);

}  // namespace orv
