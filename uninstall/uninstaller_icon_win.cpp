// Replacing the uninstaller's icons.
#include <windows.h>

#include "uninstall/uninstaller_icon.h"

#include "report/run_log.h"

namespace orv {

bool ReplaceUninstallerIcon(const wstring16& program, std::string_view icon_file) {
  HANDLE update = BeginUpdateResourceW(reinterpret_cast<const wchar_t*>(program.c_str()), FALSE);
  if (!update) {
    LogText("Failed to open uninstaller for icon replacement.\r\n");
    return false;
  }
  constexpr WORD kLanguage = 1033;
  uint16_t type = 0;
  std::vector<IconFileImage> images;
  // A well-formed file with no images counts as a failure, since the group written below would
  // list nothing.
  bool ok = ReadIconFile(icon_file, type, images) && !images.empty();
  for (size_t i = 0; ok && i < images.size(); ++i) {
    // Resource numbers run from 1 because GroupIconResource numbers its entries the same way; a
    // different start would leave the group pointing at the wrong images.
    ok = UpdateResourceW(update, type == 2 ? RT_CURSOR : RT_ICON, MAKEINTRESOURCEW(i + 1), kLanguage,
                         const_cast<char*>(images[i].data.data()), static_cast<DWORD>(images[i].data.size()));
  }
  if (ok) {
    String group = GroupIconResource(type, images);
    ok = UpdateResourceW(update, type == 2 ? RT_GROUP_CURSOR : RT_GROUP_ICON, MAKEINTRESOURCEW(1), kLanguage,
                         const_cast<char*>(group.c_str()), static_cast<DWORD>(group.length()));
  }
  if (!ok) {
    LogText("Failed to replace uninstaller icon.\r\n");
    // TRUE discards the queued updates, so a failure halfway leaves the program file with its old
    // icons.
    EndUpdateResourceW(update, TRUE);
    return false;
  }
  // The queued resources are written to the program file only here, so this result decides the
  // answer.
  return EndUpdateResourceW(update, FALSE) != FALSE;
}

}  // namespace orv
