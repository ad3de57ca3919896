// The report of orvanta-pack test: what an installer did in a throw-away
// prefix and what its uninstaller left, as terminal text and as JSON; and
// the product's own declarations that decide which leftovers are meant to
// stay (permanent files, kept shortcuts, the kept log, kept registry values).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archive/install_state.h"
#include "packer/trial_snapshot.h"

namespace orv::trial {

struct BoxSeen {
  std::string stage;  // "installation", "uninstallation", ...
  std::string title, text;
  int error_code = -1;  // the corrupt-installer message's "Error code: N"
  std::string pressed;  // the button pressed to answer it
};

struct RunOutcome {
  bool ran = false;
  int exit_code = -1;
  double seconds = 0;
  bool timed_out = false;
  std::string hung_at;  // where a run that did not end was: windows, processes, batch
};

struct ShortcutSeen {
  std::string path, target, arguments, working_folder;
  bool permanent = false;
};

struct AssociationSeen {
  std::string extension, type, command;
};

struct Report {
  std::string installer, product, version;
  std::string folder;  // where the prefixes are
  int prefix_bits = 32;
  std::string damage;  // what the archive check found wrong
  std::string install_command, uninstall_command;
  std::string install_folder;
  RunOutcome install, uninstall;
  bool self_removal_waited = false;
  std::vector<BoxSeen> boxes;
  int files_total = 0, files_right = 0, files_unchecked = 0;
  std::vector<std::string> file_problems;
  std::vector<Change> made;
  std::vector<ShortcutSeen> shortcuts;
  std::vector<AssociationSeen> associations;
  std::string entry_key;  // the entry in the list of installed programs
  std::vector<std::pair<std::string, std::string>> entry_values;
  bool compared = false;  // the prefix was compared after the uninstallation (or without one)
  std::vector<Change> leftovers;
  std::vector<std::string> screenshots;
  std::vector<std::string> problems;  // why the test failed; none: it passed
  std::vector<std::pair<std::string, double>> stages;  // name, seconds
  double seconds = 0;

  bool passed() const { return problems.empty(); }
};

// The report for the terminal; colours only when asked for.
std::string ReportText(const Report& report, bool colour);
std::string ReportJson(const Report& report);

// The folders the installer's own folder names stand for in the prefix.
struct PrefixFolders {
  std::string install;  // C:\Program Files\Vendor\Product
  std::string system;   // C:\windows\system32 (or syswow64)
  std::string fonts;    // C:\windows\Fonts
};

// Where the engine puts a file record (a Windows path); empty with the
// reason when the record goes to a folder this check cannot name.
std::string InstalledPathOf(const FileRecord& record, const ScriptSettings& settings, const PrefixFolders& folders,
                            std::string& why_not);

// What the product declares to stay after its uninstallation.
struct Permanent {
  std::vector<std::string> paths;     // lower-cased Windows paths of files
  std::vector<std::string> names;     // lower-cased file names kept anywhere below the folder
  std::string below;                  // lower-cased installation folder (for names)
  std::vector<std::string> shortcuts; // lower-cased file names of kept shortcuts, wherever they are
  std::vector<std::string> values;    // lower-cased KEY\NAME of registry values ("KEY\" for a default value)
};
Permanent DeclaredPermanent(const InstallState& state, const std::vector<FileRecord>& files,
                            const PrefixFolders& folders);
// Marks the changes the declarations cover, and the folders and keys that
// hold only such things.
void MarkPermanent(std::vector<Change>& changes, const Permanent& permanent);

// The registry text's records, split as the engine splits them: fields
// separated by commas, white space trimmed, double quotes around a field
// that holds commas ("" for a quote).
std::vector<std::vector<std::string>> RegistryTextRecords(const std::string& text);

}  // namespace orv::trial
