// Install.LOG: the report appended at the end of every installation run that
// failed, or of every run when the product asks for the log.
//
// One report, every line ended by CR LF:
//
//   (separator: two empty lines and 46 asterisks, when the file holds data)
//   Installation log for: <product name>
//   Install date: <local time, "d-M-yy h:ii:ssap">
//   Install type: Reinstall | New          (products with an uninstaller)
//   Install location: <installation folder>
//   Installer version: 29.0.8
//   Product version: <version>             (when not empty)
//   Overwriting version: <earlier version> (when not empty)
//   Operating system: <long system name>
//   (empty line)
//   <the run log, byte for byte>
//   (empty line)
//   <closing message>  or  *** FAILURE SUMMARY *** and the failure text
#pragma once

#include <string_view>

#include "support/br_core.h"

namespace orv {

constexpr char kInstallLogFileName[] = "Install.LOG";
constexpr char kInstallLogSeparator[] = "\r\n\r\n**********************************************\r\n";
constexpr char kInstallerVersion[] = "29.0.8";
constexpr char kInstallDateFormat[] = "d-M-yy h:ii:ssap";

struct LogReportFacts {
  String product_name;
  String install_date;          // already formatted
  bool with_install_type = false;  // the product registers an uninstaller
  bool reinstall = false;          // an earlier installation was found
  String install_location;
  String product_version;
  String overwriting_version;
  String system_name;
};

// The whole report as it is appended: the head lines, the run log, and the
// closing text. closing_message is the success message in the ANSI code
// page; it is used only when failure_text is empty.
String FormatLogReport(const LogReportFacts& facts, bool file_has_data, std::string_view run_log,
                       std::string_view failure_text, std::string_view closing_message);

// Windows side (install_log_win.cpp).

// The path of Install.LOG: the uninstall-data folder (the installation
// folder joined with the uninstall sub-folder, which may be empty) joined
// with the file name.
String InstallLogPath(std::string_view install_dir, std::string_view uninstall_subdir);
// Appends the report to the file at path (created when missing): the facts,
// the run log as written so far, and the failure text or else the closing
// message. False when the file could not be opened.
bool AppendLogReport(std::string_view path, const LogReportFacts& facts, std::string_view failure_text,
                     std::string_view closing_message);
// AppendLogReport to path, or, when that file cannot be opened (its folder
// is missing or is a file, access is denied), to Install.LOG in the
// temporary folder, so that the report is always somewhere a person finds
// it. Answers the path the report went to; empty when neither took it.
String AppendLogReportWithFallback(std::string_view path, const LogReportFacts& facts, std::string_view failure_text,
                                   std::string_view closing_message);
// Opens the log for the user (the shell's default verb, else notepad).
void ViewLog(std::string_view path);
// Appends text directly to the log (after the report has been written).
void AppendToLogFile(std::string_view path, std::string_view text);

// Opens a file with the shell's default verb in a normal window, retrying
// with "runas" when access is denied. False when the shell could not.
bool ShellOpen(wstring16_view file, wstring16_view working_folder);

}  // namespace orv
