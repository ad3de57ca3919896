// The orderly end of every run, and the fatal-message handler of the
// installer.
#pragma once

#include "engine/exit_codes.h"

namespace orv {

// Ends the process with the exit code after the run's clean-up: the progress
// and background windows go, pending window messages are dispatched, the run
// log is closed and deleted, the exit actions run (support/exit_actions.h:
// the end of a restore point that was begun, the wait for a web
// notification), OLE is released. Called by the program entry at the end of
// a run and by the fatal path. A call made while the clean-up runs (from a
// window procedure, say) ends the process at once with the first call's
// code.
[[noreturn]] void ExitInstaller(int exit_code);

// The installer's fatal-message handler: shows the text in an error box
// (also in automatic mode), then ends with ExitInstaller(1).
void ShowFatalMessage(const char* message);

}  // namespace orv
