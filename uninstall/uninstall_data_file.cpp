// Uninstall.DAT: its location (portable).
#include "uninstall/uninstall_data_file.h"

#include "support/path.h"

namespace orv {

String UninstallDataPath(std::string_view install_dir, std::string_view uninstall_subdir) {
  // An empty sub-folder is not joined; the file then lies directly in the installation folder.
  String folder = uninstall_subdir.empty() ? String(install_dir) : JoinPath(install_dir, uninstall_subdir);
  return JoinPath(folder.view(), kUninstallDataFileName);
}

}  // namespace orv
