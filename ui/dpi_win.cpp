#include "ui/dpi_win.h"

#include <vector>

#include "ui/dpi.h"

namespace orv {

namespace {

template <typename Fn>
Fn User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

// The DPI the window's dialog units were made for, the DPI it is laid out
// for now, and the font RescaleForDpi made for its children.
constexpr wchar_t kMadeDpiProperty[] = L"OrvantaMadeDpi";
constexpr wchar_t kDpiProperty[] = L"OrvantaDpi";
constexpr wchar_t kFontProperty[] = L"OrvantaDpiFont";

int PropertyInt(HWND window, const wchar_t* name) {
  return static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(window, name)));
}

void SetPropertyInt(HWND window, const wchar_t* name, int value) {
  SetPropW(window, name, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value)));
}

// The window procedure that releases what the window was given here.
constexpr wchar_t kOriginalProcProperty[] = L"OrvantaDpiProc";
LRESULT CALLBACK ReleasingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The DPI the window is laid out for now: the one of its last rescaling, or
// the one it was made with (recorded on the first request).
int LaidOutDpi(HWND window) {
  int dpi = PropertyInt(window, kDpiProperty);
  if (dpi > 0) return dpi;
  dpi = WindowDpi(window);
  SetPropertyInt(window, kMadeDpiProperty, dpi);
  SetPropertyInt(window, kDpiProperty, dpi);
  SetPropW(window, kOriginalProcProperty,
           reinterpret_cast<HANDLE>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ReleasingProc))));
  return dpi;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

LRESULT CALLBACK ReleasingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto original = reinterpret_cast<WNDPROC>(GetPropW(window, kOriginalProcProperty));
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    if (HGDIOBJ font = GetPropW(window, kFontProperty)) DeleteObject(font);
    for (const wchar_t* name : {kFontProperty, kOriginalProcProperty, kDpiProperty, kMadeDpiProperty}) {
      RemovePropW(window, name);
    }
  }
  return CallWindowProcW(original, window, message, wparam, lparam);
}

}  // namespace

int WindowDpi(HWND window) {
  static GetDpiForWindowFn for_window = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  static GetDpiForSystemFn for_system = User32Function<GetDpiForSystemFn>("GetDpiForSystem");
  UINT dpi = 0;
  if (for_window && window) dpi = for_window(window);
  if (!dpi && for_system) dpi = for_system();
  if (!dpi) {
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi ? static_cast<int>(dpi) : kDefaultDpi;
}

int SystemMetricForDpi(int index, int dpi) {
  static GetSystemMetricsForDpiFn for_dpi = User32Function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
  return for_dpi && dpi > 0 ? for_dpi(index, static_cast<UINT>(dpi)) : GetSystemMetrics(index);
}

void DialogUnitsToPixels(HWND dialog, RECT* rect) {
  int now = LaidOutDpi(dialog);
  int made = PropertyInt(dialog, kMadeDpiProperty);
  MapDialogRect(dialog, rect);
  if (made > 0 && made != now) {
    ScreenRect r = ScaleRectForDpi({rect->left, rect->top, rect->right, rect->bottom}, now, made);
    *rect = {r.left, r.top, r.right, r.bottom};
  }
}

void RescaleForDpi(HWND window, WPARAM wparam, LPARAM lparam) {
  int old_dpi = LaidOutDpi(window);
  int new_dpi = LOWORD(wparam);
  if (new_dpi > 0 && new_dpi != old_dpi) {
    // The window's own font stays as it was made (a dialog releases it
    // itself); its children get it made again at the new scale.
    int made_dpi = PropertyInt(window, kMadeDpiProperty);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW lf = {};
    HFONT scaled = nullptr;
    if (font && GetObjectW(font, sizeof lf, &lf)) {
      lf.lfHeight = ScaleForDpi(lf.lfHeight, new_dpi, made_dpi);
      lf.lfWidth = ScaleForDpi(lf.lfWidth, new_dpi, made_dpi);
      scaled = CreateFontIndirectW(&lf);
    }
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    HDWP moves = BeginDeferWindowPos(static_cast<int>(children.size()));
    for (HWND child : children) {
      if (GetParent(child) != window) continue;
      RECT r;
      GetWindowRect(child, &r);
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
      ScreenRect s = ScaleRectForDpi({r.left, r.top, r.right, r.bottom}, new_dpi, old_dpi);
      if (moves) {
        moves = DeferWindowPos(moves, child, nullptr, s.left, s.top, s.right - s.left, s.bottom - s.top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
      }
      if (scaled) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(scaled), FALSE);
    }
    if (moves) EndDeferWindowPos(moves);
    if (scaled) {
      if (HGDIOBJ previous = GetPropW(window, kFontProperty)) DeleteObject(previous);
      SetPropW(window, kFontProperty, scaled);
    }
    SetPropertyInt(window, kDpiProperty, new_dpi);
  }
  if (const auto* suggested = reinterpret_cast<const RECT*>(lparam)) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(window, nullptr, TRUE);
}

}  // namespace orv
