// Restart operations against the real system (Wine keeps the pending
// operations in the registry as Windows does, and carries them out when the
// prefix restarts).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/pending_operations.h"
#include "engine/restart_ops.h"
#include "engine/uninstall_data.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/win_text.h"

namespace orv {
namespace {

// A fresh folder under the temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    wstring16 base = TemporaryFolderW();
    for (int i = 0;; ++i) {
      path_ = JoinPath(base, u"orv_restart_" + std::u16string(1, char16_t(u'a' + i)));
      if (CreateDirectoryW(WinText(path_), nullptr)) break;
    }
  }
  ~TempFolder() { DeleteTree(wstring16_view(path_)); }
  wstring16 File(std::u16string_view name) const { return JoinPath(wstring16_view(path_), name); }
  const wstring16& path() const { return path_; }

 private:
  wstring16 path_;
};

void Write(const wstring16& path, std::string_view bytes) { ASSERT_EQ(WriteWholeFile(wstring16_view(path), bytes), kFileOk); }

std::string Read(const wstring16& path) {
  orv::File f;
  if (f.Open(wstring16_view(path), kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad) != kFileOk) return "<missing>";
  return f.contents().str();
}

// The system's pending operations as pairs (source, target), the "\??\"
// prefix and the "!" mark removed.
std::vector<std::pair<std::u16string, std::u16string>> PendingOperations() {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key))
    return pairs;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
    std::u16string data(bytes / 2 + 2, u'\0');
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
    data.resize(bytes / 2);
    std::vector<std::u16string> items;
    size_t at = 0;
    while (at < data.size()) {
      size_t end = data.find(u'\0', at);
      if (end == std::u16string::npos) end = data.size();
      items.push_back(data.substr(at, end - at));
      at = end + 1;
    }
    auto clean = [](std::u16string s) {
      while (!s.empty() && (s[0] == u'\\' || s[0] == u'?' || s[0] == u'!')) s.erase(0, 1);
      return s;
    };
    // A trailing empty item ends the list.
    if (!items.empty() && items.back().empty() && items.size() % 2 == 1) items.pop_back();
    for (size_t i = 0; i + 1 < items.size(); i += 2) pairs.emplace_back(clean(items[i]), clean(items[i + 1]));
  }
  RegCloseKey(key);
  return pairs;
}

bool HasPending(const wstring16& source, const wstring16& target) {
  wstring16 s = LongPath(wstring16_view(source)), t = target;
  for (auto& [ps, pt] : PendingOperations()) {
    bool same_source = String::FromWide(ps).EqualsW(s, true) || String::FromWide(ps).EqualsW(source, true) ||
                       String::FromWide(LongPath(wstring16_view(ps))).EqualsW(s, true);
    if (same_source && String::FromWide(pt).EqualsW(t, true)) return true;
  }
  return false;
}

