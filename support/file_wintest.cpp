#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/file.h"
#include "support/path.h"
#include "support/process_wintest_helper.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {
namespace {

// A fresh folder under the temporary folder for each test, removed after it.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = JoinPath(TemporaryFolderW(), ToWide("orv-file-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                              std::to_string(++counter)));
    ASSERT_TRUE(CreateDirectoryW(WinText(dir_), nullptr));
  }
  void TearDown() override { DeleteTree(dir_); }

  wstring16 Path(const char16_t* name) const { return JoinPath(dir_, name); }
  void Write(const wstring16& path, std::string_view bytes) { ASSERT_EQ(WriteWholeFile(path, bytes), kFileOk); }
  static bool Exists(const wstring16& path) { return GetFileAttributesW(WinText(path)) != INVALID_FILE_ATTRIBUTES; }
  static void SetReadOnly(const wstring16& path, bool on) {
    SetFileAttributesW(WinText(path), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
  }

  wstring16 dir_;
};

// A drive letter that names no drive in this system.
char16_t MissingDrive() {
  for (char16_t d = u'Q'; d <= u'Y'; ++d)
    if (!DriveExists(d)) return d;
  return 0;
}

TEST_F(FileTest, OpenReportsWhatIsWrongWithThePath) {
  File f;
  EXPECT_EQ(f.Open(Path(u"missing.txt"), kOpenExisting), kFileNotFound);
  EXPECT_STREQ(FileErrorText(kFileNotFound), "The file was not found.");
  EXPECT_EQ(f.open_error(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(f.Open(Path(u"no folder\\x.txt"), kOpenExisting), kFileNoDirectory);
  EXPECT_EQ(f.Open(Path(u"no folder\\x.txt"), kCreateAlways), kFileNoDirectory);
  EXPECT_EQ(f.Open(std::string_view(), 0), kFileInvalidName);
  EXPECT_FALSE(f.is_open());

  char16_t drive = MissingDrive();
  ASSERT_NE(drive, 0);
  wstring16 on_missing_drive{drive, u':', u'\\'};
  on_missing_drive += u"dir\\file.txt";
  EXPECT_EQ(f.Open(on_missing_drive, kOpenExisting), kFileNoDrive) << "system error " << f.open_error();
  EXPECT_EQ(f.Open(on_missing_drive, kCreateAlways), kFileNoDrive);

  // A folder where a file is expected: the system refuses access.
  EXPECT_EQ(f.Open(dir_, kOpenExisting), kFileAccessDenied);
  EXPECT_EQ(WriteWholeFile(dir_, "x"), kFileAccessDenied);
  // Refused access means the name is taken, so it "exists".
  EXPECT_TRUE(FileExists(dir_));

  Write(Path(u"there.txt"), "x");
  EXPECT_EQ(f.Open(Path(u"there.txt"), kCreateNew), kFileExists);
}

TEST_F(FileTest, ReadOnlyFile) {
  wstring16 p = Path(u"ro.txt");
  Write(p, "data");
  SetReadOnly(p, true);
  File f;
  // Writing a read-only file is 13, not the general access denied (12).
  // Wine keeps the attribute in the Unix permissions, which do not bind
  // root; there the system lets the write through and only the mapping
  // test on the host can show the code.
  int code = f.Open(p, kOpenExisting);
  f.Close();
  if (code == kFileOk) {
    std::printf("note: this system does not refuse writes to read-only files (running as root under Wine)\n");
  } else {
    EXPECT_EQ(code, kFileReadOnly);
    EXPECT_EQ(WriteWholeFile(p, "new"), kFileReadOnly);
  }
  EXPECT_EQ(f.Open(p, kOpenExisting | kOpenNoWrite | kOpenLoad), kFileOk);
  EXPECT_EQ(f.contents().str(), "data");
  f.Close();
  EXPECT_TRUE(FileExists(p));

  // Deleting keeps the attribute only when asked to, and then fails.
  EXPECT_FALSE(DeleteFile(p, kDeleteKeepReadOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists(p));
  EXPECT_TRUE(DeleteFile(p));
  EXPECT_FALSE(Exists(p));
}

TEST_F(FileTest, FileHeldByAnotherProgramIsRetriedThenLocked) {
  wstring16 p = Path(u"held.txt");
  Write(p, "held");
  void* holder = test_helper::StartHolder(p, 1500);
  ASSERT_NE(holder, nullptr);
  File f;
  EXPECT_EQ(f.Open(p, kOpenExisting | kOpenNoSharingRetry), kFileLocked);
  DWORD start = GetTickCount();
  EXPECT_EQ(f.Open(p, kOpenExisting | kOpenShareRead), kFileLocked);
  DWORD waited = GetTickCount() - start;
  EXPECT_EQ(f.open_error(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  // Five retries 100 ms apart happened before the code was given.
  EXPECT_GE(waited, 450u);
  // A locked file exists.
  EXPECT_TRUE(FileExists(p));
  EXPECT_TRUE(test_helper::FinishHelper(holder));
  EXPECT_EQ(f.Open(p, kOpenExisting), kFileOk);
}

TEST_F(FileTest, SharingRetryGetsTheFileOnceItIsReleased) {
  wstring16 p = Path(u"briefly.txt");
  Write(p, "x");
  ScopedFileHandle h(CreateFileW(WinText(p), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h);
  std::thread release([h = std::move(h)]() mutable {
    Sleep(250);
    h.Reset();
  });
  File f;
  // Still held now, so the open below succeeds only by retrying.
  EXPECT_EQ(f.Open(p, kOpenExisting | kOpenNoSharingRetry), kFileLocked);
  EXPECT_EQ(f.Open(p, kOpenExisting), kFileOk);
  release.join();
}

TEST_F(FileTest, BlockOperations) {
  wstring16 p = Path(u"blocks.bin");
  File f;
  ASSERT_EQ(f.Open(p, kCreateAlways), kFileOk);
  EXPECT_TRUE(f.Write(nullptr, 0));      // zero bytes succeed at once
  EXPECT_FALSE(f.Write("x", -1));
  EXPECT_EQ(f.last_error().str(), "Illegal block size");
  // More than one write piece, with a tail.
  std::string big(2 * kWritePieceSize + 123, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  EXPECT_TRUE(f.Write(big));
  EXPECT_EQ(f.Size(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(f.Seek(10), 10);
  char buf[8];
  EXPECT_TRUE(f.ReadExact(buf, 8));
  EXPECT_EQ(std::string(buf, 8), big.substr(10, 8));
  EXPECT_EQ(f.Read(buf, 0), 0);
  EXPECT_EQ(f.last_error().str(), "Illegal block size 0");
  EXPECT_EQ(f.Read(nullptr, 4), 0);
  EXPECT_EQ(f.last_error().str(), "NULL block pointer");
  EXPECT_EQ(f.Seek(-3, kSeekEnd), static_cast<int64_t>(big.size()) - 3);
  EXPECT_FALSE(f.ReadExact(buf, 8));
  EXPECT_EQ(f.last_error().str(), "Read past end of file");
  EXPECT_EQ(f.Seek(100), 100);
  EXPECT_TRUE(f.SetEnd());
  EXPECT_EQ(f.Size(), 100);
  f.Close();
  EXPECT_FALSE(f.ReadExact(buf, 1));
  EXPECT_EQ(f.last_error().str(), "File not open");

  ASSERT_EQ(f.Open(p, kOpenExisting | kOpenLoad | kOpenNoWrite), kFileOk);
  EXPECT_EQ(f.contents().str(), big.substr(0, 100));
  EXPECT_FALSE(f.Write("x"));
  EXPECT_EQ(f.last_error().str(), "Write access denied");
  ASSERT_EQ(f.Open(p, kOpenExisting | kOpenNoRead | kOpenAppend), kFileOk);
  EXPECT_EQ(f.Read(buf, 1), 0);
  EXPECT_EQ(f.last_error().str(), "Read access denied");
  EXPECT_TRUE(f.Write("tail"));
  f.Close();
  ASSERT_EQ(f.Open(p, kOpenExisting | kOpenLoad | kOpenProbe), kFileOk);
  EXPECT_FALSE(f.is_open());  // a probe closes at once
  EXPECT_EQ(f.contents().str(), big.substr(0, 100) + "tail");

  uint64_t when = 0x01D5000000000000ULL;  // a time in 2019
  ASSERT_EQ(f.Open(p, kOpenExisting), kFileOk);
  EXPECT_TRUE(f.SetTimes(nullptr, nullptr, &when));
  f.Close();
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(WinText(p), GetFileExInfoStandard, &data));
  EXPECT_EQ((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime, when);
}

TEST_F(FileTest, ReservedDeviceNameIsNotTakenForAFile) {
  // The system would send the bytes to the device and report success.
  EXPECT_EQ(WriteWholeFile(Path(u"nul.ini"), "x"), kFileInvalidName);
  EXPECT_EQ(WriteWholeFile(Path(u"COM1.log"), "x"), kFileInvalidName);
  EXPECT_FALSE(FileExists(Path(u"con.txt")));
  EXPECT_EQ(WriteWholeFile(Path(u"null.ini"), "x"), kFileOk);
}

TEST_F(FileTest, NarrowPathsFollowTheLibraryRule) {
  // "|" + UTF-8 names a file the ANSI code page may not even have.
  std::string utf8 = "|" + Utf16ToUtf8(Path(u"J\u00f6rg \u0416.txt"));
  EXPECT_EQ(WriteWholeFile(utf8, "x"), kFileOk);
  EXPECT_TRUE(Exists(Path(u"J\u00f6rg \u0416.txt")));
  EXPECT_TRUE(FileExists(utf8));
  File f;
  ASSERT_EQ(f.Open(utf8, kOpenExisting), kFileOk);
  EXPECT_EQ(f.wpath(), Path(u"J\u00f6rg \u0416.txt"));
  f.Close();
  // Without the marker the bytes are ANSI (Windows-1252 here).
  std::string ansi = ToNarrow(dir_) + "\\b\xE4r.txt";
  EXPECT_EQ(WriteWholeFile(ansi, "x"), kFileOk);
  EXPECT_TRUE(Exists(Path(u"b\u00e4r.txt")));
}

TEST_F(FileTest, TemporaryFiles) {
  File f;
  ASSERT_EQ(f.Open(std::string_view(), kOpenTempInTempFolder), kFileOk);
  wstring16 name = FilePart(wstring16_view(f.wpath()));
  EXPECT_EQ(DirectoryPart(wstring16_view(f.wpath())), TemporaryFolderW());
  EXPECT_EQ(name.substr(0, 3), u"BRT");
  EXPECT_TRUE(f.Write("log"));
  wstring16 first = f.wpath();
  f.Close();
  DeleteFile(first);

  ASSERT_EQ(f.Open(dir_, kOpenTempInFolder), kFileOk);
  EXPECT_EQ(DirectoryPart(wstring16_view(f.wpath())), dir_);
  f.Close();
  ASSERT_EQ(f.Open(Path(u"beside.txt"), kOpenTempBesidePath), kFileOk);
  EXPECT_EQ(DirectoryPart(wstring16_view(f.wpath())), dir_);
  EXPECT_NE(f.wpath(), Path(u"beside.txt"));
  f.Close();
  ASSERT_EQ(f.Open(std::string_view("orv-relative-test.txt"), kOpenTempRelative | kCreateAlways), kFileOk);
  EXPECT_EQ(f.wpath(), JoinPath(TemporaryFolderW(), u"orv-relative-test.txt"));
  f.Close();
  DeleteFile(f.wpath());

  wstring16 bat = CreateTemporaryFile(dir_, u"bat");
  ASSERT_FALSE(bat.empty());
  EXPECT_EQ(bat.substr(bat.size() - 4), u".bat");
  EXPECT_TRUE(Exists(bat));
  EXPECT_FALSE(Exists(bat.substr(0, bat.size() - 4) + u".tmp"));  // renamed, not copied

  // A folder that does not exist falls back to the temporary folder.
  wstring16 fallback = CreateTemporaryFile(Path(u"no such folder"));
  ASSERT_FALSE(fallback.empty());
  EXPECT_EQ(DirectoryPart(wstring16_view(fallback)), TemporaryFolderW());
  DeleteFile(fallback);
}

TEST_F(FileTest, Folders) {
  wstring16 deep = Path(u"a\\b\\c");
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(CreateDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(CreateDirectories(deep + u"\\"));  // already there
  EXPECT_TRUE(CreateDirectories(u"C:\\"));        // a drive root
  SetLastError(0);
  EXPECT_FALSE(CreateDirectories(wstring16_view()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  // A file stands where a folder should be made.
  Write(Path(u"plain"), "x");
  EXPECT_FALSE(DirectoryExists(Path(u"plain")));
  EXPECT_FALSE(CreateDirectories(Path(u"plain")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectories(Path(u"plain\\sub")));

  // The current directory is back where it was.
  wchar_t before[MAX_PATH], after[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  EXPECT_TRUE(DirectoryExists(dir_));
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_STREQ(before, after);

  // A folder holding only the shell's files is removed with them ...
  wstring16 shell_only = Path(u"shell only");
  ASSERT_TRUE(CreateDirectories(shell_only));
  Write(JoinPath(shell_only, u"desktop.ini"), "[.ShellClassInfo]");
  Write(JoinPath(shell_only, u"Thumbs.db"), "x");
  SetReadOnly(JoinPath(shell_only, u"desktop.ini"), true);
  EXPECT_TRUE(RemoveEmptyDirectory(shell_only + u"\\"));
  EXPECT_FALSE(Exists(shell_only));
  // ... but a folder that stays keeps them.
  wstring16 busy = Path(u"busy");
  ASSERT_TRUE(CreateDirectories(busy));
  Write(JoinPath(busy, u"desktop.ini"), "[.ShellClassInfo]");
  Write(JoinPath(busy, u"program.exe"), "x");
  EXPECT_FALSE(RemoveEmptyDirectory(busy));
  EXPECT_TRUE(Exists(JoinPath(busy, u"desktop.ini")));
  EXPECT_FALSE(RemoveEmptyDirectory(u"C:\\"));
}

TEST_F(FileTest, DeleteFileOptions) {
  wstring16 p = Path(u"gone.txt");
  SetLastError(0);
  EXPECT_FALSE(DeleteFile(p));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(DeleteFile(p, kDeleteMissingIsSuccess));
  EXPECT_TRUE(DeleteFile(Path(u"no folder\\x"), kDeleteMissingIsSuccess));

  // A file in use is handed to the restart mechanism only when asked.
  static std::atomic<int> scheduled{0};
  SetRestartDeleteHandler([](wstring16_view) {
    ++scheduled;
    return true;
  });
  wstring16 held = Path(u"held.txt");
  Write(held, "x");
  ScopedFileHandle h(CreateFileW(WinText(held), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h);
  EXPECT_FALSE(DeleteFile(held));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(scheduled, 0);
  EXPECT_TRUE(DeleteFile(held, kDeleteFallbackToRestart));
  EXPECT_EQ(scheduled, 1);
  // ... never for a file that is not there.
  EXPECT_FALSE(DeleteFile(p, kDeleteFallbackToRestart));
  EXPECT_EQ(scheduled, 1);
  SetRestartDeleteHandler(nullptr);
  h.Reset();

  // The system's own scheduling records the file among the pending
  // operations of the next start.
  EXPECT_TRUE(DeleteFile(held, kDeleteAtRestart));
  EXPECT_TRUE(Exists(held));
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  std::wstring pending(65536, L'\0');
  DWORD size = static_cast<DWORD>(pending.size() * sizeof(wchar_t));
  LONG r = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(pending.data()), &size);
  RegCloseKey(key);
  ASSERT_EQ(r, ERROR_SUCCESS);
  pending.resize(size / sizeof(wchar_t));
  std::wstring name(WinText(u"held.txt"));
  EXPECT_NE(pending.find(std::wstring(WinText(dir_)) + L"\\" + name), std::wstring::npos);
}

// Wine's recycle bin is the host user's trash folder; answers the Windows
// path of its "files" folder (empty when not under Wine).
wstring16 WineTrashFiles() {
  wchar_t buf[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"XDG_DATA_HOME", buf, MAX_PATH)) {
    wstring16 unix_path(reinterpret_cast<const char16_t*>(buf));
    for (char16_t& c : unix_path)
      if (c == u'/') c = u'\\';
    return u"Z:" + unix_path + u"\\Trash\\files";
  }
  if (!GetEnvironmentVariableW(L"WINEHOMEDIR", buf, MAX_PATH)) return {};
  wstring16 home(reinterpret_cast<const char16_t*>(buf));
  if (home.rfind(u"\\??\\", 0) == 0) home.erase(0, 4);
  return home + u"\\.local\\share\\Trash\\files";
}

TEST_F(FileTest, RecycleBin) {
  wstring16 name = ToWide("orv recycled " + std::to_string(GetCurrentProcessId()) + ".txt");
  wstring16 p = JoinPath(dir_, name);
  Write(p, "x");
  EXPECT_TRUE(DeleteFile(p, kDeleteToRecycleBin));
  EXPECT_FALSE(Exists(p));
  // It went to the bin, not away; take it out again so that nothing of the
  // test stays behind.
  wstring16 trash = WineTrashFiles();
  if (!trash.empty()) {
    wstring16 binned = JoinPath(trash, name);
    EXPECT_TRUE(Exists(binned)) << ToNarrow(binned);
    DeleteFileW(WinText(binned));
    DeleteFileW(WinText(JoinPath(DirectoryPart(wstring16_view(trash)), u"info\\" + name + u".trashinfo")));
  }
  EXPECT_TRUE(DeleteFile(p, kDeleteToRecycleBin | kDeleteMissingIsSuccess));
  EXPECT_FALSE(DeleteFile(p, kDeleteToRecycleBin));
}

TEST_F(FileTest, DeleteTree) {
  ASSERT_TRUE(CreateDirectories(Path(u"t\\a\\b")));
  Write(Path(u"t\\one.txt"), "1");
  Write(Path(u"t\\a\\two.txt"), "2");
  Write(Path(u"t\\a\\b\\three.txt"), "3");
  SetReadOnly(Path(u"t\\a\\two.txt"), true);
  Write(Path(u"t\\a\\b\\desktop.ini"), "x");
  EXPECT_TRUE(DeleteTree(Path(u"t\\")));
  EXPECT_FALSE(Exists(Path(u"t")));

  // A file that cannot go stops nothing else, and the answer is false with
  // that file's error.
  ASSERT_TRUE(CreateDirectories(Path(u"u\\sub")));
  Write(Path(u"u\\sub\\held.txt"), "x");
  Write(Path(u"u\\other.txt"), "x");
  ScopedFileHandle h(
      CreateFileW(WinText(Path(u"u\\sub\\held.txt")), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h);
  SetLastError(0);
  EXPECT_FALSE(DeleteTree(Path(u"u")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(Exists(Path(u"u\\other.txt")));
  EXPECT_TRUE(Exists(Path(u"u\\sub\\held.txt")));
}

TEST(FileSystem, DeleteTreeRefusesSystemFolders) {
  wchar_t windir[MAX_PATH];
  GetWindowsDirectoryW(windir, MAX_PATH);
  wstring16 win(reinterpret_cast<const char16_t*>(windir));
  wstring16 shouted = win + u"\\";
  CharUpperBuffW(WinTextMut(shouted), static_cast<DWORD>(shouted.size()));
  // Each refusal happens before anything is touched.
  EXPECT_FALSE(DeleteTree(u"C:\\"));
  EXPECT_FALSE(DeleteTree(u"C:"));
  EXPECT_FALSE(DeleteTree(win));
  EXPECT_FALSE(DeleteTree(shouted));
  EXPECT_FALSE(DeleteTree(ShortPath(win)));
  EXPECT_FALSE(DeleteTree(win + u"\\."));
  EXPECT_FALSE(DeleteTree(win + u"\\system32\\.."));
  EXPECT_FALSE(DeleteTree(u"C:\\.\\"));
  wchar_t programs[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programs), S_OK);
  EXPECT_FALSE(DeleteTree(wstring16(reinterpret_cast<const char16_t*>(programs))));
  wchar_t profile[MAX_PATH];
  ASSERT_TRUE(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH));
  EXPECT_FALSE(DeleteTree(DirectoryPart(wstring16_view(reinterpret_cast<const char16_t*>(profile)))));
  EXPECT_TRUE(DirectoryExists(win));
}

TEST(FileSystem, ErrorTexts) {
  EXPECT_EQ(SystemErrorText(0).str(), "");
  EXPECT_EQ(SystemErrorText(1124).str(), "Unknown");
  EXPECT_EQ(SystemErrorText(86).str(), "Incorrect password.");
  String denied = SystemErrorText(ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied.str(), "Access denied.");  // trimmed: no CR LF at the end
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(LastErrorText().empty());
  EXPECT_EQ(SystemErrorText(0x7FFFFFF0).str(), "");  // the system has no text
}

TEST_F(FileTest, ShortAndLongNames) {
  wstring16 long_name = Path(u"A Long Folder Name");
  ASSERT_TRUE(CreateDirectories(long_name));
  wstring16 short_name = ShortPath(long_name);
  EXPECT_NE(short_name, long_name);
  EXPECT_NE(short_name.find(u'~'), wstring16::npos);
  EXPECT_EQ(LongPath(short_name), long_name);
  // Paths that do not exist come back as given.
  EXPECT_EQ(ShortPath(Path(u"missing folder")), Path(u"missing folder"));
  EXPECT_EQ(LongPath(Path(u"missing folder")), Path(u"missing folder"));
  EXPECT_EQ(ShortPath(std::string_view("C:\\no such thing")).str(), "C:\\no such thing");
}

TEST(FileSystem, Drives) {
  EXPECT_TRUE(DriveExists(u'C'));
  EXPECT_EQ(DriveKind(u'C') & (kDriveExists | kDriveFixed), kDriveExists | kDriveFixed);
  uint64_t free_bytes = 0, total = 0;
  ASSERT_TRUE(FreeSpace(u'C', &free_bytes, &total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_bytes, total);
  uint32_t cluster = ClusterSize(u'C');
  EXPECT_GT(cluster, 0u);
  EXPECT_EQ(cluster & (cluster - 1), 0u);  // a power of two

  char16_t missing = MissingDrive();
  ASSERT_NE(missing, 0);
  EXPECT_FALSE(DriveExists(missing));
  EXPECT_EQ(DriveKind(missing), 0u);
  EXPECT_FALSE(FreeSpace(missing, &free_bytes, &total));
  EXPECT_EQ(ClusterSize(missing), 4096u);  // what the space estimate assumes
}

}  // namespace
}  // namespace orv
