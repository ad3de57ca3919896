// The facts of a crash report, gathered from the running process. Each
// source may be missing (a library, a registry value, a readable stack
// frame); its section is then left out or empty.
#include <windows.h>
#include <tlhelp32.h>

#include "archive/install_state.h"
#include "report/crash_report.h"
#include "support/os_info.h"
#include "support/scoped_win.h"
#include "support/process_win.h"
#include "support/path.h"

namespace orv {

namespace {

// Bounds the report when the chain of frames is very long, as after runaway recursion.
constexpr int kMaxFrames = 128;
constexpr int kMaxSymbolName = 2000;

// Looks the snapshot functions up at run time, so a system without them loses only the module
// sections. modules_known is set only when at least one module was listed.
void ReadModules(CrashFacts& f) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using ModuleFn = BOOL(WINAPI*)(HANDLE, MODULEENTRY32W*);
  auto snapshot = reinterpret_cast<SnapshotFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
  auto first = reinterpret_cast<ModuleFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "Module32FirstW")));
  auto next = reinterpret_cast<ModuleFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "Module32NextW")));
  if (!snapshot || !first || !next) return;
  ScopedFileHandle list(snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId()));
  if (!list) return;
  MODULEENTRY32W entry = {};
  // Module32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL ok = first(list.Get(), &entry); ok; ok = next(list.Get(), &entry)) {
    CrashModule& m = f.modules.Add();
    m.name.AssignWideToNarrow(reinterpret_cast<const wchar16*>(entry.szModule));
    m.path.AssignWideToNarrow(reinterpret_cast<const wchar16*>(entry.szExePath));
    m.base = reinterpret_cast<uintptr_t>(entry.modBaseAddr);
    m.size = entry.modBaseSize;
  }
  // Compares instead of subtracting, because the difference of two 64-bit bases need not fit the
  // comparator's result.
  f.modules.Sort([](const CrashModule& a, const CrashModule& b) { return a.base < b.base ? -1 : a.base > b.base; });
  f.modules_known = f.modules.count() > 0;
}

void ReadTimes(CrashFacts& f) {
  FILETIME created, exited, kernel, user, now;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return;
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  auto ticks = [](const FILETIME& t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // FILETIME counts in units of 100 nanoseconds: 10000000 make a second and 10000 a millisecond.
  // Creation and now are points in time and need a difference, while kernel and user are durations
  // already, so 200000 ticks of kernel time give 20 ms.
  f.process_seconds = (ticks(now) - ticks(created)) / 10000000;
  f.kernel_ms = ticks(kernel) / 10000;
  f.user_ms = ticks(user) / 10000;
  f.times_known = true;
}

// A null value name reads the key's default value. A missing key or value, or a text too long for
// the buffer, gives an empty String.
String RegistryText(HKEY root, const wchar_t* key, const wchar_t* value) {
  wchar_t buffer[256] = {};
  // Counted in bytes, with the last character of the zeroed buffer held back as a terminator.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return String();
  String text;
  text.AssignWideToNarrow(reinterpret_cast<const wchar16*>(buffer));
  return text;
}

// Reads memory of this process that may not be there.
bool ReadSafely(uint64_t address, void* out, size_t size) {
  // A bad address makes this call fail, where reading through a pointer would raise another
  // exception during crash handling. A partial read counts as a failure too.
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), out,
                           size, &got) &&
         got == size;
}

