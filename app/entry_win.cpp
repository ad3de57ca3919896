#include "app/entry.h"

#include <windows.h>

#include "app/command_line.h"
#include "app/engine_wiring.h"
#include "app/own_file.h"
#include "archive/install_state.h"
#include "report/crash_handler.h"
#include "report/web_notification.h"
#include "support/scoped_win.h"
#include "ui/exit_installer.h"
#include "ui/message_box.h"
#include "ui/win32_ui.h"
#include "uninstall/self_removal.h"
#include "uninstall/uninstaller.h"
#include "support/process_win.h"

namespace orv {

namespace {

// The installer takes ownership of files it replaces, for the whole run;
// failure is harmless.
void EnableTakeOwnershipPrivilege() { ScopedPrivilege(L"SeTakeOwnershipPrivilege").Keep(); }

wstring16 ModuleFileName() { return ModuleFilePath(); }

void OnFatalMessage(const char* message) { ShowFatalMessage(message); }

}  // namespace

void ShowUsage(wstring16_view message) {
  FatalErrorText(ToNarrow(FormatUsageText(message, FileNamePart(ModuleFileName()))));
}

// Libraries that the shell, COM or the system load later on the engine's
// behalf come from the system folder only, never from the folder the
// installer was started from (often a download folder). Systems without the
// call keep their order.
static void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The current folder leaves the search order of the older calls too.
  SetDllDirectoryW(L"");
}

// What only a shown window or a COM feature needs (the common controls, OLE,
// the program's icons) comes up when it is first needed, not here: a
// silent run without such a feature never brings up the window system.
void RunEngine(void*, const wchar16* arguments) {
  RestrictDllSearch();
  InstallState& state = State();
  state.title = "Orvanta Setup";
  state.title_w = String::FromWide(u"Orvanta Setup");
  InstallInstallerCrashHandler();
  InitSupportLibrary();
  EnableTakeOwnershipPrivilege();
  SetFatalMessageHandler(&OnFatalMessage);
  WireEngine();

  CommandLineResult parsed = ParseCommandLine(arguments, state.cmdline);
  if (!parsed.ok) ShowUsage(parsed.usage_message);

  if (state.cmdline.uninstall) {
    // The uninstaller of the named product: 0 only when everything was
    // removed; the copy then removes itself as the process ends.
    Win32UserInterface ui;
    UninstallOutcome outcome = RunUninstaller(state.cmdline.uninstall_product.view(), ui, UninstallerPasses());
    if (outcome.exit_code == kExitSuccess) {
      // The vendor's notification of the removal; the end of the process
      // waits for it (within its deadline) before the copy removes itself.
      StartWebNotification(outcome.notify_url.view(), outcome.version.view());
      StartSelfRemoval(ToWide(outcome.uninstaller.view()), ToWide(outcome.install_dir.view()),
                       ToWide(outcome.subdir.view()));
    }
    ExitInstaller(outcome.exit_code);
  }

  File& own = OpenOwnExecutable(ModuleFileName());
  RunInstallerFromOwnFile(own);
}

}  // namespace orv
