/*
 * Turns facts gathered beforehand into the one plain text of a crash report. FormatCrashReport
 * appends section after section to a single String and asks the lookups here for the wording of an
 * exception code, the module around an address and the name of an Office version. A lookup that
 * finds nothing gives an empty text and its label is still written, whereas a section guarded by a
 * flag disappears whole. No state is kept between calls.
 */
#include "report/crash_report.h"

#include "support/datetime.h"

namespace orv {

namespace {

struct CodeText {
  uint32_t code;
  const char* text;
};
constexpr CodeText kExceptionTexts[] = {
    {0xC0000005, "Illegal memory access."},
    {0xC000008C, "Array element is out of bounds."},
    {0x80000003, "Breakpoint encountered."},
    {0x80000002, "Misaligned memory access."},
    {0xC000008D, "One of the operands in a floating-point operation is denormal (too small to represent)."},
    {0xC000008E, "Floating-point division by zero."},
    {0xC000008F, "Floating-point operation cannot be represented exactly as a decimal fraction."},
    {0xC0000090, "Invalid floating point operation."},
    {0xC0000091,
     "The exponent of a floating-point operation is greater than the magnitude allowed by the corresponding type."},
    {0xC0000092, "The stack overflowed or underflowed as the result of a floating-point operation."},
    {0xC0000093,
     "The exponent of a floating-point operation is less than the magnitude allowed by the corresponding type."},
    {0xC000001D, "Invalid instruction executed."},
    {0xC0000006, "Failed to load page into physical memory."},
    {0xC0000094, "Integer divide by zero."},
    {0xC0000095, "Integer overflow."},
    {0xC0000026, "An exception handler returned an invalid disposition."},
    {0xC0000025, "Cannot continue after a noncontinuable exception occurred."},
    {0xC0000096, "Attempt to execute a privileged instruction."},
    {0x80000004, "Single step."},
    {0xC00000FD, "Stack overflow."},
    {0xC000013A, "Ctrl+C pressed."},
    {0x80000001, "Memory Allocated as PAGE_GUARD by VirtualAlloc() was accessed."},
    {0xC0000017,
     "Called by HeapAlloc() if you specify HEAP_GENERATE_EXCEPTIONS and there is no memory or heap corruption."},
    {0xC015000F, "The activation context being deactivated is not the most recently activated one."},
};

// Pads to eight digits but does not cut: 0x10 becomes 00000010, while a value above 32 bits prints
// with more digits. The cast makes the argument match %llX whatever type uint64_t stands for.
void Hex(String& out, uint64_t v) { out.AppendFormat("%08llX", static_cast<unsigned long long>(v)); }

}  // namespace

std::string_view ExceptionText(uint32_t code) {
  for (const CodeText& c : kExceptionTexts)
    if (c.code == code) return c.text;
  return {};
}

// Compares as text, so "16" matches but "16.0" does not. The view returned points at a literal and
// stays valid after the call.
std::string_view OfficeVersionName(std::string_view number) {
  struct Name {
    const char* number;
    const char* name;
  } static constexpr kNames[] = {{"7", "97"},   {"8", "98"},   {"9", "2000"}, {"10", "XP"},   {"11", "2003"},
                                 {"12", "2007"}, {"14", "2010"}, {"15", "2013"}, {"16", "2016"}};
  for (const Name& n : kNames)
    if (number == n.number) return n.name;
  return {};
}

String ModuleAt(const Array<CrashModule>& modules, uint64_t address) {
  // Subtracting the base, rather than adding the size to it, avoids overflow near the top of the
  // address range. The end is exclusive: with base 0x400000 and size 0x10000, 0x40FFFF is inside
  // and 0x410000 is not.
  for (const CrashModule& m : modules)
    if (address >= m.base && address - m.base < m.size) return m.name;
  return String();
}

String FormatCrashReport(const CrashFacts& f) {
  const CrashRecord& r = f.record;
  // Decides the shape of the report: a fatal error is told by its text, so code, address and
  // registers are skipped further down.
  const bool fatal = r.code == kFatalErrorCode;
  String out;
  if (fatal) {
    out.Append("Fatal error: ");
    out.Append(r.fatal_text ? r.fatal_text : "");
  } else {
    out.Append("Exception: ");
    out.Append(ExceptionText(r.code));
  }
  out.Append("\r\n\r\nProduct: ");
  out.Append(f.program_title);
  out.Append("  ");
  out.Append(f.edition);
  out.Append("\r\n");
  if (!fatal) {
    out.Append("Exception code: ");
    Hex(out, r.code);
    out.Append("\r\nAddress: ");
    Hex(out, r.address);
    out.Append("\r\n");
    // An address outside every listed module still gets this line, with an empty name; only an
    // unknown list removes it.
    if (f.modules_known) {
      out.Append("Module: ");
      out.Append(ModuleAt(f.modules, r.address));
      out.Append("\r\n");
    }
    if (r.code == kAccessViolation) {
      out.Append(r.write ? "Read/write: write" : "Read/write: read");
      out.Append("\r\nMemory address: ");
      Hex(out, r.memory_address);
      out.Append("\r\n");
    }
  }
  out.AppendFormat("Thread ID: %u  Main Thread: %u\r\n", r.thread_id, f.main_thread_id);
  if (f.times_known) {
    out.Append("Process/kernel/user time: ");
    out.Append(FormatSeconds(f.process_seconds));
    out.Append(" / ");
    out.Append(FormatMilliseconds(f.kernel_ms));
    out.Append(" / ");
    out.Append(FormatMilliseconds(f.user_ms));
    out.Append("\r\n");
  }
  out.Append("OS: ");
  out.Append(f.system_name);
  out.Append("\r\nIE: ");
  out.Append(f.ie_version);
  out.Append("\r\n");
  int dot = f.office_curver.FindLast('.');
  // "Word.Application.16" has its last dot before 16, so 16 is taken. Without a dot the whole text
  // is taken, but the test on dot then drops the section, as it does for a text that ends in a
  // dot.
  std::string_view office = f.office_curver.view().substr(dot < 0 ? 0 : static_cast<size_t>(dot) + 1);
  if (dot >= 0 && !office.empty()) {
    out.Append("Office: ");
    out.Append(office);
    out.Append(" (");
    out.Append(OfficeVersionName(office));
    out.Append(")\r\n");
  }
  out.Append("Language: ");
  out.Append(f.language_name);
  out.AppendFormat("\r\nLocale: 0x%X  Codepage: %u\r\n", f.locale_id, f.ansi_code_page);
  // When this crash is itself the out-of-memory error, the first line already says so. The text is
  // compared exactly, so whoever raises the error must keep this wording.
  if (f.previous_out_of_memory && !(fatal && r.fatal_text && std::string_view(r.fatal_text) == "Out Of Memory")) {
    out.Append("A previous out-of-memory condition occurred.\r\n");
  }
  if (!fatal) {
    // Indexed by the register constants, so the order must follow theirs. The first slot is empty
    // because the flags have their own line before the loop.
    static constexpr const char* kNames[kRegCount] = {"",    "EAX", "EBX", "ECX", "EDX", "EDI", "ESI", "EIP",
                                                      "EBP", "ESP", "CS",  "DS",  "ES",  "FS",  "GS",  "SS"};
    out.Append("\r\nCPU Registers:\r\nFlags: ");
    Hex(out, r.registers[kRegFlags]);
    for (int i = kRegEax; i < kRegCount; ++i) {
      // Two-letter names get one more space than three-letter ones, which lines up the colons.
      out.Append(i < kRegCs ? "\r\n  " : "\r\n   ");
      out.Append(kNames[i]);
      out.Append(": ");
      Hex(out, r.registers[i]);
    }
  }
  if (f.modules_known) {
    out.Append("\r\n\r\nModules:\r\n");
    for (const CrashModule& m : f.modules) {
      Hex(out, m.base);
      out.Append(" ");
      // Prints the last address inside the module: 0x400000 + 0x10000 - 1 gives 0040FFFF.
      Hex(out, m.base + m.size - 1);
      out.Append(" ");
      out.Append(m.name);
      out.Append("\r\n");
    }
  }
  out.Append("\r\nCall Stack:\r\n");
  for (const CrashFrame& frame : f.frames) {
    Hex(out, frame.frame_pointer);
    out.Append(" ");
    Hex(out, frame.instruction);
    out.Append(" ");
    out.Append(frame.module);
    if (!frame.symbol.empty()) {
      out.Append(" ");
      out.Append(frame.symbol);
    }
    out.Append("\r\n");
  }
  return out;
}

}  // namespace orv
