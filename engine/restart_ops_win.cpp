// Replacement and deletion at restart: the system side.
#include <windows.h>

#include "engine/restart_ops.h"

#include <vector>

#include "engine/uninstall_data.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

// Moves, replaces and deletes files, either at once or by registering the work for the next
// restart. On Windows 9x restart work becomes a line in wininit.ini; elsewhere it goes to
// MoveFileExW, with wininit.ini as a fallback where wininit.exe exists. ReplaceAtRestart writes
// the new contents to a temporary file and passes that to MoveFile with kMoveAtRestart. Results
// travel through the return value and the thread's last error, so an error must be saved before
// further system calls can overwrite it.
wstring16 WindowsFolder() {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
  // Zero means the call failed; a value above MAX_PATH is the size it would have needed, and the
  // buffer then holds no usable path.
  if (n == 0 || n > MAX_PATH) return u"C:\\Windows";
  return wstring16(reinterpret_cast<const wchar16*>(buffer), n);
}

// GetVersion sets the top bit on the Windows 9x family and leaves it clear on NT systems.
bool IsWindows9x() { return (GetVersion() & 0x80000000u) != 0; }

// Gates the fallback in DeleteAtRestart and MoveFile: without this program no line is added to
// wininit.ini after MoveFileExW has failed.
bool WininitExeExists() { return FileExists(JoinPath(WindowsFolder(), u"wininit.exe")); }

