// The uninstall passes of component registration and system integration,
// run on their own against an installed product, for the end-to-end tests
// (the uninstaller runs them in its order among its other steps).
//
//   uninstall_passes.exe <Uninstall.DAT> <product name> <installation folder>
//                        [<shared-files list file> [<font list file>]]
//
// The two list files hold the "SharedFiles" and "ProductFonts" texts as
// bytes. Runs, in the uninstaller's order: associations, fonts, shared
// files, packages, firewall, drivers; all without questions. Prints the
// failure text; exit code 0 when it is empty, 1 otherwise, 2 for a usage
// error or an unreadable Uninstall.DAT.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <string>

#include "engine/component_registration.h"
#include "engine/user_interface.h"
#include "engine/variables.h"
#include "integration/associations.h"
#include "integration/firewall.h"
#include "integration/fonts.h"
#include "report/run_log.h"
#include "support/file.h"
#include "uninstall/uninstall_data_file.h"

namespace {

std::string ReadBytes(const wchar_t* path) {
  std::string bytes;
  if (FILE* f = _wfopen(path, L"rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
  }
  return bytes;
}

orv::String Narrow(const wchar_t* text) {
  return orv::WideToNarrow(orv::wstring16_view(reinterpret_cast<const char16_t*>(text)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace orv;
  if (argc < 4) {
    std::fputs("usage: uninstall_passes <Uninstall.DAT> <product name> <installation folder> [shared] [fonts]\n",
               stderr);
    return 2;
  }
  OleInitialize(nullptr);
  UninstallRecord record;
  if (ReadUninstallData(Narrow(argv[1]).view(), record) != 0) return 2;
  String product = Narrow(argv[2]), install_dir = Narrow(argv[3]);
  std::string shared = argc > 4 ? ReadBytes(argv[4]) : std::string();
  std::string fonts = argc > 5 ? ReadBytes(argv[5]) : std::string();
  InstallVariables values;
  values.install_dir = ToWide(install_dir.view());
  values.product_name = ToWide(product.view());
  SilentUserInterface ui;

  RemoveAssociations(record.associations, product.view());
  FontRemoval font_removal;
  font_removal.automatic = true;
  font_removal.fonts_dir = WideToNarrow(VariableValueW(Variable::kFontDir, values));
  RemoveFonts(fonts, font_removal, record, ui);
  ComponentRemoval removal;
  removal.automatic = true;
  ReleaseSharedFiles(shared, removal, record, ui);
  bool restart = false;
  UninstallPackages(record, false, &restart);
  RemoveFirewallExceptions(record.firewall, install_dir.view(), values);
  RemoveDrivers(record, false);

  std::fwrite(FailureText().c_str(), 1, FailureText().length(), stdout);
  return FailureText().empty() ? 0 : 1;
}
