#include <windows.h>
#include <shellapi.h>

#include "archive/install_state.h"
#include "report/install_log.h"
#include "report/run_log.h"
#include "support/datetime.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "support/process_win.h"
#include "ui/message_box.h"
#include "ui/ui_state.h"
#include "ui/wizard.h"

namespace orv {

namespace {

const wchar_t* W(const wstring16& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

bool HasSummaryChoices(const ScriptSettings& s) {
  return !s.first_document.empty() || !s.application_command.empty() || !s.second_document.empty();
}

// The closing message or the summary page of a successful run.
void ShowClosingDialog() {
  ScriptSettings& s = State().settings;
  // Without a log after success there is nothing to view.
  if (!s.flag(6)) s.product_flags &= ~(1ull << 57);
  if ((!HasSummaryChoices(s) && !s.flag(57)) || s.flag(14) || !Steps().show_summary_page) {
    ShowMessage(Message(42), Message(43), MB_OK | MB_ICONINFORMATION);
  } else {
    Steps().show_summary_page();
  }
}

}  // namespace

String InstallLogPath() {
  String folder = JoinPath(Wizard().install_dir.view(), State().settings.uninstall_subdir.view());
  return JoinPath(folder.view(), kInstallLogFileName);
}

void WriteLogReport(std::string_view failure_text, bool earlier_installation_found, bool show_closing_dialogs) {
  const ScriptSettings& s = State().settings;
  String path = InstallLogPath();
  bool failed = !failure_text.empty();
  bool view = false;

  if (show_closing_dialogs && !AutomaticMode()) {
    if (failed) {
      wstring16 question = FormattedMessage(40, {MessageArg(ToWide(path.view()))});
      view = AskYesNo(question, Message(41));
    } else if (!s.flag(22)) {
      ShowClosingDialog();
    }
  }

  if (s.flag(6) || failed) {
    File log;
    if (log.Open(path.view(), kOpenAlways | kOpenShareRead | kOpenAppend) != kFileOk) {
      view = false;
    } else {
      LogReportFacts facts;
      facts.product_name = s.product_name;
      facts.install_date = FormatNow(kInstallDateFormat);
      facts.with_install_type = s.flag(2);
      facts.reinstall = earlier_installation_found;
      facts.install_location = Wizard().install_dir;
      facts.product_version = s.product_version;
      facts.overwriting_version = Wizard().previous.version;
      facts.system_name = SystemName(kNameFull);
      String run_log = ReadRunLog();
      String report = FormatLogReport(facts, log.Size() > 0, run_log.view(), failure_text,
                                      GetMessageNarrow(43).view());
      log.Write(report.view());
      log.Close();
    }
  }
  if (view) ViewLog();
}

bool ShellOpen(wstring16_view file, wstring16_view working_folder) {
  wstring16 f(file), dir(working_folder);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpFile = W(f);
  info.lpDirectory = dir.empty() ? nullptr : W(dir);
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  info.lpVerb = L"runas";
  return ShellExecuteExW(&info) != FALSE;
}

void ViewLog() {
  wstring16 path = ToWide(InstallLogPath().view());
  if (ShellOpen(path, ProgramFolder())) return;
  // Notepad by its full path: the installer runs elevated from a download
  // folder, where a planted notepad.exe must not be found first.
  wchar_t windows[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  wstring16 command = u"\"";
  if (n > 0 && n <= MAX_PATH) command += JoinPath(wstring16(reinterpret_cast<const wchar16*>(windows), n), u"notepad.exe");
  else command += u"notepad.exe";
  command += u"\" \"" + path + u"\"";
  RunProcess(command, 0);
}

void AppendToLogFile(std::string_view text) {
  File log;
  if (log.Open(InstallLogPath().view(), kOpenAlways | kOpenShareRead | kOpenAppend) != kFileOk) return;
  log.Write(text);
}

}  // namespace orv
