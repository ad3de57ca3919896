// Closing the running programs that the product names (its auto-close list).
#include <windows.h>

#include "archive/messages.h"
#include "engine/install_flow.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

// Carries the arguments of CloseRunningPrograms through EnumWindows, whose callback takes a single
// LPARAM. The pointers are borrowed, which holds because EnumWindows returns only after its last
// callback.
struct Pass {
  const Array<AutoCloseEntry>* entries;
  int entry_flag;
  bool uninstalling;
  UserInterface* ui;
  bool cancelled = false;
};

// Without a '*' the whole text must equal the pattern, case included.
bool PatternMatches(const String& pattern, const wstring16& text) {
  wstring16 p = ToWide(pattern.view());
  if (p.find(u'*') != wstring16::npos) return MatchWildcardW(text, p);
  return p == text;
}

// Each pattern that is set must match. An entry with neither would otherwise fit every window, so
// it matches none.
bool EntryMatches(const AutoCloseEntry& e, HWND window) {
  if (e.class_pattern.empty() && e.title_pattern.empty()) return false;
  if (!e.class_pattern.empty()) {
    wchar_t cls[256] = {};
    GetClassNameW(window, cls, 256);
    if (!PatternMatches(e.class_pattern, reinterpret_cast<const wchar16*>(cls))) return false;
  }
  if (!e.title_pattern.empty()) {
    int n = GetWindowTextLengthW(window);
    wstring16 title(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) GetWindowTextW(window, WinTextMut(title), n + 1);
    if (!PatternMatches(e.title_pattern, title)) return false;
  }
  return true;
}

// Acts on one window; false when the user cancelled.
bool ActOnWindow(Pass& pass, const AutoCloseEntry& e, HWND window, DWORD pid) {
  switch (e.action) {
    case 0:
    case 1:
      if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
      ShowWindow(window, SW_SHOW);
      SetForegroundWindow(window);
      // Posting does not wait for the program, so it may still be running when the next window is
      // looked at.
      PostMessageW(window, e.action == 0 ? WM_CLOSE : WM_QUIT, 0, 0);
      break;
    case 2: {
      String program = e.program;
      ReplacePlaceholdersNarrow(program);
      wstring16 text = FormattedMessageText(kMsgCloseProgram, {MessageArg::Narrow(program)});
      wstring16 caption = MessageText(pass.uninstalling ? kMsgUninstallCaption : kMsgSetupCaption);
      // This action leaves closing to the user: Retry tests the window again, and the loop ends
      // when it is gone or on Cancel.
      while (IsWindow(window)) {
        if (pass.ui->ShowMessage(text, caption, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDCANCEL) return false;
      }
      break;
    }
    case 3: {
      // A process that cannot be opened is passed over and the enumeration goes on.
      ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
      if (process) TerminateProcess(process.Get(), 1);
      break;
    }
    default:
      break;
  }
  return true;
}

BOOL CALLBACK CloseProgramWindow(HWND window, LPARAM context) {
  Pass& pass = *reinterpret_cast<Pass*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Skips the installer's own windows, which a broad pattern could otherwise match.
  if (pid == GetCurrentProcessId()) return TRUE;
  for (const AutoCloseEntry& e : *pass.entries) {
    if ((e.flags & pass.entry_flag) && EntryMatches(e, window)) {
      if (!ActOnWindow(pass, e, window, pid)) {
        pass.cancelled = true;
        return FALSE;
      }
      // The first matching entry decides, so list order matters when patterns overlap.
      break;
    }
  }
  return TRUE;
}

}  // namespace

StepResult CloseRunningPrograms(const Array<AutoCloseEntry>& entries, int entry_flag, bool uninstalling,
                                UserInterface& ui) {
  // Without an entry for this pass there is nothing to look for; the look
  // itself would bring up the window system and the desktop.
  bool any = false;
  for (const AutoCloseEntry& e : entries) any = any || (e.flags & entry_flag);
  if (!any) return StepResult::kContinue;
  Pass pass{&entries, entry_flag, uninstalling, &ui};
  EnumWindows(CloseProgramWindow, reinterpret_cast<LPARAM>(&pass));
  // The flag tells a cancel apart, since EnumWindows returns zero both when the callback stops it
  // and when it fails.
  return pass.cancelled ? StepResult::kCancel : StepResult::kContinue;
}

}  // namespace orv
