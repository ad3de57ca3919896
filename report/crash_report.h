// The crash report: the plain text that the crash handler appends to the
// failure text and the log report, shows in its dialog and sends to the
// maker's report form.
//
// The text is composed from facts that the Windows side gathers after a
// crash (crash_report_win.cpp); each section whose facts could not be had
// is left out. Lines end in CR LF; hexadecimal values are 8 upper-case
// digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"
#include "support/crash_filter.h"

namespace orv {

// The first line's text of an exception code; empty for an unknown code.
std::string_view ExceptionText(uint32_t code);
// The name of an Office version number (7 "97" ... 16 "2016"), else empty.
std::string_view OfficeVersionName(std::string_view number);

struct CrashModule {
  String name;
  String path;
  uint64_t base = 0;
  uint64_t size = 0;
};

struct CrashFrame {
  uint64_t frame_pointer = 0;
  uint64_t instruction = 0;
  String module;
  String symbol;  // empty when none was found
};

struct CrashFacts {
  CrashRecord record;
  String program_title;   // "Orvanta Setup"
  String edition;         // "Standard Edition"
  bool modules_known = false;
  Array<CrashModule> modules;  // in ascending order of base
  uint32_t main_thread_id = 0;
  bool times_known = false;
  int64_t process_seconds = 0, kernel_ms = 0, user_ms = 0;
  String system_name;
  String ie_version;
  String office_curver;  // default value of Word.Application\CurVer
  String language_name;
  uint32_t locale_id = 0;
  uint32_t ansi_code_page = 0;
  bool previous_out_of_memory = false;
  Array<CrashFrame> frames;
};

// The name of the module whose range holds the address, empty when none.
String ModuleAt(const Array<CrashModule>& modules, uint64_t address);

String FormatCrashReport(const CrashFacts& facts);

// Windows side: the facts of the running process for a record, then the
// report (ComposeCrashReport = FormatCrashReport(GatherCrashFacts(record))).
CrashFacts GatherCrashFacts(const CrashRecord& record);
String ComposeCrashReport(const CrashRecord& record);

}  // namespace orv
