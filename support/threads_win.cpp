/*
 * Puts the locks, waits and threads on Windows' own primitives. Each lock or condition variable is
 * a single pointer member handed to the system in place, so null is its ready, unheld state. The
 * recursive lock adds an owner and a depth on top of the plain one.
 */
#include "support/threads.h"

#include <windows.h>
#include <process.h>

#include "support/br_core.h"

namespace orv {

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the locks are kept as one pointer each");

PSRWLOCK Srw(void*& storage) { return reinterpret_cast<PSRWLOCK>(&storage); }

}  // namespace

int ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

void Mutex::lock() { AcquireSRWLockExclusive(Srw(lock_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(Srw(lock_)); }

void RecursiveMutex::lock() {
  const unsigned long me = GetCurrentThreadId();
  // Only this thread stores its own id here, so a match cannot be stale.
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  mutex_.lock();
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

void RecursiveMutex::unlock() {
  if (--depth_ > 0) return;
  // Cleared while the lock is still held: after the release, this store could wipe out the next
  // owner's id.
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  // The sleep lets the lock go and retakes it before returning, so the unique_lock still owns it.
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&variable_), Srw(lock.mutex()->lock_), INFINITE, 0);
}

void ConditionVariable::wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds limit) {
  const std::chrono::milliseconds::rep ms = limit.count();
  // INFINITE is 0xFFFFFFFF: longer limits stop one below it and stay timed, and -1, which a bare
  // cast would turn into INFINITE, becomes 0.
  const DWORD wait = ms <= 0 ? 0 : ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&variable_), Srw(lock.mutex()->lock_), wait, 0);
}

void ConditionVariable::notify_one() { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&variable_)); }
void ConditionVariable::notify_all() { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&variable_)); }

bool Thread::Start(unsigned(__stdcall* run)(void*), void* body) {
  // 0 means failure: handle_ stays null, and the constructor still owns body and deletes it.
  const uintptr_t handle = _beginthreadex(nullptr, 0, run, body, 0, nullptr);
  handle_ = reinterpret_cast<void*>(handle);
  return handle != 0;
}

void Thread::Refused() { ReportOutOfMemory(0); }

void Thread::join() {
  if (!joinable()) std::terminate();
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  // Makes joinable() false, so the destructor does not terminate.
  handle_ = nullptr;
}

}  // namespace orv
