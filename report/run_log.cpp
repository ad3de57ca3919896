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
  if (log.file && !text.empty()) WriteRunLogFile(log.file, text.data(), text.size());
}

void LogTexts(const char* first, ...) {
  String joined;
  va_list args;
  va_start(args, first);
  for (const char* text = first; text; text = va_arg(args, const char*)) joined.Append(text, kToEnd);
  va_end(args);
  LogText(joined.view());
}

void LogFormat(const char* format, ...) {
  String text;
  va_list args;
  va_start(args, format);
  text.AppendFormatV(format, args);
  va_end(args);
  LogText(text.view());
}

const String& FailureText() { return Log().failures; }

void AppendFailure(std::string_view text) { Log().failures.Append(text); }

void AppendFailureFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log().failures.AppendFormatV(format, args);
  va_end(args);
}

void ResetRunLogForTesting() {
  CloseAndDeleteRunLog();
  Log().failures.Release();
}

}  // namespace orv
