#include "ui/wizard.h"

#include <memory>

#include "archive/install_state.h"
#include "engine/variables.h"

namespace orv {

namespace {
std::unique_ptr<WizardState>& WizardInstance() {
  static std::unique_ptr<WizardState> state = std::make_unique<WizardState>();
  return state;
}
}  // namespace

WizardState& Wizard() { return *WizardInstance(); }

void ResetWizardForTesting() { WizardInstance() = std::make_unique<WizardState>(); }

InstallSteps& Steps() {
  static InstallSteps steps;
  return steps;
}

void WizardInstallVariables(InstallVariables& out) {
  FillInstallVariablesFromSettings(State().settings, out);
  const WizardState& w = Wizard();
  out.install_dir = w.install_dir_w;
  out.start_menu_folder = w.start_menu_w;
  out.old_version = ToWide(w.previous.version.view());
  if (Steps().shared_folder) out.shared_dir = ToWide(Steps().shared_folder().view());
}

}  // namespace orv
