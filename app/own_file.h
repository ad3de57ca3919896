// Finding and opening the program's own executable.
#pragma once

#include "support/br_core.h"
#include "support/file.h"

namespace orv {

// Opens the program's own file by the module's file name; when that fails,
// ends with the fatal "Error code 1: The installer could not open itself."
// text. The file stays open for the whole run.
File& OpenOwnExecutable(wstring16_view module_file_name);

// Hands the open program file to the setup-archive reader, which loads the
// setup script, and runs the installation. Never returns.
[[noreturn]] void RunInstallerFromOwnFile(File& own);

}  // namespace orv
