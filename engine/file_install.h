// File installation: the product's files, written under the overwrite,
// version and date rules, with files in use handed to the replacement at
// restart.
//
// InstallFiles walks the file records of the data area in stored order. For
// each it computes the destination, decides by the record's overwrite mode,
// its kind's version or date check, whether to write, writes it (three
// attempts, 50 ms apart), stamps its date and attributes, and records it for
// the later steps: the uninstall record, the shortcut, font and registration
// hand-over lists, and the set of written paths.
//
// The decisions are pure (this header's first half, portable and tested on
// the host); the loop and the writing are in file_install_win.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "archive/items.h"
#include "support/br_core.h"
#include "support/datetime.h"

namespace orv {

// The record name that never shows in the progress window.
constexpr std::string_view kHiddenRecordName = "b/0@+";

// Overwrite modes (flag bits 2-4).
enum OverwriteMode : int {
  kOverwriteStandard = 0,   // also 5, 6, 7
  kOverwriteNever = 1,
  kOverwriteIfMissing = 2,
  kOverwriteIfPresent = 3,
  kOverwriteUnlessNewer = 4,
};
inline int OverwriteModeOf(uint32_t flags) { return static_cast<int>((flags & kFileOverwriteMask) >> kFileOverwriteShift); }

// Kinds whose files count as product files: listed for removal and with
// their folders.
bool IsProductFileKind(uint32_t kind);  // 0, 5, 9 to 12

// --- destination ---------------------------------------------------------------

// The folders a destination is resolved against (narrow, library rule).
struct DestinationFolders {
  String install_dir;
  String uninstall_dir;  // the uninstall-data folder
  String shared_dir;
  String fonts_dir;      // "%FontDir%"
  String system_dir;     // "%SystemDir%"
  // Kind 1 files ignore their destination on a removable target with a
  // portable shared folder name (the shared folder then sits inside the
  // installation folder).
  bool portable_shared = false;
};

struct Destination {
  String path;  // narrow (library rule)
  // The file counts as under the installation folder (its folder is created
  // and, for product files, listed for removal).
  bool under_install_dir = false;
  bool valid = false;  // false for a kind without a folder (the archive is damaged)
};

// Expands the installer's variables in place (narrow form).
using ExpandFunction = std::function<void(String& text)>;

// Steps 2 and 3 of the record loop. A destination without "\" renames the
// file; otherwise it is expanded and made absolute (against the shared
// folder for kind 1, the installation folder for the others), and a trailing
// "\" names a folder that takes the record's file name.
Destination ResolveDestination(const FileRecord& record, const DestinationFolders& folders,
                               const ExpandFunction& expand);

// The font list entry of a font record: "\"<display name>\" \"<file>\" ",
// a double quote inside either text doubled (the uninstaller's reader takes
// two in a row for one).
String FontListEntry(const FileRecord& record);

// --- overwrite decision ----------------------------------------------------------

// What the decision may ask about the file already at the destination. Each
// question is asked only when a rule needs it, so that a plain product file
// costs no look-up at all.
class ExistingFile {
 public:
  virtual ~ExistingFile() = default;
  virtual bool Exists() = 0;
  // The last-write date in UTC; false when it cannot be read.
  virtual bool LastWriteDate(DateTime& date) = 0;
  // The file version text from the version resource; false when there is none.
  virtual bool VersionText(String& version) = 0;
};

enum class Overwrite {
  kWrite,
  kSkip,           // logged
  kSkipSilently,   // mode 1: nothing at all is done for the record
};

struct OverwriteDecision {
  Overwrite outcome = Overwrite::kWrite;
  // The log lines (path and reason), each ended by CR LF; may be set for a
  // write too (" is out of date and will be replaced.").
  String log;
  // The file was there before this installation (known for kinds 1, 4, 6-9).
  bool existed_before = false;
};

// Steps 7 and 8: overwrite mode, then the kind's replacement check. path is
// the destination as the log shows it. permanent records are never listed.
OverwriteDecision DecideOverwrite(const FileRecord& record, std::string_view path, ExistingFile& existing);

// Whether a record goes on the font list (the fonts the uninstaller
// removes) once its file is written or handed to the replacement at
// restart: a font that is not permanent and that this run writes. A font
// that was skipped is someone else's (or an earlier installation's) and
// must not be removed with the product.
bool ListsFont(const FileRecord& record, const OverwriteDecision& decision);

// Whether a record's file, when it does not exist yet, may be created under
// its own name and written in place rather than under a temporary name that
// is then moved into place. The temporary name protects an old file; with
// none there it only guards against a file cut off by the end of the
// process (a failure the installer sees deletes the file). Such a file
// carries the time it was written, so the next run must replace it: true
// for the standard overwrite modes, except for kinds 6 to 9, whose date
// check would find the cut-off file newer and keep it, and false for the
// modes that skip an existing file (2) or a newer one (4).
bool CreatesInPlaceWhenNew(const FileRecord& record);

// Whether a folder lies below another by its name alone: it begins with
// the other and a backslash, and every component after that is an ordinary
// name (not empty, not only dots and blanks, which the system drops, and
// without a forward slash). Both are compared as given (lower-case them
// first) and without trailing backslashes. A folder that fails this may
// still be below the other in another spelling (a short name, "..").
bool NamedBelowFolder(wstring16_view folder, wstring16_view root);

// Progress position while file i of n is reached (28 to 90).
int FileInstallPercent(int i, int n);

// How long the progress window's status line holds a file's path before it
// takes the next one (ms) while the files are installed.
constexpr uint32_t kFileStatusInterval = 50;

// When the status line takes the text of the record in hand. Every record
// offers its text; the line takes it at once when it has held its previous
// text for the interval (or another text, such as the decoding notice, took
// the line meanwhile); otherwise the text waits, replaced by the next offer,
// and is shown once it is due or the files are done. Each text shown costs
// the window a repaint and, under Wine, round trips to its server, which a
// per-file update multiplied by thousands of small files a second, faster
// than anyone can read them. Times are tick counts in ms and may wrap.
class StatusLinePacer {
 public:
  explicit StatusLinePacer(uint32_t interval = kFileStatusInterval) : interval_(interval) {}
  // A record's text is offered: true when it is to be shown now, false when
  // it waits (the caller keeps it).
  bool Offer(uint32_t now);
  // Whether the text that waits is due now; true also takes it off the wait.
  bool PendingDue(uint32_t now);
  // Whether a text waits, taking it off the wait: after the last record it
  // is shown whatever the time, so the line ends on the last file.
  bool TakePending();
  // Another text took the line: the next offer is shown at once, and a text
  // that waited is dropped.
  void LineTaken();

