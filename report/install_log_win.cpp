#include <windows.h>
#include <shellapi.h>

#include "report/install_log.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/process_win.h"
#include "support/win_text.h"

namespace orv {

String InstallLogPath(std::string_view install_dir, std::string_view uninstall_subdir) {
  String folder = JoinPath(install_dir, uninstall_subdir);
  return JoinPath(folder.view(), kInstallLogFileName);
}

bool AppendLogReport(std::string_view path, const LogReportFacts& facts, std::string_view failure_text,
                     std::string_view closing_message) {
  File log;
  if (log.Open(path, kOpenAlways | kOpenShareRead | kOpenAppend) != kFileOk) return false;
  String run_log = ReadRunLog();
  String report = FormatLogReport(facts, log.Size() > 0, run_log.view(), failure_text, closing_message);
  log.Write(report.view());
  log.Close();
  return true;
}

String AppendLogReportWithFallback(std::string_view path, const LogReportFacts& facts, std::string_view failure_text,
                                   std::string_view closing_message) {
  if (AppendLogReport(path, facts, failure_text, closing_message)) return String(path);
  String fallback = JoinPath(TemporaryFolder().view(), kInstallLogFileName);
  if (AppendLogReport(fallback.view(), facts, failure_text, closing_message)) return fallback;
  return String();
}

bool ShellOpen(wstring16_view file, wstring16_view working_folder) {
  wstring16 f(file), dir(working_folder);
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

void AppendToLogFile(std::string_view path, std::string_view text) {
  File log;
  if (log.Open(path, kOpenAlways | kOpenShareRead | kOpenAppend) != kFileOk) return;
  log.Write(text);
}

}  // namespace orv
