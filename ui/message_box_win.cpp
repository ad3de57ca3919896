#include <windows.h>

#include <vector>

#include "support/win_text.h"
#include "ui/dpi.h"
#include "ui/dpi_win.h"
#include "ui/exit_installer.h"
#include "ui/message_box.h"
#include "ui/message_box_layout.h"
#include "ui/progress.h"
#include "ui/ui_state.h"

namespace orv {

namespace {

HWND g_background = nullptr;
ButtonPictureProvider g_picture_provider = nullptr;

// The one-shot hook that prepares the next box. Everything runs on the main
// thread, so plain statics suffice.
HHOOK g_hook = nullptr;
bool g_greeting_variant = false;

// The installer's icons (icon group 1 at the system's small and large
// sizes), loaded by the first window that shows them: a run without windows
// never loads them.
struct InstallerIcons {
  HICON small_icon = nullptr;
  HICON large_icon = nullptr;
};

const InstallerIcons& Icons() {
  static const InstallerIcons icons = [] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    InstallerIcons i;
    i.small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    i.large_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    return i;
  }();
  return icons;
}

wstring16 WindowText(HWND window) {
  int n = GetWindowTextLengthW(window);
  wstring16 text(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) GetWindowTextW(window, WinTextMut(text), n + 1);
  return text;
}

// A BoxButton's message for a button whose system caption stays. (Message
// 0, the background title, is never a button caption.)
constexpr int kKeepSystemCaption = 0;

struct BoxButton {
  int id;
  int message;  // caption message (kMsg...), or kKeepSystemCaption
  int picture;  // picture resource
};

struct Prepared {
  std::vector<BoxButton> buttons;
  WNDPROC original = nullptr;
  bool shown = false;
  int dpi = 0;  // the DPI the pictures were made for
  SIZE picture = {0, 0};
};

constexpr wchar_t kPreparedProperty[] = L"OrvantaBoxButtons";

bool PicturesOn() { return ProductFlag2(Pf2::kButtonPictures) && g_picture_provider != nullptr; }

// Sets the translated captions (with the blank that keeps a picture off the
// text). Done once per box.
void SetCaptions(HWND box, const std::vector<BoxButton>& wanted) {
  bool pictures = PicturesOn();
  for (const BoxButton& b : wanted) {
    HWND button = GetDlgItem(box, b.id);
    if (!button) continue;
    if (b.message != kKeepSystemCaption) {
      wstring16 caption = Message(b.message);
      if (!caption.empty()) SetWindowTextW(button, WinText(caption));
    }
    if (pictures) SetWindowTextW(button, WinText(u" " + WindowText(button)));
  }
}

// The size of the button pictures of a box: 10 by 10 of its dialog units.
SIZE BoxPictureSize(HWND box) {
  RECT ten_units = {0, 0, 10, 10};
  MapDialogRect(box, &ten_units);
  return SIZE{ten_units.right, ten_units.bottom};
}

void SetBoxPictures(HWND box, const std::vector<BoxButton>& wanted, SIZE size) {
  for (const BoxButton& b : wanted) {
    HWND button = GetDlgItem(box, b.id);
    if (!button) continue;
    if (void* bitmap = g_picture_provider(b.picture, size.cx, size.cy)) {
      SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    }
  }
}

// Measures the buttons' captions and lays the row out. Leaves the box
// unchanged when the captions cannot be measured.
void LayoutBoxButtons(HWND box, const std::vector<BoxButton>& wanted) {
  bool pictures = PicturesOn();
  SIZE picture = BoxPictureSize(box);
  int picture_w = pictures ? picture.cx : 0;

  std::vector<ButtonRect> row;
  for (const BoxButton& b : wanted) {
    HWND button = GetDlgItem(box, b.id);
    if (!button) continue;
    wstring16 caption = WindowText(button);
    HDC dc = GetDC(button);
    if (!dc) return;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
    SIZE extent = {};
    GetTextExtentPoint32W(dc, WinText(caption), static_cast<int>(caption.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(button, dc);

    RECT r;
    GetWindowRect(button, &r);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
    ButtonRect br;
    br.id = b.id;
    br.left = r.left;
    br.top = r.top;
    br.right = r.right;
    br.bottom = r.bottom;
    br.caption_width = extent.cx;
    row.push_back(br);
  }
  if (row.empty()) return;

  RECT client;
  GetClientRect(box, &client);
  ButtonRowMetrics m;
  m.client_width = client.right;
  int frame = SystemMetricForDpi(SM_CXDLGFRAME, WindowDpi(box));
  m.margin = 4 * (frame > 2 ? frame : 2);
  m.base_unit = LOWORD(GetDialogBaseUnits());
  m.picture_width = picture_w;
  int needed = ButtonRowWidthNeeded(row, m);
  if (needed > m.client_width) {
    // Wider on both sides, so that the box stays where it was centred.
    RECT frame_rect;
    GetWindowRect(box, &frame_rect);
    int extra = needed - m.client_width;
    SetWindowPos(box, nullptr, frame_rect.left - extra / 2, frame_rect.top,
                 frame_rect.right - frame_rect.left + extra, frame_rect.bottom - frame_rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(box, &client);
    m.client_width = client.right;
  }
  LayoutButtonRow(row, m);

  for (const ButtonRect& r : row) {
    HWND button = GetDlgItem(box, r.id);
    MoveWindow(button, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  if (pictures) SetBoxPictures(box, wanted, picture);
}

// Windows activates a message box once it is initialised and shown; Wine
// activates it in the middle of its initialisation and places the buttons
// afterwards, before the box becomes visible. So the row is laid out at
// activation and, when the box becomes visible only later, once more then,
// from the positions the box chose.
LRESULT CALLBACK PreparedBoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* prepared = static_cast<Prepared*>(GetPropW(box, kPreparedProperty));
  if (!prepared) return DefWindowProcW(box, message, wparam, lparam);
  WNDPROC original = prepared->original;
  if (message == WM_SHOWWINDOW && wparam && !prepared->shown) {
    prepared->shown = true;
    LayoutBoxButtons(box, prepared->buttons);
  }
  if (message == WM_DPICHANGED && PicturesOn() && prepared->dpi > 0) {
    // The system lays the box out again for the new DPI; the pictures
    // follow at their new size.
    LRESULT result = CallWindowProcW(original, box, message, wparam, lparam);
    int dpi = LOWORD(wparam);
    SIZE size = {ScaleForDpi(prepared->picture.cx, dpi, prepared->dpi),
                 ScaleForDpi(prepared->picture.cy, dpi, prepared->dpi)};
    SetBoxPictures(box, prepared->buttons, size);
    return result;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(box, kPreparedProperty);
    delete prepared;
  }
  return CallWindowProcW(original, box, message, wparam, lparam);
}

void PrepareButtons(HWND box, std::vector<BoxButton> wanted) {
  SetCaptions(box, wanted);
  LayoutBoxButtons(box, wanted);
  auto* prepared = new Prepared{std::move(wanted), nullptr};
  prepared->dpi = WindowDpi(box);
  prepared->picture = BoxPictureSize(box);
  if (!SetPropW(box, kPreparedProperty, prepared)) {
    delete prepared;
    return;
  }
  prepared->original =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PreparedBoxProc)));
}

void PrepareBox(HWND box) {
  if (g_greeting_variant) {
    EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    if (HICON small_icon = Icons().small_icon)
      SendMessageW(box, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
    PrepareButtons(box, {{IDOK, kKeepSystemCaption, 4}, {IDCANCEL, kKeepSystemCaption, 5}});
    return;
  }
  if (ProductFlag(Pf::kInstallerIcons)) ApplyInstallerIcons(box);
  PrepareButtons(box, {{IDOK, kKeepSystemCaption, 4},
                       {IDYES, kMsgYesButton, 4},
                       {IDNO, kMsgNoButton, 5},
                       {IDCANCEL, kMsgCancelButton, 5},
                       {IDRETRY, kMsgRetryButton, 7}});
}

LRESULT CALLBACK ButtonHook(int code, WPARAM wparam, LPARAM lparam) {
  HHOOK self = g_hook;
  if (code == HCBT_ACTIVATE && self) {
    HWND window = reinterpret_cast<HWND>(wparam);
    wchar_t cls[16] = {};
    // Only the box itself: any other window activated first is left alone.
    if (GetClassNameW(window, cls, 16) && lstrcmpW(cls, L"#32770") == 0) {
      g_hook = nullptr;
      UnhookWindowsHookEx(self);
      PrepareBox(window);
      g_greeting_variant = false;
      return 0;
    }
  }
  return CallNextHookEx(self, code, wparam, lparam);
}

void ArmHook(bool greeting_variant) {
  g_greeting_variant = greeting_variant;
  if (!g_hook) g_hook = SetWindowsHookExW(WH_CBT, ButtonHook, nullptr, GetCurrentThreadId());
}

void DisarmHook() {
  if (g_hook) {
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
  }
  g_greeting_variant = false;
}

int ShowBox(wstring16_view text, wstring16_view caption, uint32_t style, void* owner, bool greeting) {
  ArmHook(greeting);
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  HWND owner_window = static_cast<HWND>(owner ? owner : DefaultOwnerWindow());
  wstring16 t(text), c(caption);
  if (c.empty()) c = ToWide("Orvanta Setup");
  int answer = MessageBoxW(owner_window, WinText(t), WinText(c), style);
  // A box that failed to appear must not leave the hook for an unrelated
  // window.
  DisarmHook();
  return answer;
}

wstring16 ErrorCaption() {
  wstring16 caption = Message(kMsgErrorCaption);
  return caption.empty() ? ToWide("Error") : caption;
}

bool IsBlank(wstring16_view text) {
  for (wchar16 c : text) {
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  }
  return true;
}

}  // namespace

void SetBackgroundWindow(void* window) { g_background = static_cast<HWND>(window); }
void* BackgroundWindow() { return g_background; }

void ApplyInstallerIcons(void* window) {
  HWND w = static_cast<HWND>(window);
  const InstallerIcons& icons = Icons();
  if (icons.small_icon) SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons.small_icon));
  if (icons.large_icon) SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons.large_icon));
}