 private:
  uint32_t interval_;
  uint32_t shown_at_ = 0;
  bool holds_offer_ = false;  // the line shows an offered text
  bool pending_ = false;
};

// --- hand-over lists -----------------------------------------------------------------

// A shortcut requested by a file record (kind 0 with a shortcut bit, every
// kind 5), for the shortcut step.
struct FileShortcut {
  String path;              // the installed file (narrow)
  uint32_t flags = 0;       // the record's bits 0 (desktop), 1 (Start menu), 5 (permanent)
  bool startup = false;     // kind 5: a Startup-folder shortcut
  wstring16 name;           // text 1 (UTF-8 in the record)
  String icon;              // text 2
  String arguments;         // text 3
  String working_folder;    // text 4
};

// An installed installer package (kind 11), for the registration step.
struct FilePackage {
  String path;
  int32_t ui_level = 0;     // the record's extra number
  bool record_removal = false;  // flag bit 7: uninstall the package with the product
};

// An installed control-panel applet (kind 12).
struct FileApplet {
  String path;
  String name;  // text 1
};

struct FileInstallResults {
  // Registration hand-overs (made before the overwrite decision, so they
  // include skipped files): COM servers (7), type libraries (8), shared
  // files (1, 6, 7, 8; each path with its marker, SharedFileEntry of
  // engine/component_registration.h).
  StringArray com_servers;
  StringArray type_libraries;
  StringArray shared_files;
  // The "SharedFiles" list after the registration step: the earlier
  // installation's entries and the files this run counted.
  String shared_file_list;
  // After the write: drivers (10), packages (11), applets (12), fonts (4).
  StringArray drivers;
  Array<FilePackage> packages;
  Array<FileApplet> applets;
  StringArray fonts_written;
  // The fonts to remove at uninstallation ("ProductFonts"): a
  // FontListEntry per font record that this run may have installed.
  String font_list;
  Array<FileShortcut> shortcuts;
  // Lower-cased paths of the files written directly (not deferred to a
  // restart), for cancelling stale restart operations on them.
  List<String, bool> written_paths{256};
  int files_written = 0;
  int files_deferred = 0;  // handed to the replacement at restart
};

// --- the engine step (Windows) ------------------------------------------------------

struct InstallRun;
class UserInterface;
enum class StepResult;

// Steps that other subsystems add to file installation. A null step is
// skipped (its work is then only recorded in the results above).
struct FileInstallHooks {
  // The file deletions of the installation pass (before the first record).
  void (*run_install_deletions)(InstallRun& run, UserInterface& ui) = nullptr;
  void (*register_font)(InstallRun& run, const FileRecord& record, const String& path) = nullptr;
  void (*install_package)(InstallRun& run, const FilePackage& package) = nullptr;
  void (*register_applet)(InstallRun& run, const FileApplet& applet) = nullptr;
  // After the last record, when fonts were added.
  void (*announce_font_change)(InstallRun& run) = nullptr;
  void (*cancel_pending_operations)(InstallRun& run, const List<String, bool>& written_paths) = nullptr;
};

// The engine step: every file record of the data area, into run.files and
// run.uninstall. The folders come from the target preparation (run.target);
// when it left them empty, the uninstall-data folder is the installation
// folder joined with the script's sub-folder name and the shared folder the
// script's text made absolute against "%CommonDir%". A cancel the user
// confirms while the files are written ends the loop after the files in
// hand are complete and the writer threads have been joined (kCancel); a
// write that finds the drive full ends it the same way (kRefuse, the file
// in the failure text). Every file written is noted in run.changes (a
// replaced one with its kept copy) for the rollback of a run that does not
// complete.
StepResult InstallFiles(InstallRun& run, UserInterface& ui, const FileInstallHooks& hooks);
// Tests: write every file on the main thread (the default hands first
// attempts to a writer thread).
void SetThreadedWritesForTesting(bool threaded);
// The number of writer threads (0: chosen by the number of processors).
void SetWriterThreads(int writers);

// Inputs of WriteInstalledFile beyond the path and the data.
struct WriteOptions {
  DateTime date;
  int32_t attributes = -1;      // -1: leave the attributes alone
  bool existed_before = false;
  bool verify = false;             // Pf::kVerifyWrittenFiles: read every written file back
  bool clear_attributes = false;   // Pf::kClearBlockingAttributes: clear read-only, hidden, system after a failure
  bool replace_new_files = false;  // Pf::kReplaceInUseAlways: a file in use is replaced at restart even if new
  // A 64-bit product on a 64-bit system: the file-system redirection is
  // off around the calls, on whichever thread makes them.
  bool native_paths = false;
  // The file replaced is kept beside it (KeepFileBeside) until the run has
  // completed, so that a rollback can put it back.
  bool keep_replaced = false;
  // When no file is there yet, create it under its own name and write it in
  // place (CreatesInPlaceWhenNew); an existing file is always replaced
  // through a temporary file.
  bool create_in_place = false;
};

// What a write left for the run's rollback.
struct WriteTrace {
  wstring16 kept;               // the replaced file's kept copy; empty when the file was new
  wstring16 restart_temporary;  // the file waiting for the replacement at restart
  uint32_t error = 0;           // the system's error of the last failed attempt
};

// Writes one file: three attempts 50 ms apart, the folder created after a
// path-not-found, then date and attributes. An attempt on an existing file
// writes a temporary file beside it and moves it into place when complete,
// so that the old file survives a failed or cut-off write; with
// create_in_place, a file that does not exist yet is created new under its
// own name instead, and deleted again when the attempt fails. On a third failure the file is
// handed to the replacement at restart. Answers whether the file was written
// now; *replaced_at_restart tells whether it was scheduled instead.
bool WriteInstalledFile(const wstring16& path, const uint8_t* data, int size, const WriteOptions& options,
                        bool* replaced_at_restart, WriteTrace* trace = nullptr);

// Whether a system error means that the drive is full: nothing more can be
// written there, and the installation stops and is rolled back.
bool IsDiskFullError(uint32_t error);

}  // namespace orv
