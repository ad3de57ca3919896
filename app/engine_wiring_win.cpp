#include "app/engine_wiring.h"

#include "archive/install_state.h"
#include "archive/settings.h"
#include "engine/restart_ops.h"
#include "engine/variables.h"
#include "support/registry.h"
#include "uninstall/uninstall_data_file.h"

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
    // The uninstall registration writes the uninstall record; a failure is
    // reported through the failure text by the writer itself.
    s.register_uninstaller = &WriteInstallationUninstallData;
    s.write_uninstall_record = &WriteInstallationUninstallData;
    // A restart must not overwrite or delete what this run has just written.
    s.files.cancel_pending_operations = [](InstallRun&, const List<String, bool>& written) {
      CancelPendingOperations(written, true);
    };
    return s;
  }();
  return steps;
}

}  // namespace orv