TEST(RestartOpsWin, MoveFileOptions) {
  TempFolder dir;
  wstring16 a = dir.File(u"a.txt"), b = dir.File(u"b.txt");
  Write(a, "A");
  Write(b, "B");

  // The same text, in any case, is refused and changes nothing.
  wstring16 upper = a;
  for (auto& c : upper) c = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  EXPECT_FALSE(MoveFile(wstring16_view(a), wstring16_view(upper)));
  EXPECT_EQ(Read(a), "A");

  EXPECT_FALSE(MoveFile(wstring16_view(dir.File(u"none.txt")), wstring16_view(b)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_FALSE(MoveFile(wstring16_view(a), wstring16_view(b), kMoveTargetMustNotExist));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(MoveFile(wstring16_view(a), wstring16_view(dir.File(u"c.txt")), kMoveTargetMustExist));

  SetFileAttributesW(WinText(b), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(MoveFile(wstring16_view(a), wstring16_view(b), kMoveRefuseReadOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetFileAttributesW(WinText(b), FILE_ATTRIBUTE_NORMAL);

  // Without options an existing target is replaced.
  EXPECT_TRUE(MoveFile(wstring16_view(a), wstring16_view(b)));
  EXPECT_EQ(Read(b), "A");
  EXPECT_EQ(Read(a), "<missing>");

  // Into a folder (created on the way), relative to the source's folder.
  EXPECT_TRUE(MoveFile(wstring16_view(b), u"sub\\deeper", kMoveTargetRelative | kMoveTargetIsFolder | kMoveCreateTargetFolder));
  EXPECT_EQ(Read(dir.File(u"sub\\deeper\\b.txt")), "A");
}

TEST(RestartOpsWin, MoveAndDeleteAtRestartArePending) {
  TempFolder dir;
  wstring16 source = dir.File(u"new.bin"), target = dir.File(u"old.bin"), doomed = dir.File(u"doomed.bin");
  Write(source, "new");
  Write(target, "old");
  Write(doomed, "x");

  ASSERT_TRUE(MoveFile(wstring16_view(source), wstring16_view(target), kMoveAtRestart));
  EXPECT_EQ(GetLastError(), kErrorDeferredToRestart);
  EXPECT_EQ(Read(target), "old");  // nothing happens before the restart
  EXPECT_TRUE(HasPending(source, target));

  ASSERT_TRUE(DeleteAtRestart(wstring16_view(doomed)));
  EXPECT_EQ(GetLastError(), kErrorDeferredToRestart);
  EXPECT_TRUE(HasPending(doomed, u""));
  // DeleteFile's restart option goes the same way once it is in place.
  UseRestartOperations();
  wstring16 other = dir.File(u"other.bin");
  Write(other, "y");
  EXPECT_TRUE(DeleteFile(wstring16_view(other), kDeleteAtRestart));
  EXPECT_TRUE(HasPending(other, u""));
}

// Pending operations on the files a run has just written are taken back;
// those of other files stay.
TEST(RestartOpsWin, PendingOperationsOnWrittenFilesAreCancelled) {
  TempFolder dir;
  wstring16 waiting = dir.File(u"waiting.tmp"), written = dir.File(u"written.dll"), other = dir.File(u"other.dll"),
            gone = dir.File(u"gone.dll"), stays = dir.File(u"stays.dll");
  for (const wstring16& f : {waiting, written, other, gone, stays}) Write(f, "x");
  ASSERT_TRUE(MoveFile(wstring16_view(waiting), wstring16_view(written), kMoveAtRestart));
  ASSERT_TRUE(DeleteAtRestart(wstring16_view(gone)));
  ASSERT_TRUE(DeleteAtRestart(wstring16_view(stays)));
  List<String, bool> paths{8};
  for (const wstring16& f : {written, gone, other}) paths.Insert(WideToNarrow(LowerCaseW(LongPath(wstring16_view(f)))), true);
  ResetRunLogForTesting();
  ASSERT_TRUE(OpenRunLog());

  CancelPendingOperations(paths, true);
  EXPECT_FALSE(HasPending(waiting, written));
  EXPECT_FALSE(HasPending(gone, u""));
  EXPECT_TRUE(HasPending(stays, u""));
  const std::string log = ReadRunLog().str();
  EXPECT_NE(log.find("\" was removed from the list of pending moves.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\" was removed from the list of pending deletions.\r\n"), std::string::npos) << log;
  EXPECT_FALSE(FileExists(wstring16_view(waiting))) << "the waiting source was not taken away";
  ResetRunLogForTesting();
  // Leave the system's list as it was found.
  List<String, bool> rest{8};
  rest.Insert(WideToNarrow(LowerCaseW(LongPath(wstring16_view(stays)))), true);
  CancelPendingOperations(rest, false);
}

TEST(RestartOpsWin, RestartMarker) {
  TempFolder dir;
  ASSERT_TRUE(CreateRestartMarker(WideToNarrow(dir.path()).view()));
  wstring16 marker = dir.File(u"reboot.dat");
  EXPECT_EQ(Read(marker), "");
  EXPECT_TRUE(HasPending(marker, u""));
}

// The old systems' list: the newest line first in "[rename]", short names.
TEST(RestartOpsWin, WininitEntries) {
  TempFolder dir;
  wstring16 source = dir.File(u"long source name.tmp"), target = dir.File(u"long target name.dll");
  Write(source, "s");
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  wstring16 ini = JoinPath(wstring16_view(reinterpret_cast<const char16_t*>(windows)), u"wininit.ini");
  std::string before = Read(ini);
  ASSERT_TRUE(AddWininitEntry(target, source));
  ASSERT_TRUE(AddWininitEntry(u"NUL", source));
  std::string text = Read(ini);
  if (before == "<missing>") DeleteFileW(WinText(ini));
  else WriteWholeFile(wstring16_view(ini), before);
  std::string short_source = WideToNarrow(ShortPath(wstring16_view(source))).str();
  EXPECT_NE(text.find("[rename]\r\nNUL=" + short_source + "\r\n"), std::string::npos) << text;
  // A target that does not exist yet has no short form: it stays long.
  EXPECT_NE(text.find("\r\n" + WideToNarrow(target).str() + "=" + short_source), std::string::npos) << text;
  EXPECT_EQ(short_source.find(' '), std::string::npos) << short_source;
}

// A file held open without sharing: the data goes to a temporary file in
// the same folder, the move is pending, and the report is in the run log.
TEST(RestartOpsWin, ReplacementOfAFileInUse) {
  ResetRunLogForTesting();
  ASSERT_TRUE(OpenRunLog());
  TempFolder dir;
  wstring16 target = dir.File(u"locked.dll");
  Write(target, "old contents");

  ReplacementRequest request;
  request.path = target;
  const char data[] = "new contents";
  request.data = data;
  request.size = sizeof(data) - 1;
  request.existed_before = true;
  request.last_error = ERROR_SHARING_VIOLATION;
  request.failed_message = "Could not write:";
  request.date.year = 2021, request.date.month = 3, request.date.day = 4;
  request.date.hour = 5, request.date.minute = 6, request.date.second = 7;
  ASSERT_TRUE(ReplaceAtRestart(request));

  std::string log = ReadRunLog().str();
  std::string narrow = WideToNarrow(target).str();
  EXPECT_NE(log.find("\r\nCould not write: " + narrow + "\r\n"), std::string::npos) << log;
  size_t temp_at = log.find("Temporary file is \"");
  ASSERT_NE(temp_at, std::string::npos) << log;
  EXPECT_NE(log.find("\"" + narrow + "\" was successfully registered for replacement.\r\n"), std::string::npos);
  EXPECT_NE(log.find("Reboot will be required.\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(FailureText().empty()) << FailureText().str();

  temp_at += std::string("Temporary file is \"").size();
  std::string temp = log.substr(temp_at, log.find('"', temp_at) - temp_at);
  wstring16 temp_w = ToWide(temp);
  EXPECT_EQ(Read(temp_w), "new contents");
  EXPECT_TRUE(String::FromWide(LongPath(DirectoryPart(wstring16_view(temp_w)))).EqualsW(LongPath(wstring16_view(dir.path())), true));
  EXPECT_TRUE(HasPending(temp_w, target));
  // The temporary file carries the record's date.
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(WinText(temp_w), GetFileExInfoStandard, &info));
  SYSTEMTIME st;
  FileTimeToSystemTime(&info.ftLastWriteTime, &st);
  EXPECT_EQ(st.wYear, 2021);
  EXPECT_EQ(st.wSecond, 7);
  ResetRunLogForTesting();
}

TEST(RestartOpsWin, RefusedReplacementsGoToTheFailureText) {
  ResetRunLogForTesting();
  TempFolder dir;
  ReplacementRequest request;
  request.path = dir.File(u"new.dll");
  request.data = "x";
  request.size = 1;
  request.last_error = ERROR_SHARING_VIOLATION;
  request.failed_message = "Could not write:";
  // A file this installation did not find is not replaced ...
  EXPECT_FALSE(ReplaceAtRestart(request));
  EXPECT_NE(FailureText().str().find("Could not write: "), std::string::npos);
  EXPECT_FALSE(HasPending(request.path, request.path));
  // ... unless the product allows it; an invalid name never is.
  ResetRunLogForTesting();
  request.allow_new_files = true;
  request.last_error = ERROR_INVALID_NAME;
  EXPECT_FALSE(ReplaceAtRestart(request));
  EXPECT_FALSE(FailureText().empty());

  // A drive that does not exist is named.
  ResetRunLogForTesting();
  char16_t letter = 0;
  for (char16_t c = u'Z'; c > u'D'; --c)
    if (!DriveExists(c)) { letter = c; break; }
  ASSERT_NE(letter, 0);
  request.path = std::u16string(1, letter) + u":\\app\\x.dll";
  request.existed_before = true;
  request.last_error = ERROR_PATH_NOT_FOUND;
  EXPECT_FALSE(ReplaceAtRestart(request));
  std::string expected = std::string("Drive ") + char(letter) + ": is not present.\r\n";
  EXPECT_NE(FailureText().str().find(expected), std::string::npos) << FailureText().str();
  ResetRunLogForTesting();
}

}  // namespace
}  // namespace orv
