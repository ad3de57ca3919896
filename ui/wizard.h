// The wizard flow: the checks and pages between loading the setup script and
// the install engine's work, and the end of the installation after it.
//
// Everything runs on the main thread. Every refusal or cancellation ends the
// process inside these functions (exit code 1); so does every end of a run:
//
//   exit code 0  the installation completed and its failure text is empty
//   exit code 1  failures were recorded, the installer refused to run (wrong
//                system, rights, a second installer, an earlier version that
//                must go first), the user cancelled, or a fatal error
#pragma once

#include "support/br_core.h"
#include "ui/wizard_rules.h"

namespace orv {

// What the flow settles for the install engine and the later steps.
struct PreviousInstallation {
  bool found = false;  // the folder recorded for it exists
  String folder;
  String version;       // "DisplayVersion", empty when the key has none
  String shared_files;  // "SharedFiles"
  String start_menu;    // "ProductStartMenu"
};

struct WizardState {
  // The installation folder, narrow (library rule) and wide; equal at the
  // end of the flow.
  String install_dir;
  wstring16 install_dir_w;
  // The Start-menu folder name.
  String start_menu;
  wstring16 start_menu_w;
  PreviousInstallation previous;
  VersionOutcome outcome = VersionOutcome::kNone;
  // Summary page choices.
  bool open_first_document = false;
  bool launch_application = false;
  bool view_log = false;
  bool open_second_document = false;
};

WizardState& Wizard();
void ResetWizardForTesting();

// The whole installation after the setup script has been loaded: the wizard,
// the install engine's steps, and FinishInstallation. Never returns.
[[noreturn]] void RunInstallation();

// The checks and pages. Returns only when the installation is to proceed:
// the folder then exists, the Start-menu name is settled, and the progress
// window is open when the product asks for it.
void RunWizard();

// The end of an installation, in this order: the Post-Installation batch,
// the web notification, the desktop refresh, the restore-point commit, the
// progress window's close, the log and the closing message or summary, the
// restart question, the Installation-Exit batch and the removal of empty
// folders, the restart or the launch-on-exit command and the summary choices.
[[noreturn]] void FinishInstallation(bool earlier_installation_found);

// The checks of a folder chosen on the folder page, in order: its syntax,
// the drive, network folders (when refused), a bare root, the program-files
// folder itself, the volume (readable, writable, not removable when refused),
// the free space, the confirmation (when asked for), the creation of a new
// folder and a test file in it. A failed check shows its error, or the user
// declines a question; the answer is then false and the page is shown again.
bool AcceptChosenFolder(const wstring16& folder);

// The auto-close pass over the top-level windows with the entries that carry
// the flag (1 at installation; 2 and 4 in the uninstaller's two passes).
// Returns, or ends the process when the user cancels.
void CloseRunningPrograms(int entry_flag);

// --- steps that other parts of the engine provide ------------------------------
//
// The installer's steps live in their own subsystems; the entry wires them
// here. A step left null is skipped: it is not done, and nothing claims it
// was. RunInstallation calls the engine steps in this order between RunWizard
// and FinishInstallation.
struct InstallSteps {
  // Engine, in order.
  void (*prepare_target)() = nullptr;       // run log, restore point, folders, space, early batches
  void (*delete_files)() = nullptr;         // file deletions of the installation pass
  void (*install_files)() = nullptr;        // the product's files
  void (*register_components)() = nullptr;  // component registration, then pending-operation cleanup
  void (*create_shortcuts)() = nullptr;     // shortcuts, pins, read-me and licence copies
  void (*write_registry)() = nullptr;       // registry entries
  void (*register_associations)() = nullptr;
  void (*add_firewall_exceptions)() = nullptr;
  void (*update_system_path)() = nullptr;
  void (*register_uninstaller)() = nullptr;  // uninstaller copy, Uninstall key, Uninstall.DAT

  // Used by the flow itself.
  void (*run_post_installation_batch)() = nullptr;
  void (*run_installation_exit_batch)() = nullptr;
  // Starts an existing batch file without waiting.
  bool (*start_batch_detached)(const wstring16& path) = nullptr;
  // Starts the web notification with the address (it runs in the
  // background; ExitInstaller waits for it).
  void (*start_web_notification)(const String& address) = nullptr;
  // Commits the restore point begun by the target preparation; false when
  // that failed. Called only when the product asked for a restore point.
  bool (*commit_restore_point)() = nullptr;
  // The shared folder the target preparation settled (empty when none).
  String (*shared_folder)() = nullptr;

  // The pages; each answers whether to go on (false: cancel).
  bool (*show_language_page)() = nullptr;
  bool (*show_greeting)() = nullptr;
  bool (*show_password_page)() = nullptr;
  bool (*show_text_page)(const String& text, bool licence) = nullptr;
  bool (*show_folder_page)() = nullptr;      // edits Wizard().install_dir_w
  bool (*show_start_menu_page)() = nullptr;  // edits Wizard().start_menu
  void (*show_summary_page)() = nullptr;     // writes the summary choices
  // The "MustUninstall" dialog; true for its Uninstall button.
  bool (*show_must_uninstall)() = nullptr;
};

InstallSteps& Steps();

}  // namespace orv
