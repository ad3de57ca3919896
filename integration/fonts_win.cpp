// Fonts: the system's side.
#include <windows.h>

#include "integration/fonts.h"

#include "engine/install_run.h"
#include "engine/user_interface.h"
#include "support/file.h"
#include "support/path.h"
#include "support/registry.h"
#include "support/win_text.h"

namespace orv {

namespace {

constexpr char kFontsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr DWORD kRemovalPause = 600;  // ms, for the shell to let go of the fonts


}  // namespace

// Writing under HKEY_LOCAL_MACHINE normally needs administrator rights; without them the key does
// not open and the answer is false.
bool RegisterFont(wstring16_view display_name, wstring16_view file_name) {
  RegistryKey key(true);
  if (key.Open(RegistryRoot::kLocalMachine, String(kFontsKey), 0, kRegAccessReadWrite) == kRegOpenFailed) return false;
  String data = TextValueBytesW(file_name);
  return key.WriteRawW(display_name, kRegSz, data.c_str(), static_cast<uint32_t>(data.length()));
}

bool UnregisterFont(wstring16_view display_name) {
  RegistryKey key(true);
  if (key.Open(RegistryRoot::kLocalMachine, String(kFontsKey), 0, kRegAccessDeleteUnder) == kRegOpenFailed)
    return false;
  return key.DeleteValue(WideToNarrow(display_name)) != kRegFailed;
}

// The registry value makes the font load again after a restart, while AddFontResourceW activates
// it for the current session only. Both get the bare file name, not `path`.
void InstallFont(InstallRun& run, const FileRecord& record, const String& path) {
  wstring16 display_name = Utf8ToUtf16(record.text1.view());
  wstring16 file_name = ToWide(record.name.view());
  RegisterFont(display_name, file_name);
  AddFontResourceW(WinText(file_name));
}

// Posted, not sent: the call returns without waiting, so a window that hangs cannot hold up the
// installation.
void AnnounceFontChange(InstallRun& run) { PostMessageW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0); }

int RemoveFonts(std::string_view font_list, const FontRemoval& options, const UninstallRecord& record,
                UserInterface& ui) {
  int removed = 0;
  for (const FontPair& font : ParseFontList(font_list)) {
    // An automatic removal never reaches the question. A "no" skips this font entirely, leaving
    // its value and file in place, and the loop goes on to the next.
    if (!options.automatic && options.ask_before &&
        !ui.AskYesNo(UninstallMessage(record, kMsgRemoveFontQuestion, font.display_name),
                     UninstallMessage(record, kMsgRemoveFontCaption)))
      continue;
    UnregisterFont(font.display_name);
    // Deactivated before the deletion, since Windows can keep the file of a loaded font in use.
    RemoveFontResourceW(WinText(font.file_name));
    DeleteFile(wstring16_view(JoinPath(ToWide(options.fonts_dir.view()), wstring16_view(font.file_name))));
    // The outcomes above are not looked at, so a font whose file was already gone counts too.
    ++removed;
  }
  // Without a removed font there is nothing for the shell to let go of.
  if (removed) {
    PostMessageW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
    Sleep(kRemovalPause);
  }
  return removed;
}

}  // namespace orv
