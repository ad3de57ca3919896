// crash_engine: the engine with a fault planted for the end-to-end tests of
// the crash handler. A test build only: the installer itself has no way to
// provoke a crash. Nothing depends on the command line; the fault and the
// report addresses come from the environment the test gives the program:
//
//   ORV_TEST_CRASH         where the fault happens, inside the restore-point
//                          call of the target preparation (the product asks
//                          for a restore point):
//                            guarded  an access violation on the main thread,
//                                     inside the guarded system call: the
//                                     run goes on
//                            write    a write to address 0x10 on a thread
//                                     the call starts and waits for
//                            stack    a stack overflow on such a thread
//   ORV_TEST_REPORT_FORM   the report form address
//   ORV_TEST_REPORT_FROM   the sender address
#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "engine/target_prep.h"
#include "report/crash_handler.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

volatile int g_sink = 0;

void WriteToSixteen() { *reinterpret_cast<volatile int*>(0x10) = 1; }

// Each call puts a page on the stack, so that the recursion cannot be
// turned into a loop.
int Recurse(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + page[0];
}

DWORD WINAPI Fault(void* kind) {
  if (*static_cast<const std::string*>(kind) == "stack") g_sink = Recurse(0);
  else WriteToSixteen();
  return 0;
}

bool CrashingRestorePointCall(uint32_t, int64_t, const orv::wchar16*, uint32_t* status, int64_t*) {
  static const std::string kind = Env("ORV_TEST_CRASH");
  if (kind == "guarded") WriteToSixteen();
  if (kind == "write" || kind == "stack") {
    HANDLE thread = CreateThread(nullptr, 0, &Fault, const_cast<std::string*>(&kind), 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
  }
  *status = ERROR_SERVICE_DISABLED;
  return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
  SetDllDirectoryW(L"");
  orv::CrashReportSettings settings;
  settings.form_address = orv::String(Env("ORV_TEST_REPORT_FORM"));
  settings.sender_address = orv::String(Env("ORV_TEST_REPORT_FROM"));
  orv::SetCrashReportSettings(settings);
  orv::SetRestorePointCallForTesting(&CrashingRestorePointCall);
  orv::RunEngine(instance, reinterpret_cast<const orv::wchar16*>(arguments ? arguments : L""));
}
