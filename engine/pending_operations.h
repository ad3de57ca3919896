// The system's operations pending until the next restart
// ("PendingFileRenameOperations" under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager): pairs of texts,
// source then target; an empty target deletes the source at restart, any other moves the source onto
// it. The system writes paths with the "\??\" prefix and marks a target
// that may be replaced with a leading "!".
//
// After an installation (the files it wrote) and after an uninstallation
// (the files it deleted), every pair that concerns one of those files is
// removed, so that a restart neither overwrites a file just installed nor
// deletes one just put back. Every other pair, empty targets included,
// stays as it was: the value also holds the system's and other programs'
// operations.
#pragma once

#include <functional>
#include <vector>

#include "support/br_core.h"

namespace orv {

// Whether a path (lower-cased, narrow by the library's rule) is one of the
// run's files.
using PathSetLookup = std::function<bool(const String& lower_path)>;

struct PendingCleaning {
  bool changed = false;
  // The run-log lines of the removed pairs, in list order.
  std::vector<String> log_lines;
  // Sources of removed moves: the files that waited to be moved, for the
  // recycle bin.
  std::vector<wstring16> waiting_sources;
};

// Removes the pairs of `entries` (UTF-16 texts in value order; an odd count
// gets an empty target) whose target, or whose source when the target is
// empty, is in the set; a deletion with an empty source goes too.
PendingCleaning CleanPendingOperations(std::vector<wstring16>& entries, const PathSetLookup& in_set);

// --- Windows (pending_operations_win.cpp) -------------------------------------

// Reads the value by its byte length, cleans it and writes it back when a
// pair went; with `log`, writes an empty line and the lines above to the
// run log. Waiting sources go to the recycle bin.
void CancelPendingOperations(const List<String, bool>& paths, bool log);

}  // namespace orv
