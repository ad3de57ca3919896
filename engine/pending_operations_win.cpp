// Cleaning the system's pending restart operations.
#include <windows.h>

#include "engine/pending_operations.h"

#include "report/run_log.h"
#include "support/file.h"

namespace orv {

namespace {

constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// The value's texts, read by the value's byte length (the list keeps empty
// texts, which are the targets of deletions).
bool ReadPending(HKEY key, std::vector<wstring16>& entries) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
  // Less than one UTF-16 unit holds no text, and another registry type is not a list of pairs.
  if (type != REG_MULTI_SZ || bytes < 2) return false;
  std::vector<wchar16> data(bytes / 2 + 2, 0);
  // If the value grew since its size was asked, this call fails and the entries stay untouched.
  if (RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  size_t units = bytes / 2;
  // The list ends with one extra zero; every other zero ends a text.
  if (units > 0 && data[units - 1] == 0) --units;
  // For the units "a", 0, 0, 0 the last zero is already cut off; the other two end "a" and an
  // empty text, which is one deletion pair.
  size_t start = 0;
  for (size_t i = 0; i < units; ++i) {
    if (data[i] == 0) {
      entries.emplace_back(data.data() + start, i - start);
      start = i + 1;
    }
  }
  // A last text without its closing zero is still kept.
  if (start < units) entries.emplace_back(data.data() + start, units - start);
  return true;
}

bool WritePending(HKEY key, const std::vector<wstring16>& entries) {
  // With no pairs left the value itself is removed instead of being stored as an empty list.
  if (entries.empty()) return RegDeleteValueW(key, kPendingValue) == ERROR_SUCCESS;
  std::vector<wchar16> data;
  for (const wstring16& e : entries) {
    data.insert(data.end(), e.begin(), e.end());
    data.push_back(0);
  }
  // Closes the list after the last text's own zero, the extra zero that ReadPending takes off
  // again.
  data.push_back(0);
  return RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size() * 2)) == ERROR_SUCCESS;
}

}  // namespace

void CancelPendingOperations(const List<String, bool>& paths, bool log) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  std::vector<wstring16> entries;
  if (ReadPending(key, entries) && !entries.empty()) {
    if (log) LogText("\r\n");
    // The lookup gets lower-cased narrow paths without prefix, so the keys of the paths must have
    // that form to match.
    PendingCleaning cleaning =
        CleanPendingOperations(entries, [&paths](const String& path) { return paths.Contains(path); });
    if (log) {
      for (const String& line : cleaning.log_lines) LogText(line.view());
    }
    // An untouched list is not written back, even when an odd count was padded in memory.
    if (cleaning.changed) {
      WritePending(key, entries);
      for (const wstring16& source : cleaning.waiting_sources) DeleteFile(wstring16_view(source), kDeleteToRecycleBin);
    }
  }
  RegCloseKey(key);
}

}  // namespace orv
