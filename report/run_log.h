// The two report channels of an installation run.
//
// The run log is a running account of the install engine's steps. It lives in
// a uniquely named temporary file (so that a crash report can still copy it).
// Every step follows one line convention:
//
//   "Doing something..."          a step begins (no line break)
//   "OK\r\n"                      ... and succeeded
//   "FAILED\r\n"                  ... and failed (a reason and an empty line
//                                 may follow)
//   "FAILED code %d: %s\r\n\r\n"  ... failed with a system error code and
//                                 that code's text
//   "CRASHED!\r\n"                ... raised a fault that was caught
//   any other "...\r\n"           an informational line
//
// The failure text is one text in memory; a run has failed exactly
// when it is not empty at the end. Entries usually end with an empty line so
// that they stand apart in the summary. Steps only ever append.
//
// Both hold UTF-8 without byte-order mark, so that a path with letters
// outside ASCII reads the same beside names in the ANSI code page. Every
// text handed to the writers, each text of a joined list and each %s
// argument is a narrow text of the library ("|" + UTF-8, else the ANSI
// code page; see NarrowToUtf8); the writers convert it. A text composed
// before it is handed over must itself be one narrow text (AppendNarrow,
// FormatNarrow), never a marked part pasted after other text.
//
// Writes never fail visibly: a write error is ignored and the run goes on.
#pragma once

#include <string_view>

#include "support/br_core.h"

namespace orv {

// Creates the run log afresh (always empty) as a new temporary file. Called
// when the install engine starts its work, right after the progress window
// has been opened; nothing is logged during the wizard. A second call starts
// a new, empty log. False when no file could be created (writes are then
// dropped).
bool OpenRunLog();
bool IsRunLogOpen();
// Closes the run log and deletes its file (the end of the process).
void CloseAndDeleteRunLog();
// The whole run log as written so far (UTF-8); empty when none is open.
String ReadRunLog();

void LogText(std::string_view text);
// Several texts joined; the list ends with a null pointer.
void LogTexts(const char* first, ...);
void LogFormat(const char* format, ...) ORV_PRINTF(1, 2);

// The failure text of the run (UTF-8).
const String& FailureText();
void AppendFailure(std::string_view text);
void AppendFailureFormat(const char* format, ...) ORV_PRINTF(1, 2);

// Tests: forget the failure text and close the log.
void ResetRunLogForTesting();

// Platform half (run_log_win.cpp, run_log_host.cpp): a new empty file in the
// temporary folder, null on failure.
struct RunLogFile;
RunLogFile* CreateRunLogFile();
bool WriteRunLogFile(RunLogFile* file, const void* data, size_t length);
String ReadRunLogFile(RunLogFile* file);
void CloseRunLogFile(RunLogFile* file, bool delete_file);

}  // namespace orv
