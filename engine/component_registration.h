// Component registration: control-panel applets, installer packages,
// shared-file reference counts, COM servers, type libraries and drivers,
// and the uninstaller's passes that undo them.
//
// The file loop (file_install.h) hands the installed files over by kind:
// applets (12) and packages (11) are registered right after each is
// written, through the FileInstallHooks; RegisterComponents runs after the
// loop for the shared files (1, 6, 7, 8, also when skipped), COM servers
// (7) and type libraries (8) (also when skipped), and drivers (10, only
// when written). What the uninstaller must undo goes into the uninstall
// record: [Registry] lines for applets, [MSI] lines for packages marked
// for removal, [INF] lines for drivers; the counted shared files become
// the "SharedFiles" list of the uninstall registration.
//
// "SharedFiles" list: entries separated by ";", each a double quote, the
// path (narrow, library rule), one marker character and a double quote:
//
//   (none)   kind 1, a file in the shared folder
//   " "      kind 6, and kinds 1, 7, 8 of permanent records: never removed
//   "^"      kind 7, a COM server
//   0xA9     kind 8, a type library
//
// The list and the font list are byte texts that may hold "|"-marked UTF-8
// and ANSI bytes side by side. They are stored in the registry as UTF-16
// converted from code page 1252 (StoredListText) and read back the same
// way (ListTextFromStored), so that every byte survives on any system;
// on Western systems the stored value is the one a narrow write makes.
//
// A 64-bit product (bitness setting 1): its COM servers are registered by
// the system folder's regsvr32.exe in a process of its own, never loaded
// into the installer; its files are reached with file-system redirection
// off. System libraries (MSI.DLL, Setupapi.dll, oleaut32.dll) are always
// loaded from the system folder by their full path.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/file_install.h"
#include "engine/uninstall_data.h"
#include "support/br_core.h"

namespace orv {

struct InstallRun;
class UserInterface;
enum class StepResult;

// --- portable ---------------------------------------------------------------------

// Marker characters of the "SharedFiles" entries.
constexpr char kSharedKeepMarker = ' ';
constexpr char kSharedComMarker = '^';
constexpr char kSharedTypeLibraryMarker = static_cast<char>(0xA9);

// The list entry of a shared file of this kind and record flags: the path
// and its marker (without the quotes).
String SharedFileEntry(uint32_t kind, uint32_t flags, std::string_view path);

enum class SharedFileKind { kPlain, kKept, kComServer, kTypeLibrary };
struct SharedFile {
  String path;  // without marker
  SharedFileKind kind = SharedFileKind::kPlain;
};
// The entries of a "SharedFiles" list in order: each quoted token, its
// marker taken off. Text outside the quotes is skipped.
Array<SharedFile> ParseSharedFileList(std::string_view list);

// Appends the quoted entry to the counted list unless the list already
// holds it (without regard to case). Answers whether it was added: a file
// that a reinstallation finds listed is not counted again.
bool AddToCountedList(String& list, std::string_view entry);

// The [MSI] line of a package: "\"path\",level".
String PackageLine(std::string_view path, int32_t ui_level);
// An [MSI] line's two fields; false unless there are exactly two.
bool SplitPackageLine(std::string_view line, String& path, int32_t& ui_level);

// The package installer's answers that mean "installed, restart needed".
constexpr uint32_t kPackageRestartRequired = 3010;
constexpr uint32_t kPackageRestartInitiated = 1641;
inline bool PackageSucceeded(uint32_t result) {
  return result == 0 || result == kPackageRestartRequired || result == kPackageRestartInitiated;
}

// The control-panel applets' key (prefix form, for the [Registry] line).
inline constexpr char kAppletKeyPath[] = "\\HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cpls";
// The applet's name: text 1, or the file-name part of the path.
String AppletName(std::string_view path, std::string_view text1);

// A byte text as stored in the registry (UTF-16 from code page 1252) and
// back. Every byte value survives the round trip.
wstring16 StoredListText(std::string_view list);
String ListTextFromStored(wstring16_view stored);

// --- installation (Windows) ----------------------------------------------------------

// FileInstallHooks::register_applet.
void RegisterControlPanelApplet(InstallRun& run, const FileApplet& applet);
// FileInstallHooks::install_package.
void InstallPackage(InstallRun& run, const FilePackage& package);
// The step after the file loop: shared-file counts (with uninstall
// support; the counted list starts from the earlier installation's
// "SharedFiles" and ends in run.files.shared_file_list), COM servers, type
// libraries, drivers; then status message 32 and progress 95.
StepResult RegisterComponents(InstallRun& run, UserInterface& ui);

// The single registrations, for the step and for tests. path is narrow
// (library rule); product_64bit selects regsvr32 and redirection off.
void CountSharedFiles(const StringArray& entries, String& counted_list);
void RegisterComServer(std::string_view path, bool product_64bit);
void RegisterTypeLibrary(std::string_view path, bool product_64bit);
void InstallDrivers(const StringArray& drivers, bool product_64bit, StringArray& inf_lines);
// The package installer's result for one package (120 without MSI.DLL).
uint32_t RunPackageInstaller(std::string_view path, int32_t ui_level, std::string_view command_line,
                             bool product_64bit);

// --- uninstallation (Windows) ---------------------------------------------------------
// Called by the uninstaller in its order; failures go to the failure text
// (report/run_log.h), with the wording the uninstaller's report uses.

struct ComponentRemoval {
  bool product_64bit = false;       // "Bitness" 1
  bool automatic = false;           // no questions
  bool ask_before_deleting = false; // ProductFlags bit 17
};

// Lowers the reference count of every "SharedFiles" entry; at zero, a file
// that is not kept is unregistered (COM server, type library) and deleted,
// after a question (message 59, caption 35, from record.messages) when
// asked for. Does not touch the "SharedFiles" value itself.
void ReleaseSharedFiles(std::string_view shared_files, const ComponentRemoval& options,
                        const UninstallRecord& record, UserInterface& ui);
// Uninstalls the [MSI] packages ("REBOOT=R REMOVE=ALL"); the lines of
// packages that could not be removed stay in record.msi, the others go.
// A restart-needed answer counts as removed; *restart_needed is then set.
void UninstallPackages(UninstallRecord& record, bool product_64bit, bool* restart_needed);
// Removes the [INF] drivers from the driver store (when the system offers
// SetupUninstallOEMInfW); results are not checked.
void RemoveDrivers(const UninstallRecord& record, bool product_64bit);
// The unregistrations on their own.
bool UnregisterComServer(std::string_view path, bool product_64bit);
bool UnregisterTypeLibrary(std::string_view path, bool product_64bit);

}  // namespace orv
