#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <climits>
#include <vector>

#include "support/file.h"
#include "support/path.h"
#include "support/scoped_win.h"
#include "support/text_format.h"
#include "support/win_text.h"

namespace orv {
namespace {

wstring16 FromW(const wchar_t* s) { return wstring16(reinterpret_cast<const char16_t*>(s)); }
wstring16 FromW(const wchar_t* s, size_t n) { return wstring16(reinterpret_cast<const char16_t*>(s), n); }

// Pauses of the open retries: a sharing violation is retried up to five
// times 100 ms apart (about half a second in all, long enough for a virus
// scanner or indexer to let go); retry-once waits 150 ms once.
constexpr int kSharingRetries = 5;
constexpr DWORD kSharingRetryPause = 100;
constexpr DWORD kRetryOncePause = 150;

// What Wine answers for a path on a drive letter that is not mapped (the
// mingw headers have no name for it).
constexpr DWORD kErrorNoSuchDevice = 433;

// The deletion at restart in use (SetRestartDeleteHandler).
RestartDeleteHandler g_restart_delete = nullptr;

bool HasReadOnlyAttribute(const wstring16& path) {
  DWORD a = GetFileAttributesW(WinText(ExtendedPath(path)));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

// The full form of a path: "." and ".." resolved, relative paths taken
// against the current directory.
wstring16 FullPath(wstring16_view path) {
  wstring16 p(path);
  wstring16 full = QuerySystemText([&p](wchar_t* b, DWORD n) { return GetFullPathNameW(WinText(p), n, b, nullptr); });
  return full.empty() ? p : full;
}

// A path compared as the system names it: full and long form, lower case,
// without a trailing backslash.
wstring16 Canonical(wstring16_view path) {
  wstring16 p = LongPath(FullPath(path));
  while (p.size() > 1 && p.back() == u'\\') p.pop_back();
  if (!p.empty()) CharLowerBuffW(WinTextMut(p), static_cast<DWORD>(p.size()));
  return p;
}

// A guarded folder (one the system names) in Canonical's form. The system
// answers its folders in their long form; only a name with a short-name
// component, which has a tilde ("C:\PROGRA~1", from an environment variable
// of an old system), needs the file system's long form, a walk over every
// component (and a listing of folders as large as the system folder).
wstring16 CanonicalGuard(wstring16_view path) {
  if (path.find(u'~') != wstring16_view::npos) return Canonical(path);
  wstring16 p = FullPath(path);
  while (p.size() > 1 && p.back() == u'\\') p.pop_back();
  if (!p.empty()) CharLowerBuffW(WinTextMut(p), static_cast<DWORD>(p.size()));
  return p;
}

// Whether the canonical target is one of the guarded folders.
template <size_t N>
bool IsGuarded(const wstring16& target, const wstring16 (&guarded)[N]) {
  for (const wstring16& g : guarded)
    if (!g.empty() && CanonicalGuard(g) == target) return true;
  return false;
}

wstring16 ShellFolder(int csidl) {
  wchar_t buf[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK) return {};
  return FromW(buf);
}

wstring16 EnvironmentValue(const wchar_t* name) {
  return QuerySystemText([name](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(name, b, n); });
}

wstring16 ProfilesFolder() {
  HKEY key;
  wstring16 result;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                    KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    wchar_t buf[MAX_PATH] = {};
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, L"ProfilesDirectory", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      wstring16 raw = FromW(buf);
      result = QuerySystemText([&raw](wchar_t* b, DWORD n) { return ExpandEnvironmentStringsW(WinText(raw), b, n); });
      if (!result.empty() && result.back() == 0) result.pop_back();  // the count includes the zero
    }
    RegCloseKey(key);
  }
  if (result.empty()) result = DirectoryPart(EnvironmentValue(L"USERPROFILE"));
  return result;
}

// Folders that a recursive deletion must never take: the Windows folder,
// the program-files folders (both views on a 64-bit system) and the folder
// of the users' profiles. The target is in Canonical's form.
bool IsProtectedCanonical(const wstring16& target) {
  wchar_t windir[MAX_PATH] = {};
  GetWindowsDirectoryW(windir, MAX_PATH);
  const wstring16 guarded[] = {FromW(windir), ShellFolder(CSIDL_PROGRAM_FILES), ShellFolder(CSIDL_PROGRAM_FILESX86),
                               EnvironmentValue(L"ProgramW6432"), ProfilesFolder()};
  return IsGuarded(target, guarded);
}

bool IsProtectedFolder(wstring16_view folder) { return IsProtectedCanonical(Canonical(folder)); }

}  // namespace

