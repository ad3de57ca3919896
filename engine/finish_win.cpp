// The end of an installation: the last batches, the log and the closing
// dialogs, the restart and the launch of what the product names.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "archive/messages.h"
#include "engine/batch.h"
#include "engine/install_flow.h"
#include "report/install_log.h"
#include "report/run_log.h"
#include "report/web_notification.h"
#include "support/datetime.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "support/process_win.h"
#include "support/registry.h"
#include "support/scoped_win.h"
#include "support/shell_link.h"
#include "support/win_text.h"

namespace orv {

namespace {


String LogPath(const InstallRun& run) {
  return InstallLogPath(run.wizard.install_dir.view(), run.settings.uninstall_subdir.view());
}

// The closing line of a report: message 43 with every character it has
// (the log is UTF-8 whenever it needs to be).
String ClosingLine() { return WideToNarrow(MessageText(kMsgSuccessCaption)); }

wstring16 DesktopFolder(bool all_users) {
  wchar_t buffer[MAX_PATH + 1] = {};
  int csidl = all_users ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOPDIRECTORY;
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return reinterpret_cast<const wchar16*>(buffer);
}

// Launch failures go to the log where the report went (or, without a
// report, where it would have gone).
void LogLaunchFailure(const InstallRun& run, const String& log_path, const char* what, const String& command) {
  String entry(what);
  AppendNarrow(entry, command.view());
  entry += "\r\n";
  AppendNarrow(entry, LastErrorText().view());
  entry += "\r\n";
  AppendToLogFile(log_path.empty() ? LogPath(run).view() : log_path.view(), entry.view());
}

// Launched programs are found by their full path and started under that
// name (StartCommandDetached), never by the system's search for the first
// words of an unquoted command.
void LaunchOnExit(const InstallRun& run, const String& log_path, const String& command) {
  wstring16 line = ToWide(command.view());
  wstring16 folder = DirectoryPart(wstring16_view(CommandProgram(wstring16_view(line), run.wizard.install_dir_w, nullptr)));
  if (!folder.empty() && !DirectoryExists(wstring16_view(folder))) folder.clear();
  if (StartCommandDetached(wstring16_view(line), run.wizard.install_dir_w, wstring16_view(folder))) return;
  LogLaunchFailure(run, log_path, "Failed to launch command: ", command);
}

void OpenDocument(const InstallRun& run, String document) {
  run.Expand(document);
  String absolute = document;
  MakeAbsolute(absolute, run.wizard.install_dir.view());
  ShellOpen(ToWide(absolute.view()), run.wizard.install_dir_w);
}

void LaunchApplication(const InstallRun& run, const String& log_path, String command) {
  run.Expand(command);
  if (StartCommandDetached(ToWide(command.view()), run.wizard.install_dir_w, run.wizard.install_dir_w)) return;
  LogLaunchFailure(run, log_path, "Failed to launch app: ", command);
}

void RemoveFolderIfEmpty(const String& folder) {
  if (!folder.empty()) RemoveEmptyDirectory(folder.view());
}

// Turns the file-system redirection back on for what the end starts. By
// hand: the script loader turned it off for the whole run and kept no
// owner (archive/settings_win.cpp), so there is no previous state to revert.
void RestoreRedirection() {
  using EnableFn = BOOLEAN(WINAPI*)(BOOLEAN);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto enable = reinterpret_cast<EnableFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64EnableWow64FsRedirection")));
  if (enable) enable(TRUE);
}

void RequestRestart() {
  // The restart needs the shutdown privilege; it stays enabled, as the run
  // ends right after.
  ScopedPrivilege(L"SeShutdownPrivilege").Keep();
  ExitWindowsEx(EWX_REBOOT,
                SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION);
}

bool HasSummaryChoices(const ScriptSettings& s) {
  return !s.first_document.empty() || !s.application_command.empty() || !s.second_document.empty();
}

// The closing message or the summary page of a successful run.
void ShowClosingDialog(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  // Without a log after success there is nothing to view.
  bool offers_log = s.flag(Pf::kOfferViewLog) && s.flag(Pf::kLogAfterSuccess);
  if ((!HasSummaryChoices(s) && !offers_log) || run.restart_needed || ui.ShowSummaryPage(run) == PageAnswer::kAbsent) {
    ui.ShowMessage(MessageText(kMsgSuccessText), MessageText(kMsgSuccessCaption), MB_OK | MB_ICONINFORMATION);
  }
}

// The report's head; a run that ends early (a crash, a rollback) reports
// no reinstallation unless it says so.
LogReportFacts ReportFacts(const InstallRun& r) {
  const ScriptSettings& s = r.settings;
  LogReportFacts facts;
  facts.product_name = s.product_name;
  facts.install_date = FormatNow(kInstallDateFormat);
  facts.with_install_type = r.uninstall_support;
  facts.reinstall = false;
  facts.install_location = r.wizard.install_dir;
  facts.product_version = s.product_version;
  facts.overwriting_version = r.wizard.previous.version;
  facts.system_name = SystemName(kNameFull);
  return facts;
}

// The log report and the closing dialogs, in this order: the closing
// message of a successful run; the report appended to Install.LOG (every
// failed run, or every run when the product asks for the log), in the
// temporary folder when the uninstall-data folder cannot take it; after a
// failed run the offer to view the log where it went, and the log opened
// when the user asks for it. Answers the path the report went to; empty
// when none was written.
String WriteLogReport(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  const String& failure_text = FailureText();
  bool failed = !failure_text.empty();

  if (!run.automatic && !failed && !s.flag(Pf::kNoClosingMessage)) ShowClosingDialog(run, ui);

  // The report is written before the question about it, so that the
  // question names the file the report went to, and only one that exists.
  String path;
  if (s.flag(Pf::kLogAfterSuccess) || failed) {
    LogReportFacts facts = ReportFacts(run);
    facts.reinstall = run.wizard.previous.found;
    path = AppendLogReportWithFallback(LogPath(run).view(), facts, failure_text.view(), ClosingLine().view());
  }
  if (!run.automatic && failed && !path.empty()) {
    wstring16 question = FormattedMessageText(kMsgViewLogQuestion, {MessageArg(ToWide(path.view()))});
    if (ui.AskYesNo(question, MessageText(kMsgViewLogCaption))) ViewLog(path.view());
  }
  return path;
}

// The Start-menu link to the log follows the report when it had to go to
// the temporary folder.
void PointLogShortcutAt(const InstallRun& run, const String& log_path) {
  if (run.log_shortcut.empty() || log_path.empty() || log_path.view() == LogPath(run).view()) return;
  ShellLinkContents link;
  if (!ReadShellLink(run.log_shortcut, link)) return;
  CreateShellLink(run.log_shortcut, ToWide(log_path.view()), link.arguments, link.working_folder, link.icon,
                  run.settings.shortcut_mode == 1 ? kLinkAllUsers : 0);
}

// The uninstaller removes the log where the report went: a report that had
// to go elsewhere is named in the Uninstall key ("InstallLog"); a report in
// its place takes the value away again.
void NoteLogPlace(const InstallRun& run, const String& log_path) {
  if (!run.uninstall_support || log_path.empty()) return;
  RegistryKey key(true);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(run.settings.uninstall_key_name), kRegOpenOnly,
               kRegAccessReadWrite) == kRegOpenFailed)
    return;
  if (log_path.view() == LogPath(run).view()) key.DeleteValue(String(kInstallLogValue));
  else key.WriteText(String(kInstallLogValue), NarrowToWide(log_path.view()), kRegValueWide);
}

}  // namespace

