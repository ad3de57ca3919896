// Connects the subsystems at start-up: the script loader's platform hooks,
// the values the installer variables read, and the install steps the wizard
// flow runs between its pages and FinishInstallation.
#pragma once

namespace orv {

void WireEngine();

}  // namespace orv
