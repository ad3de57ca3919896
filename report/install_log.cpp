/*
 * Composes the text of one installation report and plans how new text joins an existing log, both
 * in memory only. PlanLogFileUpdate receives the file's present bytes and answers either bytes to
 * append or complete new contents, so its caller must look at rewrite before writing.
 */
#include "report/install_log.h"

namespace orv {

String FormatLogReport(const LogReportFacts& facts, bool file_has_data, std::string_view run_log,
                       std::string_view failure_text, std::string_view closing_message) {
  String report;
  if (file_has_data) report += kInstallLogSeparator;
  // Only the value is converted; the labels are plain ASCII and read the same in UTF-8.
  auto line = [&report](const char* label, const String& value) {
    report += label;
    report.Append(NarrowToUtf8(value.view()));
    report += "\r\n";
  };
  line("Installation log for: ", facts.product_name);
  line("Install date: ", facts.install_date);
  if (facts.with_install_type) line("Install type: ", String(facts.reinstall ? "Reinstall" : "New"));
  line("Install location: ", facts.install_location);
  line("Installer version: ", String(kInstallerVersion));
  if (!facts.product_version.empty()) line("Product version: ", facts.product_version);
  if (!facts.overwriting_version.empty()) line("Overwriting version: ", facts.overwriting_version);
  line("Operating system: ", facts.system_name);
  report += "\r\n";
  report += run_log;
  report += "\r\n";
  if (failure_text.empty()) {
    report.Append(NarrowToUtf8(closing_message));
    report += "\r\n";
  } else {
    report += "*** FAILURE SUMMARY ***\r\n";
    report += failure_text;
  }
  return report;
}

namespace {

std::string AnsiToUtf8(std::string_view ansi) {
  String wide;
  wide.AssignNarrowToWide(ansi, kCodePageAnsi);
  return Utf16ToUtf8(wide.wview());
}

}  // namespace

LogFileUpdate PlanLogFileUpdate(std::string_view existing, std::string_view text) {
  LogFileUpdate update;
  const std::string_view mark = kUtf8ByteOrderMark;
  // ASCII reads the same in every encoding the file may be in.
  if (IsAscii(text) || existing.substr(0, mark.size()) == mark) {
    update.bytes = String(text);
    return update;
  }
  if (existing.empty()) {
    // An empty file has nothing to replace, so mark and text are simply appended.
    update.bytes = String(mark);
    update.bytes.Append(text);
    return update;
  }
  // The file turns into UTF-8: ASCII and UTF-8 only need the mark, older
  // text in the ANSI code page is converted.
  update.rewrite = true;
  update.bytes = String(mark);
  // UTF-8 is tried first, and ASCII passes as such unchanged. A byte E9 followed by CR is not
  // valid UTF-8, so that file is taken as ANSI and the byte is converted.
  if (IsValidUtf8(existing)) update.bytes.Append(existing);
  else update.bytes.Append(AnsiToUtf8(existing));
  update.bytes.Append(text);
  return update;
}

}  // namespace orv
