// What the user interface reads from the installation state, in one place:
// the product's option words, the run mode and the message table. The
// uninstaller fills the same state from the product's registration, so the
// progress window and the boxes serve both runs unchanged.
#pragma once

#include "archive/messages.h"
#include "archive/option_bits.h"
#include "support/br_core.h"

#include <vector>

namespace orv {

// ProductFlags, the setup script's option word, by name (Pf::k...,
// archive/option_bits.h).
bool ProductFlag(Pf bit);
// ProductFlags2, the archive header's option word, by name (Pf2::k...).
bool ProductFlag2(Pf2 bit);
// Automatic mode: no pages and no questions. Starts as the script and the
// command line say; the run may leave it (a decision the user must see).
bool AutomaticMode();
void SetAutomaticMode(bool automatic);
// The run removes a product (the uninstaller).
bool Uninstalling();
// Message n of the message table in the current language, placeholders
// replaced; empty when the table has no such message.
wstring16 Message(int n);
// Message n used as a format, filled with the arguments by the message
// table's safe formatter. (The system header's GetMessage and FormatMessage
// macros make the table's own names unusable next to windows.h.)
wstring16 FormattedMessage(int n, MessageArgs args);

// The languages of the message table, in list order, and the current one
// (the language page changes it; later texts follow it).
std::vector<wstring16> LanguageNames();
void SetCurrentLanguage(int index);

// Page layouts of the script, by page (0 plain, 1 side picture, 2 header
// band).
enum class Page { kGreeting, kLanguage, kLicence, kReadme, kFolder, kStartMenu, kProgress, kSummary };
int PageLayout(Page page);
// The product's header title ("<product>" and the others replaced), shown on
// the header band.
wstring16 HeaderTitle();
// Milliseconds each delayed progress stage stays on screen (0 to 9,999).
int StepDelayMs();
// Where the progress window goes (see PlaceWindow).
uint32_t ProgressPlacementCode();
// The background window covers the whole screen rather than the work area.
bool BackgroundMaximized();

}  // namespace orv
