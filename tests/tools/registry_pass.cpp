// registry_pass: the uninstaller's registry pass on its own, for the
// end-to-end tests while the product's Uninstall.DAT is at hand:
//
//   registry_pass.exe <Uninstall.DAT> <product key name> [64]
//
// removes the product key and undoes the [Registry2] text of the file (in
// the 64-bit view with "64"). Exit code 0, or 2 when the file cannot be read.
#include <windows.h>

#include "engine/uninstall_data.h"
#include "integration/registry_entries.h"
#include "uninstall/uninstall_data_file.h"

int wmain(int argc, wchar_t** argv) {
  using namespace orv;
  if (argc < 3) return 1;
  auto narrow = [](const wchar_t* w) { return WideToNarrow(reinterpret_cast<const char16_t*>(w)); };
  bool wide_view = argc > 3 && wcscmp(argv[3], L"64") == 0;
  UninstallRecord record;
  if (ReadUninstallData(narrow(argv[1]).view(), record) != 0) return 2;
  RemoveProductRegistryKey(narrow(argv[2]).view(), wide_view);
  UndoRegistryText(record.script_registry.view(), wide_view);
  return 0;
}
