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
//
// The file is in one encoding: plain ASCII as long as everything in it is
// ASCII; UTF-8 with a byte-order mark as soon as anything is not (a folder
// or product name with other letters). A report that needs UTF-8 turns an
// existing ASCII file into UTF-8 by giving it the mark, and an existing
// file in the ANSI code page (an older report) into UTF-8 by converting
// it; a pure-ASCII report is appended to any file as it is.
#pragma once

#include <string_view>

#include "support/br_core.h"

namespace orv {

constexpr char kInstallLogFileName[] = "Install.LOG";
// The Uninstall key's value that names the log when the report had to go
// to the temporary folder (UTF-16 text); absent when it is in its place.
constexpr char kInstallLogValue[] = "InstallLog";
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

// The whole report as it is appended, in UTF-8: the head lines, the run
// log, and the closing text. The facts and closing_message are narrow texts
// of the library; run_log and failure_text are the run's UTF-8 channels.
// closing_message is used only when failure_text is empty.
String FormatLogReport(const LogReportFacts& facts, bool file_has_data, std::string_view run_log,
                       std::string_view failure_text, std::string_view closing_message);

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// How UTF-8 text joins the contents of Install.LOG so that the file keeps
// one encoding (see the top of this file).
struct LogFileUpdate {
  bool rewrite = false;  // the file becomes `bytes`; otherwise `bytes` are appended
  String bytes;
};
LogFileUpdate PlanLogFileUpdate(std::string_view existing, std::string_view text);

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
// Appends text (a narrow text of the library) directly to the log at path,
// after the report has been written, or to Install.LOG in the temporary
// folder when that file cannot be opened. Answers the path it went to;
// empty when neither took it.
String AppendToLogFile(std::string_view path, std::string_view text);

// Opens a file with the shell's default verb in a normal window, retrying
// with "runas" when access is denied. False when the shell could not.
bool ShellOpen(wstring16_view file, wstring16_view working_folder);

}  // namespace orv
