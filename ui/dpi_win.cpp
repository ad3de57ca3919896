#include "ui/dpi_win.h"

#include <utility>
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

// What a window keeps about its scale from the first request on: the DPI
// it was made with and its children's rectangles then, the DPI it is laid
// out for now, and the font made for its children.
struct DpiRecord {
  int made_dpi = 0;
  std::vector<std::pair<HWND, RECT>> made_rects;
  int dpi = 0;
  HFONT font = nullptr;
  WNDPROC original = nullptr;
};

constexpr wchar_t kRecordProperty[] = L"OrvantaDpiRecord";

HFONT WindowFont(HWND window) { return reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)); }

LRESULT CALLBACK ReleasingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* record = static_cast<DpiRecord*>(GetPropW(window, kRecordProperty));
  WNDPROC original = record->original;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(window, kRecordProperty);
    if (record->font) DeleteObject(record->font);
    delete record;
  }
  return CallWindowProcW(original, window, message, wparam, lparam);
}

DpiRecord* Record(HWND window) {
  if (auto* record = static_cast<DpiRecord*>(GetPropW(window, kRecordProperty))) return record;
  auto* record = new DpiRecord;
  record->made_dpi = record->dpi = WindowDpi(window);
  if (!SetPropW(window, kRecordProperty, record)) {
    delete record;
    return nullptr;
  }
  record->original =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ReleasingProc)));
  return record;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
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
  MapDialogRect(dialog, rect);
  DpiRecord* r = Record(dialog);
  if (!r || r->dpi == r->made_dpi) return;
  ScreenRect s = ScaleRectForDpi({rect->left, rect->top, rect->right, rect->bottom}, r->dpi, r->made_dpi);
  *rect = {s.left, s.top, s.right, s.bottom};
}

void RescaleForDpi(HWND window, WPARAM wparam, LPARAM lparam) {
  DpiRecord* r = Record(window);
  int new_dpi = LOWORD(wparam);
  if (r && new_dpi > 0 && new_dpi != r->dpi) {
    if (r->made_rects.empty()) {
      std::vector<HWND> children;
      EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
      for (HWND child : children) {
        if (GetParent(child) != window) continue;
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        r->made_rects.emplace_back(child, rect);
      }
    }
    // The window's own font stays as it was made (a dialog releases it
    // itself); its children get it made again at the new scale. Lengths,
    // the font and the window (the system's suggestion) all grow by the
    // one ratio, so that the layout keeps its proportions.
    HFONT font = WindowFont(window);
    LOGFONTW lf = {};
    HFONT scaled = nullptr;
    if (font && GetObjectW(font, sizeof lf, &lf)) {
      lf.lfHeight = ScaleForDpi(lf.lfHeight, new_dpi, r->made_dpi);
      lf.lfWidth = ScaleForDpi(lf.lfWidth, new_dpi, r->made_dpi);
      scaled = CreateFontIndirectW(&lf);
    }
    r->dpi = new_dpi;
    HDWP moves = BeginDeferWindowPos(static_cast<int>(r->made_rects.size()));
    for (const auto& [child, made] : r->made_rects) {
      if (!IsWindow(child)) continue;
      ScreenRect at = ScaleRectForDpi({made.left, made.top, made.right, made.bottom}, new_dpi, r->made_dpi);
      if (moves) {
        moves = DeferWindowPos(moves, child, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
      }
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(new_dpi == r->made_dpi ? font : scaled), FALSE);
    }
    if (moves) EndDeferWindowPos(moves);
    if (r->font) DeleteObject(r->font);
    r->font = scaled;
  }
  if (const auto* suggested = reinterpret_cast<const RECT*>(lparam)) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Every control is drawn anew: a stretched picture must not keep the
  // pixels of its old size.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

}  // namespace orv
