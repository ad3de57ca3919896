// Files, folders, drives and the file error codes.
//
// Every file operation that can fail answers one of the file error codes
// below (or a flag, with the system's last error kept for the caller); the
// codes have fixed English texts that the installer logs and shows. Block
// operations (Read, Write) keep their reason as text in the File object.
//
// Every operation takes wide (UTF-16) paths; the narrow twins convert by the
// library's rule (a leading "|" marks UTF-8, anything else is the ANSI code
// page) and behave the same.
//
// The implementation is Windows only (file_win.cpp); the codes, their texts
// and the option words are portable.
//
// Include <windows.h> before this header where both are needed: the system
// headers define DeleteFile as a macro, which this header removes so that
// orv::DeleteFile keeps its name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/br_core.h"

#ifdef DeleteFile
#undef DeleteFile
#endif

namespace orv {

// --- file error codes --------------------------------------------------------
enum FileError : int {
  kFileOk = 0,                // "Success."
  kFileUnknownError = 1,      // any system error not listed here
  kFileInvalidName = 2,
  kFileNotFound = 3,
  kFileNoDirectory = 4,
  kFileLocked = 5,            // sharing violation
  kFileLoadFailed = 6,
  kFileWriteFailed = 7,
  kFileTooManyOpen = 8,
  kFileInvalidParameter = 9,
  kFileExists = 10,
  kFileTooManyIndexed = 11,
  kFileAccessDenied = 12,
  kFileReadOnly = 13,         // access denied on a write to a read-only file
  kFileCorrupted = 14,
  kFileDeleteFailed = 15,
  kFileTooLarge = 16,
  kFileAborted = 17,
  kFileCreateDirectoryFailed = 18,
  kFileBadNetworkPath = 19,
  kFileDeviceNotReady = 20,
  kFileNoDrive = 21,
};

// The fixed English text of a code; "An unknown error occurred." for any
// code outside 0..21.
const char* FileErrorText(int code);

// Maps a system error of an open to a file error code. write_requested and
// read_only tell access denied on a read-only file (13) from other refusals
// (12); drive_missing turns a path-not-found into "drive does not exist".
int FileErrorFromSystem(uint32_t system_error, bool write_requested, bool read_only, bool drive_missing);

// --- open options ------------------------------------------------------------
enum FileOpenOptions : uint32_t {
  // Creation disposition (one of four, in the low two bits).
  kOpenAlways = 0x0,          // the default
  kOpenExisting = 0x1,
  kCreateNew = 0x2,
  kCreateAlways = 0x3,
  kOpenCreationMask = 0x3,

  kOpenNoRead = 0x4,
  kOpenNoWrite = 0x8,         // with kOpenNoRead: a probe without access
  // Sharing. A write-only open that shares writing also shares reading, a
  // read-only open that shares reading also shares writing.
  kOpenShareRead = 0x10,
  kOpenShareWrite = 0x20,
  kOpenRetryOnce = 0x40,      // after any failure wait 150 ms and try again
  kOpenNoSharingRetry = 0x80, // no retries on a sharing violation
  kOpenLoad = 0x100,          // read the whole file into memory (contents())
  kOpenAppend = 0x200,        // position at the end
  kOpenProbe = 0x400,         // close right after a successful open
  kOpenWriteThrough = 0x800,  // flush after every complete Write

  // Temporary naming: the path argument is not the file to open.
  kOpenTempInTempFolder = 0x1000,  // a new temporary file in the temporary folder
  kOpenTempInFolder = 0x2000,      // ... in the folder given as path
  kOpenTempBesidePath = 0x3000,    // ... in the folder of the given path
  kOpenTempRelative = 0x4000,      // the given name, relative to the temporary folder
  kOpenTempMask = 0x7000,
};

// File attributes (the system's values).
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeHidden = 0x2;
constexpr uint32_t kAttributeSystem = 0x4;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;

enum SeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// The most Write hands the system at once.
constexpr int kWritePieceSize = 1048576;

// A file opened through the system. Closes its handle when destroyed.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens (or creates) the file and answers a file error code. With a
  // temporary naming option the path names a folder or a relative name (see
  // FileOpenOptions), and path() / wpath() tell the file made.
  int Open(std::string_view path, uint32_t options = 0, uint32_t attributes = kAttributeNormal);
  int Open(wstring16_view path, uint32_t options = 0, uint32_t attributes = kAttributeNormal);

