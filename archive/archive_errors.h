// Error codes of a damaged setup archive and the corrupt-installer message
// that reports them.
//
// Every check of the .setup section, the stored script and the data area
// answers one of these numbers; the doorway in archive/archive.h turns a
// non-zero answer into the fatal corrupt-installer message, which ends the
// process with exit code 1. The numbers are part of what users report to
// support and are never renumbered.
#pragma once

#include "support/br_core.h"

namespace orv {

enum ArchiveError : int {
  kArchiveOk = 0,
  kErrSectionNoRawData = 9,        // PointerToRawData of the .setup section is 0
  kErrSectionSeek = 10,            // the file cannot be positioned at PointerToRawData
  kErrMagic = 20,                  // header magic wrong
  kErrScriptLength = 22,           // stored script length not in 1 .. 52,428,799
  kErrScriptChecksum = 25,         // decoded script does not match the script word
  kErrFileCount = 27,              // file count below 0
  kErrFileSize = 28,               // a file size outside 0 .. 1 GiB
  kErrDataAreaLengthField = 29,    // data-area length below 0
  kErrEngineFrontRead = 35,        // the front of the program file cannot be read
  kErrEngineChecksum = 40,         // engine checksum differs
  kErrTrailingRead = 42,           // the bytes after the section cannot be read
  kErrNewHeaderOffset = 43,        // new-header offset unreadable or outside 64 .. 4,096
  kErrSectionCount = 44,           // section count outside 4 .. 99
  kErrPayloadLength = 45,          // payload length below 0
  kErrDataAreaLength = 46,         // data-area extent does not match the header
  kErrScriptInflate = 47,          // stored script does not decompress
  kErrDataAreaChecksum = 55,       // data-area checksum differs
  kErrBlockInflate = 60,           // a data-area block does not decompress
  kErrBlockLength = 61,            // block length not above 0
  kErrBlockChecksum = 62,          // block checksum differs
  kErrBlockOverrun = 63,           // block longer than the unconsumed data area
  kErrDataAreaLeftover = 80,       // data area not consumed exactly
  kErrRecordLeftover = 83,         // record bytes left over after the last record
};

// Outcomes of opening an archive that are reported with texts of their own
// rather than as a numbered corruption.
constexpr int kNoInstallationData = -1;  // the program has no .setup section
constexpr int kVersionMismatch = -2;     // the payload was built for another engine
constexpr int kDataAreaReadFailed = -3;  // reading the data area from the file failed

// The built-in corrupt-installer text; "%d" is the error code.
extern const char kCorruptInstallerText[];

// The message table's own corrupt-installer text (its message 13), or an empty
// string while the table is not loaded. The message-table reader installs it.
using CorruptMessageSource = String (*)();
void SetCorruptMessageSource(CorruptMessageSource source);

// The corrupt-installer message for a code: message 13 when the source gives
// a non-empty text, else the built-in text. The text of the message table is
// product data, so it is not used as a printf format: only "%d" (the code)
// and "%%" are replaced, any other "%" stays as it is.
std::string FormatCorruptMessage(int code);

// Ends the run with the corrupt-installer message for the code (fatal path,
// exit code 1).
[[noreturn]] void CorruptInstaller(int code);

}  // namespace orv
