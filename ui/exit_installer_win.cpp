/*
 * Ends the process through one fixed clean-up sequence, which the fatal path enters after its
 * error box.
 */
#include "ui/exit_installer.h"

#include <windows.h>

#include "report/run_log.h"
#include "support/br_core.h"
#include "support/exit_actions.h"
#include "support/ole_win.h"
#include "ui/message_box.h"
#include "ui/progress.h"

namespace orv {

namespace {

bool g_exiting = false;
int g_exit_code = 0;

}  // namespace

void ExitInstaller(int exit_code) {
  if (g_exiting) ExitProcess(static_cast<UINT>(g_exit_code));
  // Set before the first clean-up step, because dispatched messages can lead back into this
  // function.
  g_exiting = true;
  g_exit_code = exit_code;

  CloseProgress();
  if (HWND background = static_cast<HWND>(BackgroundWindow())) {
    ShowWindow(background, SW_MINIMIZE);
    // Unregistered before it is destroyed, so that DefaultOwnerWindow no longer offers this window
    // as an owner.
    SetBackgroundWindow(nullptr);
    DestroyWindow(background);
  }
  DispatchPending();
  CloseAndDeleteRunLog();
  RunExitActions();
  EndOle();
  ExitProcess(static_cast<UINT>(exit_code));
}

void ShowFatalMessage(const char* message) {
  ShowFatalErrorBox(ToWide(message ? message : ""));
  ExitInstaller(kExitFailure);
}

}  // namespace orv
