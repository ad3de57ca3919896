// What every page shares: the frame (Close greyed, icons, centred), the
// layout decoration (the side picture, the header band and its two lines),
// the button pictures, and the common handling of the buttons and the band
// texts. Windows only; the handles are the system's.
#pragma once

#include <windows.h>

#include "support/br_core.h"
#include "ui/ui_state.h"

namespace orv {

// The template of a page in a layout: 0 the name followed by "2", 1 the
// name alone, any other value the name followed by "3".
wstring16 PageTemplateName(const wchar16* page_name, int layout);

// Runs a page's template modally (wide, then narrow when the wide form
// cannot be used); answers the dialog's result, -1 when it could not run.
INT_PTR RunPageDialog(const wchar16* page_name, int layout, HWND owner, DLGPROC proc, LPARAM param);

// Greys Close (unless keep_close), gives the installer's icons when the
// product asks for them, and centres the window on the screen.
void PreparePage(HWND page, bool keep_close = false);
// Centres a window on the primary screen, never at a negative position.
void CentreWindow(HWND window);

// Caption and decoration of a layout: layout 2 takes the setup caption and
// shows the header title and the page caption on the band; the others take
// the page caption. Layout 1 shows the side picture, 2 the band picture.
void ApplyLayout(HWND page, int layout, const wstring16& page_caption, const wstring16& setup_caption,
                 const wstring16& header_title);

// Sets a control's text to message n (nothing for a missing control).
void SetItemMessage(HWND page, int id, int message_number);
// A button's text and, when the product shows button pictures, its picture
// (with a blank before the text so that the two do not touch).
void SetButton(HWND page, int id, const wstring16& text, int picture);
void SetButtonMessage(HWND page, int id, int message_number, int picture);

// The handling the full-size pages share: 1001 and 1003 end the page with
// their id; the band lines are drawn black on the picture; a change of the
// DPI lays the page out again. Answers FALSE for what it does not handle.
INT_PTR CommonPageMessage(HWND page, UINT message, WPARAM wparam, LPARAM lparam);

// The answer of a page to WM_DPICHANGED: the page is laid out again for the
// new DPI (see RescaleForDpi) and its button pictures are made again at
// their new size.
INT_PTR AnswerDpiChange(HWND page, WPARAM wparam, LPARAM lparam);

// A control's text as UTF-16.
wstring16 ItemText(HWND page, int id);

// The page code's part of the progress window and of the message boxes:
// the layout pictures and the button pictures. Called once at start.
void InstallPagePictures();

}  // namespace orv
