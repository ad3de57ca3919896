// One installation run: everything a step of the flow reads and settles.
//
// The run is made once the setup script has been loaded and lives until the
// flow has ended. It holds the script's settings and lists read-only, the
// command-line options, the decisions of the wizard, the target folders, the
// results of file installation, the uninstall record, and the run's own
// flags. The script's option words are never written: what a run changes
// about them (automatic mode given up for a question that must be asked,
// uninstall support switched off on a portable target, a restart that became
// necessary, a restore point that could not be begun) is kept in the flags
// below. Steps receive the run and the user interface; none reaches for a
// process-wide record.
#pragma once

#include <cstdint>

#include "archive/install_state.h"
#include "archive/option_bits.h"
#include "engine/file_install.h"
#include "engine/rollback.h"
#include "engine/target_prep.h"
#include "engine/uninstall_data.h"
#include "engine/variables.h"
#include "engine/wizard_rules.h"
#include "support/br_core.h"

namespace orv {

// What the wizard learns of an earlier installation of the product.
struct PreviousInstallation {
  bool found = false;  // the folder recorded for it exists
  String folder;
  String version;       // "DisplayVersion", empty when the key has none
  String shared_files;  // "SharedFiles"
  String start_menu;    // "ProductStartMenu"
};

// What the wizard settles for the install engine and the later steps.
struct WizardDecisions {
  // The installation folder, narrow (library rule) and wide; equal at the
  // end of the wizard.
  String install_dir;
  wstring16 install_dir_w;
  // This run created the installation folder (rights are granted only to
  // such a folder).
  bool install_dir_created = false;
  // The Start-menu folder name.
  String start_menu;
  wstring16 start_menu_w;
  PreviousInstallation previous;
  // The earlier installation decides the folder (no folder page).
  bool previous_decides_folder = false;
  VersionOutcome outcome = VersionOutcome::kNone;
  // Summary page choices.
  bool open_first_document = false;
  bool launch_application = false;
  bool view_log = false;
  bool open_second_document = false;
};

struct InstallRun {
  // The loaded script and the command line; they must outlive the run.
  InstallRun(const InstallState& script, uint32_t header_flags2);
  InstallRun(const InstallRun&) = delete;
  InstallRun& operator=(const InstallRun&) = delete;

  const CommandLineOptions& options;
  const ScriptSettings& settings;
  const ScriptLists& lists;
  const MessageTable& messages;

  // ProductFlags of the script and ProductFlags2 of the header, as loaded,
  // by name (archive/option_bits.h): a bare bit number does not compile.
  bool flag(Pf bit) const { return settings.flag(bit); }
  bool flag2(Pf2 bit) const { return Has(header_flags2, bit); }
  const uint32_t header_flags2;

  // --- the run's own flags ---------------------------------------------------
  // No pages and no questions; starts as the script and command line say.
  bool automatic = false;
  // Uninstall support (ProductFlags bit 2); off for the rest of the run in
  // portable mode on a removable target.
  bool uninstall_support = false;
  // A restart is needed (the product asks for one, ProductFlags bit 14, or a
  // file was handed to the replacement at restart).
  bool restart_needed = false;
  // A restore point is wanted (ProductFlags2 bit 1); off once beginning one
  // failed, so that no commit is tried.
  bool restore_point = false;
  // The install engine has begun to change the target (the target
  // preparation ran): an end from here on writes what the run changed.
  bool target_changed = false;
  // This run added the installation folder to the system's search path
  // (a rollback takes it out again; one that was there stays).
  bool search_path_added = false;

  // The default installation folder; a master product's folder replaces
  // "<master>".
  String default_install_dir;
  // The auto-close entries that are still to be acted on: after the
  // installation pass, those of the uninstaller's passes.
  Array<AutoCloseEntry> auto_close;

  // The Start-menu link to Install.LOG, when the run made one; it is
  // pointed at the log where the report went.
  wstring16 log_shortcut;

  WizardDecisions wizard;
  TargetState target;
  FileInstallResults files;
  UninstallRecord uninstall;
  // What the run changed, for the rollback of a run that does not
  // complete (engine/rollback.h).
  RunChanges changes;

  // The installation's values of the installer variables: the script's,
  // with the wizard's folder, Start-menu name and earlier version and the
  // shared folder the target preparation settled.
  InstallVariables Variables() const;
  void Expand(String& text) const { ExpandVariables(text, Variables()); }
};

}  // namespace orv
