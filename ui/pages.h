// The wizard's pages. The rules that need no window are portable (and
// tested on the host); the pages themselves are pages_win.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/br_core.h"

namespace orv {

struct InstallRun;

// --- portable rules ---------------------------------------------------------

// The system's native name of the user's language as the language page
// compares it: cut before its first "(", blanks, CR, LF and tabs trimmed.
wstring16 NativeLanguageName(wstring16_view system_name);

// The entry the language page selects first: the language of that native
// name, else "English", else the first (entries as the list shows them,
// each a tab and a name).
int PreselectedLanguage(const std::vector<wstring16>& entries, wstring16_view native_name);

// The summary page's check boxes, in the order they are placed.
enum class SummaryChoice { kApplication, kFirstDocument, kSecondDocument, kViewLog };
struct SummaryBox {
  SummaryChoice choice;
  int x = 0, y = 0;  // dialog units
};
// The boxes shown (in placing order) and their places: one below the other,
// 14 dialog units apart, from (102, 52) in the side-picture layout, (20, 78)
// in the header band, and in the plain layout from (4, 32 + 7 x (4 - n)) so
// that the n boxes stay centred.
std::vector<SummaryBox> PlaceSummaryBoxes(int layout, bool application, bool first_document, bool second_document,
                                          bool view_log);
// Width of a summary box in dialog units: 275, ending at the page's right
// margin at the latest.
int SummaryBoxWidth(int x);

// --- the pages (Windows) ------------------------------------------------------

// Each answers true for the forward button, false for Cancel.
bool ShowLanguagePage();
bool ShowGreetingPage();
bool ShowTextPage(const String& text, bool licence);
bool ShowFolderPage(InstallRun& run);
bool ShowStartMenuPage(InstallRun& run);
// Writes the four summary choices.
void ShowSummaryPage(InstallRun& run);
// True once the installation password has been typed.
bool ShowPasswordPage(const String& password);
// True for Uninstall.
bool ShowMustUninstallDialog();

}  // namespace orv