  // Reads exactly count bytes; false (with last_error()) otherwise, "Read
  // past end of file" when fewer arrived.
  bool ReadExact(void* buffer, int count);
  // Reads up to count bytes; answers the number read, 0 on failure.
  int Read(void* buffer, int count);
  // Writes all bytes in pieces of at most kWritePieceSize. Zero bytes
  // succeed at once.
  bool Write(const void* buffer, int count);
  bool Write(std::string_view bytes) { return Write(bytes.data(), static_cast<int>(bytes.size())); }

  // New position, or -1.
  int64_t Seek(int64_t offset, int origin = kSeekBegin);
  int64_t Size() const;  // -1 when unknown
  bool SetEnd();         // end of file at the current position
  // Times in the system's 100-ns units since 1601; a null pointer leaves
  // that time alone.
  bool SetTimes(const uint64_t* creation, const uint64_t* last_access, const uint64_t* last_write);
  bool Flush();
  void Close();

  bool is_open() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  const String& path() const { return path_; }      // narrow (library rule)
  const wstring16& wpath() const { return wpath_; }
  // Why the last block operation failed; empty after a success.
  const String& last_error() const { return last_error_; }
  // The system error of the last failed Open (0 after a success).
  uint32_t open_error() const { return open_error_; }
  // The file's contents when opened with kOpenLoad.
  const String& contents() const { return contents_; }

 private:
  int OpenResolved(uint32_t options, uint32_t attributes);
  void SetError(std::string_view text);
  void SetSystemError(uint32_t error);

  void* handle_ = nullptr;
  String path_;
  wstring16 wpath_;
  bool may_read_ = true;
  bool may_write_ = true;
  bool write_through_ = false;
  String last_error_;
  uint32_t open_error_ = 0;
  String contents_;
};

// Creates or truncates the file and writes all bytes: 2 for an empty path,
// 7 when writing fails, or the code of the open.
int WriteWholeFile(std::string_view path, std::string_view bytes);
int WriteWholeFile(wstring16_view path, std::string_view bytes);

// A file written under a temporary name beside its target and moved over
// the target in one step once it is complete: a cancelled run, a full disk
// or a failed write never leaves a truncated file under the real name, and
// the old file stays until the new one replaces it. The temporary name is
// made create-new in the target's folder ("~ov<process>_<n>.tmp"); a file
// not committed is deleted when the object goes.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file; options as for File::Open (the creation
  // disposition is always create-new). Answers the open's code.
  int Create(wstring16_view target, uint32_t options = 0, uint32_t attributes = kAttributeNormal);
  File& file() { return file_; }
  const wstring16& temporary_path() const { return temporary_; }
  // Closes the file and moves it over the target (with write_through, the
  // data and the move reach the disk first). False with the system's error;
  // the temporary file is then gone and the target untouched. With kept,
  // an existing target is kept first (KeepFileBeside, link or rename) and
  // *kept names the kept copy (empty when there was no target).
  bool Commit(bool write_through = false, wstring16* kept = nullptr);
  // Closes and deletes the temporary file (keeps the last error).
  void Discard();

 private:
  File file_;
  wstring16 target_;
  wstring16 temporary_;
};

