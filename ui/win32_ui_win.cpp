/*
 * Connects the flow's user-interface interface to the Win32 windows: the calls pass to the free
 * functions behind the boxes, the pages and the progress window, and a page's true or false
 * becomes kNext or kCancel. The class adds no fields of its own; what lasts lives behind those
 * functions and in the installation state. Constructing it sets the pictures and the background's
 * look, so the script must have been read by then.
 */
#include "ui/win32_ui.h"

#include <windows.h>

#include "archive/install_state.h"
#include "engine/install_run.h"
#include "support/ole_win.h"
#include "support/win_text.h"
#include "ui/background_window.h"
#include "ui/message_box.h"
#include "ui/page_frame.h"
#include "ui/pages.h"
#include "ui/progress.h"
#include "ui/resources/resource_ids.h"
#include "ui/ui_state.h"

namespace orv {

namespace {

// The bound keeps a steady stream of messages from holding the caller. A WM_QUIT is posted again,
// because taking it off the queue here would hide it from the loop that has to end on it.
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
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 32.
  while (GetTickCount() - start < milliseconds) {
    DispatchPending();
    Sleep(20);
  }
}

PageAnswer Answer(bool forward) { return forward ? PageAnswer::kNext : PageAnswer::kCancel; }

}  // namespace

Win32UserInterface::Win32UserInterface() {
  InstallPagePictures();
  // The background window was made while the script was read; by now the
  // whole script is there for its look (the language page comes next).
  SetBackgroundLook(BackgroundLookFromScript(State().settings));
  RefreshBackgroundTitle();
}

int Win32UserInterface::ShowMessage(wstring16_view text, wstring16_view caption, uint32_t style) {
  // The orv:: prefix is needed wherever a member shares the free function's name: without it the
  // call would find the member and recurse.
  return orv::ShowMessage(text, caption, style);
}
bool Win32UserInterface::AskYesNo(wstring16_view text, wstring16_view caption) { return orv::AskYesNo(text, caption); }
bool Win32UserInterface::AskOkCancel(wstring16_view text, wstring16_view caption) {
  return orv::AskOkCancel(text, caption);
}
void Win32UserInterface::ShowError(wstring16_view text) { orv::ShowError(text); }
void Win32UserInterface::ShowCancelNotice() { orv::ShowCancelNotice(); }
void Win32UserInterface::SetAutomatic(bool automatic) { SetAutomaticMode(automatic); }

PageAnswer Win32UserInterface::ShowLanguagePage(InstallRun&) { return Answer(orv::ShowLanguagePage()); }
PageAnswer Win32UserInterface::ShowGreeting(InstallRun&) { return Answer(ShowGreetingPage()); }
PageAnswer Win32UserInterface::ShowPasswordPage(InstallRun& run) {
  return Answer(orv::ShowPasswordPage(run.settings.password));
}
PageAnswer Win32UserInterface::ShowTextPage(InstallRun&, const String& text, bool licence) {
  return Answer(orv::ShowTextPage(text, licence));
}
// Both folder pages offer the system's folder browser, which needs OLE.
PageAnswer Win32UserInterface::ShowFolderPage(InstallRun& run) {
  UseOle();
  return Answer(orv::ShowFolderPage(run));
}
PageAnswer Win32UserInterface::ShowStartMenuPage(InstallRun& run) {
  UseOle();
  return Answer(orv::ShowStartMenuPage(run));
}
PageAnswer Win32UserInterface::ShowSummaryPage(InstallRun& run) {
  orv::ShowSummaryPage(run);
  // The page returns no answer of its own, and with the product installed there is nothing left to
  // cancel.
  return PageAnswer::kNext;
}
PageAnswer Win32UserInterface::ShowMustUninstall(InstallRun&) { return Answer(ShowMustUninstallDialog()); }

void Win32UserInterface::LanguageChosen() {
  // The title in the chosen language.
  RefreshBackgroundTitle();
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
  // Pumping first lets a waiting click on Cancel be handled before the answer is read; Cancelled
  // leaves the pumping out.
  DispatchPending();
  return CancelConfirmed();
}
bool Win32UserInterface::Cancelled() { return CancelConfirmed(); }

}  // namespace orv