// Same file: the same text, or the same volume and file index when both can
// be opened.
bool SameFile(const wstring16& a, const wstring16& b) {
  if (String::FromWide(a).EqualsW(b, true)) return true;
  auto info = [](const wstring16& path, BY_HANDLE_FILE_INFORMATION& out) {
    // Access 0 asks only for metadata, so a file that others hold open can still be compared. The
    // backup flag lets folders be opened too.
    ScopedFileHandle h(CreateFileW(WinText(ExtendedPath(path)), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return false;
    return GetFileInformationByHandle(h.Get(), &out) != 0;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // A file that cannot be opened, such as a target that does not exist yet, counts as a different
  // file.
  if (!info(a, ia) || !info(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// Held by another program: it cannot be opened without sharing.
bool InUse(const wstring16& path) {
  ScopedFileHandle h(CreateFileW(WinText(ExtendedPath(path)), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (h) return false;
  // Other failures, such as a missing file or denied access, do not count as in use.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Success with a nonzero last error: this is how a caller tells an operation that waits for the
// restart from one already done.
bool Deferred() {
  SetLastError(kErrorDeferredToRestart);
  return true;
}

}  // namespace

// Adds one target=source line to wininit.ini; the target "NUL" stands for deleting the source.
bool AddWininitEntry(wstring16_view target, wstring16_view source) {
  if (target.empty() || source.empty()) return false;
  // Short names in the ANSI code page; what the code page lacks becomes "?".
  String target_ansi, source_ansi;
  // NUL is a device name and not a path, so it must not go through ShortPath.
  if (String::FromWide(target).EqualsW(u"NUL", true))
    target_ansi = "NUL";
  else
    target_ansi.AssignWideToNarrow(ShortPath(target), kCodePageAnsi);
  source_ansi.AssignWideToNarrow(ShortPath(source), kCodePageAnsi);
  if (target_ansi.empty() || source_ansi.empty()) return false;

  wstring16 ini_path = JoinPath(WindowsFolder(), u"wininit.ini");
  File ini;
  int code = ini.Open(ini_path, kOpenAlways | kOpenLoad);
  if (code != kFileOk) return false;
  String text = ini.contents();
  if (!AddWininitRename(text, target_ansi.view(), source_ansi.view())) return false;
  // The whole text is written again from the start, and the file is then cut where the writing
  // ended.
  if (ini.Seek(0) != 0 || !ini.Write(text.view()) || !ini.SetEnd()) return false;
  ini.Close();
  return true;
}

// True means registered, not deleted: the file stays until the restart.
bool DeleteAtRestart(wstring16_view path) {
  wstring16 p(path);
  if (p.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (IsWindows9x()) return AddWininitEntry(u"NUL", p) ? Deferred() : false;
  // With the delay flag, a null target means delete.
  if (MoveFileExW(WinText(ExtendedPath(p)), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return Deferred();
  // The wininit.ini attempt may change the last error; the caller should see why MoveFileExW
  // failed.
  DWORD error = GetLastError();
  if (WininitExeExists() && AddWininitEntry(u"NUL", p)) return Deferred();
  SetLastError(error);
  return false;
}

// The empty marker is itself registered for deletion, so it stays in the folder until the next
// restart and is gone after it.
bool CreateRestartMarker(std::string_view install_dir) {
  wstring16 path = JoinPath(wstring16_view(ToWide(install_dir)), u"reboot.dat");
  if (WriteWholeFile(wstring16_view(path), std::string_view()) != kFileOk) return false;
  return DeleteAtRestart(path);
}

// Must run before DeleteFile is called with kDeleteAtRestart, which reaches DeleteAtRestart
// through this handler.
void UseRestartOperations() { SetRestartDeleteHandler(&DeleteAtRestart); }

bool MoveFile(wstring16_view source_view, wstring16_view target_view, uint32_t options) {
  wstring16 source(source_view), target(target_view);
  if (source.empty() || target.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!FileExists(source)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (String::FromWide(source).EqualsW(target, true)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The file name is added before the path is made absolute. With source C:\a\b.txt and target
  // sub\deeper, both options give sub\deeper\b.txt and then C:\a\sub\deeper\b.txt.
  if (options & kMoveTargetIsFolder) target = JoinPath(target, FilePart(source));
  if (options & kMoveTargetRelative) MakeAbsolute(target, DirectoryPart(source), true);
  if (options & kMoveRefuseReadOnly) {
    DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(target)));
    // A target that does not exist has no attributes and passes.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // Source and target may be one file under two spellings, such as its short and long names.
  // Deleting the "existing target" would then destroy the source, so the whole block is skipped.
  if (!SameFile(source, target)) {
    bool exists = FileExists(target);
    if ((options & kMoveTargetMustExist) && !exists) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    if ((options & kMoveTargetMustNotExist) && exists) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    // MoveFileW does not overwrite, so the old target goes first. A move at restart leaves it in
    // place until then.
    if (!(options & (kMoveTargetMustExist | kMoveTargetMustNotExist | kMoveAtRestart)) && exists &&
        !DeleteFile(target, kDeleteMissingIsSuccess))
      return false;
  }
  // Comes after the checks, so a refused move creates no folders.
  if (options & kMoveCreateTargetFolder) CreateDirectories(DirectoryPart(target));

  if (options & kMoveAtRestart) {
    if (IsWindows9x()) return AddWininitEntry(target, source) ? Deferred() : false;
    if (MoveFileExW(WinText(ExtendedPath(source)), WinText(ExtendedPath(target)),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT))
      return Deferred();
    DWORD error = GetLastError();
    if (WininitExeExists() && AddWininitEntry(target, source)) return Deferred();
    SetLastError(error);
    return false;
  }
  if (MoveFileW(WinText(ExtendedPath(source)), WinText(ExtendedPath(target)))) return true;
  DWORD error = GetLastError();
  // A target held by another program is reported as a sharing violation, whatever code the move
  // itself gave.
  if (FileExists(target) && InUse(target)) error = ERROR_SHARING_VIOLATION;
  SetLastError(error);
  return false;
}

bool MoveFile(std::string_view source, std::string_view target, uint32_t options) {
  return MoveFile(wstring16_view(ToWide(source)), wstring16_view(ToWide(target)), options);
}

// Sets the creation and last write times and leaves the last access time alone. The fields are
// taken as UTC, and a date without a time means midnight.
bool SetFileDate(void* file_handle, const DateTime& date) {
  if (!date.has_date()) return false;
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(date.year);
  st.wMonth = static_cast<WORD>(date.month);
  st.wDay = static_cast<WORD>(date.day);
  if (date.has_time()) {
    st.wHour = static_cast<WORD>(date.hour);
    st.wMinute = static_cast<WORD>(date.minute);
    st.wSecond = static_cast<WORD>(date.second);
  }
  FILETIME ft;
  // Fails for impossible dates such as 30 February.
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  return SetFileTime(static_cast<HANDLE>(file_handle), &ft, nullptr, &ft) != 0;
}

// The report grows step by step and ends in the run log on success or in the failure text
// otherwise. The temporary path is handed out only on success.
bool ReplaceAtRestart(const ReplacementRequest& request, wstring16* temporary) {
  if (temporary) temporary->clear();
  const wstring16& path = request.path;
  // The run log is ANSI text: a path in it is never marked as UTF-8.
  String narrow_path;
  narrow_path.AssignWideToNarrow(path, kCodePageAnsi);
  String report;
  report.Append("\r\n");
  AppendNarrow(report, request.failed_message.view());
  report.AppendChar(' ');
  AppendNarrow(report, narrow_path.view());
  report.Append("\r\n");

  // A restart cannot cure an invalid name, so that error rules out replacement even where new
  // files are allowed.
  bool may_replace = (request.existed_before || request.allow_new_files) && request.last_error != ERROR_INVALID_NAME;
  char16_t drive = PathDriveLetter(wstring16_view(path));
  // A path without a drive letter skips this test and gets the system's error text instead.
  if (drive && !DriveExists(drive)) {
    report.AppendFormat("Drive %c: is not present.\r\n", static_cast<char>(drive));
    may_replace = false;
  } else {
    String error_text = SystemErrorText(request.last_error);
    if (!error_text.empty()) {
      AppendNarrow(report, error_text.view());
      report.Append("\r\n\r\n");
    }
  }
  if (!may_replace) {
    AppendFailure(report.view());
    return false;
  }

  // The new contents go beside the target and nowhere else: the move at
  // restart stays on one volume, and the copy never sits in a temporary
  // folder that other accounts may reach.
  wstring16 temp = CreateTemporaryFile(DirectoryPart(wstring16_view(path)), {}, true);
  bool written = false;
  if (!temp.empty()) {
    ScopedFileHandle h(
        CreateFileW(WinText(ExtendedPath(temp)), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr));
    if (h) {
      DWORD done = 0;
      // Empty contents need no write: the file just created is already right. Otherwise a short
      // write counts as failure.
      written = request.size == 0 ||
                (WriteFile(h.Get(), request.data, static_cast<DWORD>(request.size), &done, nullptr) &&
                 done == static_cast<DWORD>(request.size));
      // Setting the date and closing the handle may change the last error, which the failure
      // report below still needs.
      DWORD error = GetLastError();
      if (written && request.date.has_date()) SetFileDate(h.Get(), request.date);
      h.Reset();
      SetLastError(error);
    }
  }
  if (!written) {
    DWORD error = GetLastError();
    if (!temp.empty()) DeleteFileW(WinText(ExtendedPath(temp)));  // leave no half-written file behind
    AppendNarrow(report, FormatNarrow("Failed to register '%s' for replacement because no temporary file could be "
                                      "created.\r\n%s\r\n\r\n",
                                      narrow_path.c_str(), SystemErrorText(error).c_str())
                             .view());
    AppendFailure(report.view());
    return false;
  }
  // It keeps the security it inherits from its folder; only the attributes
  // that would stop the move or hide the result are cleared.
  DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(temp)));
  // A failed query returns all bits set; clearing three of them and writing the rest back would
  // set attributes at random.
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(WinText(ExtendedPath(temp)),
                       attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  // The short form is what gets registered and logged; the caller receives the path as it was
  // created.
  wstring16 temp_short = ShortPath(wstring16_view(temp));
  String temp_narrow;
  temp_narrow.AssignWideToNarrow(temp_short, kCodePageAnsi);
  if (MoveFile(wstring16_view(temp_short), wstring16_view(path), kMoveAtRestart)) {
    AppendNarrow(report, FormatNarrow("\"%s\" was successfully registered for replacement.\r\nTemporary file is "
                                      "\"%s\"\r\nReboot will be required.\r\n\r\n",
                                      narrow_path.c_str(), temp_narrow.c_str())
                             .view());
    LogText(report.view());
    if (temporary) *temporary = temp;
    return true;
  }
  // Read before the deletion below, which may replace it. With no move registered, nothing would
  // ever pick up the temporary file.
  DWORD error = GetLastError();
  AppendNarrow(report, FormatNarrow("Failed to register '%s' for replacement with temporary file '%s'\r\n%s\r\n\r\n",
                                    narrow_path.c_str(), temp_narrow.c_str(), SystemErrorText(error).c_str())
                           .view());
  DeleteFileW(WinText(ExtendedPath(temp)));
  AppendFailure(report.view());
  return false;
}

}  // namespace orv