// Keeps a file's present contents beside it under a fresh name of this
// process ("~ov<process>_<n>.tmp"), before a writer replaces or rewrites
// it: kLinkOrRename makes a hard link where the file system allows it, else
// moves the file itself aside (*renamed tells); kCopy copies it (for a
// writer that rewrites the file in place, which a link would share).
// Answers 0 with *kept set, or the system's error (file-not-found when
// there is no file).
enum class KeepMethod { kLinkOrRename, kCopy };
uint32_t KeepFileBeside(wstring16_view path, KeepMethod how, wstring16& kept, bool* renamed = nullptr);

// WriteWholeFile through a ReplacingFile: the old file survives any failure.
int WriteWholeFileReplacing(std::string_view path, std::string_view bytes, bool write_through);
int WriteWholeFileReplacing(wstring16_view path, std::string_view bytes, bool write_through);

// True when the file can be opened, is locked by another program, or is
// protected (codes 0, 5 and 12). Opens without access, so a read-only file
// counts too.
bool FileExists(std::string_view path);
bool FileExists(wstring16_view path);

// True when the path names a folder, or when looking at it is refused with
// "access denied", so that a protected folder is not created again. Safe on
// any thread: the current directory is not touched.
bool DirectoryExists(std::string_view path);
bool DirectoryExists(wstring16_view path);

// Whether the folder is one of the system's own that no product may take as
// its folder: the Windows folder, the system folders, the program-files and
// common-files folders (both views), the all-users application data, the
// folder of the users' profiles and the user's own profile (compared by
// full long name, ignoring case and a trailing backslash).
bool IsSystemOwnedFolder(wstring16_view folder);
// Whether the path itself is a junction, a symbolic link or another
// reparse point (false when it does not exist).
bool IsReparsePoint(wstring16_view path);

// Creates the folder and every missing parent. True when the folder exists
// afterwards; the system's last error is kept for the caller.
bool CreateDirectories(std::string_view path);
bool CreateDirectories(wstring16_view path);

// Removes the folder if it is empty; first deletes its "thumbs.db" and
// "desktop.ini" unless keep_shell_files is set. Refuses paths of three
// characters or fewer (drive roots).
bool RemoveEmptyDirectory(std::string_view path, bool keep_shell_files = false);
bool RemoveEmptyDirectory(wstring16_view path, bool keep_shell_files = false);

enum DeleteFileOptions : uint32_t {
  kDeleteKeepReadOnly = 0x1,       // otherwise the read-only attribute is cleared first
  kDeleteToRecycleBin = 0x2,       // the shell's undoable delete, silent
  kDeleteAtRestart = 0x4,          // schedule the deletion for the next restart
  kDeleteMissingIsSuccess = 0x8,   // file or path not found counts as success
  kDeleteFallbackToRestart = 0x10, // a failed delete (file present) is scheduled instead
};

// Deletes a file; the system's last error is kept on failure.
bool DeleteFile(std::string_view path, uint32_t options = 0);
bool DeleteFile(wstring16_view path, uint32_t options = 0);

// The deletion at restart that DeleteFile uses: by default the system's
// delayed move without a target. The restart machinery can put its own in
// place (with the fallbacks it knows). The handler keeps the system's last
// error on failure.
using RestartDeleteHandler = bool (*)(wstring16_view path);
void SetRestartDeleteHandler(RestartDeleteHandler handler);  // null: the default
bool ScheduleDeleteAtRestart(wstring16_view path);           // the default handler

// Deletes the folder with everything in it, going on after failures. Refuses
// drive roots (three characters or fewer), the Windows folder, the
// program-files folder and the folder of the users' profiles. True only when
// nothing failed; the first failure's error is left as the last error.
bool DeleteTree(std::string_view folder, uint32_t delete_options = 0);
bool DeleteTree(wstring16_view folder, uint32_t delete_options = 0);

// The system's text for an error number in the user's language, trimmed;
// "" for 0, "Unknown" for 1124 (a step raised an exception), "Incorrect
// password." for 86.
String SystemErrorText(uint32_t error);
wstring16 SystemErrorTextW(uint32_t error);
// SystemErrorText of the system's last error.
String LastErrorText();

