// The setup script's file deletions (`FileDeletion` items): files named by
// a pattern, deleted by a condition on their date or size, once in the
// installation pass (before the first file is written, flags bit 2) and
// once in the uninstallation pass (flags bit 3; such items are also kept in
// Uninstall.DAT's [ConditionalDelete] section until they have been done).
//
// Conditions: 1 to 3 compare the last-write date with the value (equal, at
// or after, at or before), 4 to 6 the size (equal, at least, at most); any
// other number deletes without condition. Flags bit 0: delete only at the
// next restart; bit 1: delete at the next restart when deleting now fails.
//
// Date values: an optional English weekday name, then either an English
// month name (full or its first three letters) with the day (an ordinal
// suffix allowed) and the year ("March 3rd, 2024", "Mar 3 2024"), or a
// numeric date month first with "/", "." or "-" ("3/31/2024"); a two-digit
// year is 19yy from 70 on, else 20yy. Optionally "," or ":" (or a blank)
// and a time of day "hh:mm" or "hh:mm:ss", then optionally a time-zone
// offset "+hhmm" / "-hhmm", which is subtracted (the value is then UTC;
// without one it is taken as UTC as well). With a time of day the dates
// compare to the second, otherwise by calendar day.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/items.h"
#include "support/datetime.h"

namespace orv {

constexpr uint8_t kDeletionAtRestartOnly = 0x01;
constexpr uint8_t kDeletionRestartOnFailure = 0x02;
constexpr uint8_t kDeletionInstallPass = 0x04;
// kDeletionUninstallPass (0x08) is in engine/uninstall_data.h.

// The corrupt-program code of a date value that cannot be read.
constexpr int kErrDeletionDate = 65;

// Reads a date value; false when it is not a date. Without a time of day
// `out.hour` is negative.
bool ParseDeletionDate(std::string_view text, DateTime& out);

// Whether the item's condition holds for a file of this size and last-write
// time (UTC). `bad_value` is set for a date condition whose value is not a
// date.
bool DeletionConditionHolds(const FileDeletion& item, int64_t size, const DateTime& last_write_utc, bool& bad_value);

// --- Windows (file_deletions_win.cpp) -------------------------------------------

struct InstallRun;
class UserInterface;

enum class DeletionPass { kInstall, kUninstall };

// Processes the items of the pass (see above). The installation pass logs
// and sets the run's restart flag; the uninstallation pass is silent, sets
// `restart_requested` when it scheduled a deletion, and drops from
// run.uninstall.deletions every item it has done. A date value that cannot
// be read ends the process as a corrupt program.
void RunFileDeletions(InstallRun& run, DeletionPass pass, bool* restart_requested = nullptr);
// The installation pass as the file installation's hook (status message
// 54, progress 26 and 27 around it).
void RunInstallDeletions(InstallRun& run, UserInterface& ui);

}  // namespace orv
