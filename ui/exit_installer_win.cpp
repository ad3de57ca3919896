#include "ui/exit_installer.h"

#include <windows.h>
#include <ole2.h>

#include "report/run_log.h"
#include "support/br_core.h"
#include "ui/message_box.h"
#include "ui/progress.h"

namespace orv {

namespace {

constexpr int kMaxExitActions = 16;
ExitAction g_actions[kMaxExitActions] = {};
int g_action_count = 0;
bool g_exiting = false;
int g_exit_code = 0;

}  // namespace

void AddExitAction(ExitAction action) {
  if (action && g_action_count < kMaxExitActions) g_actions[g_action_count++] = action;
}

void ExitInstaller(int exit_code) {
  if (g_exiting) ExitProcess(static_cast<UINT>(g_exit_code));
  g_exiting = true;
  g_exit_code = exit_code;

  CloseProgress();
  if (HWND background = static_cast<HWND>(BackgroundWindow())) {
    ShowWindow(background, SW_MINIMIZE);
    SetBackgroundWindow(nullptr);
    DestroyWindow(background);
  }
  DispatchPending();
  CloseAndDeleteRunLog();
  for (int i = 0; i < g_action_count; ++i) g_actions[i]();
  OleUninitialize();
  ExitProcess(static_cast<UINT>(exit_code));
}

void ShowFatalMessage(const char* message) {
  ShowFatalErrorBox(ToWide(message ? message : ""));
  ExitInstaller(kExitFailure);
}

}  // namespace orv
