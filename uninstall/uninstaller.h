// The uninstaller: started with /u:"name", it reads the product's Uninstall
// key and Uninstall.DAT, asks once, and undoes the installation in a fixed
// order:
//
//   UninstallBatch1; associations; fonts; the installation log; shared
//   files and their component registrations; installer packages; the file
//   list (files, registry values); pending restart operations of the
//   deleted files; the file deletions of the uninstall pass; folders,
//   deepest first; Uninstall.DAT rewritten with what is left; the
//   Start-menu group; registry entries; firewall exceptions; drivers; the
//   whole installation folder (ProductFlags bit 10, only when nothing
//   failed); the shared folder. Only when nothing failed: Uninstall.DAT
//   deleted, the folder taken out of the search path, UninstallBatch2, the
//   Uninstall key deleted.
//
// What it cannot undo stays on record (the key, a rewritten Uninstall.DAT,
// the folders it could not remove), so that a second run removes the rest.
// The run's state is an InstallRun made from the registration (the values
// the installer variables take: installation and uninstall-data folders,
// shared folder, product name, version) plus the uninstaller's own below.
//
// Exit codes (the program entry ends with them):
//   0  everything was removed (nothing remained on record)
//   1  failures were recorded, the product is not installed or its
//      registration cannot be read, the user declined or cancelled
#pragma once

#include <cstdint>
#include <vector>

#include "engine/install_flow.h"
#include "engine/install_run.h"
#include "support/br_core.h"

namespace orv {

// The values of the Uninstall key the uninstaller reads (missing values take
// the defaults in brackets).
struct UninstallRegistration {
  String key_name;           // the name given with /u:
  String display_name;       // "DisplayName" [the key name]
  String install_dir;        // "InstallLocation" (read as UTF-16), required
  uint64_t flags = 0;        // "ProductFlags" [0]
  uint32_t flags2 = 0;       // "ProductFlags2" [0]
  int32_t bitness = 0;       // "Bitness" [0]; 1 turns off redirection
  String version;            // "DisplayVersion"
  String subdir;             // "UninstallSubdir"
  String fonts;              // "ProductFonts"
  int32_t shortcut_mode = 0; // "ShortcutMode"
  String notify_url;         // "NotifyURL"
  String shared_path;        // "SharedPath"
  String start_menu;         // "ProductStartMenu"
  String batch1, batch2;     // "UninstallBatch1", "UninstallBatch2"
  String shared_files;       // "SharedFiles"
  String product_registry;   // "ProductRegistry"
  String uninstaller;        // the path in "UninstallString"
  String digest;             // "UninstallDataSHA256"; empty for older installations
  String install_log;        // "InstallLog" (UTF-16): the log outside its folder
  bool flag(Pf bit) const { return Has(flags, bit); }
};

struct UninstallRun {
  explicit UninstallRun(InstallRun& r) : run(r) {}
  InstallRun& run;  // settings filled from the registration
  UninstallRegistration key;
  String uninstall_dir;  // the installation folder joined with UninstallSubdir
  String data_path;      // Uninstall.DAT
  // Whether the file's registry, association and deletion entries may be
  // acted on: its digest matches the registration's, or the registration
  // records none.
  bool record_trusted = true;
  // The lower-cased paths of the files this run deleted.
  List<String, bool> deleted_files{256};
  // The folder entries of the file list.
  std::vector<wstring16> folders;
};

// The passes that other subsystems provide, in the order the uninstaller
// calls them; a null pass is not done. Each appends what it could not undo
// to the failure text and keeps it in run.run.uninstall (the record).
using UninstallPass = void (*)(UninstallRun& run, UserInterface& ui);
struct UninstallPasses {
  UninstallPass associations = nullptr;  // [Associations]; the caller pauses 600 ms when there were any
  UninstallPass fonts = nullptr;         // "ProductFonts"
  UninstallPass shared_files = nullptr;  // "SharedFiles": counts, component unregistration, deletion
  UninstallPass packages = nullptr;      // [MSI]
  UninstallPass registry = nullptr;      // [Registry2], the script's registry text
  UninstallPass firewall = nullptr;      // [Firewall]
  UninstallPass drivers = nullptr;       // [INF]
  // Shows the background window with the registered look (state settings),
  // before Uninstall.DAT is read; not called with ProductFlags bit 29.
  UninstallPass background = nullptr;
  // Once the messages of Uninstall.DAT are read: the window's title when the
  // look has none is message 0.
  UninstallPass background_title = nullptr;
};

// The whole uninstallation of the product named. After exit code 0 the
// caller starts the self-removal (StartSelfRemoval) with the registered
// uninstaller and its folders, then ends the process with the code.
struct UninstallOutcome {
  int exit_code = kExitFailure;
  String uninstaller;     // the registered uninstaller's path
  String install_dir;
  String subdir;
  String notify_url;      // "NotifyURL": asked for after a complete removal
  String version;         // the removed product's version, for the notification
};
UninstallOutcome RunUninstaller(std::string_view product_name, UserInterface& ui, const UninstallPasses& passes);

// The undo of one stage of an installation run that is rolled back
// (engine/rollback.h): the uninstaller's passes over what the stage added
// to the run's uninstall record, asking nothing, and the file-list entries
// it added from list_offset on that the run's journal does not cover
// (shortcuts, read-me copies, registry values, their folders). Answers 0,
// or a nonzero code when something stayed (its entry is in the failure
// text).
uint32_t UndoInstallationStage(InstallRun& run, UserInterface& ui, RunStage stage, size_t list_offset,
                               const UninstallPasses& passes);

// The folders a deletion must never remove nor climb past: the system's
// program, common-files, data, system and Windows folders, every user
// profile and the folder that holds them, and the shell's special folders.
const std::vector<wstring16>& GuardedFolders();

// --- rules (portable, uninstaller.cpp) -------------------------------------------

// Whether a whole-tree deletion of `folder` must be refused: a drive root,
// a protected folder or an ancestor of one (paths compared as full paths
// without regard to case, trailing separators ignored).
bool RefusesTreeDeletion(wstring16_view folder, const std::vector<wstring16>& protected_folders);
// Whether `folder` is one of the folders (equal, not an ancestor).
bool IsOneOfFolders(wstring16_view folder, const std::vector<wstring16>& folders);
// The folder list in removal order: longest first (stable).
void SortDeepestFirst(std::vector<wstring16>& folders);
// Whether the file deletions of a pattern (one or more file masks, one
// per line, several on a line separated by ";") may run: every line's
// folder, made absolute against the installation folder, must be neither
// empty nor refused by RefusesTreeDeletion. A variable that expanded to
// nothing ("%Unset%\*.*") must not turn into a drive root.
bool DeletionFoldersAllowed(wstring16_view pattern, wstring16_view install_dir,
                            const std::vector<wstring16>& protected_folders);
// The path in "UninstallString": the text in its first pair of double
// quotes, else up to the first blank.
String UninstallerPathOf(std::string_view uninstall_string);

}  // namespace orv
