// The rollback's actions under Wine: files rewritten in place, folders made
// several levels deep and a registry key rewritten or made by the run all
// end as they began.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <string>

#include "archive/install_state.h"
#include "engine/batch_wintest_util.h"
#include "engine/file_install.h"
#include "engine/install_run.h"
#include "engine/rollback.h"
#include "engine/user_interface.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"

namespace orv {
namespace {

// The tests really write to drive C: and to HKEY_LOCAL_MACHINE, so they need the rights for both.
// They remove this tree before and after use.
constexpr char16_t kRoot[] = u"C:\\orv_rollback_test";
constexpr char kKey[] = "Software\\Orvanta Rollback Test";
constexpr char kNewKey[] = "Software\\Orvanta Rollback Test New";

// Widens byte by byte, which is right only for plain ASCII such as the key names here.
std::wstring W(const char* narrow) { return std::wstring(narrow, narrow + std::strlen(narrow)); }

// The size is in bytes and includes the terminator, as REG_SZ data should: "old" is stored as (3 +
// 1) * 2 = 8 bytes.
void SetText(HKEY key, const wchar_t* name, const wchar_t* value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

// A failed read gives a text that no test stores, so an absent value can be told from an empty
// one.
std::wstring ReadText(const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD bytes = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, W(kKey).c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
    return L"<missing>";
  return buffer;
}

TEST(RollbackWin, FilesFoldersAndKeysEndAsTheyBegan) {
  ResetStateForTesting();
  ResetRunLogForTesting();
  const wstring16 root(kRoot);
  // Clears what an interrupted earlier run may have left, which would otherwise count as existing
  // before this one.
  DeleteTree(wstring16_view(root));
  ASSERT_TRUE(CreateDirectories(wstring16_view(root)));
  const wstring16 kept_file = JoinPath(root, u"record.dat");
  ASSERT_EQ(WriteWholeFile(wstring16_view(kept_file), "before"), kFileOk);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(kKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetText(key, L"Kept", L"old");
  // The key has to be absent here, so that it is saved as not having existed and the rollback
  // takes the path that deletes it.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kNewKey).c_str());

  InstallRun run(State(), 0);
  SilentUserInterface ui;
  // What a run does: folders three levels deep, a file rewritten in place,
  // a new file, a key rewritten and one made.
  const wstring16 deep = JoinPath(root, u"a\\b\\c");
  // The root exists already, so only a, a\b and a\b\c are noted. That is why the root must survive
  // the rollback while "a" must go.
  ASSERT_TRUE(CreateFoldersNoted(run.changes, wstring16_view(deep)));
  const wstring16 new_file = JoinPath(deep, u"new.txt");
  // Each note comes before its write. Called afterwards, it would find the new file, keep a copy
  // of it and restore it instead of deleting it.
  NoteFileBeforeWriting(run.changes, wstring16_view(new_file));
  ASSERT_EQ(WriteWholeFile(wstring16_view(new_file), "new"), kFileOk);
  // This file exists, so the copy holding "before" is put beside it in the root, where the search
  // for "~ov*" looks at the end.
  NoteFileBeforeWriting(run.changes, wstring16_view(kept_file));
  ASSERT_EQ(WriteWholeFile(wstring16_view(kept_file), "after"), kFileOk);
  // At this moment the key holds only "Kept" with "old". "Added" is written later and is therefore
  // not among the saved values, which is what makes the rollback delete it.
  SaveKeyBeforeWriting(run.changes, kKey);
  SetText(key, L"Kept", L"new");
  SetText(key, L"Added", L"x");
  RegCloseKey(key);
  SaveKeyBeforeWriting(run.changes, kNewKey);
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(kNewKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                            nullptr),
            ERROR_SUCCESS);
  // Closed before the rollback, which has to delete this key.
  RegCloseKey(made);

  // No stage was noted, so no stage undo is needed.
  RollBackRun(run, ui, nullptr);
  EXPECT_TRUE(run.changes.empty());
  EXPECT_EQ(FailureText().view(), "");
  EXPECT_EQ(batch_test::ReadBytes(kept_file), "before");
  EXPECT_FALSE(DirectoryExists(wstring16_view(JoinPath(root, u"a"))));
  EXPECT_TRUE(DirectoryExists(wstring16_view(root))) << "a folder that was there went";
  EXPECT_EQ(ReadText(L"Kept"), L"old");
  EXPECT_EQ(ReadText(L"Added"), L"<missing>");
  HKEY gone = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(kNewKey).c_str(), 0, KEY_READ, &gone), ERROR_SUCCESS);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(WinText(JoinPath(root, u"~ov*")), &found);
  // Restoring by moving uses up the kept copy; a restore that copied would leave it here.
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a kept copy was left behind";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);

  RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kKey).c_str());
  DeleteTree(wstring16_view(root));
}

// Gives the list of operations waiting for the restart as one searchable text, or an empty one
// when the value cannot be read.
std::wstring PendingOperations() {
  wchar_t buffer[8192] = {};
  DWORD bytes = sizeof buffer - 2 * sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                   L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
    return L"";
  std::wstring text(buffer, bytes / sizeof(wchar_t));
  // The value is a list of strings ended by nulls, which become "|". Lower case lets the tests
  // search without knowing how the path was spelled when it was scheduled.
  for (wchar_t& c : text) c = c ? static_cast<wchar_t>(towlower(c)) : L'|';
  return text;
}

TEST(RollbackWin, AReplacementAtRestartIsWithdrawn) {
  ResetRunLogForTesting();
  const wstring16 root(kRoot);
  DeleteTree(wstring16_view(root));
  ASSERT_TRUE(CreateDirectories(wstring16_view(root)));
  const wstring16 path = JoinPath(root, u"busy.dll");
  ASSERT_EQ(WriteWholeFile(wstring16_view(path), "old"), kFileOk);
  // Share mode 0 keeps every other open of the file out while this handle lives, which forces the
  // writer to leave the replacement to the restart.
  HANDLE holder = CreateFileW(WinText(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const uint8_t data[] = {'n', 'e', 'w'};
  WriteOptions options;
  options.existed_before = true;
  options.keep_replaced = true;
  bool replaced = false;
  WriteTrace trace;
  // With the target held, false is expected together with `replaced` set and a temporary file
  // named: the new contents wait beside the old ones.
  EXPECT_FALSE(WriteInstalledFile(path, data, 3, options, &replaced, &trace));
  // Released before the rollback and the checks, which have to read and delete the file.
  CloseHandle(holder);
  ASSERT_TRUE(replaced);
  ASSERT_FALSE(trace.restart_temporary.empty());
  // Proves that the entry was there first; without this, the check after the rollback could pass
  // with nothing ever scheduled.
  EXPECT_NE(PendingOperations().find(L"orv_rollback_test\\busy.dll"), std::wstring::npos);

  InstallRun run(State(), 0);
  SilentUserInterface ui;
  // The writer was called directly, without a run, so the test notes the change itself.
  run.changes.RestartReplacement(wstring16_view(path), wstring16_view(trace.restart_temporary));
  RollBackRun(run, ui, nullptr);
  EXPECT_EQ(PendingOperations().find(L"orv_rollback_test\\busy.dll"), std::wstring::npos) << "still scheduled";
  EXPECT_FALSE(FileExists(wstring16_view(trace.restart_temporary)));
  // The target was never touched, so withdrawing the replacement is enough to keep the old
  // contents.
  EXPECT_EQ(batch_test::ReadBytes(path), "old");
  EXPECT_EQ(FailureText().view(), "");
  DeleteTree(wstring16_view(root));
  ResetRunLogForTesting();
}

}  // namespace
}  // namespace orv
