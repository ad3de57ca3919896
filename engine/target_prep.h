// Target preparation: what the install engine does after the wizard and
// before the first file is written.
//
// Steps, in this order:
//   1. the run log is opened;
//   2. a system restore point is begun when the product asks for one
//      (ProductFlags2 bit 1): "Creating restore point..." and "OK" or
//      "FAILED" with the reason; a failure turns the setting off so that no
//      commit is tried;
//   3. progress position 1;
//   4. removable target noted, uninstall-data folder set;
//   5. rights granted to the installation folder (ProductFlags bit 50);
//   6. the uninstall-data folder created when it has a name of its own;
//   7. the shared folder settled, created, and given rights (bit 62, which
//      takes effect only together with bit 50);
//   8. the required space computed unless the wizard set it;
//   9. portable mode (bit 56) on a removable target switches the uninstall
//      support (bit 2) off for the rest of the run;
//  10. the Pre-Installation, Upgrade and Reinstall batches;
//  11. status message 8 and progress position 2.
// Nothing here stops the installation: failures are logged and the run goes
// on with whatever folders exist.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/br_core.h"

namespace orv {

// The values the target preparation settles. Each folder is kept narrow
// (library rule) and wide; the wide form is derived from the narrow one.
struct TargetState {
  String uninstall_dir;
  String uninstall_dir_w;  // UTF-16
  String shared_dir;
  String shared_dir_w;     // UTF-16
  bool removable = false;  // the installation folder is on a removable disk or CD-ROM
  bool required_space_known = false;
  uint64_t required_space = 0;  // bytes on the target drive
  bool restore_point_begun = false;
  int64_t restore_sequence = 0;  // valid while restore_point_begun
};

// --- rules (pure) ---------------------------------------------------------------------

// The uninstall-data folder: the installation folder joined with the
// script's folder name, or the installation folder itself for an empty name.
String UninstallDataFolder(std::string_view install_dir, std::string_view subdir_name);

struct SharedFolderRule {
  bool uninstall_support = false;  // ProductFlags bit 2
  bool removable_target = false;
  bool product_64bit = false;       // bitness setting 1
  bool base_is_all_users_appdata = false;  // the script's base setting is 1
  String install_dir;
  String shared_text;     // the script's shared folder
  String portable_name;   // the script's portable shared folder name
  String appdata_all_dir;  // the value of %AppDataAllDir%
  String common_dir;       // the value of %CommonDir%
};
// Without uninstall support the script's text as it is; on a removable
// target with a portable name, that name inside the installation folder;
// otherwise the text made absolute against the base folder, which for a
// 64-bit product loses its first " (x86)" (the 32-bit engine is shown the
// 32-bit program-files folders).
String SharedFolderFor(const SharedFolderRule& rule);

// --- the installation folder ----------------------------------------------------------

// Why a folder cannot be the installation folder. Every source (the command
// line, automatic mode, a registry reference, an earlier installation, the
// script's default, the folder page) goes through the same check.
enum class InstallFolderFault {
  kNone,
  kNotAbsolute,   // relative, or empty
  kDriveRoot,     // "C:\", "\\server\share"
  kSystemFolder,  // the Windows, system, program-files, common-files, program-data or a profile folder itself
  kReparsePoint,  // the folder is a junction or a symbolic link
};
// "it is not an absolute path" and the others.
const char* InstallFolderFaultText(InstallFolderFault fault);
// "The installation folder "<folder>" cannot be used: <reason>."
wstring16 InstallFolderRefusal(wstring16_view folder, InstallFolderFault fault);
// Whether the text names a drive root or a share without a folder below it.
bool IsDriveRootText(wstring16_view folder);
// The script's default made absolute: a relative text goes under the
// program-files folder, an empty one becomes the product's name there;
// never a folder relative to the current one.
wstring16 AbsoluteDefaultFolder(wstring16_view default_dir, wstring16_view program_files, wstring16_view product_name);

// The restore point's description: the product name, and a blank and the
// version unless the version is blank; at most 255 characters.
wstring16 RestorePointDescription(wstring16_view product_name, wstring16_view version);

// The reason logged when the system refused to begin a restore point.
// 1058 (service disabled) is "System Restore is turned off."; anything
// else "Failed, code <status>: <system text>".
String RestorePointFailureReason(uint32_t status, std::string_view system_text);

// Bytes the installation needs: the uninstaller program, every file rounded
// up to whole clusters, and the script's extra space.
uint64_t TargetRequiredSpace(uint64_t uninstaller_bytes, uint64_t extra_bytes, const std::vector<uint32_t>& file_sizes,
                             uint64_t cluster_bytes);

// --- Windows (target_prep_win.cpp) ---------------------------------------------------

struct InstallRun;
class UserInterface;
enum class StepResult;

// The whole preparation (the flow's step after the wizard): settles
// run.target and marks the run as having changed the target.
StepResult PrepareTarget(InstallRun& run, UserInterface& ui);

// The check of a folder for the installation folder: InstallFolderFault,
// with the system's folders and the folder's attributes looked at.
InstallFolderFault CheckInstallFolder(wstring16_view folder);

// Grants the group Everyone full control of the folder (inherited by its
// sub-folders and files), when the product asks for rights on the
// installation folder (ProductFlags bit 50) and this run created the
// folder. The folder is opened as itself (never through a junction or a
// symbolic link) and its owner becomes the Administrators group. Logs
// "Granting rights to directory "<folder>"..." and "OK" or "FAILED code
// <n>: <text>". Answers the system error code (0 on success, and 0 when the
// setting is off or the folder was there before the run).
uint32_t GrantFolderRights(const InstallRun& run, std::string_view folder, bool created_by_run);

// Begins a restore point with the description; false with the reason.
bool BeginRestorePoint(wstring16_view description, String& reason, int64_t& sequence);
// Ends the restore point the target preparation began (after the
// Post-Installation batch, when the flow ends early, and at the end of the
// process after a fatal error). True when there was none to end or the
// system ended it.
bool CommitRestorePoint(TargetState& target);

// Tests: the system's restore-point call (event 100 begins, 101 ends).
// Answers the call's success with the status and the sequence number the
// system returned. Null restores the system's call from srclient.dll.
using RestorePointCall = bool (*)(uint32_t event, int64_t sequence, const wchar16* description, uint32_t* status,
                                  int64_t* new_sequence);
void SetRestorePointCallForTesting(RestorePointCall call);
// Tests: the library the system's call is taken from (empty: srclient.dll
// in the system folder).
void SetRestorePointLibraryForTesting(wstring16_view path);

}  // namespace orv
