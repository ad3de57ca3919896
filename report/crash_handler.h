// The installer's crash handler: for an unhandled processor exception it
// composes the crash report, writes "CRASHED!" to the run log, appends
// "INSTALLER CRASHED!" and the report to the failure text, writes the log
// report, withdraws the web notification's firewall entry and shows the
// "ExceptionDlg" dialog. There the user can read and copy the report and
// send it, with an e-mail address and comments, to the maker's report form.
//
// "Inform Us" is enabled only when both the report form address and the
// sender address are set. A report to an "http:" address goes through the
// library's HTTP client, one to an "https:" address only through the
// system's Internet library (never in clear text); either is bounded by
// kCrashReportDeadlineMs. A send that fails says so and shows the dialog
// again. The handler answers handled (the process ends) once the report was
// sent; Exit leaves the exception to the system.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"
#include "support/crash_filter.h"

namespace orv {

constexpr uint32_t kCrashReportDeadlineMs = 120000;

// The product information of the report, set once at start-up.
struct CrashReportSettings {
  String form_address;    // the HTTP form that receives reports; empty: no sending
  String sender_address;  // the report's "from"; empty: no sending
  String header_line = "X-Tramwell-Internal: 2";
  String maker_name = "Tramwell";
  String edition = "Standard Edition";
};
void SetCrashReportSettings(const CrashReportSettings& settings);
const CrashReportSettings& CrashSettings();
bool CrashReportCanBeSent(const CrashReportSettings& settings);

// What the user gave in the dialog.
struct CrashSubmission {
  String email;
  String comments;
};

// The four fields of the report form: "from", "body" (the report with the
// e-mail address and comments appended), "subject" ("Exception - Installer
// 29.0.8: " and the installer's file name) and "headers" (the header line,
// and the reply headers when an address was given).
Array<std::pair<String, String>> CrashReportForm(const String& report, const CrashSubmission& submission,
                                                 const CrashReportSettings& settings,
                                                 std::string_view installer_file_name);

// Windows side (crash_handler_win.cpp, crash_dialog_win.cpp).

// Installs the installer's crash callback as the process's crash handler.
void InstallInstallerCrashHandler();
// The function that writes the log report after a crash (without any
// dialog); the installation flow sets it while a run is under way.
using CrashLogWriter = void (*)(void* context);
void SetCrashLogWriter(CrashLogWriter writer, void* context);

// The crash callback itself.
CrashAnswer InstallerCrashCallback(const CrashRecord& record);

// The dialog: IDC_CRASH_INFORM (with the submission filled in) or
// IDC_CRASH_EXIT.
int ShowCrashDialog(const String& report, const CrashReportSettings& settings, CrashSubmission& submission);
// Sends the form; true when the form's server accepted it (a 2xx answer).
bool SendCrashReport(std::string_view form_address, const Array<std::pair<String, String>>& fields,
                     uint32_t deadline_ms = kCrashReportDeadlineMs);

}  // namespace orv
