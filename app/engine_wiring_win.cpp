/*
 * Fills the tables of functions through which the engine reaches the subsystems for shortcuts,
 * registry, fonts, firewall and the rest. WireEngine sets the process-wide hooks and has to run
 * before the script is loaded. The installation flow gets its steps from one table and the
 * uninstaller its passes from another; undoing a stage of an installation uses the second table
 * too. The pass functions in between adapt an UninstallRun to the arguments that each subsystem
 * takes.
 */
#include "app/engine_wiring.h"

#include "archive/install_state.h"
#include "archive/settings.h"
#include "engine/component_registration.h"
#include "engine/restart_ops.h"
#include "engine/variables.h"
#include "integration/associations.h"
#include "integration/firewall.h"
#include "integration/fonts.h"
#include "integration/registry_entries.h"
#include "integration/shortcuts.h"
#include "support/registry.h"
#include "ui/background_window.h"
#include "uninstall/file_deletions.h"
#include "engine/pending_operations.h"
#include "uninstall/registration_win.h"
#include "uninstall/search_path.h"

namespace orv {

void WireEngine() {
  // Reads the title from the shared state, so the title has to be set before this function is
  // called, as RunEngine does.
  SetRegistryProgramName(State().title_w);

  // Starts from the default hooks and replaces two, so the others keep their defaults.
  ScriptLoadHooks hooks = DefaultScriptLoadHooks();
  hooks.prepare_default_install_dir = &PrepareDefaultInstallDir;
  hooks.create_background_window = &CreateInstallerBackground;
  SetScriptLoadHooks(hooks);

  // Deletions at restart go through the system's pending operations, with
  // "wininit.ini" as the fallback, from the first step on.
  UseRestartOperations();
}

const SubsystemSteps& InstallationSubsystemSteps() {
  // Built on the first call and kept until the process ends, so callers may hold the reference.
  static const SubsystemSteps steps = [] {
    SubsystemSteps s;
    s.create_shortcuts = &CreateShortcuts;
    s.write_registry = &WriteRegistryEntries;
    s.files.register_font = &InstallFont;
    s.files.announce_font_change = &AnnounceFontChange;
    s.files.install_package = &InstallPackage;
    s.files.register_applet = &RegisterControlPanelApplet;
    s.register_associations = &RegisterAssociations;
    s.add_firewall_exceptions = &AddFirewallExceptionsStep;
    s.update_system_path = &AddInstallFolderToPath;
    // The uninstaller copy, the Uninstall key and the uninstall record; a
    // failure is reported through the failure text by the writers.
    s.register_uninstaller = &RegisterUninstaller;
    // A run that is rolled back undoes its stages with the uninstaller's
    // passes.
    s.undo_stage = [](InstallRun& run, UserInterface& ui, RunStage stage, size_t list_offset) {
      // The pass table is fetched when a stage is undone, not while this table is being built.
      return UndoInstallationStage(run, ui, stage, list_offset, UninstallerPasses());
    };
    s.files.run_install_deletions = &RunInstallDeletions;
    // A restart must not overwrite or delete what this run has just written.
    s.files.cancel_pending_operations = [](InstallRun&, const List<String, bool>& written) {
      CancelPendingOperations(written, true);
    };
    return s;
  }();
  return steps;
}

namespace {

// A bitness of 1 marks a 64-bit product; every other value counts as not 64-bit. The passes share
// this test so that they agree on one product.
bool Product64Bit(const UninstallRun& u) { return u.key.bitness == 1; }

void RemoveAssociationsPass(UninstallRun& u, UserInterface&) {
  RemoveAssociations(u.run.uninstall.associations, u.run.settings.product_name.view());
}

void RemoveFontsPass(UninstallRun& u, UserInterface& ui) {
  // What to remove and whether to ask come from the product's registered key, while automatic mode
  // comes from the current run.
  FontRemoval options;
  options.automatic = u.run.automatic;
  options.ask_before = u.key.flag(Pf::kAskBeforeRemovingFonts);
  options.fonts_dir = WideToNarrow(VariableValueW(Variable::kFontDir, u.run.Variables()));
  RemoveFonts(u.key.fonts.view(), options, u.run.uninstall, ui);
}

void ReleaseSharedFilesPass(UninstallRun& u, UserInterface& ui) {
  ComponentRemoval options;
  options.product_64bit = Product64Bit(u);
  options.automatic = u.run.automatic;
  options.ask_before_deleting = u.key.flag(Pf::kAskBeforeDeletingShared);
  ReleaseSharedFiles(u.key.shared_files.view(), options, u.run.uninstall, ui);
}

void UninstallPackagesPass(UninstallRun& u, UserInterface&) {
  bool restart = false;
  UninstallPackages(u.run.uninstall, Product64Bit(u), &restart);
  // Sets the flag but does not clear it, so a restart asked for by an earlier pass is kept.
  if (restart) u.run.restart_needed = true;
}

void RemoveRegistryPass(UninstallRun& u, UserInterface&) {
  // The product's own key goes first, and just when a name was registered; the script's registry
  // text is undone in either case.
  if (!u.key.product_registry.empty()) RemoveProductRegistryKey(u.key.product_registry.view(), Product64Bit(u));
  UndoRegistryText(u.run.uninstall.script_registry.view(), Product64Bit(u));
}

void RemoveFirewallPass(UninstallRun& u, UserInterface&) {
  RemoveFirewallExceptions(u.run.uninstall.firewall, u.key.install_dir.view(), u.run.Variables());
}

void RemoveDriversPass(UninstallRun& u, UserInterface&) { RemoveDrivers(u.run.uninstall, Product64Bit(u)); }

// The background window of the uninstaller: the registered look, and the
// picture the installation kept in the uninstall data folder.
void ShowUninstallerBackground(UninstallRun& u, UserInterface&) {
  ScriptSettings& s = State().settings;
  // Cleared first, so that without the flag no picture left in the shared settings is shown.
  s.background_picture = String();
  if (s.flag(Pf::kKeepBackgroundForUninstaller)) {
    std::string picture =
        ReadBackgroundPictureFile(ToWide(JoinPath(u.uninstall_dir.view(), "Installer Background.BMP").view()));
    // The size is passed along because bitmap data contains zero bytes, at which a plain C string
    // would end.
    s.background_picture = String::FromBytes(picture.data(), picture.size());
  }
  CreateInstallerBackground(s, State().cmdline.minimized);
}

}  // namespace

const UninstallPasses& UninstallerPasses() {
  // Built once like the installation steps. A new pass has to be assigned here to take part in
  // both an uninstall and a rollback, since both read this table.
  static const UninstallPasses passes = [] {
    UninstallPasses p;
    p.associations = &RemoveAssociationsPass;
    p.fonts = &RemoveFontsPass;
    p.shared_files = &ReleaseSharedFilesPass;
    p.packages = &UninstallPackagesPass;
    p.registry = &RemoveRegistryPass;
    p.firewall = &RemoveFirewallPass;
    p.drivers = &RemoveDriversPass;
    p.background = &ShowUninstallerBackground;
    // The wrapper drops both arguments, as the refresh takes none.
    p.background_title = [](UninstallRun&, UserInterface&) { RefreshBackgroundTitle(); };
    return p;
  }();
  return passes;
}

}  // namespace orv
