// The process's top-level exception filter and the guard around calls into
// the system.
//
// InstallCrashHandler makes the library's filter the unhandled-exception
// filter of the process. For a processor exception that nothing else
// handles, the filter fills the report record from the system's exception
// and context records and calls the installer's crash callback, whose
// answer it passes on: handled (the process ends) or continue search (the
// system's own error handling follows). Breakpoints, single steps,
// noncontinuable-exception errors and the language runtime's exceptions go
// to the system at once. A busy flag keeps a crash inside the callback (on
// any thread) from being handled again. A stack overflow is reported from a
// new thread, since the faulting thread has no stack left.
//
// RunGuarded runs a call so that a processor exception inside it, on the
// calling thread, ends only the call: the filter returns to the guard, which
// answers false with the exception's code, and the run goes on. (This
// compiler's catch (...) catches C++ exceptions only, never an access
// violation.) Destructors of the frames between the guard and the fault do
// not run, so guarded code must not hold locks the rest of the run needs.
//
// Windows only.
#pragma once

#include <cstdint>
#include <utility>

namespace orv {

// The code that marks a fatal error instead of an exception.
constexpr uint32_t kFatalErrorCode = 0xD1EB17CC;
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;

enum CrashRegister {
  kRegFlags, kRegEax, kRegEbx, kRegEcx, kRegEdx, kRegEdi, kRegEsi, kRegEip,
  kRegEbp, kRegEsp, kRegCs, kRegDs, kRegEs, kRegFs, kRegGs, kRegSs, kRegCount
};

struct CrashRecord {
  uint32_t code = 0;
  uint64_t address = 0;
  uint64_t memory_address = 0;       // an access violation's address
  const char* fatal_text = nullptr;  // only for kFatalErrorCode
  bool continuable = false;
  bool write = false;                // an access violation that wrote
  uint64_t registers[kRegCount] = {};
  uint64_t frame_pointer = 0;        // where the stack walk starts
  uint64_t instruction_pointer = 0;
  uint32_t thread_id = 0;            // the crashing thread
};

enum class CrashAnswer { kHandled, kContinueSearch };
using CrashCallback = CrashAnswer (*)(const CrashRecord& record);

// Stores the callback and installs the filter; the calling thread is the
// main thread from now on, and no report is under way.
void InstallCrashHandler(CrashCallback callback);
uint32_t MainThreadId();
// The filter's decision for a record, as the system would get it
// (tests call it with a record of their own).
CrashAnswer HandleCrash(const CrashRecord& record);

using GuardedCall = void (*)(void* context);
// True when the call returned; false when a processor exception ended it
// (its code in *exception_code).
bool RunGuarded(GuardedCall call, void* context, uint32_t* exception_code = nullptr);
template <class F>
bool Guarded(F&& f, uint32_t* exception_code = nullptr) {
  return RunGuarded([](void* c) { (*static_cast<F*>(c))(); }, &f, exception_code);
}

}  // namespace orv
