// Replacement and deletion at the next restart.
//
// A file that cannot be written because a running program holds it is not
// given up: its new contents go to a temporary file beside it, and the
// system is asked to move that file over the target when it restarts. Files
// that cannot be deleted now are deleted at restart the same way.
//
// On the NT family the system keeps these operations itself (the extended
// move with delay-until-restart). "wininit.ini" in the Windows folder is the
// old systems' mechanism, used when the system call is refused and the
// system still has "wininit.exe": its "[rename]" section holds lines
// "target=source" in short ANSI paths, and the target "NUL" deletes the
// source.
//
// Include <windows.h> before this header where both are needed: the system
// headers define MoveFile as a macro, which this header removes so that
// orv::MoveFile keeps its name.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"
#include "support/datetime.h"

#ifdef MoveFile
#undef MoveFile
#endif

namespace orv {

// The system's error for "busy", which a successful move or deletion at
// restart leaves as the last error so that callers can tell it from an
// immediate one.
constexpr uint32_t kErrorDeferredToRestart = 170;

// --- portable ----------------------------------------------------------------

// Adds "target=source" to the text of a wininit.ini: directly after an
// existing "[rename]" line (found without regard to case), so that the newest
// entry comes first; otherwise a "[rename]" section is appended after the
// text (a text not ending in a line break gets one first). False, with the
// text unchanged, when either name is empty.
bool AddWininitRename(String& ini_text, std::string_view target, std::string_view source);

// --- Windows (restart_ops_win.cpp) ---------------------------------------------

enum MoveFileOptions : uint32_t {
  kMoveTargetIsFolder = 0x1,      // the target is a folder: append the source's file name
  kMoveTargetRelative = 0x2,      // make the target absolute against the source's folder
  kMoveRefuseReadOnly = 0x4,      // fail with "access denied" when the target is read-only
  kMoveTargetMustExist = 0x8,
  kMoveTargetMustNotExist = 0x10, // fail with the system's file-exists error
  kMoveCreateTargetFolder = 0x20,
  kMoveAtRestart = 0x40,          // move when the system restarts
};

// Moves a file. Without an option an existing target is deleted first. A
// source equal to the target (the same text, without regard to case) does
// nothing and fails. At restart, success leaves kErrorDeferredToRestart as
// the last error. When an immediate move fails because a program holds the
// target, the last error is the sharing violation.
bool MoveFile(wstring16_view source, wstring16_view target, uint32_t options = 0);
bool MoveFile(std::string_view source, std::string_view target, uint32_t options = 0);

// Schedules the deletion of a file at restart (with the wininit.ini
// fallback). Success leaves kErrorDeferredToRestart as the last error; a
// failure keeps the system's error. This is the restart handler that
// DeleteFile's at-restart options use once UseRestartOperations has run.
bool DeleteAtRestart(wstring16_view path);
// Puts DeleteAtRestart in place for DeleteFile.
void UseRestartOperations();

// The restart marker: an empty "reboot.dat" in the installation folder,
// scheduled for deletion at restart, so that it exists exactly until the
// system restarts and tells the installed product that a restart is still
// pending. Used when the product asks for it (ProductFlags bit 53).
constexpr char kRestartMarkerName[] = "reboot.dat";
bool CreateRestartMarker(std::string_view install_dir);

// Adds one "[rename]" line to wininit.ini in the Windows folder: target
// "NUL" (or empty target) for a deletion. Both paths are written in their
// short form in the ANSI code page.
bool AddWininitEntry(wstring16_view target, wstring16_view source);

// Sets a file's creation and last-write time to a date (taken as UTC; a date
// without a time of day is taken at midnight). False for an unset date.
bool SetFileDate(void* file_handle, const DateTime& date);


// What the replacement hand-over needs to know about the file.
struct ReplacementRequest {
  wstring16 path;
  const void* data = nullptr;
  int size = 0;
  DateTime date;                 // month 0: no date to set
  bool existed_before = false;   // the file was there before this installation
  bool allow_new_files = false;  // a file that did not exist may be replaced too
  uint32_t last_error = 0;       // the system's error of the last write attempt
  String failed_message;         // the product's message for "could not write" (31)
};

// Called when the file could not be written three times in a row. Writes
// the data to a temporary file beside the target and schedules the move at
// restart. The whole report goes to the run log when the move was scheduled
// and to the failure text otherwise. Answers whether it was scheduled (the
// caller then asks for a restart); *temporary then names the file that
// waits for the restart.
bool ReplaceAtRestart(const ReplacementRequest& request, wstring16* temporary = nullptr);

}  // namespace orv