StepResult RunPostInstallationBatch(InstallRun& run, UserInterface& ui) {
  RunScriptBatch(run, ui, ScriptBatch::kPostInstallation);
  return ui.Cancelled() ? StepResult::kCancel : StepResult::kContinue;
}

void WriteLogReportAfterCrash(void* run) {
  const InstallRun& r = *static_cast<const InstallRun*>(run);
  AppendLogReportWithFallback(LogPath(r).view(), ReportFacts(r), FailureText().view(),
                              ClosingLine().view());
}

void WriteLogReportAfterRollback(InstallRun& run, UserInterface& ui, bool offer_log) {
  LogReportFacts facts = ReportFacts(run);
  facts.reinstall = run.wizard.previous.found;
  String path = AppendLogReportWithFallback(LogPath(run).view(), facts, FailureText().view(),
                                            ClosingLine().view());
  if (offer_log && !run.automatic && !FailureText().empty() && !path.empty()) {
    wstring16 question = FormattedMessageText(kMsgViewLogQuestion, {MessageArg(ToWide(path.view()))});
    if (ui.AskYesNo(question, MessageText(kMsgViewLogCaption))) ViewLog(path.view());
  }
}

int FinishInstallation(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  WizardDecisions& w = run.wizard;

  // The web notification runs in the background; the end of the process
  // waits for it.
  NotificationAddresses addresses{s.notify_install_url, s.notify_reinstall_url, s.notify_upgrade_url,
                                  s.notify_downgrade_url};
  StartWebNotification(ChooseNotificationAddress(addresses, w.outcome, w.previous.found).view(),
                       s.product_version.view());

  wstring16 desktop = DesktopFolder(s.shortcut_mode == 1);
  if (!desktop.empty()) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, WinText(desktop), nullptr);

  if (run.restore_point && !CommitRestorePoint(run.target)) LogText("Failed to commit restore point.\r\n");

  ui.WaitStepDelay();
  ui.CloseProgress();

  const String& launch = run.options.run_after_install;
  if (!launch.empty()) LogFormat("Launch on exit: %s\r\n", launch.c_str());

  const String log_path = WriteLogReport(run, ui);
  PointLogShortcutAt(run, log_path);
  NoteLogPlace(run, log_path);

  bool reboot = false;
  if (run.restart_needed) {
    reboot = (run.automatic && !s.flag(Pf::kAskRestartInAutomaticMode)) ||
             ui.AskYesNo(MessageText(kMsgRestartQuestion), MessageText(kMsgQuestionCaption));
  }

  RunScriptBatch(run, ui, ScriptBatch::kInstallationExit);
  RemoveFolderIfEmpty(run.target.shared_dir);
  RemoveFolderIfEmpty(JoinPath(w.install_dir.view(), s.uninstall_subdir.view()));
  RemoveFolderIfEmpty(w.install_dir);
  if (s.bitness == kBitness64) RestoreRedirection();

  int exit_code = FailureText().empty() ? kExitSuccess : kExitFailure;
  if (reboot) {
    RequestRestart();
    return exit_code;
  }
  if (FailureText().empty() && !launch.empty()) LaunchOnExit(run, log_path, launch);

  if (w.open_first_document) OpenDocument(run, s.first_document);
  if (w.launch_application) LaunchApplication(run, log_path, s.application_command);
  if (w.view_log && !log_path.empty()) ViewLog(log_path.view());
  if (w.open_second_document) OpenDocument(run, s.second_document);

  return exit_code;
}

}  // namespace orv
