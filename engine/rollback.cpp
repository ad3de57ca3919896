// The run's journal of changes and the order of their undo (portable).
#include "engine/rollback.h"

#include "engine/uninstall_data.h"

namespace orv {

// Records what a run changed and undoes it from the newest entry back to the oldest. The recording
// methods of RunChanges append to one list; saved registry keys sit in a second list that entries
// refer to by index, and file and folder paths also go into a set that Knows searches.
// RollBackChanges only reads this journal: it logs each step, leaves the work to RollbackActions
// and counts the step by the error code that comes back.
const char* RunStageName(RunStage stage) {
  switch (stage) {
    case RunStage::kFiles: return "the registrations of installed files";
    case RunStage::kComponents: return "the component registration";
    case RunStage::kShortcuts: return "the shortcuts";
    case RunStage::kRegistry: return "the registry entries";
    case RunStage::kAssociations: return "the file associations";
    case RunStage::kFirewall: return "the firewall exceptions";
    case RunStage::kSearchPath: return "the search path";
    case RunStage::kRegistration: return "the uninstall registration";
  }
  return "a stage";
}

// Lower case here and in Knows makes the lookup ignore case; both must fold the same way.
void RunChanges::Remember(wstring16_view path) { known_.insert(LowerCaseW(path)); }

void RunChanges::FolderCreated(wstring16_view path) {
  RunChange& c = entries_.emplace_back();
  c.kind = ChangeKind::kFolderCreated;
  c.path = wstring16(path);
  Remember(path);
}

// An empty kept path means there was no earlier file, so the undo deletes; otherwise the undo
// restores from the kept copy.
void RunChanges::FileWritten(wstring16_view path, wstring16_view kept) {
  RunChange& c = entries_.emplace_back();
  c.kind = kept.empty() ? ChangeKind::kFileCreated : ChangeKind::kFileReplaced;
  c.path = wstring16(path);
  c.kept = wstring16(kept);
  Remember(path);
}

// An empty temporary path stands for a deletion at restart, and the rollback words its log line
// accordingly.
void RunChanges::RestartReplacement(wstring16_view target, wstring16_view temporary) {
  RunChange& c = entries_.emplace_back();
  c.kind = ChangeKind::kRestartReplacement;
  c.path = wstring16(target);
  c.kept = wstring16(temporary);
  Remember(target);
}

void RunChanges::KeySaved(SavedRegistryKey key) {
  RunChange& c = entries_.emplace_back();
  c.kind = ChangeKind::kKeySaved;
  // The index is taken before the key is added: the first key gets 0, the second 1.
  c.key = keys_.size();
  keys_.push_back(std::move(key));
}

// The offset is not used here; it is stored for UndoStage, which receives it with the stage.
void RunChanges::StageBegun(RunStage stage, size_t list_offset) {
  RunChange& c = entries_.emplace_back();
  c.kind = ChangeKind::kStageBegun;
  c.stage = stage;
  c.list_offset = list_offset;
}

bool RunChanges::Knows(wstring16_view path) const { return known_.count(LowerCaseW(path)) != 0; }

// Entries hold indexes into the saved keys, so both lists must be emptied together.
void RunChanges::Clear() {
  entries_.clear();
  keys_.clear();
  known_.clear();
}

namespace {

// Ends the log line that was left open after "..." and counts the step; error 0 means success.
void Outcome(RollbackActions& actions, RollbackTally& tally, uint32_t error) {
  if (error == 0) {
    actions.Log("OK\r\n");
    ++tally.undone;
    return;
  }
  String line;
  line.AssignFormat("FAILED code %u: %s\r\n", static_cast<unsigned>(error), actions.ErrorText(error).c_str());
  actions.Log(line.view());
  ++tally.failed;
}

void Begin(RollbackActions& actions, const char* what, const wstring16& path) {
  String line(what);
  line.Append(WideToNarrow(path));
  line.Append("...");
  actions.Log(line.view());
}

}  // namespace

// A failed step does not stop the rollback; the remaining entries are still tried.
RollbackTally RollBackChanges(const RunChanges& changes, RollbackActions& actions) {
  RollbackTally tally;
  actions.Log("\r\nRolling back the installation:\r\n");
  const std::vector<RunChange>& entries = changes.entries();
  // With three entries this visits 2, 1, 0, and with none it does nothing. Going backwards removes
  // a file before the folder that was created for it.
  for (size_t i = entries.size(); i-- > 0;) {
    const RunChange& c = entries[i];
    switch (c.kind) {
      case ChangeKind::kFileCreated:
        Begin(actions, "Removing file ", c.path);
        Outcome(actions, tally, actions.DeleteCreatedFile(c.path));
        break;
      case ChangeKind::kFileReplaced:
        Begin(actions, "Restoring file ", c.path);
        Outcome(actions, tally, actions.RestoreReplacedFile(c.path, c.kept));
        break;
      case ChangeKind::kRestartReplacement:
        Begin(actions, c.kept.empty() ? "Withdrawing deletion at restart of " : "Withdrawing replacement at restart of ",
              c.path);
        Outcome(actions, tally, actions.WithdrawRestartReplacement(c.path, c.kept));
        break;
      case ChangeKind::kFolderCreated:
        Begin(actions, "Removing folder ", c.path);
        Outcome(actions, tally, actions.RemoveCreatedFolder(c.path));
        break;
      case ChangeKind::kKeySaved: {
        const SavedRegistryKey& key = changes.saved_keys()[c.key];
        String line("Restoring registry key ");
        line.Append(key.path);
        line.Append("...");
        actions.Log(line.view());
        Outcome(actions, tally, actions.RestoreKey(key));
        break;
      }
      case ChangeKind::kStageBegun: {
        String line("Undoing ");
        line.Append(RunStageName(c.stage));
        line.Append("...");
        actions.Log(line.view());
        Outcome(actions, tally, actions.UndoStage(c.stage, c.list_offset));
        break;
      }
    }
  }
  String summary;
  summary.AssignFormat("Rollback: %d changes undone, %d could not be undone.\r\n", tally.undone, tally.failed);
  actions.Log(summary.view());
  return tally;
}

}  // namespace orv
