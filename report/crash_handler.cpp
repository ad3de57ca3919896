/*
 * Keeps one process-wide copy of the report settings and turns a report with the user's entries
 * into the name and value pairs of the form. The builder works on copies and takes its settings as
 * an argument, so it can be called again for a retry.
 */
#include "report/crash_handler.h"

#include "report/install_log.h"

namespace orv {

namespace {

CrashReportSettings& Settings() {
  static CrashReportSettings settings;
  return settings;
}

}  // namespace

void SetCrashReportSettings(const CrashReportSettings& settings) { Settings() = settings; }
const CrashReportSettings& CrashSettings() { return Settings(); }

bool CrashReportCanBeSent(const CrashReportSettings& settings) {
  return !settings.form_address.empty() && !settings.sender_address.empty();
}

Array<std::pair<String, String>> CrashReportForm(const String& report, const CrashSubmission& submission,
                                                 const CrashReportSettings& settings,
                                                 std::string_view installer_file_name) {
  String subject;
  subject.AssignFormat("Exception - Installer %s: ", kInstallerVersion);
  subject.Append(installer_file_name);
  String headers(settings.header_line);
  headers.Trim();
  // The line break is added after trimming, so a header line ends in exactly one, and an empty one
  // adds no blank line in front of the reply headers.
  if (!headers.empty()) headers.Append("\r\n");
  String body(report);
  String email(submission.email);
  email.Trim();
  if (!email.empty()) {
    headers.AppendList("X-Exception-Email: ", email.c_str(), "\r\nReply-To: ", email.c_str(), "\r\n", nullptr);
    body.AppendList("\r\nEmail: ", email.c_str(), "\r\n", nullptr);
  }
  // Unlike the address, comments are not trimmed: blanks alone still add the section.
  if (!submission.comments.empty()) {
    body.Append("\r\nComments:\r\n");
    body.Append(submission.comments);
  }
  Array<std::pair<String, String>> fields;
  fields.Add({String("from"), settings.sender_address});
  fields.Add({String("body"), body});
  fields.Add({String("subject"), subject});
  fields.Add({String("headers"), headers});
  return fields;
}

}  // namespace orv
