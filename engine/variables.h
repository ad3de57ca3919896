// The installer's variables ("%InstallDir%" and 38 others) and their
// expansion in script texts: destination folders, shortcut targets and
// arguments, registry values, association commands, firewall paths and the
// commands run at the end.
//
// Expansion replaces the table's names one after the other in the table's
// fixed order, every occurrence left to right; then the system expands the
// remaining environment variables. Text a step inserts is not searched again
// for the same name, but later steps see it: a product name holding "%Temp%"
// comes out expanded. Names match without regard to ASCII case, except
// "%OldVersionMajor%" and "%OldVersionMinor%", which must be written exactly.
// A percent pair naming nothing known stays as it is. Values are computed
// afresh on every call.
//
// Narrow texts follow the library's rule (a leading "|" marks UTF-8). The
// narrow form expands in UTF-16 and converts back by the wide-to-narrow rule,
// so the result is always well formed: pure ASCII stays as it is, anything
// else becomes UTF-8 with one "|" in front - also when a folder such as
// C:\Users\Jörg is inserted in the middle of a text.
//
// The values of the installation (folder, product name, version, ...) come
// from an InstallVariables record that a source function fills on every
// call; the system folders come from the shell, the registry and the system
// (variables_win.cpp).
#pragma once

#include <functional>

#include "support/br_core.h"

namespace orv {

struct ScriptSettings;

// The table, in replacement order.
enum class Variable : int {
  kAppDataAllDir, kAppDataDir, kBits, kBootDrive, kCommonDir, kDesktopAllDir, kDesktopDir, kDeviceDir,
  kDocumentAllDir, kDocumentDir, kFavoritesAllDir, kFavoritesDir, kFontDir, kInetpub, kInstallDir,
  kInstallDrive, kInstallerDir, kInstallerDrive, kInstallerFilename, kInstallerFilepath, kMediaDir,
  kOldVersion, kOldVersionMajor, kOldVersionMinor, kProductName, kProgramsDir, kSharedDir,
  kSMProgramsAllDir, kSMProgramsDir, kStartMenuAllDir, kStartMenuChosen, kStartMenuDir, kStartupAllDir,
  kStartupDir, kSystemDir, kTemp, kUninstallDir, kVersion, kWinDir,
};
constexpr int kVariableCount = 39;

struct VariableName {
  Variable id;
  const char16_t* name;  // with its percent signs, as written in the table
  bool exact_case;
};
const VariableName& VariableAt(int index);  // 0 .. kVariableCount - 1

// The installation's own values, all UTF-16.
struct InstallVariables {
  wstring16 install_dir;        // the installation folder the wizard settled
  wstring16 product_name;       // the script's, or the command line's override
  wstring16 version;            // the product version
  wstring16 old_version;        // the version being upgraded or reinstalled; empty when none
  wstring16 shared_dir;         // the shared folder the target preparation settled
  wstring16 uninstall_subdir;   // the script's uninstall-data folder name
  wstring16 start_menu_folder;  // the Start-menu folder name chosen in the wizard
  bool all_users = false;       // the shortcut mode is "all users"
};

// What the setup script's settings hold (product name, version,
// uninstall-data folder name, shortcut mode). An installation run adds the
// wizard's folder, Start-menu name and earlier version and the shared folder
// (engine/install_run.h).
void FillInstallVariablesFromSettings(const ScriptSettings& settings, InstallVariables& out);
// The script's values of the loaded script; the forms of the functions below
// without values use them.
InstallVariables CurrentInstallVariables();

// --- expansion ------------------------------------------------------------------
void ExpandVariables(String& text);     // narrow, in place
void ExpandVariablesW(String& text_w);  // UTF-16 held in a String, in place
void ExpandVariables(wstring16& text);
// The same with the installation values given by the caller.
void ExpandVariables(String& text, const InstallVariables& values);
void ExpandVariables(wstring16& text, const InstallVariables& values);

// The current value of one variable, and its narrow twin.
wstring16 VariableValueW(Variable id, const InstallVariables& values);
wstring16 VariableValueW(Variable id);

// The table step alone: replaces every name in order with lookup(id), which
// is asked at most once per name and only for names that occur.
void ReplaceVariables(wstring16& text, const std::function<wstring16(Variable)>& lookup);

// The default installation folder of the script, as loading prepares it: an
// empty text becomes the product name; otherwise every "<os>" (any case)
// becomes the Windows folder, variables are expanded, and unless the result
// is "<master>" (any case) or begins with "HKLM\" or "HKCU\" (a registry
// reference) it is made absolute under the program-files folder (without a
// trailing " (x86)" for a 64-bit product). Fits the script loader's hook.
void PrepareDefaultInstallDir(const ScriptSettings& settings, String& dir);

// --- value rules (pure; the system layer feeds them) -------------------------
// "C:" for a text beginning with a drive letter and colon (letter upper-cased),
// else empty.
wstring16 DriveWithColon(wstring16_view path);
// The drive letter alone, upper-cased; empty without one.
wstring16 DriveLetterOnly(wstring16_view path);
// Field `index` (0 or 1) of a "."-separated version; empty when missing.
wstring16 VersionField(wstring16_view version, int index);
// The boot drive from the setup key's "BootDir": its letter (upper-cased)
// when it begins with a letter and ":", else C; always with ":" after it.
wstring16 BootDriveFromValue(wstring16_view boot_dir);
// The web server's parent folder from its root (environment already
// expanded; empty: "c:\Inetpub\wwwroot"): a trailing "\" removed, the last
// component removed, and a trailing "\" removed again.
wstring16 InetpubFromRoot(wstring16_view www_root);
// The driver folder from "DevicePath": the text before its first ";", with
// "%SystemRoot%" (any case) replaced; empty or missing: windir\INF. The
// trailing-backslash rule of the registry folders applies.
wstring16 DeviceDirFromValue(wstring16_view device_path, wstring16_view system_root, wstring16_view windows_dir);
// A folder taken from the registry: a value longer than three characters
// loses one trailing "\" (so "D:\" keeps it).
wstring16 RegistryFolder(wstring16_view value);
// The Shell Folders value "Common Startup" (registry folder rule applied)
// with `levels` components removed, each followed by the removal of a
// trailing "\" (all-users Programs: 1, Start menu: 2).
wstring16 StartupParent(wstring16_view common_startup, int levels);
// The temporary folder as the system reports it, "c:\temp" when empty,
// without a trailing "\" (a drive root keeps it).
wstring16 TempFolderFromSystem(wstring16_view temp);

// --- platform layer (variables_win.cpp; variables_host.cpp gives empty
// system folders and expands the environment from the process's own) ------
// The value of a variable that comes from the system (shell folders, the
// registry, the running program); empty for the installation's own values.
wstring16 SystemVariableValueW(Variable id, const InstallVariables& values);
// Expands %NAME% environment variables; false (text unchanged) when the
// system call fails or the result would exceed 31,999 characters.
bool ExpandEnvironmentW(wstring16& text);

// Windows tree: the special-folder lookup behind the folder variables. Asks
// the shell by CSIDL number (without creating the folder); when it gives
// nothing, reads `value_name` under `key` (HKLM for all-users folders, HKCU
// otherwise) with the registry folder rule; when that is empty too, calls
// the fallback (which may be null).
wstring16 GetSpecialFolderW(int csidl, bool all_users, const char* key, const char* value_name,
                            const std::function<wstring16()>& fallback);

}  // namespace orv
