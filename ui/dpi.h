// The screen's scale: lengths laid out for 96 dots per inch are scaled to the
// DPI of the window that shows them. The windows read their DPI from the
// system (WindowDpi) and follow a change of it (RescaleForDpi, both in
// dpi_win.h); the arithmetic is here.
#pragma once

#include "ui/progress.h"

namespace orv {

constexpr int kDefaultDpi = 96;

// value x to_dpi / from_dpi, rounded half away from zero (as MulDiv does), so
// that a length and its negative scale alike (font heights are negative).
int ScaleForDpi(int value, int to_dpi, int from_dpi = kDefaultDpi);

// A rectangle laid out at from_dpi, at to_dpi: each edge scaled on its own,
// so that neighbouring rectangles stay neighbours.
ScreenRect ScaleRectForDpi(const ScreenRect& rect, int to_dpi, int from_dpi);

}  // namespace orv
