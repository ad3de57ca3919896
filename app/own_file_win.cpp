#include "app/own_file.h"

#include <windows.h>

#include "app/command_line.h"
#include "archive/archive.h"
#include "archive/install_state.h"
#include "archive/settings.h"
#include "app/engine_wiring.h"
#include "engine/install_flow.h"
#include "ui/exit_installer.h"
#include "ui/win32_ui.h"

namespace orv {

namespace {
// Read-only, as an existing file, others may read it too. A sharing
// violation is retried by the file layer (five more times, 100 ms apart).
constexpr uint32_t kOwnFileOptions = kOpenExisting | kOpenNoWrite | kOpenShareRead;
}  // namespace

File& OpenOwnExecutable(wstring16_view module_file_name) {
  static File own;
  // The module's own name, never the command line's first word: whoever
  // starts the engine chooses that text, and it may name another file.
  wstring16 path(module_file_name);
  int code = own.Open(wstring16_view(path), kOwnFileOptions);
  if (code != kFileOk) {
    FatalError("Error code 1: The installer could not open itself.\r\nFilename: %s\r\nError #%d: %s",
               ToNarrow(path).c_str(), code, FileErrorText(code));
  }
  return own;
}

void RunInstallerFromOwnFile(File& own) {
  OpenArchive(own.handle());
  LoadScript();
  InstallRun run(State(), ProductFlags2());
  Win32UserInterface ui;
  int exit_code = RunInstallation(run, ui, InstallationSubsystemSteps());
  ExitInstaller(exit_code);
}

}  // namespace orv
