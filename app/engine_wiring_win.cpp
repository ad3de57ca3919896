#include "app/engine_wiring.h"

#include "archive/install_state.h"
#include "archive/settings.h"
#include "engine/component_registration.h"
#include "engine/restart_ops.h"
#include "engine/variables.h"
#include "integration/associations.h"
#include "integration/firewall.h"
#include "integration/fonts.h"
#include "integration/registry_entries.h"
#include "integration/shortcuts.h"
#include "support/registry.h"
#include "ui/background_window.h"
#include "uninstall/uninstall_data_file.h"

namespace orv {

void WireEngine() {
  SetRegistryProgramName(State().title_w);

  ScriptLoadHooks hooks = DefaultScriptLoadHooks();
  hooks.prepare_default_install_dir = &PrepareDefaultInstallDir;
  hooks.create_background_window = &CreateInstallerBackground;
  SetScriptLoadHooks(hooks);

  // Deletions at restart go through the system's pending operations, with
  // "wininit.ini" as the fallback, from the first step on.
  UseRestartOperations();
}

const SubsystemSteps& InstallationSubsystemSteps() {
  static const SubsystemSteps steps = [] {
    SubsystemSteps s;
    s.create_shortcuts = &CreateShortcuts;
    s.write_registry = &WriteRegistryEntries;
    s.files.register_font = &InstallFont;
    s.files.announce_font_change = &AnnounceFontChange;
    s.files.install_package = &InstallPackage;
    s.files.register_applet = &RegisterControlPanelApplet;
    s.register_associations = &RegisterAssociations;
    s.add_firewall_exceptions = &AddFirewallExceptionsStep;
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
