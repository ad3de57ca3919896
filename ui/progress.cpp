/*
 * Works out where the progress window goes on the screen and when a stage has been shown long
 * enough, in plain arithmetic without calls to Windows.
 */
#include "ui/progress.h"

namespace orv {

ScreenRect PlaceWindow(const ScreenRect& window, const ScreenRect& area, uint32_t code) {
  ScreenRect r = window;
  int w = window.right - window.left, h = window.bottom - window.top;
  int x = window.left, y = window.top;
  switch (code & 3) {
    case 1: x = area.left; break;
    case 2: x = area.right - w; break;
    case 3: x = area.left + (area.right - area.left - w) / 2; break;
    default: break;
  }
  switch (code & 24) {
    case 8: y = area.top; break;
    case 16: y = area.bottom - h; break;
    case 24: y = area.top + (area.bottom - area.top - h) / 2; break;
    default: break;
  }
  r.left = x;
  r.top = y;
  r.right = x + w;
  r.bottom = y + h;
  return r;
}

bool StepDelayElapsed(uint32_t now, uint32_t last_change, int step_delay_ms) {
  // Unsigned subtraction survives the wrap of the tick count: 50 - 0xFFFFFFCE gives 100.
  int32_t elapsed = static_cast<int32_t>(now - last_change);
  return elapsed < 0 || elapsed >= step_delay_ms;
}

}  // namespace orv
