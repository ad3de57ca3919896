/*
 * Takes a crash from the processor exception to the user's answer. The callback composes the
 * report and records it in the logs before any dialog appears, then alternates between dialog and
 * send until a send succeeds or the user exits. Sending picks its transport by the address and
 * leaves its detailed result in a file-level variable, which the failure message reads.
 */
#include <windows.h>
#include <objbase.h>

#include "report/crash_dialog_ids.h"
#include "report/crash_handler.h"
#include "report/crash_report.h"
#include "report/internet_win.h"
#include "report/run_log.h"
#include "report/web_notification.h"
#include "support/http_client.h"
#include "support/win_text.h"
#include "support/process_win.h"
#include "support/path.h"

namespace orv {

namespace {

CrashLogWriter g_log_writer = nullptr;
void* g_log_writer_context = nullptr;

String InstallerFileName() {
  String narrow;
  narrow.AssignWideToNarrow(FilePart(wstring16_view(ModuleFilePath())), kCodePageAnsi);
  return narrow;
}

void ShowSendFailure(int result) {
  String text("The report could not be sent");
  // A result of 503 reads "(answer 503)", one from 1000 up "(error ...)"; zero and negative
  // results show no number.
  if (result > 0) text.AppendFormat(" (%s %d)", result >= 1000 ? "error" : "answer", result);
  text.Append(".\r\n\r\nYou can try again, or copy the report and send it yourself.");
  MessageBoxW(nullptr, WinText(ToWide(text.view())), L"Illegal Operation", MB_OK | MB_ICONWARNING | MB_TOPMOST);
}

// SendCrashReport returns only success or failure; the callback takes the number for its message
// from here.
int g_last_send_result = 0;

}  // namespace

void InstallInstallerCrashHandler() { InstallCrashHandler(&InstallerCrashCallback); }

// The context is handed back to the writer as it is, so it must stay valid while the writer is
// set. A null writer skips the step.
void SetCrashLogWriter(CrashLogWriter writer, void* context) {
  g_log_writer = writer;
  g_log_writer_context = context;
}

bool SendCrashReport(std::string_view form_address, const Array<std::pair<String, String>>& fields,
                     uint32_t deadline_ms) {
  String form = BuildMultipartForm(fields);
  HttpAddress address;
  if (!ParseHttpAddress(form_address, address)) {
    g_last_send_result = kHttpEmptyAddress;
    return false;
  }
  int result = 0;
  if (address.secure) {
    // The library's client has no encryption: a secure form is reached only
    // through the system's Internet library. Its headers and body go apart.
    int split = form.Find("\r\n\r\n");
    // Cuts at the blank line: with split at 40 the headers are bytes 0 to 41, keeping the last
    // header's line break, and the body starts at 44.
    String headers(form.view().substr(0, static_cast<size_t>(split) + 2));
    String body(form.view().substr(static_cast<size_t>(split) + 4));
    result = InternetPost(form_address, headers.view(), body.view(), deadline_ms);
  } else {
    StartNetworkLayer();
    HttpRequestSettings settings;
    settings.options = kHttpPost;
    // Here the form goes over whole, its own headers, the blank line and the body in one piece.
    settings.extra_headers = form.view();
    settings.deadline_ms = deadline_ms;
    result = HttpRequest(form_address, settings);
  }
  g_last_send_result = result;
  return result >= 200 && result < 300;
}

CrashAnswer InstallerCrashCallback(const CrashRecord& record) {
  String report = ComposeCrashReport(record);
  LogText("CRASHED!\r\n");
  String entry("\r\n\r\nINSTALLER CRASHED!\r\n");
  AppendNarrow(entry, report.view());
  AppendFailure(entry.view());
  if (g_log_writer) g_log_writer(g_log_writer_context);
  // The crash ends the process without its orderly end: the firewall entry
  // of a web notification goes now.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WithdrawNotificationFirewallEntry();

  const CrashReportSettings& settings = CrashSettings();
  CrashSubmission submission;
  while (ShowCrashDialog(report, settings, submission) == IDC_CRASH_INFORM) {
    // Built afresh from the untouched report on each pass, so a retry does not append the address
    // and comments twice.
    Array<std::pair<String, String>> fields = CrashReportForm(report, submission, settings, InstallerFileName().view());
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    bool sent = SendCrashReport(settings.form_address.view(), fields);
    SetCursor(previous ? previous : LoadCursorW(nullptr, IDC_ARROW));
    if (sent) return CrashAnswer::kHandled;
    ShowSendFailure(g_last_send_result);
  }
  // Reached through Exit, also after failed sends.
  return CrashAnswer::kContinueSearch;
}

}  // namespace orv
