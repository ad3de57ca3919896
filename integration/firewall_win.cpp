// Firewall exceptions with the system's firewall.
#include "integration/firewall.h"

#include "archive/option_bits.h"
#include "engine/install_flow.h"
#include "engine/install_run.h"
#include "support/file.h"
#include "support/firewall_win.h"
#include "support/path.h"
#include "support/win_text.h"

namespace orv {

namespace {

// The returned function holds its own copies of the folder and the values, so it does not depend
// on the arguments staying alive. Variables are expanded before the path is made absolute, because
// an expanded variable may already supply a full path.
FirewallProgramPath ProgramPathIn(std::string_view install_dir, const InstallVariables& values) {
  String dir(install_dir);
  return [dir, values](std::string_view target) {
    String path(target);
    ExpandVariables(path, values);
    MakeAbsolute(path, dir.view());
    return path;
  };
}

}  // namespace

FirewallAccess& SystemFirewall() {
  // Never destroyed: the profile is let go with the process.
  static FirewallExceptions* firewall = new FirewallExceptions();
  return *firewall;
}

StepResult AddFirewallExceptionsStep(InstallRun& run, UserInterface& ui) {
  // Such a product leaves no uninstaller behind that could close the exceptions again.
  if (run.target.removable && !run.flag(Pf::kUninstallSupport)) return StepResult::kContinue;
  if (run.settings.firewall_text.empty()) return StepResult::kContinue;
  InstallVariables values = run.Variables();
  // The narrow folder is used when it is set; the wide one is converted only in its place.
  String install_dir = run.wizard.install_dir.empty() ? WideToNarrow(run.wizard.install_dir_w) : run.wizard.install_dir;
  // Failures show in the run log alone; the step answers kContinue either way.
  AddFirewallExceptions(run.settings.firewall_text.view(), SystemFirewall(), ProgramPathIn(install_dir.view(), values),
                        [](const String& path) { return FileExists(path.view()); }, run.uninstall.firewall);
  return StepResult::kContinue;
}

void RemoveFirewallExceptions(const StringArray& lines, std::string_view install_dir, const InstallVariables& values) {
  // Calls the overload that takes a FirewallAccess, not itself.
  RemoveFirewallExceptions(lines, SystemFirewall(), ProgramPathIn(install_dir, values));
}

}  // namespace orv
