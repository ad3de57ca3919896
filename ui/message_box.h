// The installer's message boxes. Every box is the system's wide message box;
// just before it appears a one-shot hook translates its button captions into
// the product's language, can give the buttons small pictures, and widens
// them to fit.
//
// Owners: a box without an explicit owner belongs to the progress window
// while it is open, else to the background window.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"

namespace orv {

// The system's answer (IDOK, IDYES, ...). An empty caption means the
// program's title.
int ShowMessage(wstring16_view text, wstring16_view caption, uint32_t style, void* owner = nullptr);
// Yes and No with the question mark; true for Yes.
bool AskYesNo(wstring16_view text, wstring16_view caption);
// OK and Cancel with the question mark; true for OK.
bool AskOkCancel(wstring16_view text, wstring16_view caption);

// An error box captioned with message 21 ("Error" when that is empty). Shows
// nothing for a blank text, and nothing in automatic mode unless the product
// asks for errors there too. Narrow texts are code page 1252 (a leading "|"
// marks UTF-8, the library's rule).
void ShowError(wstring16_view text);
void ShowError(std::string_view narrow_text);

// The error box of the fatal path, shown also in automatic mode: the error
// icon, captioned with message 21, or with the program's title while there
// is no such message (before the message table is loaded).
void ShowFatalErrorBox(wstring16_view text);

// The notice of a cancelled run (message 98, 101 when uninstalling) unless
// in automatic mode.
void ShowCancelNotice();
// The progress window's Cancel: asks (message 28, caption 20); true for Yes.
bool ConfirmCancel();

// The greeting in its message-box form: OK and Cancel, Close greyed, the
// small icon, buttons prepared like every box. True for OK.
bool ShowGreetingBox(wstring16_view text, wstring16_view caption, void* owner);

// --- the windows and pictures the boxes use ----------------------------------

// The background window registers itself here (null while there is none).
void SetBackgroundWindow(void* window);
void* BackgroundWindow();
// Gives a window the installer's small and large icon (icon group 1 at the
// system's sizes, loaded by the first window that shows them).
void ApplyInstallerIcons(void* window);
// Button pictures: answers a bitmap of the picture resource scaled to the
// size, or null. Set by the page code that owns the picture cache; without
// it buttons get no pictures.
using ButtonPictureProvider = void* (*)(int picture_resource, int width, int height);
void SetButtonPictureProvider(ButtonPictureProvider provider);

// The box's owner when none is given: the progress window, else the
// background window.
void* DefaultOwnerWindow();

}  // namespace orv
