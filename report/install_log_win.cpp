#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "report/install_log.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/ole_win.h"
#include "support/path.h"
#include "support/process_win.h"
#include "support/win_text.h"

namespace orv {

String InstallLogPath(std::string_view install_dir, std::string_view uninstall_subdir) {
  String folder = JoinPath(install_dir, uninstall_subdir);
  return JoinPath(folder.view(), kInstallLogFileName);
}

namespace {

// Adds UTF-8 text to the log at path (created when missing), in the file's
// one encoding (PlanLogFileUpdate). compose gets whether the file already
// holds data. False when the file could not be opened or read.
template <class Compose>
bool AddToLog(std::string_view path, Compose compose) {
  File log;
  if (log.Open(path, kOpenAlways | kOpenShareRead) != kFileOk) return false;
  int64_t size = log.Size();
  if (size < 0 || size > 0x7FFFFFF0) return false;
  String text = compose(size > 0);
  // The file's contents matter only when the text is not ASCII and the
  // file has no mark yet: then it may have to be converted.
  String existing;
  auto read = [&](int count) {
    log.Seek(0);
    return existing.SetLength(count) && log.ReadExact(existing.data(), count);
  };
  const int mark = static_cast<int>(sizeof(kUtf8ByteOrderMark) - 1);
  if (size > 0 && !IsAscii(text.view())) {
    if (!read(static_cast<int>(std::min<int64_t>(size, mark)))) return false;
    if (existing.view() != kUtf8ByteOrderMark && size > mark && !read(static_cast<int>(size))) return false;
  }
  LogFileUpdate update = PlanLogFileUpdate(existing.view(), text.view());
  if (!update.rewrite) {
    log.Seek(0, kSeekEnd);
    return log.Write(update.bytes.view());
  }
  log.Close();
  // The converted file replaces the old one in one step; where no file can
  // be made beside it, it is rewritten in place (it only grows).
  if (WriteWholeFileReplacing(path, update.bytes.view(), false) == kFileOk) return true;
  if (log.Open(path, kOpenExisting | kOpenShareRead) != kFileOk) return false;
  return log.Write(update.bytes.view()) && log.SetEnd();
}

String TemporaryLogPath() { return JoinPath(TemporaryFolder().view(), kInstallLogFileName); }

}  // namespace

bool AppendLogReport(std::string_view path, const LogReportFacts& facts, std::string_view failure_text,
                     std::string_view closing_message) {
  return AddToLog(path, [&](bool file_has_data) {
    return FormatLogReport(facts, file_has_data, ReadRunLog().view(), failure_text, closing_message);
  });
}

String AppendLogReportWithFallback(std::string_view path, const LogReportFacts& facts, std::string_view failure_text,
                                   std::string_view closing_message) {
  if (AppendLogReport(path, facts, failure_text, closing_message)) return String(path);
  String fallback = TemporaryLogPath();
  if (AppendLogReport(fallback.view(), facts, failure_text, closing_message)) return fallback;
  return String();
}

bool ShellOpen(wstring16_view file, wstring16_view working_folder) {
  wstring16 f(file), dir(working_folder);
  UseOle();  // the shell may open the file through a COM object
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpFile = WinText(f);
  info.lpDirectory = dir.empty() ? nullptr : WinText(dir);
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  info.lpVerb = L"runas";
  return ShellExecuteExW(&info) != FALSE;
}

void ViewLog(std::string_view log_path) {
  wstring16 path = ToWide(log_path);
  if (ShellOpen(path, ProgramFolder())) return;
  // Notepad by its full path: the installer runs elevated from a download
  // folder, where a planted notepad.exe must not be found first.
  wchar_t windows[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return;
  const wstring16 notepad = JoinPath(wstring16(reinterpret_cast<const wchar16*>(windows), n), u"notepad.exe");
  RunProgram(wstring16_view(notepad), wstring16_view(u"\"" + notepad + u"\" \"" + path + u"\""), 0);
}

String AppendToLogFile(std::string_view path, std::string_view text) {
  const std::string utf8 = NarrowToUtf8(text);
  auto compose = [&utf8](bool) { return String(std::string_view(utf8)); };
  if (AddToLog(path, compose)) return String(path);
  String fallback = TemporaryLogPath();
  if (AddToLog(fallback.view(), compose)) return fallback;
  return String();
}

}  // namespace orv
