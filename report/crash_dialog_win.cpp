// The crash report dialog "ExceptionDlg" (template in the engine's
// resources).
#include <windows.h>

#include "report/crash_dialog_ids.h"
#include "report/crash_handler.h"
#include "support/win_text.h"

namespace orv {

namespace {

// Lives on the stack of ShowCrashDialog and borrows what it points to. That holds because the
// dialog is modal: DialogBoxParamW returns only when the dialog is gone. The font is the one thing
// owned here, from WM_INITDIALOG to WM_DESTROY.
struct DialogState {
  const String* report;
  const CrashReportSettings* settings;
  CrashSubmission* submission;
  HFONT fixed_font = nullptr;
};

// Asks for the length first, then reads into a buffer one unit longer for the terminator, which
// the resize drops again. For "abc" n is 3, the buffer holds 4 units and the result 3. An empty
// control, or a failed read, gives an empty text.
wstring16 ControlText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  int n = GetWindowTextLengthW(control);
  wstring16 text(static_cast<size_t>(n) + 1, u'\0');
  n = GetWindowTextW(control, WinTextMut(text), n + 1);
  text.resize(static_cast<size_t>(n > 0 ? n : 0));
  return text;
}

String AnsiText(const wstring16& text) {
  String narrow;
  narrow.AssignWideToNarrow(text, kCodePageAnsi);
  return narrow;
}

// The report as CR LF text for the clipboard, in UTF-16.
void CopyToClipboard(HWND owner, const String& report) {
  String wide;
  wide.AssignNarrowToWide(report.view(), kCodePageAnsi);
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  // The length counts bytes, not characters: 10 UTF-16 units give 20, and 2 more bytes take along
  // the terminator that CF_UNICODETEXT requires.
  size_t bytes = static_cast<size_t>(wide.length()) + 2;
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, wide.c_str(), bytes);
      GlobalUnlock(block);
      // Once SetClipboardData succeeds the system owns the block, so it is freed here only on
      // failure. Freeing it after a success would pull the text from under the clipboard.
      if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
}

// Centres on the primary screen, keeping size and stacking order: a dialog 600 wide on a screen of
// 1920 gets x = 660.
void CentreOnScreen(HWND dialog) {
  RECT r;
  GetWindowRect(dialog, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0,
               0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for messages that arrive before WM_INITDIALOG has stored the pointer.
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<DialogState*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
      String apology;
      apology.AssignFormat(
          "We apologize for the inconvenience, but the program has performed an illegal operation and must close.  "
          "Please report this problem to %s by clicking the \"Inform Us\" button below.",
          state->settings->maker_name.c_str());
      SetDlgItemTextW(dialog, IDC_CRASH_APOLOGY, WinText(ToWide(apology.view())));
      String report;
      report.AssignNarrowToWide(state->report->view(), kCodePageAnsi);
      state->fixed_font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                      FIXED_PITCH | FF_MODERN, L"Courier New");
      // Falls back to a stock font when Courier New could not be made. The control does not take
      // ownership of the font, so it must stay alive as long as the dialog does.
      SendDlgItemMessageW(dialog, IDC_CRASH_REPORT, WM_SETFONT,
                          reinterpret_cast<WPARAM>(state->fixed_font ? state->fixed_font
                                                                     : GetStockObject(ANSI_FIXED_FONT)),
                          FALSE);
      SetDlgItemTextW(dialog, IDC_CRASH_REPORT, report.WStr());
      // The submission may already hold text: after a failed send the same object comes back, and
      // the user finds the earlier entries in place.
      SetDlgItemTextW(dialog, IDC_CRASH_EMAIL, WinText(ToWide(state->submission->email.view())));
      String comments;
      comments.AssignNarrowToWide(state->submission->comments.view(), kCodePageAnsi);
      SetDlgItemTextW(dialog, IDC_CRASH_COMMENTS, comments.WStr());
      EnableWindow(GetDlgItem(dialog, IDC_CRASH_INFORM), CrashReportCanBeSent(*state->settings));
      CentreOnScreen(dialog);
      SetForegroundWindow(dialog);
      // The report is read from its start, nothing selected; the focus
      // waits in the e-mail field.
      SendDlgItemMessageW(dialog, IDC_CRASH_REPORT, EM_SETSEL, 0, 0);
      SetFocus(GetDlgItem(dialog, IDC_CRASH_EMAIL));
      // FALSE tells the dialog manager that the focus was set here; with TRUE it would move it to
      // its own default control.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_CRASH_INFORM:
          // The test that enabled the button is repeated, so IDC_CRASH_INFORM is not returned
          // while an address is empty.
          if (!CrashReportCanBeSent(*state->settings)) return TRUE;
          state->submission->email = AnsiText(ControlText(dialog, IDC_CRASH_EMAIL));
          state->submission->comments = AnsiText(ControlText(dialog, IDC_CRASH_COMMENTS));
          EndDialog(dialog, IDC_CRASH_INFORM);
          return TRUE;
        case IDC_CRASH_COPY:
          CopyToClipboard(dialog, *state->report);
          return TRUE;
        case IDC_CRASH_EXIT:
        case IDCANCEL:
          EndDialog(dialog, IDC_CRASH_EXIT);
          return TRUE;
        default:
          break;
      }
      break;
    case WM_CLOSE:
      EndDialog(dialog, IDC_CRASH_EXIT);
      return TRUE;
    case WM_DESTROY:
      // The state is null if the dialog goes before WM_INITDIALOG. The stock fallback is not
      // stored in the field, so only a font created here is deleted.
      if (state && state->fixed_font) DeleteObject(state->fixed_font);
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

int ShowCrashDialog(const String& report, const CrashReportSettings& settings, CrashSubmission& submission) {
  DialogState state{&report, &settings, &submission};
  INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), L"EXCEPTIONDLG", nullptr, &DialogProc,
                                   reinterpret_cast<LPARAM>(&state));
  // DialogBoxParamW gives -1 or 0 when the dialog cannot be shown. That counts as Exit, so the
  // caller's retry loop ends instead of sending.
  return result == IDC_CRASH_INFORM ? IDC_CRASH_INFORM : IDC_CRASH_EXIT;
}

}  // namespace orv
