#include <windows.h>
#include <commctrl.h>

#include "support/win_text.h"
#include "ui/dpi_win.h"
#include "ui/message_box.h"
#include "ui/progress.h"
#include "ui/resources/resource_ids.h"
#include "ui/ui_state.h"

namespace orv {

namespace {

HWND g_window = nullptr;
HWND g_bar = nullptr;
DWORD g_last_change = 0;
bool g_change_recorded = false;
bool g_quit_seen = false;
bool g_cancel_confirmed = false;
LayoutDecorator g_decorator = nullptr;
// Whether the thread has had a window that stays open between the steps
// (the background or the progress window). Modal ones (pages, boxes)
// dispatch their own messages.
bool g_modeless_window_seen = false;

void PlaceProgressWindow(HWND window) {
  RECT area;
  if (BackgroundMaximized() || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  RECT r;
  GetWindowRect(window, &r);
  ScreenRect placed = PlaceWindow({r.left, r.top, r.right, r.bottom}, {area.left, area.top, area.right, area.bottom},
                                  ProgressPlacementCode());
  SetWindowPos(window, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
      if (ProductFlag(Pf::kInstallerIcons)) ApplyInstallerIcons(window);
      PlaceProgressWindow(window);
      g_bar = GetDlgItem(window, IDC_PROGRESS_BAR);
      HWND cancel = GetDlgItem(window, IDC_CANCEL_BUTTON);
      wstring16 caption = Message(kMsgCancelButton);
      bool pictures = ProductFlag2(Pf2::kButtonPictures);
      if (pictures) caption.insert(caption.begin(), u' ');
      SetWindowTextW(cancel, WinText(caption));
      if (pictures && g_decorator) g_decorator(window, -1);  // the Cancel button's picture
      if (Uninstalling() || ProductFlag(Pf::kDisableCancel)) EnableWindow(cancel, FALSE);
      return TRUE;
    }
    case WM_COMMAND:
      // Only a real click: menu and accelerator commands carry no control.
      if (LOWORD(wparam) == IDC_CANCEL_BUTTON && HIWORD(wparam) == BN_CLICKED && lparam != 0 &&
          !ProductFlag(Pf::kDisableCancel)) {
        if (!g_cancel_confirmed && ConfirmCancel()) {
          // The run winds down at the engine's next look; nothing to ask twice.
          g_cancel_confirmed = true;
          EnableWindow(reinterpret_cast<HWND>(lparam), FALSE);
        }
      }
      return TRUE;
    case WM_DPICHANGED:
      RescaleForDpi(window, wparam, lparam);
      if (ProductFlag2(Pf2::kButtonPictures) && g_decorator) g_decorator(window, -1);  // the Cancel picture's size
      SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // The band's two lines: black on the band picture, as on the pages.
      int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      if (id != IDC_BAND_LINE1 && id != IDC_BAND_LINE2) return FALSE;
      SetTextColor(reinterpret_cast<HDC>(wparam), RGB(0, 0, 0));
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    }
    case WM_QUERYENDSESSION:
      // Logging off or shutting down in the middle of an installation would
      // leave a half-installed product: refuse while the window exists.
      SetWindowLongPtrW(window, DWLP_MSGRESULT, FALSE);
      return TRUE;
    case WM_DESTROY:
      g_bar = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

// Captions and band texts of the window's layout; the pictures are the page
// code's (the decorator).
void ApplyProgressLayout(HWND window, int layout) {
  bool un = Uninstalling();
  wstring16 page_caption = Message(un ? kMsgUninstallCaption : kMsgProgressCaption);
  wstring16 setup_caption = Message(un ? kMsgUninstallCaption : kMsgSetupCaption);
  SetWindowTextW(window, WinText(layout == 2 ? setup_caption : page_caption));
  if (layout == 2) {
    wstring16 title = HeaderTitle();
    SetDlgItemTextW(window, IDC_BAND_LINE1, WinText(title));
    SetDlgItemTextW(window, IDC_BAND_LINE2, WinText(page_caption));
  }
  if (g_decorator) g_decorator(window, layout);
  InvalidateRect(window, nullptr, TRUE);
}

int NormalisedLayout(int layout) { return layout == 0 || layout == 1 ? layout : 2; }

// The progress bar's class. The common controls are not imported: the
// system loads them (version 6, as the manifest names them) with the first
// window that uses one of their classes, so a run without windows never
// loads them. Here they are loaded by that side-by-side name, which the
// manifest resolves in the system's store (the program's folder is never
// searched: see RestrictDllSearch).
void InitProgressBarClass() {
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  auto init = controls ? reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")))
                       : nullptr;
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  if (init) init(&icc);
}

}  // namespace

const wchar16* ProgressTemplateName(int layout) {
  switch (NormalisedLayout(layout)) {
    case 0: return u"ProgressDlg2";
    case 1: return u"ProgressDlg";
    default: return u"ProgressDlg3";
  }
}

void SetLayoutDecorator(LayoutDecorator decorator) { g_decorator = decorator; }

bool CancelConfirmed() { return g_cancel_confirmed; }

void OpenProgress() {
  if (!ProductFlag(Pf::kProgressWindow) || g_window) return;
  InitProgressBarClass();
  int layout = NormalisedLayout(PageLayout(Page::kProgress));
  g_window = CreateDialogParamW(GetModuleHandleW(nullptr), WinText(ProgressTemplateName(layout)),
                                static_cast<HWND>(BackgroundWindow()), ProgressProc, 0);
  if (!g_window) return;
  ApplyProgressLayout(g_window, layout);
  SetDlgItemTextW(g_window, IDC_HEADING,
                  WinText(Message(Uninstalling() ? kMsgUninstallProgressText : kMsgProgressText)));
  ShowWindow(g_window, SW_SHOW);
  DispatchPending();
}

void CloseProgress() {
  if (!g_window) return;
  HWND window = g_window;
  g_window = nullptr;
  DestroyWindow(window);
  g_bar = nullptr;
}

void* ProgressWindow() { return g_window; }

void SetProgressStatus(int message_number) {
  if (g_window) {
    SetDlgItemTextW(g_window, IDC_STATUS, WinText(Message(message_number)));
    g_last_change = GetTickCount();
    g_change_recorded = true;
  }
  DispatchPending();
}


void SetProgressTextW(wstring16_view text) {
  if (g_window) {
    wstring16 t(text);
    SetDlgItemTextW(g_window, IDC_STATUS, WinText(t));
  }
  DispatchPending();
}

void SetProgressPercent(int percent) {
  if (g_bar) PostMessageW(g_bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  DispatchPending();
}

void WaitStepDelay() {
  if (AutomaticMode() || !g_window) {
    DispatchPending();
    return;
  }
  if (!g_change_recorded) {
    g_last_change = GetTickCount();
    g_change_recorded = true;
    return;
  }
  int delay = StepDelayMs();
  for (int i = 0; i < delay; ++i) {
    if (DispatchPending()) break;
    if (StepDelayElapsed(GetTickCount(), g_last_change, delay)) break;
    Sleep(50);
  }
}

bool DispatchPending() {
  // Before such a window nothing waits in the queue, and under Wine every
  // look at it is a round trip to the server: a silent run without windows
  // does not look.
  g_modeless_window_seen = g_modeless_window_seen || g_window || BackgroundWindow();
  if (!g_modeless_window_seen) return g_quit_seen;
  bool ended = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      g_quit_seen = true;
      ended = true;
      continue;
    }
    if (msg.message == WM_DESTROY) ended = true;
    if (g_window && IsDialogMessageW(g_window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return ended || g_quit_seen;
}

}  // namespace orv
