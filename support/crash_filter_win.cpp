/*
 * Sends an unhandled processor exception either back to the innermost guard of the faulting thread
 * or on to the crash callback. RunGuarded links a jump buffer in its own stack frame into a
 * per-thread chain, where Filter looks first. With no guard, or after a stack overflow, Filter
 * takes the busy flag, fills the one static record and asks the callback. HandleCrash takes the
 * same flag, so a report on either path shuts out the other. InstallCrashHandler and RunGuarded
 * both set up the slot and the filter if needed, so either may come first.
 */
#include "support/crash_filter.h"

#include <windows.h>

#include <csetjmp>

namespace orv {

namespace {

CrashCallback g_callback = nullptr;
DWORD g_main_thread = 0;
volatile LONG g_busy = 0;
bool g_installed = false;

// The guards of each thread, innermost first.
struct Guard {
  jmp_buf jump;
  uint32_t code = 0;
  Guard* outer = nullptr;
};
DWORD g_guard_slot = TLS_OUT_OF_INDEXES;

// The slot reads as null on a thread that has entered no guard, so that thread's fault goes to the
// callback even while another thread is guarded.
Guard* CurrentGuard() {
  return g_guard_slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<Guard*>(TlsGetValue(g_guard_slot));
}

void FillRecord(const EXCEPTION_POINTERS* info, CrashRecord& r) {
  const EXCEPTION_RECORD* e = info->ExceptionRecord;
  const CONTEXT* c = info->ContextRecord;
  r = CrashRecord();
  r.code = e->ExceptionCode;
  r.address = reinterpret_cast<uintptr_t>(e->ExceptionAddress);
  r.continuable = !(e->ExceptionFlags & EXCEPTION_NONCONTINUABLE);
  // memory_address is the address the instruction touched, while address is that of the
  // instruction itself. Other codes leave both access fields at their defaults.
  if (r.code == kAccessViolation && e->NumberParameters >= 2) {
    r.write = e->ExceptionInformation[0] != 0;
    r.memory_address = e->ExceptionInformation[1];
  }
  r.thread_id = GetCurrentThreadId();
#if defined(__i386__)
  // The order must match CrashRegister, because the loop below copies by index.
  const uint64_t regs[kRegCount] = {c->EFlags, c->Eax, c->Ebx, c->Ecx, c->Edx, c->Edi, c->Esi, c->Eip,
                                    c->Ebp,    c->Esp, c->SegCs, c->SegDs, c->SegEs, c->SegFs, c->SegGs, c->SegSs};
  r.frame_pointer = c->Ebp;
  r.instruction_pointer = c->Eip;
#else
  const uint64_t regs[kRegCount] = {c->EFlags, c->Rax, c->Rbx, c->Rcx, c->Rdx, c->Rdi, c->Rsi, c->Rip,
                                    c->Rbp,    c->Rsp, c->SegCs, c->SegDs, c->SegEs, c->SegFs, c->SegGs, c->SegSs};
  r.frame_pointer = c->Rbp;
  r.instruction_pointer = c->Rip;
#endif
  for (int i = 0; i < kRegCount; ++i) r.registers[i] = regs[i];
}

// One record at a time (the busy flag), so one static instance serves.
CrashRecord g_record;
CrashAnswer g_answer = CrashAnswer::kContinueSearch;

DWORD WINAPI ReportOnFreshStack(void*) {
  g_answer = g_callback(g_record);
  return 0;
}

LONG WINAPI Filter(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  switch (code) {
    case 0x80000003:  // breakpoint
    case 0x80000004:  // single step
    case 0xC0000025:  // noncontinuable exception
    case 0xE06D7363:  // a language runtime's own exception
      return EXCEPTION_CONTINUE_SEARCH;
    default:
      break;
  }
  // Inside a guard the call ends and the run goes on. A stack overflow is
  // not resumed: the stack's guard page is spent.
  if (code != kStackOverflow) {
    if (Guard* guard = CurrentGuard()) {
      guard->code = code;
      longjmp(guard->jump, 1);
    }
  }
  // The callback is tested first, so that without one the flag is not taken and left set.
  if (!g_callback || InterlockedExchange(&g_busy, 1)) return EXCEPTION_CONTINUE_SEARCH;
  FillRecord(info, g_record);
  if (code == kStackOverflow) {
    // Set beforehand, so the system's own error handling follows if the thread cannot be created.
    g_answer = CrashAnswer::kContinueSearch;
    if (HANDLE thread = CreateThread(nullptr, 1 << 20, &ReportOnFreshStack, nullptr, 0, nullptr)) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
  } else {
    g_answer = g_callback(g_record);
  }
  // Copied before the flag is cleared; after that, a crash on another thread may overwrite
  // g_answer.
  CrashAnswer answer = g_answer;
  InterlockedExchange(&g_busy, 0);
  return answer == CrashAnswer::kHandled ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallCrashHandler(CrashCallback callback) {
  g_callback = callback;
  InterlockedExchange(&g_busy, 0);
  g_main_thread = GetCurrentThreadId();
  if (g_guard_slot == TLS_OUT_OF_INDEXES) g_guard_slot = TlsAlloc();
  if (!g_installed) {
    g_installed = true;
    SetUnhandledExceptionFilter(&Filter);
  }
}

uint32_t MainThreadId() { return g_main_thread ? g_main_thread : GetCurrentThreadId(); }

CrashAnswer HandleCrash(const CrashRecord& record) {
  if (!g_callback || InterlockedExchange(&g_busy, 1)) return CrashAnswer::kContinueSearch;
  CrashAnswer answer = g_callback(record);
  InterlockedExchange(&g_busy, 0);
  return answer;
}

bool RunGuarded(GuardedCall call, void* context, uint32_t* exception_code) {
  if (g_guard_slot == TLS_OUT_OF_INDEXES) g_guard_slot = TlsAlloc();
  if (!g_installed) {
    g_installed = true;
    SetUnhandledExceptionFilter(&Filter);
  }
  // volatile: the guard's fields are read again after the jump.
  Guard guard;
  Guard* volatile self = &guard;
  self->outer = CurrentGuard();
  TlsSetValue(g_guard_slot, self);
  // setjmp gives 0 on entry and 1 when Filter jumps back, so the lines after this block run only
  // after a fault.
  if (setjmp(self->jump) == 0) {
    call(context);
    TlsSetValue(g_guard_slot, self->outer);
    return true;
  }
  // This frame is about to end, so a later fault must find the outer guard and not this one.
  TlsSetValue(g_guard_slot, self->outer);
  if (exception_code) *exception_code = self->code;
  return false;
}

}  // namespace orv
