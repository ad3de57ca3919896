// The orderly end of every run, and the fatal-message handler of the installer.
#pragma once

namespace orv {

// Ends the process with the exit code after the run's clean-up.
[[noreturn]] void ExitInstaller(int exit_code);

// The installer's fatal-message handler: shows the text in an error box
// captioned with the program title, then ends with ExitInstaller(1).
void ShowFatalMessage(const char* message);

}  // namespace orv
