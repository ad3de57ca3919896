// probe_fixture: a small window with the kinds of controls the installer's
// pages use, for the end-to-end tests of uiprobe itself (test_uiprobe.py).
//
//   edit 100         text to report
//   check box 101    "&Remember" (an automatic check box)
//   button 102       "&Apply": opens a Yes/No message box (a modal loop
//                    started from a click) showing the edit's text and the
//                    check state; the answer goes to label 103
//   label 103        "none", then "yes" or "no", in a font 40 pixels high
//                    (taller than the label)
//   button 104       "Disabled", never enabled
//   button IDOK      ends the program with exit code 10 + the check state
//   closing the window ends it with exit code 3
#include <windows.h>

#include <string>

namespace orv {
namespace {

constexpr int kEdit = 100;
constexpr int kCheck = 101;
constexpr int kApply = 102;
constexpr int kAnswer = 103;
constexpr int kDisabled = 104;

int g_exit_code = 0;
HFONT g_tall_font = nullptr;

HWND Control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, 24, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[512] = L"";
  GetWindowTextW(hwnd, buffer, 512);
  return buffer;
}

LRESULT CALLBACK FixtureProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      Control(hwnd, L"Edit", L"", WS_BORDER | ES_AUTOHSCROLL, kEdit, 10, 10, 200);
      Control(hwnd, L"Button", L"&Remember", BS_AUTOCHECKBOX, kCheck, 10, 40, 200);
      Control(hwnd, L"Button", L"&Apply", BS_PUSHBUTTON, kApply, 10, 70, 90);
      // A font of its own, too tall for the label's 24 pixels.
      g_tall_font = CreateFontW(-40, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
      SendMessageW(Control(hwnd, L"Static", L"none", 0, kAnswer, 110, 70, 100), WM_SETFONT,
                   reinterpret_cast<WPARAM>(g_tall_font), FALSE);
      EnableWindow(Control(hwnd, L"Button", L"Disabled", BS_PUSHBUTTON, kDisabled, 10, 100, 90), FALSE);
      Control(hwnd, L"Button", L"OK", BS_DEFPUSHBUTTON, IDOK, 110, 100, 90);
      return 0;
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      bool checked = IsDlgButtonChecked(hwnd, kCheck) == BST_CHECKED;
      if (id == kApply) {
        std::wstring text = L"Text: " + TextOf(GetDlgItem(hwnd, kEdit)) + L"\r\nChecked: " + (checked ? L"1" : L"0");
        int answer = MessageBoxW(hwnd, text.c_str(), L"Probe Fixture", MB_YESNO | MB_ICONQUESTION);
        SetDlgItemTextW(hwnd, kAnswer, answer == IDYES ? L"yes" : answer == IDNO ? L"no" : L"other");
      } else if (id == IDOK) {
        g_exit_code = 10 + (checked ? 1 : 0);
        DestroyWindow(hwnd);
      } else if (id == kDisabled) {
        g_exit_code = 99;  // must never happen: the button is disabled
        DestroyWindow(hwnd);
      }
      return 0;
    }
    case WM_CLOSE:
      g_exit_code = 3;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      DeleteObject(g_tall_font);
      PostQuitMessage(g_exit_code);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace
}  // namespace orv

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = orv::FixtureProc;
  window_class.hInstance = instance;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = L"OrvProbeFixture";
  RegisterClassW(&window_class);
  HWND hwnd = CreateWindowExW(0, L"OrvProbeFixture", L"Probe Fixture", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 240, 180, nullptr, nullptr, instance, nullptr);
  ShowWindow(hwnd, show);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(hwnd, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return static_cast<int>(message.wParam);
}