// The system's debugging library, from the system folder, for symbol names.
struct Symbols {
  using InitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
  using FromAddressFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, void*);
  ScopedModule library;
  // Points into the library, which must stay loaded while it is used. Null means that no symbol
  // names are to be had.
  FromAddressFn from_address = nullptr;

  Symbols() {
    wchar_t folder[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // The name appended next takes 12 characters and a zero, so 16 leave enough room. A result
    // larger than the buffer means that the folder did not fit.
    if (n == 0 || n > MAX_PATH - 16) return;
    lstrcatW(folder, L"\\dbghelp.dll");
    library.Reset(LoadLibraryW(folder));
    if (!library) return;
    auto initialize = reinterpret_cast<InitializeFn>(
        reinterpret_cast<void*>(GetProcAddress(library.Get(), "SymInitialize")));
    from_address = reinterpret_cast<FromAddressFn>(
        reinterpret_cast<void*>(GetProcAddress(library.Get(), "SymFromAddr")));
    // Name tests only from_address, so a missing function or a failed initialization has to clear
    // it.
    if (!initialize || !from_address || !initialize(GetCurrentProcess(), nullptr, TRUE)) from_address = nullptr;
  }

  String Name(uint64_t address) {
    if (!from_address) return String();
    // SYMBOL_INFO with room for the name.
    struct {
      ULONG SizeOfStruct, TypeIndex;
      ULONG64 Reserved[2];
      ULONG Index, Size;
      ULONG64 ModBase;
      ULONG Flags;
      ULONG64 Value, Address;
      ULONG Register, Scope, Tag, NameLen, MaxNameLen;
      CHAR Name[kMaxSymbolName + 1];
    } info = {};
    info.SizeOfStruct = offsetof(decltype(info), Name) + 1;
    info.MaxNameLen = kMaxSymbolName;
    DWORD64 displacement = 0;
    if (!from_address(GetCurrentProcess(), address, &displacement, &info)) return String();
    // Ends the text even if a name fills all the room offered.
    info.Name[kMaxSymbolName] = 0;
    return String(info.Name);
  }
};

// Follows the saved frame pointers upwards: the first word at a frame is the caller's frame
// pointer, the second the return address. If 0x0019FF00 holds 0x0019FF40 and 0x7B000010, those two
// make the next entry. A misaligned frame, a zero return address or unreadable memory ends the
// walk, and the entries found so far remain.
void WalkStack(CrashFacts& f, const String& own_module) {
  Symbols symbols;
  uint64_t frame = f.record.frame_pointer;
  uint64_t instruction = f.record.instruction_pointer;
  const size_t word = sizeof(void*);
  for (int i = 0; i < kMaxFrames && frame % 4 == 0 && instruction != 0; ++i) {
    uintptr_t saved[2] = {};
    if (!ReadSafely(frame, saved, sizeof saved) || word * 2 != sizeof saved) break;
    CrashFrame& out = f.frames.Add();
    out.frame_pointer = frame;
    out.instruction = instruction;
    out.module = ModuleAt(f.modules, instruction);
    String symbol = symbols.Name(instruction);
    // The nearest export of the installer's own file is no real name.
    if (!(out.module.EqualsCaseless(own_module.view()) && symbol.Equals("CoInitializeEx"))) out.symbol = symbol;
    if (saved[0] <= frame) break;  // frames go up the stack; anything else is a loop
    frame = saved[0];
    instruction = saved[1];
  }
}

}  // namespace

CrashFacts GatherCrashFacts(const CrashRecord& record) {
  CrashFacts f;
  f.record = record;
  f.program_title = State().title.empty() ? String("Orvanta Setup") : State().title;
  f.edition = "Standard Edition";
  f.main_thread_id = MainThreadId();
  // Has to come before WalkStack, which finds each frame's module in this list.
  ReadModules(f);
  ReadTimes(f);
  f.system_name = SystemName(kNameFull);
  f.ie_version = RegistryText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version");
  f.office_curver = RegistryText(HKEY_CLASSES_ROOT, L"Word.Application\\CurVer", nullptr);
  wchar_t language[128] = {};
  // Offers 127 of the 128 characters, so the last stays zero. On failure the name stays empty.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, language, 127)) {
    f.language_name.AssignWideToNarrow(reinterpret_cast<const wchar16*>(language));
  }
  f.locale_id = GetUserDefaultLCID();
  f.previous_out_of_memory = LowMemoryPathHasRun();
  f.ansi_code_page = GetACP();
  String own_module;
  // Cut down to the file name, because WalkStack compares it with module names, which carry no
  // folder.
  own_module.AssignWideToNarrow(FilePart(wstring16_view(ModuleFilePath())));
  WalkStack(f, own_module);
  return f;
}

String ComposeCrashReport(const CrashRecord& record) { return FormatCrashReport(GatherCrashFacts(record)); }

}  // namespace orv