bool IsSystemOwnedFolder(wstring16_view folder) {
  wstring16 target = Canonical(folder);
  if (IsProtectedCanonical(target)) return true;
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const wstring16 guarded[] = {FromW(system),
                               ShellFolder(CSIDL_SYSTEMX86),
                               ShellFolder(CSIDL_PROGRAM_FILES_COMMON),
                               ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86),
                               EnvironmentValue(L"CommonProgramW6432"),
                               ShellFolder(CSIDL_COMMON_APPDATA),
                               ShellFolder(CSIDL_PROFILE),
                               EnvironmentValue(L"USERPROFILE"),
                               EnvironmentValue(L"PUBLIC")};
  if (IsGuarded(target, guarded)) return true;
  // The native system folder of a 64-bit system, as a 32-bit program names
  // it with the redirection on.
  return !target.empty() && target == CanonicalGuard(JoinPath(FromW(system), u"..\\sysnative"));
}

bool IsReparsePoint(wstring16_view path) {
  wstring16 p(path);
  while (p.size() > 3 && p.back() == u'\\') p.pop_back();
  DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(p)));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Whether the folder holds nothing but the shell's own "thumbs.db" and
// "desktop.ini".
bool HoldsOnlyShellFiles(const wstring16& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(WinText(ExtendedPath(JoinPath(folder, u"*"))), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool only = true;
  do {
    if (IsDotEntry(fd.cFileName)) continue;
    if (lstrcmpiW(fd.cFileName, L"thumbs.db") != 0 && lstrcmpiW(fd.cFileName, L"desktop.ini") != 0) only = false;
  } while (only && FindNextFileW(h, &fd));
  FindClose(h);
  return only;
}

}  // namespace

// --- File --------------------------------------------------------------------

File::~File() { Close(); }

int File::Open(std::string_view path, uint32_t options, uint32_t attributes) {
  path_ = String(path);
  wpath_ = ToWide(path);
  return OpenResolved(options, attributes);
}

int File::Open(wstring16_view path, uint32_t options, uint32_t attributes) {
  wpath_ = wstring16(path);
  path_ = WideToNarrow(path);
  return OpenResolved(options, attributes);
}

