#include "app/engine_wiring.h"

#include "archive/install_state.h"
#include "archive/settings.h"
#include "engine/batch.h"
#include "engine/file_install.h"
#include "engine/restart_ops.h"
#include "engine/target_prep.h"
#include "engine/variables.h"
#include "support/registry.h"
#include "uninstall/uninstall_data_file.h"
#include "ui/wizard.h"

namespace orv {

namespace {

// The variables see the script's values plus what the wizard settled.
void CurrentValues(InstallVariables& out) {
  FillInstallVariablesFromSettings(State().settings, out);
  const WizardState& wizard = Wizard();
  if (!wizard.install_dir_w.empty()) out.install_dir = wizard.install_dir_w;
  if (!wizard.start_menu_w.empty()) out.start_menu_folder = wizard.start_menu_w;
  if (wizard.previous.found) out.old_version = ToWide(wizard.previous.version.view());
  if (InstallSteps& steps = Steps(); steps.shared_folder) out.shared_dir = ToWide(steps.shared_folder().view());
}

}  // namespace

void WireEngine() {
  SetRegistryProgramName(State().title_w);

  ScriptLoadHooks hooks = DefaultScriptLoadHooks();
  hooks.prepare_default_install_dir = &PrepareDefaultInstallDir;
  SetScriptLoadHooks(hooks);

  SetInstallVariablesSource(&CurrentValues);
  // Deletions at restart go through the system's pending operations, with
  // "wininit.ini" as the fallback, from the first step on.
  UseRestartOperations();

  InstallSteps& steps = Steps();
  steps.prepare_target = &PrepareTarget;
  steps.shared_folder = &SharedFolder;
  steps.install_files = &InstallFiles;
  steps.run_post_installation_batch = &RunPostInstallationBatch;
  steps.run_installation_exit_batch = &RunInstallationExitBatch;
  steps.start_batch_detached = &StartBatchDetached;
  steps.commit_restore_point = &CommitRestorePoint;
  // The uninstall registration writes the uninstall record; a failure is
  // reported through the failure text by the writer itself.
  steps.register_uninstaller = [] { WriteInstallationUninstallData(); };
}

}  // namespace orv
