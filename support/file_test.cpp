/*
 * Pins down the fixed English texts of the file error codes and the mapping from Windows error
 * numbers to those codes. The tests pass all inputs as plain values, so the read-only and
 * missing-drive conditions are flags given by hand and need no such file or drive.
 */
#include "support/file.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The texts are what the installer logs and shows; other tools match them.
TEST(FileErrors, FixedTexts) {
  // The position in the array is the code, 0 to 21, so the order matters, and a text added at the
  // end also moves the bounds used below.
  const char* const expected[] = {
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
  for (int code = 0; code <= 21; ++code) EXPECT_STREQ(FileErrorText(code), expected[code]) << code;
  // One step past either end of the range gives the text of code 1.
  EXPECT_STREQ(FileErrorText(22), "An unknown error occurred.");
  EXPECT_STREQ(FileErrorText(-1), "An unknown error occurred.");
}

// The flags change the answer for some numbers: 3 means a missing folder unless the drive is
// missing too, and 5 means read-only only when a write meets the attribute.
TEST(FileErrors, SystemErrorsMapToCodes) {
  struct Case {
    uint32_t system_error;
    bool write, read_only, drive_missing;
    int expected;
  } cases[] = {
      {2, false, false, false, kFileNotFound},
      {3, false, false, false, kFileNoDirectory},
      {3, false, false, true, kFileNoDrive},     // a path on a drive that is not there
      {15, false, false, false, kFileNoDrive},
      {433, false, false, true, kFileNoDrive},
      {433, false, false, false, kFileUnknownError},
      {4, false, false, false, kFileTooManyOpen},
      {5, true, true, false, kFileReadOnly},     // writing a read-only file
      {5, false, true, false, kFileAccessDenied},// reading it is refused for another reason
      {5, true, false, false, kFileAccessDenied},
      {21, false, false, false, kFileDeviceNotReady},
      {32, false, false, false, kFileLocked},
      {51, false, false, false, kFileBadNetworkPath},
      {53, false, false, false, kFileBadNetworkPath},
      {64, false, false, false, kFileBadNetworkPath},
      {65, false, false, false, kFileBadNetworkPath},
      {67, false, false, false, kFileBadNetworkPath},
      {1203, false, false, false, kFileBadNetworkPath},
      {80, false, false, false, kFileExists},
      {87, false, false, false, kFileInvalidParameter},
      {123, false, false, false, kFileInvalidName},
      {183, false, false, false, kFileUnknownError},
      {1392, false, false, false, kFileUnknownError},
  };
  // The streamed number points to the failing row, but 3, 5 and 433 stand in more than one row
  // each, where it does not tell which.
  for (const auto& c : cases)
    EXPECT_EQ(FileErrorFromSystem(c.system_error, c.write, c.read_only, c.drive_missing), c.expected)
        << c.system_error;
}

}  // namespace
}  // namespace orv
