// Program entry of the engine: start-up, the choice of run mode, and the
// opening of the program's own file.
#pragma once

#include "support/br_core.h"

namespace orv {

// Runs the engine with the argument text (the command line without the
// program path). Never returns: every path ends the process.
[[noreturn]] void RunEngine(void* instance, const wchar16* arguments);

// Shows the usage text for a command-line error (exit code 1).
[[noreturn]] void ShowUsage(wstring16_view message);

}  // namespace orv
