// The DPI of the engine's windows, from the system. Windows only.
//
// The manifest declares the engine aware of each monitor's scale, so the
// system neither stretches its windows nor lies about their size: every
// window lays itself out for its DPI. The dialog templates do so by
// themselves (their font, and with it the dialog units, is sized for the
// DPI when the dialog is made); what is drawn or placed in pixels by the
// code is scaled here. When a window moves to a monitor of another scale,
// the system sends WM_DPICHANGED, and RescaleForDpi lays the window out
// again.
#pragma once

#include <windows.h>

namespace orv {

// The window's DPI: GetDpiForWindow where the system has it, else the
// system's (GetDpiForSystem), else the screen's LOGPIXELSX.
int WindowDpi(HWND window);

// A system metric at a DPI (GetSystemMetricsForDpi where the system has it;
// else the system's own value, which is the system DPI's).
int SystemMetricForDpi(int index, int dpi);

// Dialog units to pixels of a dialog, at the scale the dialog has now: the
// dialog's base units were fixed when it was made, a later change of the
// DPI is applied on top.
void DialogUnitsToPixels(HWND dialog, RECT* rect);

// The answer to WM_DPICHANGED (wparam, lparam as the message brings them):
// every child takes the rectangle it had when the window was made, scaled
// by the ratio of the new DPI to that one, the window's font is made again
// at that ratio for its children, and the window takes the rectangle the
// system suggests. What is kept for this is released with the window.
void RescaleForDpi(HWND window, WPARAM wparam, LPARAM lparam);

}  // namespace orv
