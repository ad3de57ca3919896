// Fonts: font files (records of kind 4) registered with the system as they
// are installed, and unregistered and deleted at uninstallation.
//
// Each installed font has one value in the Fonts key (HKLM,
// "Software\Microsoft\Windows NT\CurrentVersion\Fonts"): the display name, with the
// file name under the fonts folder as its REG_SZ data, both UTF-16.
//
// The font list ("ProductFonts", built by the file loop: FontListEntry in
// engine/file_install.h) holds pairs of quoted tokens, display name (UTF-8)
// then file name (narrow), each pair followed by a blank; two double
// quotes in a row inside a token stand for one.
#pragma once

#include <string_view>

#include "archive/items.h"
#include "engine/uninstall_data.h"
#include "support/br_core.h"

namespace orv {

struct InstallRun;
class UserInterface;

struct FontPair {
  wstring16 display_name;
  wstring16 file_name;
};
// The pairs of a font list, in order. The list ends at the first token that
// does not begin with a double quote (after blanks, tabs, CR and LF).
Array<FontPair> ParseFontList(std::string_view list);

// The Fonts key's value. RegisterFont answers whether the value was
// written; UnregisterFont whether it was deleted or was not there.
bool RegisterFont(wstring16_view display_name, wstring16_view file_name);
bool UnregisterFont(wstring16_view display_name);

// FileInstallHooks::register_font: a kind-4 file just written. Registers it
// and makes it available at once (AddFontResourceW with the file name);
// outcomes are not checked.
void InstallFont(InstallRun& run, const FileRecord& record, const String& path);
// FileInstallHooks::announce_font_change: WM_FONTCHANGE posted to every
// top-level window, once after the last file record.
void AnnounceFontChange(InstallRun& run);

struct FontRemoval {
  bool automatic = false;    // no questions
  bool ask_before = false;   // ProductFlags bit 4
  String fonts_dir;          // "%FontDir%" (narrow)
};
// The uninstaller's pass over "ProductFonts": each font unregistered,
// deactivated and deleted from the fonts folder, after a question
// (message 56 with the display name, caption 57, from record.messages)
// when asked for; silent. Announces the change when a font was removed,
// then pauses 600 ms. Answers the number of fonts removed. Does not touch
// the "ProductFonts" value itself.
int RemoveFonts(std::string_view font_list, const FontRemoval& options, const UninstallRecord& record,
                UserInterface& ui);

}  // namespace orv
