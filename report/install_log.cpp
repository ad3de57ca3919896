#include "report/install_log.h"

namespace orv {

String FormatLogReport(const LogReportFacts& facts, bool file_has_data, std::string_view run_log,
                       std::string_view failure_text, std::string_view closing_message) {
  String report;
  if (file_has_data) report += kInstallLogSeparator;
  auto line = [&report](const char* label, const String& value) {
    report += label;
    report.Append(value);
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
    report += closing_message;
    report += "\r\n";
  } else {
    report += "*** FAILURE SUMMARY ***\r\n";
    report += failure_text;
  }
  return report;
}

}  // namespace orv