void SetButtonPictureProvider(ButtonPictureProvider provider) { g_picture_provider = provider; }

void* DefaultOwnerWindow() {
  if (void* progress = ProgressWindow()) return progress;
  return g_background;
}

int ShowMessage(wstring16_view text, wstring16_view caption, uint32_t style, void* owner) {
  return ShowBox(text, caption, style, owner, false);
}

bool AskYesNo(wstring16_view text, wstring16_view caption) {
  return ShowMessage(text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool AskOkCancel(wstring16_view text, wstring16_view caption) {
  return ShowMessage(text, caption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void ShowError(wstring16_view text) {
  if (IsBlank(text)) return;
  if (AutomaticMode() && !ProductFlag(Pf::kErrorsInAutomaticMode)) return;
  ShowMessage(text, ErrorCaption(), MB_OK | MB_ICONERROR);
}

void ShowError(std::string_view narrow_text) {
  String wide;
  if (!narrow_text.empty() && narrow_text.front() == '|') {
    wide = NarrowToWide(narrow_text);
  } else {
    wide.AssignNarrowToWide(narrow_text, 1252);
  }
  ShowError(wide.wview());
}

void ShowFatalErrorBox(wstring16_view text) {
  // Before the message table is loaded (command-line errors, a damaged
  // archive) the box carries the program's title, not a bare "Error".
  ShowMessage(text, Message(kMsgErrorCaption), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void ShowCancelNotice() {
  if (AutomaticMode()) return;
  bool un = Uninstalling();
  ShowMessage(Message(un ? kMsgUninstallCancelled : kMsgInstallCancelled),
              Message(un ? kMsgUninstallCaption : kMsgSetupCaption), MB_OK | MB_ICONEXCLAMATION);
}

bool ConfirmCancel() { return AskYesNo(Message(kMsgConfirmCancel), Message(kMsgQuestionCaption)); }

bool ShowGreetingBox(wstring16_view text, wstring16_view caption, void* owner) {
  bool prepared = ProductFlag(Pf::kInstallerIcons);
  int answer = prepared ? ShowBox(text, caption, MB_OKCANCEL, owner, true)
                        : ShowBox(text, caption, MB_OKCANCEL, owner, false);
  return answer == IDOK;
}

}  // namespace orv
