// The installation flow: the wizard's checks and pages, the install engine's
// steps and the end of the installation, in one order (install_flow_win.cpp
// reads top to bottom).
//
// Every step is a function of the run and the user interface and answers
// whether the flow goes on. A cancel or a refusal travels back up to the
// flow, which then ends the run in order: worker threads have been joined by
// the step that started them, what the run changed is undone, newest first
// (engine/rollback.h), and the report with the rollback appended to
// Install.LOG, a restore point that was begun is ended, and the cancel
// notice is shown. A fatal error or a damaged block after the target began
// to change rolls the run back the same way before its message is shown.
// Only the program entry ends the process, with the exit code the flow
// answers:
//
//   0  the installation completed and its failure text is empty
//   1  failures were recorded, the installer refused to run (wrong system,
//      rights, a second installer, an earlier version that must go first),
//      or the user cancelled
//
// A failing step never stops the installation: it is logged and reported at
// the end; only a full drive stops it (kRefuse from the file step). A
// damaged archive ends the process through the fatal path.
#pragma once

#include <functional>

#include "engine/exit_codes.h"
#include "engine/file_install.h"
#include "engine/install_run.h"
#include "engine/user_interface.h"

namespace orv {

enum class StepResult {
  kContinue,
  kCancel,  // the user cancelled: the cancel notice, exit code 1
  kRefuse,  // the run may not go on (its reason has been shown): exit code 1
};

using Step = StepResult (*)(InstallRun& run, UserInterface& ui);

// The steps of the subsystems that build on the engine (system integration,
// the uninstall registration). The program entry provides them; each takes
// its place in the flow's order, and a null step is not done (nothing
// claims it was).
struct SubsystemSteps {
  Step create_shortcuts = nullptr;  // shortcuts, pins, read-me and licence copies
  Step write_registry = nullptr;    // registry entries
  Step register_associations = nullptr;
  Step add_firewall_exceptions = nullptr;
  Step update_system_path = nullptr;
  Step register_uninstaller = nullptr;  // uninstaller copy, Uninstall key, Uninstall.DAT
  // Undoes a stage of a run that is rolled back (the uninstaller's passes
  // over what the stage added to the uninstall record).
  StageUndo undo_stage = nullptr;
  // Steps inside file installation.
  FileInstallHooks files;
};

// The whole installation after the setup script has been loaded. Answers the
// exit code.
int RunInstallation(InstallRun& run, UserInterface& ui, const SubsystemSteps& steps);

// --- the wizard's steps (wizard_steps_win.cpp) -----------------------------------

// The product's key below HKLM's Uninstall branch.
String UninstallKeyPath(const String& key_name);

StepResult ChooseLanguage(InstallRun& run, UserInterface& ui);
StepResult CheckBitness(InstallRun& run, UserInterface& ui);
StepResult CheckExcludedSystems(InstallRun& run, UserInterface& ui);
StepResult CheckAdministratorRights(InstallRun& run, UserInterface& ui);
StepResult CheckMasterProduct(InstallRun& run, UserInterface& ui);
StepResult CheckSingleInstance(InstallRun& run, UserInterface& ui);
// The earlier installation (ProductFlags bit 2): what the Uninstall key
// records, then the questions about it; it may decide the folder.
StepResult CheckPreviousInstallation(InstallRun& run, UserInterface& ui);
StepResult ShowGreeting(InstallRun& run, UserInterface& ui);
StepResult AskPassword(InstallRun& run, UserInterface& ui);
StepResult ShowLicencePages(InstallRun& run, UserInterface& ui);
StepResult ShowReadmePages(InstallRun& run, UserInterface& ui);
StepResult CloseProgramsBeforeInstalling(InstallRun& run, UserInterface& ui);
StepResult SettleInstallFolder(InstallRun& run, UserInterface& ui);
StepResult SettleStartMenuFolder(InstallRun& run, UserInterface& ui);
StepResult OpenProgress(InstallRun& run, UserInterface& ui);

// The checks of a folder chosen on the folder page, in order: its syntax,
// the drive, network folders (when refused), a bare root, the program-files
// folder itself, the volume (readable, writable, not removable when refused),
// the free space, the confirmation (when asked for), the creation of a new
// folder and a test file in it. A failed check shows its error, or the user
// declines a question; the answer is then false and the page is shown again.
bool AcceptChosenFolder(InstallRun& run, UserInterface& ui, const wstring16& folder);

// The auto-close pass over the top-level windows with the entries that carry
// the flag (1 at installation; 2 and 4 in the uninstaller's two passes):
// close, quit, ask until gone (Retry and Cancel), or terminate. kCancel when
// the user cancels while asked (close_programs_win.cpp).
StepResult CloseRunningPrograms(const Array<AutoCloseEntry>& entries, int entry_flag, bool uninstalling,
                                UserInterface& ui);

// --- the end of an installation (finish_win.cpp) ---------------------------------

// The Post-Installation batch; kCancel when the user cancelled while it ran.
StepResult RunPostInstallationBatch(InstallRun& run, UserInterface& ui);

// After the Post-Installation batch, in this order: the desktop refresh, the
// restore-point commit, the progress window's close, the log and the
// closing message or summary, the restart question, the Installation-Exit
// batch and the removal of empty folders, the restart or the launch-on-exit
// command and the summary choices. Answers the exit code.
int FinishInstallation(InstallRun& run, UserInterface& ui);

// The log report of a run that was rolled back (written without a dialog);
// with offer_log, outside automatic mode, the question whether to view it.
void WriteLogReportAfterRollback(InstallRun& run, UserInterface& ui, bool offer_log);

// The log report of a run that crashed (the crash handler has appended its
// entry to the failure text): written without any dialog. Its argument is
// the InstallRun.
void WriteLogReportAfterCrash(void* run);

}  // namespace orv
