// The progress window: a small modeless window with a status line, a
// progress bar (positions are percentages, range 0 to 100) and a Cancel
// button, and the engine's calls that report through it. Every call keeps the
// windows alive by dispatching pending window messages, so a Cancel click is
// acted on at the engine's next call.
//
// Without the window (the product does not ask for it) every call is plain
// message dispatching.
#pragma once

#include <string_view>

#include "support/br_core.h"

namespace orv {

// --- portable rules ---------------------------------------------------------

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Placement code of the setup script: bits 0 and 1 horizontal (1 left edge,
// 2 right edge, 3 centred, 0 unchanged), bits 3 and 4 vertical (8 top,
// 16 bottom, 24 centred, 0 unchanged), relative to the area given (the whole
// screen when the background window is maximized, else the work area).
ScreenRect PlaceWindow(const ScreenRect& window, const ScreenRect& area, uint32_t placement_code);

// Whether WaitStepDelay may stop: at least the step delay has passed since
// the last status change, or the elapsed time is negative (a change stamped
// later than now ends the wait rather than stalling it).
bool StepDelayElapsed(uint32_t now_ticks, uint32_t last_change_ticks, int step_delay_ms);

// --- the window (progress_win.cpp) ------------------------------------------

// Template names by layout value: 0 plain, 1 side picture, other header band.
const wchar16* ProgressTemplateName(int layout);

// Opens the window when the product asks for it (ProductFlags bit 51):
// owned by the background window, it then owns every later page and box.
void OpenProgress();
void CloseProgress();
// The window, or null.
void* ProgressWindow();

// Shows message n in the status line and records the time of the change.
void SetProgressStatus(int message_number);
// Shows a text in the status line without recording the time.
void SetProgressTextW(wstring16_view text);
void SetProgressPercent(int percent);
// Holds each delayed stage on screen for the product's step delay.
void WaitStepDelay();
// Dispatches every waiting window message of the thread; true when a destroy
// or quit message passed, or once the process has been asked to quit. Until
// the background or the progress window has been open there is nothing to
// dispatch, and the queue is not looked at.
bool DispatchPending();
// Whether the user clicked Cancel and confirmed it (the run then ends at the
// engine's next look).
bool CancelConfirmed();

// The layout's pictures (the side picture, the band picture, the button
// pictures) belong to the page code, which registers a decorator here; it is
// called with the window and the layout (0, 1, 2) once the texts are set,
// and with -1 to give the Cancel button its picture. Without one, the
// window shows its texts only.
using LayoutDecorator = void (*)(void* window, int layout);
void SetLayoutDecorator(LayoutDecorator decorator);

}  // namespace orv
