/*
 * Holds the portable part of the file error codes: their English texts and the mapping from system
 * error numbers. The caller of the mapping also passes what it knows about the file and drive,
 * because some system errors fit more than one code. Nothing here calls the system, so the result
 * depends on the arguments alone.
 */
#include "support/file.h"

namespace orv {
namespace {

// The code is the index, so the texts must stay in the order of FileError.
constexpr const char* kFileErrorTexts[] = {
    "Success.",
    "An unknown error occurred.",
    "The filename is invalid.",
    "The file was not found.",
    "The directory does not exist.",
    "The file is locked by another application.",
    "Failed to read the file into memory.",
    "Failed to write data to the file.",
    "Too many files are already open.",
    "An invalid parameter was used.",
    "The file already exists.",
    "Too many indexed files exist.",
    "Access denied.",
    "The file's Read-Only attribute is set.",
    "The file's contents are corrupted.",
    "Deletion failed.",
    "The file is too large to load into memory.",
    "Aborted by the user.",
    "Failed to create the directory.",
    "The network path is not valid.",
    "The device is not ready (usually because no disk is inserted).",
    "The drive does not exist.",
};
// Stops the build when a text is added without its code or the reverse: 22 texts for codes 0 to
// 21. It does not notice two texts swapped.
static_assert(sizeof kFileErrorTexts / sizeof kFileErrorTexts[0] == kFileNoDrive + 1);

// System error numbers (winerror.h), spelled out so that the mapping builds
// and is tested everywhere.
enum : uint32_t {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidDrive = 15,
  kErrNotReady = 21,
  kErrSharingViolation = 32,
  kErrRemNotListening = 51,
  kErrBadNetPath = 53,
  kErrNetNameDeleted = 64,
  kErrNetworkAccessDenied = 65,
  kErrBadNetName = 67,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrInvalidName = 123,
  kErrNoSuchDevice = 433,  // Wine's answer for a path on a drive that is not there
  kErrNoNetOrBadPath = 1203,
};

}  // namespace

const char* FileErrorText(int code) {
  // The upper limit is the last code, so a code added after kFileNoDrive has to replace it here
  // and in the assertion.
  if (code < 0 || code > kFileNoDrive) return kFileErrorTexts[kFileUnknownError];
  return kFileErrorTexts[code];
}

int FileErrorFromSystem(uint32_t error, bool write_requested, bool read_only, bool drive_missing) {
  switch (error) {
    case 0: return kFileOk;
    case kErrFileNotFound: return kFileNotFound;
    case kErrPathNotFound: return drive_missing ? kFileNoDrive : kFileNoDirectory;
    case kErrInvalidDrive: return kFileNoDrive;
    case kErrNoSuchDevice: return drive_missing ? kFileNoDrive : kFileUnknownError;
    case kErrTooManyOpenFiles: return kFileTooManyOpen;
    // Both flags are needed for 13: a read refused on a read-only file stays 12.
    case kErrAccessDenied: return write_requested && read_only ? kFileReadOnly : kFileAccessDenied;
    case kErrNotReady: return kFileDeviceNotReady;
    case kErrSharingViolation: return kFileLocked;
    case kErrRemNotListening:
    case kErrBadNetPath:
    case kErrNetNameDeleted:
    case kErrNetworkAccessDenied:
    case kErrBadNetName:
    case kErrNoNetOrBadPath:
      return kFileBadNetworkPath;
    case kErrFileExists: return kFileExists;
    case kErrInvalidParameter: return kFileInvalidParameter;
    case kErrInvalidName: return kFileInvalidName;
    default: return kFileUnknownError;
  }
}

}  // namespace orv
