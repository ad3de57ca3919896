#include "support/crash_filter.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace orv {
namespace {

// The compiler must not see that these fault.
void WriteTo(uintptr_t address) { *reinterpret_cast<volatile int*>(address) = 1; }
volatile int g_quotient = 0;
void DivideBy(volatile int divisor) { g_quotient = 10 / divisor; }
DWORD WINAPI WriteToSixteen(void*) {
  WriteTo(0x10);
  return 0;
}

TEST(CrashGuard, FaultsEndOnlyTheGuardedCall) {
  uint32_t code = 0;
  EXPECT_FALSE(Guarded([] { WriteTo(0x10); }, &code));
  EXPECT_EQ(code, kAccessViolation);
  EXPECT_FALSE(Guarded([] { DivideBy(0); }, &code));
  EXPECT_EQ(code, 0xC0000094u);  // integer divide by zero

  int reached = 0;
  EXPECT_TRUE(Guarded([&] { reached = 1; }, &code));
  EXPECT_EQ(reached, 1);

  // A fault inside an inner guard ends the inner call only; the outer one
  // goes on, and a fault after it ends the outer one.
  int steps = 0;
  EXPECT_FALSE(Guarded([&] {
    EXPECT_FALSE(Guarded([&] {
      ++steps;
      WriteTo(0x20);
      ++steps;
    }));
    ++steps;
    WriteTo(0x30);
    ++steps;
  }, &code));
  EXPECT_EQ(steps, 2);
  // After the guards the thread has none: the next guard works as the first.
  EXPECT_FALSE(Guarded([] { WriteTo(0x40); }, &code));
}

TEST(CrashGuard, GuardsBelongToTheirThread) {
  // A guard on this thread does not catch another thread's fault: that
  // thread's fault reaches the handler, whose answer ends only the test's
  // thread here (the callback records it and lets the thread end itself).
  static CrashRecord seen;
  static int calls = 0;
  InstallCrashHandler([](const CrashRecord& r) {
    seen = r;
    ++calls;
    ExitThread(7);  // in place of ending the process
    return CrashAnswer::kHandled;
  });
  calls = 0;
  HANDLE thread = nullptr;
  EXPECT_TRUE(Guarded([&] {
    thread = CreateThread(nullptr, 0, &WriteToSixteen, nullptr, 0, nullptr);
    WaitForSingleObject(thread, 10000);
  }));
  DWORD exit_code = 0;
  GetExitCodeThread(thread, &exit_code);
  CloseHandle(thread);
  EXPECT_EQ(exit_code, 7u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.code, kAccessViolation);
  EXPECT_TRUE(seen.write);
  EXPECT_EQ(seen.memory_address, 0x10u);
  EXPECT_NE(seen.thread_id, GetCurrentThreadId());
  EXPECT_NE(seen.instruction_pointer, 0u);
  EXPECT_EQ(seen.registers[kRegEip], seen.instruction_pointer);

  // A crash while the callback runs (on any thread) is not handled again.
  static CrashAnswer inner = CrashAnswer::kHandled;
  calls = 0;
  InstallCrashHandler([](const CrashRecord&) {
    ++calls;
    inner = HandleCrash(CrashRecord{});
    return CrashAnswer::kHandled;
  });
  EXPECT_EQ(HandleCrash(CrashRecord{}), CrashAnswer::kHandled);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(inner, CrashAnswer::kContinueSearch);
  InstallCrashHandler(nullptr);
}

}  // namespace
}  // namespace orv
