#include "app/engine_wiring.h"

#include "archive/install_state.h"
#include "archive/settings.h"
#include "engine/restart_ops.h"
#include "engine/variables.h"
#include "support/registry.h"
#include "uninstall/file_deletions.h"
#include "uninstall/pending_operations.h"
#include "uninstall/registration_win.h"
#include "uninstall/search_path.h"

namespace orv {

void WireEngine() {
  SetRegistryProgramName(State().title_w);

  ScriptLoadHooks hooks = DefaultScriptLoadHooks();
  hooks.prepare_default_install_dir = &PrepareDefaultInstallDir;
  SetScriptLoadHooks(hooks);

  // Deletions at restart go through the system's pending operations, with
  // "wininit.ini" as the fallback, from the first step on.
  UseRestartOperations();
}

const SubsystemSteps& InstallationSubsystemSteps() {
  static const SubsystemSteps steps = [] {
    SubsystemSteps s;
    s.update_system_path = &AddInstallFolderToPath;
    // The uninstaller copy, the Uninstall key and the uninstall record; a
    // failure is reported through the failure text by the writers.
    s.register_uninstaller = &RegisterUninstaller;
    s.write_uninstall_record = &WriteUninstallDataWithDigest;
    s.files.run_install_deletions = &RunInstallDeletions;
    s.files.cancel_pending_operations = [](InstallRun&, const List<String, bool>& written) {
      CancelPendingOperations(written, true);
    };
    return s;
  }();
  return steps;
}

const UninstallPasses& UninstallerPasses() {
  // The passes of system integration and component registration join here
  // as they are built; the uninstaller does its own share without them.
  static const UninstallPasses passes;
  return passes;
}

}  // namespace orv
