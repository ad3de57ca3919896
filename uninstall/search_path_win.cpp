// The installation folder in the system's search path.
#include <windows.h>

#include "uninstall/search_path.h"

#include <vector>

namespace orv {

bool EditSearchPath(wstring16_view folder, bool add) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  // Read as stored: RegQueryValueEx leaves the %variables% of a
  // REG_EXPAND_SZ text alone, and the size is asked first, so any length
  // goes.
  DWORD type = 0, bytes = 0;
  wstring16 path;
  if (RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= 2) {
    std::vector<wchar16> data(bytes / 2 + 1, 0);
    if (RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
        ERROR_SUCCESS) {
      path.assign(data.data(), bytes / 2);
      while (!path.empty() && path.back() == 0) path.pop_back();
    }
  }
  wstring16 edited;
  bool changed = EditPathText(path, folder, add, edited) &&
                 RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(edited.c_str()),
                                static_cast<DWORD>((edited.size() + 1) * 2)) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (changed) {
    // Programs started afterwards (by Explorer, a service manager) take
    // their environment from whoever heard this.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 2000, &result);
  }
  return changed;
}

StepResult AddInstallFolderToPath(InstallRun& run, UserInterface&) {
  if (run.flag(Pf::kAddToPath)) {
    run.search_path_added =
        EditSearchPath(run.wizard.install_dir_w.empty() ? ToWide(run.wizard.install_dir.view()) : run.wizard.install_dir_w,
                       true);
  }
  return StepResult::kContinue;
}

}  // namespace orv
