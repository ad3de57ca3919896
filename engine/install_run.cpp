/*
 * Starts a run's changeable flags from the loaded script and, on request, builds the installer
 * variables by laying what the wizard and the target preparation settled over the script's values.
 */
#include "engine/install_run.h"

namespace orv {

InstallRun::InstallRun(const InstallState& script, uint32_t flags2)
    : options(script.cmdline), settings(script.settings), lists(script.lists), messages(script.messages), header_flags2(flags2) {
  automatic = settings.automatic;
  uninstall_support = settings.flag(Pf::kUninstallSupport);
  restart_needed = settings.flag(Pf::kRestartNeeded);
  restore_point = flag2(Pf2::kRestorePoint);
  default_install_dir = settings.default_install_dir;
  auto_close = lists.auto_close;
}

InstallVariables InstallRun::Variables() const {
  InstallVariables values;
  FillInstallVariablesFromSettings(settings, values);
  // A value not settled yet is empty and leaves the script's in place, so the result depends on
  // when in the run it is asked for.
  if (!wizard.install_dir_w.empty()) values.install_dir = wizard.install_dir_w;
  if (!wizard.start_menu_w.empty()) values.start_menu_folder = wizard.start_menu_w;
  if (wizard.previous.found) values.old_version = ToWide(wizard.previous.version.view());
  if (!target.shared_dir.empty()) values.shared_dir = ToWide(target.shared_dir.view());
  return values;
}

}  // namespace orv