// The 8.3 form of an existing path, or the path itself when there is none.
String ShortPath(std::string_view path);
wstring16 ShortPath(wstring16_view path);
// The long form of an existing path, or the path itself.
String LongPath(std::string_view path);
wstring16 LongPath(wstring16_view path);

// The system's temporary folder without a trailing "\" ("c:\temp" when the
// system names none).
String TemporaryFolder();
wstring16 TemporaryFolderW();

// Makes a new, empty, uniquely named file "BRTxxxx.tmp" in the folder (the
// temporary folder when the folder is empty or the file cannot be made
// there). With an extension, the file is renamed to carry it instead of
// ".tmp". Answers the path, or "" with the system's last error.
// only_in_folder: no fall-back to the temporary folder.
wstring16 CreateTemporaryFile(wstring16_view folder, wstring16_view extension = {}, bool only_in_folder = false);
String CreateTemporaryFile(std::string_view folder, std::string_view extension = {});

// --- drives --------------------------------------------------------------------
enum DriveKindBits : uint32_t {
  kDriveExists = 0x1,
  kDriveFixed = 0x2,
  kDriveRemovable = 0x4,  // also set for CD-ROM drives
  kDriveCdRom = 0x8,
  kDriveRamDisk = 0x10,
  kDriveNetwork = 0x20,
};

// True unless the system reports no root directory for "X:\".
bool DriveExists(char16_t letter);
// A DriveKindBits set; 0 for a drive that does not exist.
uint32_t DriveKind(char16_t letter);
// Free and total bytes of the drive; false when it cannot be queried.
bool FreeSpace(char16_t letter, uint64_t* free_bytes, uint64_t* total_bytes);
// Bytes per cluster of the drive; 4,096 when the system cannot tell.
uint32_t ClusterSize(char16_t letter);

// --- file pattern lists -----------------------------------------------------
//
// One or more lines, each holding one or more items separated by ";". An
// item is a path with the wildcards "*" and "?"; the folder part of a line
// (up to its last separator) is the base of all its items, the default
// folder is the base of lines without one, and relative items and folders
// are taken against it. A line that ends in " /s" also searches every
// sub-folder of its folder with the same pattern.
enum FileSpecOptions : uint32_t {
  kSpecRequireOne = 0x1,         // a blank input is an error
  kSpecComments = 0x2,           // lines beginning with ";" are skipped
  kSpecKeepFolderLines = 0x4,    // a line ending in "\" without ";" stays one item
  kSpecIncludeFolders = 0x8,     // matching folders are listed too
  kSpecNamesOnly = 0x10,         // names as found, not full paths
  kSpecAllowDuplicates = 0x20,
  kSpecNoMissingErrors = 0x40,   // an item without a match is not reported
  kSpecSort = 0x80,              // sorted, ignoring case
  kSpecFileNameOnly = 0x100,     // each result reduced to its file name
  kSpecRemoveExtension = 0x200,  // each result without its extension
  kSpecReportErrors = 0x400,     // fill the error text
};

struct FileSpecResult {
  std::vector<wstring16> paths;
  uint64_t total_size = 0;
  wstring16 errors;  // with kSpecReportErrors: the problems found, each ended by CR LF
  bool aborted = false;
};

// Asked before each match is taken; answering true ends the whole expansion.
using AbortCheck = bool (*)(void* context);

FileSpecResult ExpandFileSpecs(wstring16_view specs, wstring16_view default_folder, uint32_t options,
                               AbortCheck abort = nullptr, void* abort_context = nullptr);
FileSpecResult ExpandFileSpecs(std::string_view specs, std::string_view default_folder, uint32_t options,
                               AbortCheck abort = nullptr, void* abort_context = nullptr);

}  // namespace orv
