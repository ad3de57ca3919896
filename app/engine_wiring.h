// Connects the subsystems at start-up: the script loader's platform hooks,
// the restart handler of file deletions, and the steps that the subsystems
// building on the engine add to the installation flow.
#pragma once

#include "engine/install_flow.h"
#include "uninstall/uninstaller.h"

namespace orv {

void WireEngine();

// The steps of system integration and the uninstall registration, for the
// installation flow.
const SubsystemSteps& InstallationSubsystemSteps();

// The uninstaller's passes of the subsystems (null: not done).
const UninstallPasses& UninstallerPasses();

}  // namespace orv
