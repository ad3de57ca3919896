/*
 * Scales lengths from one DPI to another in integer arithmetic; rectangles go through the same
 * function edge by edge.
 */
#include "ui/dpi.h"

#include <cstdint>

namespace orv {

int ScaleForDpi(int value, int to_dpi, int from_dpi) {
  if (from_dpi <= 0 || to_dpi <= 0) return value;
  int64_t product = static_cast<int64_t>(value) * to_dpi;
  int64_t half = from_dpi / 2;
  // Integer division truncates towards zero, so the magnitude is rounded and the sign put back:
  // -13 from 96 to 144 gives -((1872 + 48) / 96) = -20.
  int64_t scaled = product >= 0 ? (product + half) / from_dpi : -((-product + half) / from_dpi);
  return static_cast<int>(scaled);
}

ScreenRect ScaleRectForDpi(const ScreenRect& r, int to_dpi, int from_dpi) {
  return {ScaleForDpi(r.left, to_dpi, from_dpi), ScaleForDpi(r.top, to_dpi, from_dpi),
          ScaleForDpi(r.right, to_dpi, from_dpi), ScaleForDpi(r.bottom, to_dpi, from_dpi)};
}

}  // namespace orv
