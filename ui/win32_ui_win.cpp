#include "ui/win32_ui.h"

#include <windows.h>

#include "support/win_text.h"
#include "ui/message_box.h"
#include "ui/progress.h"
#include "ui/resources/resource_ids.h"
#include "ui/ui_state.h"

namespace orv {

namespace {

void DispatchAtMost(int count) {
  MSG msg;
  for (int i = 0; i < count && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void DispatchFor(DWORD milliseconds) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    DispatchPending();
    Sleep(20);
  }
}

INT_PTR CALLBACK MustUninstallProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowTextW(dialog, WinText(Message(kMsgErrorCaption)));
      SetDlgItemTextW(dialog, IDC_HEADING, WinText(Message(kMsgMustUninstallFirst)));
      SetDlgItemTextW(dialog, IDC_NEXT, WinText(Message(kMsgUninstallButton)));
      SetDlgItemTextW(dialog, IDC_CANCEL_BUTTON, WinText(Message(kMsgCancelButton)));
      if (ProductFlag(Pf::kInstallerIcons)) ApplyInstallerIcons(dialog);
      RECT r;
      GetWindowRect(dialog, &r);
      int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
      int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
      SetWindowPos(dialog, nullptr, x > 0 ? x : 0, y > 0 ? y : 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_NEXT) EndDialog(dialog, IDC_NEXT);
      if (LOWORD(wparam) == IDC_CANCEL_BUTTON || LOWORD(wparam) == IDCANCEL) EndDialog(dialog, IDC_CANCEL_BUTTON);
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, IDC_CANCEL_BUTTON);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int Win32UserInterface::ShowMessage(wstring16_view text, wstring16_view caption, uint32_t style) {
  return orv::ShowMessage(text, caption, style);
}
bool Win32UserInterface::AskYesNo(wstring16_view text, wstring16_view caption) { return orv::AskYesNo(text, caption); }
bool Win32UserInterface::AskOkCancel(wstring16_view text, wstring16_view caption) {
  return orv::AskOkCancel(text, caption);
}
void Win32UserInterface::ShowError(wstring16_view text) { orv::ShowError(text); }
void Win32UserInterface::ShowCancelNotice() { orv::ShowCancelNotice(); }
void Win32UserInterface::SetAutomatic(bool automatic) { SetAutomaticMode(automatic); }

// The pages of their own are not built yet: the greeting shows as a box, the
// other pages are absent.
PageAnswer Win32UserInterface::ShowLanguagePage(InstallRun&) { return PageAnswer::kAbsent; }
PageAnswer Win32UserInterface::ShowGreeting(InstallRun&) {
  bool accepted = ShowGreetingBox(Message(kMsgGreeting), Message(kMsgSetupCaption), BackgroundWindow());
  return accepted ? PageAnswer::kNext : PageAnswer::kCancel;
}
PageAnswer Win32UserInterface::ShowPasswordPage(InstallRun&) { return PageAnswer::kAbsent; }
PageAnswer Win32UserInterface::ShowTextPage(InstallRun&, const String&, bool) { return PageAnswer::kAbsent; }
PageAnswer Win32UserInterface::ShowFolderPage(InstallRun&) { return PageAnswer::kAbsent; }
PageAnswer Win32UserInterface::ShowStartMenuPage(InstallRun&) { return PageAnswer::kAbsent; }
PageAnswer Win32UserInterface::ShowSummaryPage(InstallRun&) { return PageAnswer::kAbsent; }
PageAnswer Win32UserInterface::ShowMustUninstall(InstallRun&) {
  INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), L"MustUninstall", static_cast<HWND>(BackgroundWindow()),
                              MustUninstallProc, 0);
  return r == IDC_NEXT ? PageAnswer::kNext : PageAnswer::kCancel;
}

void Win32UserInterface::LanguageChosen() {
  if (HWND background = static_cast<HWND>(BackgroundWindow())) InvalidateRect(background, nullptr, TRUE);
  DispatchAtMost(100);
}

void Win32UserInterface::BringToFront() {
  DispatchFor(333);
  if (HWND background = static_cast<HWND>(BackgroundWindow())) SetForegroundWindow(background);
}

void Win32UserInterface::OpenProgress() { orv::OpenProgress(); }
void Win32UserInterface::CloseProgress() { orv::CloseProgress(); }
bool Win32UserInterface::HasProgress() { return ProgressWindow() != nullptr; }
void Win32UserInterface::SetStatus(int message_number) { SetProgressStatus(message_number); }
void Win32UserInterface::SetStatusText(wstring16_view text) { SetProgressTextW(text); }
void Win32UserInterface::SetPercent(int percent) { SetProgressPercent(percent); }
void Win32UserInterface::WaitStepDelay() { orv::WaitStepDelay(); }
bool Win32UserInterface::KeepAlive() {
  DispatchPending();
  return CancelConfirmed();
}
bool Win32UserInterface::Cancelled() { return CancelConfirmed(); }

}  // namespace orv
