/*
 * Keeps the run's two reports in one static state: the log in a file behind the platform
 * functions, the failure text in memory. Writers convert their text to UTF-8 first; log text is
 * dropped while no file is open, but failures are kept regardless.
 */
#include "report/run_log.h"

#include <cstdarg>

namespace orv {

namespace {

struct RunLogState {
  RunLogFile* file = nullptr;
  String failures;
};

RunLogState& Log() {
  static RunLogState state;
  return state;
}

}  // namespace

bool OpenRunLog() {
  RunLogState& log = Log();
  // The old file is deleted, but the failure text survives a reopening.
  if (log.file) CloseRunLogFile(log.file, true);
  log.file = CreateRunLogFile();
  return log.file != nullptr;
}

bool IsRunLogOpen() { return Log().file != nullptr; }

void CloseAndDeleteRunLog() {
  RunLogState& log = Log();
  if (!log.file) return;
  CloseRunLogFile(log.file, true);
  log.file = nullptr;
}

String ReadRunLog() {
  RunLogState& log = Log();
  return log.file ? ReadRunLogFile(log.file) : String();
}

void LogText(std::string_view text) {
  RunLogState& log = Log();
  if (!log.file || text.empty()) return;
  std::string utf8 = NarrowToUtf8(text);
  WriteRunLogFile(log.file, utf8.data(), utf8.size());
}

void LogTexts(const char* first, ...) {
  String joined;
  va_list args;
  va_start(args, first);
  // Each text is converted by itself, since a "|" mark counts only at the start of a text; the
  // joined result then goes out in one write.
  for (const char* text = first; text; text = va_arg(args, const char*)) joined.Append(NarrowToUtf8(text));
  va_end(args);
  RunLogState& log = Log();
  if (log.file && !joined.empty()) WriteRunLogFile(log.file, joined.data(), static_cast<size_t>(joined.length()));
}

void LogFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String text = FormatNarrowV(format, args);
  va_end(args);
  LogText(text.view());
}

const String& FailureText() { return Log().failures; }

void AppendFailure(std::string_view text) { Log().failures.Append(NarrowToUtf8(text)); }

void AppendFailureFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String text = FormatNarrowV(format, args);
  va_end(args);
  AppendFailure(text.view());
}

void ResetRunLogForTesting() {
  CloseAndDeleteRunLog();
  Log().failures.Release();
}

}  // namespace orv