int File::OpenResolved(uint32_t options, uint32_t attributes) {
  Close();
  last_error_.Release();
  contents_.Release();
  open_error_ = 0;
  DWORD creation = options & kOpenCreationMask;
  uint32_t temp = options & kOpenTempMask;
  if (temp == 0 && wpath_.empty()) {
    open_error_ = ERROR_INVALID_NAME;
    SetLastError(open_error_);
    return kFileInvalidName;
  }
  if (temp != 0 && temp != kOpenTempRelative) {
    wstring16 folder;
    if (temp == kOpenTempInFolder) folder = wpath_;
    else if (temp == kOpenTempBesidePath) folder = DirectoryPart(wpath_);
    wstring16 made = CreateTemporaryFile(folder);
    if (made.empty()) {
      open_error_ = GetLastError();
      int code = FileErrorFromSystem(open_error_, true, false, false);
      SetLastError(open_error_);
      return code == kFileOk ? kFileUnknownError : code;
    }
    wpath_ = made;
    creation = kCreateAlways;
  } else if (temp == kOpenTempRelative) {
    wpath_ = JoinPath(TemporaryFolderW(), wpath_);
  }
  if (temp != 0) path_ = WideToNarrow(wpath_);
  // A reserved device name would open the device: writes "succeed" and no
  // file is made. Device paths (beginning "\\.\" or "\\?\") are meant as
  // written.
  if (IsReservedDeviceName(wstring16_view(FilePart(wstring16_view(wpath_)))) && wpath_.rfind(u"\\\\.\\", 0) != 0 &&
      wpath_.rfind(u"\\\\?\\", 0) != 0) {
    open_error_ = ERROR_INVALID_NAME;
    SetLastError(open_error_);
    return kFileInvalidName;
  }

  may_read_ = !(options & kOpenNoRead);
  may_write_ = !(options & kOpenNoWrite);
  write_through_ = options & kOpenWriteThrough;
  DWORD access = (may_read_ ? GENERIC_READ : 0) | (may_write_ ? GENERIC_WRITE : 0);
  DWORD share = ((options & kOpenShareRead) ? FILE_SHARE_READ : 0) | ((options & kOpenShareWrite) ? FILE_SHARE_WRITE : 0);
  if (!may_read_ && may_write_ && (options & kOpenShareWrite)) share |= FILE_SHARE_READ;
  if (may_read_ && !may_write_ && (options & kOpenShareRead)) share |= FILE_SHARE_WRITE;
  static constexpr DWORD kDisposition[] = {OPEN_ALWAYS, OPEN_EXISTING, CREATE_NEW, CREATE_ALWAYS};
  DWORD flags = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;

  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempts = 1;; ++attempts) {
    h = CreateFileW(WinText(ExtendedPath(wpath_)), access, share, nullptr, kDisposition[creation], flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    error = GetLastError();
    // One attempt counter for both kinds of retry.
    if (error == ERROR_SHARING_VIOLATION && !(options & kOpenNoSharingRetry) && attempts <= kSharingRetries) {
      Sleep(kSharingRetryPause);
      continue;
    }
    if ((options & kOpenRetryOnce) && attempts == 1) {
      Sleep(kRetryOncePause);
      continue;
    }
    break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    bool read_only = error == ERROR_ACCESS_DENIED && may_write_ && HasReadOnlyAttribute(wpath_);
    char16_t drive = PathDriveLetter(wstring16_view(wpath_));
    bool drive_missing =
        (error == ERROR_PATH_NOT_FOUND || error == kErrorNoSuchDevice) && drive && !DriveExists(drive);
    open_error_ = error;
    SetLastError(error);
    return FileErrorFromSystem(error, may_write_, read_only, drive_missing);
  }
  handle_ = h;

  if (options & kOpenLoad) {
    int64_t size = Size();
    if (size < 0 || size > INT_MAX - 2) {
      Close();
      return size < 0 ? kFileLoadFailed : kFileTooLarge;
    }
    bool was_readable = may_read_;
    may_read_ = true;
    bool ok = contents_.SetLength(static_cast<int>(size)) || size == 0;
    ok = ok && ReadExact(contents_.data(), static_cast<int>(size));
    may_read_ = was_readable;
    if (!ok) {
      contents_.Release();
      Close();
      return kFileLoadFailed;
    }
  }
  if (options & kOpenAppend) Seek(0, kSeekEnd);
  if (options & kOpenProbe) Close();
  return kFileOk;
}

void File::SetError(std::string_view text) { last_error_ = String(text); }

void File::SetSystemError(uint32_t error) {
  last_error_ = SystemErrorText(error);
  if (last_error_.empty()) last_error_.AssignFormat("System error %u", static_cast<unsigned>(error));
}

bool File::ReadExact(void* buffer, int count) {
  if (count < 0) {
    last_error_.AssignFormat("Illegal block size %d", count);
    return false;
  }
  if (!buffer && count > 0) return SetError("NULL block pointer"), false;
  if (!may_read_) return SetError("Read access denied"), false;
  if (!handle_) return SetError("File not open"), false;
  char* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!ReadFile(handle_, p + done, static_cast<DWORD>(count - done), &got, nullptr)) {
      SetSystemError(GetLastError());
      return false;
    }
    if (got == 0) return SetError("Read past end of file"), false;
    done += static_cast<int>(got);
  }
  last_error_.Release();
  return true;
}

int File::Read(void* buffer, int count) {
  if (count <= 0) {
    last_error_.AssignFormat("Illegal block size %d", count);
    return 0;
  }
  if (!buffer) return SetError("NULL block pointer"), 0;
  if (!may_read_) return SetError("Read access denied"), 0;
  if (!handle_) return SetError("File not open"), 0;
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &got, nullptr)) {
    SetSystemError(GetLastError());
    return 0;
  }
  last_error_.Release();
  return static_cast<int>(got);
}

bool File::Write(const void* buffer, int count) {
  if (count == 0) {
    last_error_.Release();
    return true;
  }
  if (count < 0) return SetError("Illegal block size"), false;
  if (!buffer) return SetError("NULL block pointer"), false;
  if (!may_write_) return SetError("Write access denied"), false;
  if (!handle_) return SetError("File not open"), false;
  const char* p = static_cast<const char*>(buffer);
  for (int done = 0; done < count;) {
    DWORD piece = static_cast<DWORD>(count - done < kWritePieceSize ? count - done : kWritePieceSize);
    DWORD written = 0;
    if (!WriteFile(handle_, p + done, piece, &written, nullptr)) {
      SetSystemError(GetLastError());
      return false;
    }
    if (written != piece) return SetError("Not all data could be written"), false;
    done += static_cast<int>(piece);
  }
  if (write_through_) FlushFileBuffers(handle_);
  last_error_.Release();
  return true;
}

