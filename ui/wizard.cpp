/*
 * Holds the wizard's state and the step table, each made on first use. A test reset replaces the
 * state object, so references taken earlier from Wizard no longer hold; the steps stay.
 */
#include "ui/wizard.h"

#include <memory>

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

}  // namespace orv
