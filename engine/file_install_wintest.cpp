// Writing installed files against the real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file_install.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {
namespace {

class TempFolder {
 public:
  TempFolder() {
    wstring16 base = TemporaryFolderW();
    for (int i = 0;; ++i) {
      path_ = JoinPath(base, u"orv_write_" + std::u16string(1, char16_t(u'a' + i)));
      if (CreateDirectoryW(WinText(path_), nullptr)) break;
    }
  }
  ~TempFolder() {
    ClearAttributes(path_);
    DeleteTree(wstring16_view(path_));
  }
  wstring16 File(std::u16string_view name) const { return JoinPath(wstring16_view(path_), name); }

 private:
  static void ClearAttributes(const wstring16& folder) {
    WIN32_FIND_DATAW found;
    wstring16 pattern = JoinPath(wstring16_view(folder), u"*");
    HANDLE h = FindFirstFileW(WinText(pattern), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      wstring16 name(reinterpret_cast<const char16_t*>(found.cFileName));
      if (name == u"." || name == u"..") continue;
      wstring16 child = JoinPath(wstring16_view(folder), name);
      SetFileAttributesW(WinText(child), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ClearAttributes(child);
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  wstring16 path_;
};

std::string Read(const wstring16& path) {
  orv::File f;
  if (f.Open(wstring16_view(path), kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad) != kFileOk) return "<missing>";
  return f.contents().str();
}

DateTime Date(int y, int mo, int d, int h, int mi, int s) {
  DateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

TEST(FileInstallWin, WritesStampsAndCreatesMissingFolders) {
  ResetRunLogForTesting();
  TempFolder dir;
  const std::string data(300000, 'z');
  // A folder that does not exist yet: the first attempt finds no path, the
  // folder is made, the second attempt writes.
  wstring16 path = dir.File(u"not\\yet\\there.bin");
  WriteOptions options;
  options.date = Date(2019, 12, 31, 23, 59, 58);
  options.attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
  options.verify = true;
  bool replaced = true;
  ASSERT_TRUE(WriteInstalledFile(path, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()),
                                 options, &replaced));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(Read(path), data);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(WinText(path), GetFileExInfoStandard, &info));
  // Only the attribute bits a file may carry are applied. (Wine keeps
  // "hidden" in an extended attribute, which a user other than root cannot
  // set on a read-only file: that bit is checked where a read-only file can
  // take it.)
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  wstring16 probe = dir.File(u"hidden.probe");
  ASSERT_EQ(WriteWholeFile(wstring16_view(probe), "p"), kFileOk);
  SetFileAttributesW(WinText(probe), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  if (GetFileAttributesW(WinText(probe)) & FILE_ATTRIBUTE_HIDDEN) {
    EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
  }
  for (const FILETIME* t : {&info.ftLastWriteTime, &info.ftCreationTime}) {
    SYSTEMTIME st;
    FileTimeToSystemTime(t, &st);
    EXPECT_EQ(st.wYear, 2019);
    EXPECT_EQ(st.wHour, 23);
    EXPECT_EQ(st.wSecond, 58);
  }
  EXPECT_TRUE(FailureText().empty());

  // A zero-size file, no date: written, empty.
  wstring16 empty = dir.File(u"empty.txt");
  ASSERT_TRUE(WriteInstalledFile(empty, nullptr, 0, WriteOptions(), &replaced));
  EXPECT_EQ(Read(empty), "");
}

std::vector<std::u16string> FolderNames(const wstring16& folder) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(WinText(JoinPath(wstring16_view(folder), u"*")), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name != u"." && name != u"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// A file that is not there yet is created in place; one that is there is
// replaced through a temporary file, as is a name that a folder holds; an
// in-place write that fails leaves nothing under the name.
TEST(FileInstallWin, NewFilesInPlaceExistingOnesReplaced) {
  ResetRunLogForTesting();
  ASSERT_TRUE(OpenRunLog());
  TempFolder dir;
  const wstring16 folder = dir.File(u"");
  WriteOptions options;
  options.create_in_place = true;
  options.date = Date(2018, 5, 4, 3, 2, 1);
  options.attributes = FILE_ATTRIBUTE_READONLY;
  bool replaced = true;
  const std::string data(70000, 'n');
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());

  wstring16 fresh = dir.File(u"fresh.bin");
  ASSERT_TRUE(WriteInstalledFile(fresh, bytes, static_cast<int>(data.size()), options, &replaced));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(Read(fresh), data);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(WinText(fresh), GetFileExInfoStandard, &info));
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  SYSTEMTIME st;
  FileTimeToSystemTime(&info.ftLastWriteTime, &st);
  EXPECT_EQ(st.wYear, 2018);
  EXPECT_EQ(st.wSecond, 1);
  SetFileAttributesW(WinText(fresh), FILE_ATTRIBUTE_NORMAL);

  wstring16 old = dir.File(u"old.txt");
  ASSERT_EQ(WriteWholeFile(wstring16_view(old), "old contents"), kFileOk);
  options.attributes = -1;
  options.verify = true;
  ASSERT_TRUE(WriteInstalledFile(old, bytes, 5, options, &replaced));
  EXPECT_EQ(Read(old), "nnnnn");
  EXPECT_EQ(FolderNames(folder), (std::vector<std::u16string>{u"fresh.bin", u"old.txt"}));

  // A folder holds the name: the replacing write meets it as before and
  // the folder stays.
  wstring16 taken = dir.File(u"taken");
  ASSERT_TRUE(CreateDirectoryW(WinText(taken), nullptr));
  options.verify = false;
  EXPECT_FALSE(WriteInstalledFile(taken, bytes, 5, options, &replaced));
  EXPECT_TRUE(GetFileAttributesW(WinText(taken)) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(FolderNames(folder), (std::vector<std::u16string>{u"fresh.bin", u"old.txt", u"taken"}));

  // Data the system cannot read past its first page: every attempt fails
  // part way, and what it wrote is deleted again.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const DWORD page = system.dwPageSize;
  auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(region, nullptr);
  ASSERT_NE(VirtualAlloc(region, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  std::memset(region, 'c', page);
  ResetRunLogForTesting();
  ASSERT_TRUE(OpenRunLog());
  wstring16 cut = dir.File(u"cut.bin");
  EXPECT_FALSE(WriteInstalledFile(cut, region, static_cast<int>(2 * page), options, &replaced));
  VirtualFree(region, 0, MEM_RELEASE);
  EXPECT_EQ(GetFileAttributesW(WinText(cut)), INVALID_FILE_ATTRIBUTES);
  for (const std::u16string& name : FolderNames(folder)) EXPECT_EQ(name.find(u"cut.bin"), std::u16string::npos);
  ResetRunLogForTesting();
}

// Whether the system refuses to write a read-only file. Wine keeps the
// attribute as the file's Unix write permission, which root may ignore, so a
// prefix run as root writes read-only files like any other.
bool ReadOnlyIsEnforced(const wstring16& path) {
  ScopedFileHandle h(CreateFileW(WinText(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return !h;
}

// An existing read-only file refuses the write; the product's flag to clear
// the attribute after a failed attempt makes the second attempt succeed.
TEST(FileInstallWin, ReadOnlyExistingFile) {
  ResetRunLogForTesting();
  ASSERT_TRUE(OpenRunLog());
  TempFolder dir;
  wstring16 path = dir.File(u"ro.txt");
  ASSERT_EQ(WriteWholeFile(wstring16_view(path), "old"), kFileOk);
  SetFileAttributesW(WinText(path), FILE_ATTRIBUTE_READONLY);
  if (!ReadOnlyIsEnforced(path)) GTEST_SKIP() << "read-only files are writable here (Wine run as root)";
  const uint8_t data[] = {'n', 'e', 'w'};

  WriteOptions options;
  options.clear_attributes = true;
  bool replaced = true;
  EXPECT_TRUE(WriteInstalledFile(path, data, 3, options, &replaced));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(Read(path), "new");
  EXPECT_FALSE(GetFileAttributesW(WinText(path)) & FILE_ATTRIBUTE_READONLY);

  // Without it, a file this run did not find before is reported, not
  // replaced.
  SetFileAttributesW(WinText(path), FILE_ATTRIBUTE_READONLY);
  options.clear_attributes = false;
  EXPECT_FALSE(WriteInstalledFile(path, data, 3, options, &replaced));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(Read(path), "new");
  std::string failure = FailureText().str();
  EXPECT_NE(failure.find(WideToNarrow(path).str() + "\r\n"), std::string::npos) << failure;
  EXPECT_NE(failure.find(SystemErrorText(ERROR_ACCESS_DENIED).str()), std::string::npos) << failure;
  ResetRunLogForTesting();
}

// A file held open without sharing: three attempts, then the replacement at
// restart when the file was there before.
TEST(FileInstallWin, FileInUseIsReplacedAtRestart) {
  ResetRunLogForTesting();
  ASSERT_TRUE(OpenRunLog());
  TempFolder dir;
  wstring16 path = dir.File(u"busy.dll");
  ASSERT_EQ(WriteWholeFile(wstring16_view(path), "old"), kFileOk);
  ScopedFileHandle holder(CreateFileW(WinText(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.IsValid());

  const uint8_t data[] = {'n', 'e', 'w'};
  WriteOptions options;
  options.existed_before = true;
  bool replaced = false;
  EXPECT_FALSE(WriteInstalledFile(path, data, 3, options, &replaced));
  holder.Reset();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(Read(path), "old");
  EXPECT_NE(ReadRunLog().str().find("was successfully registered for replacement."), std::string::npos);
  EXPECT_TRUE(FailureText().empty()) << FailureText().str();
  ResetRunLogForTesting();
}

}  // namespace
}  // namespace orv