int64_t File::Seek(int64_t offset, int origin) {
  if (!handle_) return -1;
  static constexpr DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (origin < 0 || origin > 2) return -1;
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(handle_, distance, &position, kMethod[origin])) return -1;
  return position.QuadPart;
}

int64_t File::Size() const {
  LARGE_INTEGER size;
  if (!handle_ || !GetFileSizeEx(handle_, &size)) return -1;
  return size.QuadPart;
}

bool File::SetEnd() { return handle_ && SetEndOfFile(handle_); }

bool File::SetTimes(const uint64_t* creation, const uint64_t* last_access, const uint64_t* last_write) {
  if (!handle_) return false;
  FILETIME ft[3];
  const uint64_t* src[3] = {creation, last_access, last_write};
  for (int i = 0; i < 3; ++i) {
    if (!src[i]) continue;
    ft[i].dwLowDateTime = static_cast<DWORD>(*src[i]);
    ft[i].dwHighDateTime = static_cast<DWORD>(*src[i] >> 32);
  }
  return SetFileTime(handle_, creation ? &ft[0] : nullptr, last_access ? &ft[1] : nullptr,
                     last_write ? &ft[2] : nullptr) != 0;
}

bool File::Flush() { return handle_ && FlushFileBuffers(handle_); }

void File::Close() {
  if (handle_) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

// --- whole files and existence -------------------------------------------------

int WriteWholeFile(wstring16_view path, std::string_view bytes) {
  if (path.empty()) return kFileInvalidName;
  File f;
  int code = f.Open(path, kCreateAlways, kAttributeNormal);
  if (code != kFileOk) return code;
  if (!f.Write(bytes)) {
    DWORD error = GetLastError();
    f.Close();
    SetLastError(error);
    return kFileWriteFailed;
  }
  f.Close();
  return kFileOk;
}

// --- ReplacingFile -------------------------------------------------------------------

namespace {

std::atomic<uint32_t> g_replacing_counter{0};

// A fresh name of this process in the folder: "~ov<process>_<n>.tmp".
wstring16 OwnNameIn(const wstring16& folder) {
  char text[40];
  uint32_t n = g_replacing_counter.fetch_add(1);
  int length = FormatInto(text, sizeof text, "~ov%lx_%x.tmp", GetCurrentProcessId(), n);
  wstring16 name(text, text + length);
  return folder.empty() ? name : JoinPath(wstring16_view(folder), wstring16_view(name));
}

}  // namespace

uint32_t KeepFileBeside(wstring16_view path, KeepMethod how, wstring16& kept, bool* renamed) {
  kept.clear();
  if (renamed) *renamed = false;
  const wstring16 target(path);
  const wstring16 folder = DirectoryPart(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    wstring16 name = OwnNameIn(folder);
    const wstring16 from_path = ExtendedPath(target), to_path = ExtendedPath(name);
    const wchar_t* from = WinText(from_path);
    const wchar_t* to = WinText(to_path);
    BOOL ok = FALSE;
    if (how == KeepMethod::kLinkOrRename) {
      ok = CreateHardLinkW(to, from, nullptr);
      if (!ok && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS &&
          GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        // No hard links here (FAT, a share): the old file itself moves aside.
        ok = MoveFileExW(from, to, 0);
        if (ok && renamed) *renamed = true;
      }
    } else {
      ok = CopyFileW(from, to, TRUE);
    }
    if (ok) {
      kept = name;
      return 0;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error ? error : ERROR_GEN_FAILURE;
  }
  return ERROR_FILE_EXISTS;
}

ReplacingFile::~ReplacingFile() { Discard(); }

int ReplacingFile::Create(wstring16_view target, uint32_t options, uint32_t attributes) {
  Discard();
  target_ = wstring16(target);
  wstring16 folder = DirectoryPart(target);
  // A name of this process and a counter; one planted under the same name
  // is never opened (create-new), the next number is taken instead.
  int code = kFileUnknownError;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = OwnNameIn(folder);
    code = file_.Open(wstring16_view(temporary_), kCreateNew | kOpenNoSharingRetry | (options & ~kOpenCreationMask),
                      attributes);
    if (code != kFileExists) break;
  }
  if (code != kFileOk) temporary_.clear();
  return code;
}

bool ReplacingFile::Commit(bool write_through, wstring16* kept) {
  if (kept) kept->clear();
  if (!file_.is_open()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (write_through && !FlushFileBuffers(static_cast<HANDLE>(file_.handle()))) {
    DWORD error = GetLastError();
    Discard();
    SetLastError(error);
    return false;
  }
  file_.Close();
  // A read-only target is refused as a write into it would be (the
  // system's move does so on Windows, not everywhere).
  DWORD target_attributes = GetFileAttributesW(WinText(ExtendedPath(target_)));
  if (target_attributes != INVALID_FILE_ATTRIBUTES && (target_attributes & FILE_ATTRIBUTE_READONLY)) {
    Discard();
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The old file is kept under a name of its own before it is replaced.
  wstring16 keep;
  bool renamed = false;
  if (kept && target_attributes != INVALID_FILE_ATTRIBUTES && !(target_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (DWORD error = KeepFileBeside(wstring16_view(target_), KeepMethod::kLinkOrRename, keep, &renamed)) {
      Discard();
      SetLastError(error);
      return false;
    }
  }
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (write_through ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(WinText(ExtendedPath(temporary_)), WinText(ExtendedPath(target_)), flags)) {
    DWORD error = GetLastError();
    if (!keep.empty()) {
      if (renamed) MoveFileExW(WinText(ExtendedPath(keep)), WinText(ExtendedPath(target_)), 0);
      else DeleteFileW(WinText(ExtendedPath(keep)));
    }
    // A target that another program holds open is reported as in use, as a
    // write into it would have been.
    if (error == ERROR_ACCESS_DENIED) {
      HANDLE h = CreateFileW(WinText(ExtendedPath(target_)), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      else if (GetLastError() == ERROR_SHARING_VIOLATION) error = ERROR_SHARING_VIOLATION;
    }
    Discard();
    SetLastError(error);
    return false;
  }
  temporary_.clear();
  if (kept) *kept = std::move(keep);
  return true;
}

void ReplacingFile::Discard() {
  if (temporary_.empty()) return;
  DWORD error = GetLastError();
  file_.Close();
  DeleteFileW(WinText(ExtendedPath(temporary_)));
  temporary_.clear();
  SetLastError(error);
}

int WriteWholeFileReplacing(wstring16_view path, std::string_view bytes, bool write_through) {
  if (path.empty()) return kFileInvalidName;
  ReplacingFile f;
  int code = f.Create(path, kOpenNoRead);
  if (code != kFileOk) return code;
  if (!f.file().Write(bytes)) {
    DWORD error = GetLastError();
    f.Discard();
    SetLastError(error);
    return kFileWriteFailed;
  }
  if (!f.Commit(write_through)) {
    DWORD error = GetLastError();
    code = FileErrorFromSystem(error, true, false, false);
    SetLastError(error);
    return code == kFileOk ? kFileUnknownError : code;
  }
  return kFileOk;
}
int WriteWholeFileReplacing(std::string_view path, std::string_view bytes, bool write_through) {
  return WriteWholeFileReplacing(ToWide(path), bytes, write_through);
}
int WriteWholeFile(std::string_view path, std::string_view bytes) { return WriteWholeFile(ToWide(path), bytes); }

bool FileExists(wstring16_view path) {
  if (path.empty()) return false;
  File f;
  // Without access rights, so that neither a read-only attribute nor
  // another program's sharing mode gets in the way.
  int code = f.Open(path, kOpenExisting | kOpenNoRead | kOpenNoWrite | kOpenShareRead | kOpenShareWrite | kOpenProbe |
                              kOpenNoSharingRetry);
  return code == kFileOk || code == kFileLocked || code == kFileAccessDenied;
}
bool FileExists(std::string_view path) { return FileExists(ToWide(path)); }

bool DirectoryExists(wstring16_view path) {
  if (path.empty()) return false;
  // By the attributes, never by changing the current directory: other
  // threads (the writers) resolve relative names against it.
  wstring16 p(path);
  DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(p)));
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return GetLastError() == ERROR_ACCESS_DENIED;
}
bool DirectoryExists(std::string_view path) { return DirectoryExists(ToWide(path)); }

bool CreateDirectories(wstring16_view path) {
  if (path.empty()) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  if (DirectoryExists(path)) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  wstring16 parent = DirectoryPart(path);
  if (parent == path) {  // a drive root
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  if (parent.size() > 3 && !DirectoryExists(parent)) CreateDirectories(parent);
  wstring16 p(path);
  DWORD error = CreateDirectoryW(WinText(ExtendedPath(p, kFolderPathLimit)), nullptr) ? ERROR_SUCCESS : GetLastError();
  bool exists = DirectoryExists(p);
  SetLastError(error);
  return exists;
}
bool CreateDirectories(std::string_view path) { return CreateDirectories(ToWide(path)); }

bool RemoveEmptyDirectory(wstring16_view path, bool keep_shell_files) {
  if (path.size() <= 3) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  wstring16 p(path);
  while (p.size() > 3 && p.back() == u'\\') p.pop_back();
  // The shell's own files go only when nothing else is left, so that a
  // folder that stays keeps its icon and name settings.
  if (!keep_shell_files && HoldsOnlyShellFiles(p)) {
    DeleteFile(JoinPath(p, u"thumbs.db"), kDeleteMissingIsSuccess);
    DeleteFile(JoinPath(p, u"desktop.ini"), kDeleteMissingIsSuccess);
  }
  return RemoveDirectoryW(WinText(ExtendedPath(p))) != 0;
}
bool RemoveEmptyDirectory(std::string_view path, bool keep_shell_files) {
  return RemoveEmptyDirectory(ToWide(path), keep_shell_files);
}

// --- deletion ------------------------------------------------------------------

bool ScheduleDeleteAtRestart(wstring16_view path) {
  wstring16 p(path);
  return MoveFileExW(WinText(ExtendedPath(p)), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

void SetRestartDeleteHandler(RestartDeleteHandler handler) { g_restart_delete = handler; }

static bool DeleteAtRestart(wstring16_view path) {
  return g_restart_delete ? g_restart_delete(path) : ScheduleDeleteAtRestart(path);
}

static bool RecycleFile(const wstring16& path) {
  // The shell wants a full path (to restore it from the bin) in a list
  // ended by two zeros.
  wstring16 full = QuerySystemText([&path](wchar_t* b, DWORD n) { return GetFullPathNameW(WinText(path), n, b, nullptr); });
  if (full.empty()) full = path;
  full.push_back(0);
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = WinText(full);
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  int r = SHFileOperationW(&op);
  if (r == 0 && !op.fAnyOperationsAborted) return true;
  SetLastError(r ? static_cast<DWORD>(r) : ERROR_CANCELLED);
  return false;
}

bool DeleteFile(wstring16_view path, uint32_t options) {
  wstring16 p(path);
  if (p.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (options & kDeleteAtRestart) return DeleteAtRestart(p);
  if (!(options & kDeleteKeepReadOnly)) {
    DWORD a = GetFileAttributesW(WinText(ExtendedPath(p)));
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(WinText(ExtendedPath(p)), a & ~FILE_ATTRIBUTE_READONLY);
  }
  DWORD error = ERROR_SUCCESS;
  if (options & kDeleteToRecycleBin) {
    if (GetFileAttributesW(WinText(ExtendedPath(p))) == INVALID_FILE_ATTRIBUTES) error = GetLastError();
    else if (!RecycleFile(p)) error = GetLastError();
  } else if (!DeleteFileW(WinText(ExtendedPath(p)))) {
    error = GetLastError();
  }
  if (error == ERROR_SUCCESS) return true;
  bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  if (missing && (options & kDeleteMissingIsSuccess)) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  if (!missing && (options & kDeleteFallbackToRestart)) return DeleteAtRestart(p);
  SetLastError(error);
  return false;
}
bool DeleteFile(std::string_view path, uint32_t options) { return DeleteFile(ToWide(path), options); }

static bool DeleteTreeContents(const wstring16& folder, uint32_t options, DWORD& first_error) {
  bool ok = true;
  auto fail = [&](DWORD e) {
    if (ok) first_error = e;
    ok = false;
  };
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(WinText(ExtendedPath(JoinPath(folder, u"*"))), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) fail(e);
    return ok;
  }
  do {
    if (IsDotEntry(fd.cFileName)) continue;
    wstring16 child = JoinPath(folder, FromW(fd.cFileName));
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or directory link is removed as a link: walking into it
      // would delete whatever folder it points to, outside this tree.
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!RemoveDirectoryW(WinText(ExtendedPath(child)))) fail(GetLastError());
        continue;
      }
      DWORD sub_error = 0;
      if (!DeleteTreeContents(child, options, sub_error)) fail(sub_error);
      if (!RemoveEmptyDirectory(child, false)) fail(GetLastError());
    } else if (!DeleteFile(child, options)) {
      fail(GetLastError());
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return ok;
}

bool DeleteTree(wstring16_view folder, uint32_t delete_options) {
  // The refusals look at the resolved path too, so that "C:\.\" or
  // "C:\Windows\." cannot pass for an ordinary folder.
  wstring16 f = FullPath(folder);
  while (f.size() > 3 && f.back() == u'\\') f.pop_back();
  if (folder.size() <= 3 || f.size() <= 3 || IsProtectedFolder(f)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  DWORD first_error = 0;
  bool ok = DeleteTreeContents(f, delete_options, first_error);
  if (!RemoveEmptyDirectory(f, false) && ok) {
    first_error = GetLastError();
    ok = false;
  }
  SetLastError(ok ? ERROR_SUCCESS : first_error);
  return ok;
}
bool DeleteTree(std::string_view folder, uint32_t delete_options) { return DeleteTree(ToWide(folder), delete_options); }

// --- error texts -----------------------------------------------------------------

wstring16 SystemErrorTextW(uint32_t error) {
  if (error == 0) return {};
  if (error == 1124) return u"Unknown";
  if (error == ERROR_INVALID_PASSWORD) return u"Incorrect password.";
  ScopedLocalMemory text;  // the system allocates the text
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t*>(text.Receive()), 0, nullptr);
  wstring16 r;
  if (n && text) r = FromW(static_cast<const wchar_t*>(text.Get()), n);
  size_t b = r.find_first_not_of(u" \r\n\t");
  if (b == wstring16::npos) return {};
  size_t e = r.find_last_not_of(u" \r\n\t");
  return r.substr(b, e - b + 1);
}

String SystemErrorText(uint32_t error) {
  // Error texts go into narrow log lines and messages as plain text in the
  // user's code page, not as the marked UTF-8 form used for paths.
  String r;
  wstring16 w = SystemErrorTextW(error);
  if (!w.empty()) r.AssignWideToNarrow(w, kCodePageAnsi);
  return r;
}

String LastErrorText() { return SystemErrorText(GetLastError()); }

// --- path names ------------------------------------------------------------------

wstring16 ShortPath(wstring16_view path) {
  wstring16 p(path);
  wstring16 system_path = ExtendedPath(p);
  wstring16 r = QuerySystemText([&system_path](wchar_t* b, DWORD n) {
    return GetShortPathNameW(WinText(system_path), b, n);
  });
  return r.empty() ? p : OrdinaryPath(r);
}
String ShortPath(std::string_view path) { return WideToNarrow(ShortPath(ToWide(path))); }

wstring16 LongPath(wstring16_view path) {
  wstring16 p(path);
  wstring16 system_path = ExtendedPath(p);
  wstring16 r = QuerySystemText([&system_path](wchar_t* b, DWORD n) {
    return GetLongPathNameW(WinText(system_path), b, n);
  });
  return r.empty() ? p : OrdinaryPath(r);
}
String LongPath(std::string_view path) { return WideToNarrow(LongPath(ToWide(path))); }

wstring16 TemporaryFolderW() {
  wstring16 t = QuerySystemText([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
  // The system's call answers nothing for a folder longer than MAX_PATH:
  // then the variables it reads, in its order.
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
    if (!t.empty()) break;
    wstring16 value = EnvironmentValue(name);
    if (value.size() >= kPathLimit && IsAbsolutePath(wstring16_view(value))) t = value;
  }
  StripTrailingBackslash(t);
  return t.empty() ? wstring16(u"c:\\temp") : t;
}
String TemporaryFolder() { return WideToNarrow(TemporaryFolderW()); }

// A new, empty file "BRTxxxx.tmp" (four hex digits) in the folder, made
// here rather than by the system's unique-name call, whose buffer stops at
// 260 characters: a deep folder takes it in the extended form. The numbers
// start at a value of the clock and go round until one is free.
static wstring16 MakeTemporaryName(const wstring16& folder) {
  static std::atomic<unsigned> g_counter{0};
  const unsigned start = (GetTickCount() ^ (GetCurrentProcessId() << 4)) + g_counter.fetch_add(1) * 7919;
  for (unsigned i = 0; i < 0x10000; ++i) {
    unsigned unique = (start + i) & 0xFFFF;
    if (unique == 0) continue;
    wchar_t name[16];
    wsprintfW(name, L"BRT%04X.tmp", unique);
    wstring16 path = JoinPath(folder, FromW(name));
    HANDLE h = CreateFileW(WinText(ExtendedPath(path)), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      SetLastError(ERROR_SUCCESS);
      return path;
    }
    DWORD error = GetLastError();
    // Taken by a file, or by a folder of that name: the next number.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return {};
    if (error == ERROR_ACCESS_DENIED) {
      DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(path)));
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(error);
        return {};
      }
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

wstring16 CreateTemporaryFile(wstring16_view folder, wstring16_view extension, bool only_in_folder) {
  wstring16 dir = folder.empty() ? TemporaryFolderW() : wstring16(folder);
  wstring16 made = MakeTemporaryName(dir);
  if (made.empty() && !folder.empty() && !only_in_folder) {
    dir = TemporaryFolderW();
    made = MakeTemporaryName(dir);
  }
  if (made.empty() || extension.empty()) return made;
  wstring16 ext(extension);
  if (ext[0] != u'.') ext.insert(ext.begin(), u'.');
  // The unique name carries ".tmp"; trade it for the extension. When that
  // name is taken, make another unique file and try again.
  std::vector<wstring16> spares;
  wstring16 result;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && !made.empty(); ++attempt) {
    wstring16 target = made.substr(0, made.rfind(u'.')) + ext;
    if (MoveFileW(WinText(ExtendedPath(made)), WinText(ExtendedPath(target)))) {
      result = target;
      break;
    }
    error = GetLastError();
    spares.push_back(made);
    made = MakeTemporaryName(dir);
  }
  if (result.empty() && !made.empty()) spares.push_back(made);
  for (const wstring16& s : spares) DeleteFileW(WinText(ExtendedPath(s)));
  SetLastError(result.empty() ? error : ERROR_SUCCESS);
  return result;
}
String CreateTemporaryFile(std::string_view folder, std::string_view extension) {
  return WideToNarrow(CreateTemporaryFile(ToWide(folder), ToWide(extension)));
}

// --- drives ------------------------------------------------------------------------

static wstring16 DriveRoot(char16_t letter) { return wstring16{letter, u':', u'\\'}; }

bool DriveExists(char16_t letter) { return GetDriveTypeW(WinText(DriveRoot(letter))) != DRIVE_NO_ROOT_DIR; }

uint32_t DriveKind(char16_t letter) {
  switch (GetDriveTypeW(WinText(DriveRoot(letter)))) {
    case DRIVE_NO_ROOT_DIR: return 0;
    case DRIVE_REMOVABLE: return kDriveExists | kDriveRemovable;
    case DRIVE_FIXED: return kDriveExists | kDriveFixed;
    case DRIVE_REMOTE: return kDriveExists | kDriveNetwork;
    case DRIVE_CDROM: return kDriveExists | kDriveCdRom | kDriveRemovable;
    case DRIVE_RAMDISK: return kDriveExists | kDriveRamDisk;
    default: return kDriveExists;
  }
}

bool FreeSpace(char16_t letter, uint64_t* free_bytes, uint64_t* total_bytes) {
  wstring16 root = DriveRoot(letter);
  ULARGE_INTEGER available, total, free_total;
  if (GetDiskFreeSpaceExW(WinText(root), &available, &total, &free_total)) {
    if (free_bytes) *free_bytes = available.QuadPart;
    if (total_bytes) *total_bytes = total.QuadPart;
    return true;
  }
  // The old call counts clusters and cannot see past 2 GB on old systems.
  DWORD sectors_per_cluster, bytes_per_sector, free_clusters, clusters;
  if (!GetDiskFreeSpaceW(WinText(root), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
    return false;
  uint64_t cluster = uint64_t(sectors_per_cluster) * bytes_per_sector;
  if (free_bytes) *free_bytes = cluster * free_clusters;
  if (total_bytes) *total_bytes = cluster * clusters;
  return true;
}

uint32_t ClusterSize(char16_t letter) {
  DWORD sectors_per_cluster, bytes_per_sector, free_clusters, clusters;
  if (!GetDiskFreeSpaceW(WinText(DriveRoot(letter)), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                         &clusters))
    return 4096;
  uint32_t size = sectors_per_cluster * bytes_per_sector;
  return size ? size : 4096;
}

}  // namespace orv
