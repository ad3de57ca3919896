#include "support/thread_runtime_win.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace orv {

namespace {

// The runtime uses four mutexes (the unwinder's, the thread keys', the
// emergency memory's, the static guards'), one condition variable (the
// static guards') and one key (the thread-local variables'), and takes
// one slot more each time two threads race to use a fresh one first.
constexpr intptr_t kMutexSlots = 64;
constexpr intptr_t kConditionSlots = 16;
constexpr int kKeySlots = 8;

struct MutexSlot {
  SRWLOCK lock = SRWLOCK_INIT;
  std::atomic<DWORD> owner{0};  // only the owner stores its own id
  int depth = 0;                // owner only
};

// Set up before any code runs (the unwinder takes its lock while the
// program's start-up code registers its unwind tables).
constinit MutexSlot g_mutexes[kMutexSlots];
constinit std::atomic<intptr_t> g_mutexes_used{0};
constinit CONDITION_VARIABLE g_conditions[kConditionSlots] = {};
constinit std::atomic<intptr_t> g_conditions_used{0};

// What a word names: a slot of the table (slot number + 1), or, once the
// table is used up, a lock or condition variable of the process heap (its
// address). A word holding a static initialiser (0, -1, -2, -3) or the
// value after destroy has nothing yet and is given something the first
// time. A mutex of the C++ library is never destroyed, so neither kind is
// given back; the table serves the runtime's own few, the heap any more
// that code of the program might add (a std::mutex), at a few bytes each.
template <typename T>
T* Named(intptr_t v, T* table, intptr_t slots) {
  if (v >= 1 && v <= slots) return &table[v - 1];
  if (v >= -3 && v <= 0) return nullptr;
  return reinterpret_cast<T*>(v);
}

template <typename T>
T& Given(intptr_t* word, T* table, std::atomic<intptr_t>& used, intptr_t slots) {
  std::atomic_ref<intptr_t> w(*word);
  intptr_t v = w.load(std::memory_order_acquire);
  if (T* named = Named(v, table, slots)) return *named;
  intptr_t mine = used.fetch_add(1) + 1;
  void* heap = nullptr;
  if (mine > slots) {
    heap = HeapAlloc(GetProcessHeap(), 0, sizeof(T));
    if (!heap) std::abort();
    mine = reinterpret_cast<intptr_t>(new (heap) T());
  }
  // Another thread may give the word its own first: that one counts.
  if (w.compare_exchange_strong(v, mine, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *Named(mine, table, slots);
  }
  if (heap) HeapFree(GetProcessHeap(), 0, heap);
  return *Named(v, table, slots);
}

MutexSlot& MutexAt(intptr_t* word) { return Given(word, g_mutexes, g_mutexes_used, kMutexSlots); }
CONDITION_VARIABLE& ConditionAt(intptr_t* word) {
  return Given(word, g_conditions, g_conditions_used, kConditionSlots);
}

using Destructor = void (*)(void*);
constinit Destructor g_destructors[kKeySlots] = {};
constinit std::atomic<int> g_keys_used{0};

template <int N>
void WINAPI RunDestructor(void* value) {
  if (value && g_destructors[N]) g_destructors[N](value);
}
constexpr PFLS_CALLBACK_FUNCTION kDestructorCalls[kKeySlots] = {RunDestructor<0>, RunDestructor<1>, RunDestructor<2>,
                                                                RunDestructor<3>, RunDestructor<4>, RunDestructor<5>,
                                                                RunDestructor<6>, RunDestructor<7>};

}  // namespace

int RuntimeMutexInit(intptr_t* mutex) {
  *mutex = -1;
  return 0;
}

int RuntimeMutexDestroy(intptr_t* mutex) {
  *mutex = -1;  // its slot is not used again
  return 0;
}

int RuntimeMutexLock(intptr_t* mutex) {
  MutexSlot& m = MutexAt(mutex);
  const DWORD me = GetCurrentThreadId();
  if (m.owner.load(std::memory_order_relaxed) == me) {
    ++m.depth;
    return 0;
  }
  AcquireSRWLockExclusive(&m.lock);
  m.owner.store(me, std::memory_order_relaxed);
  m.depth = 1;
  return 0;
}

int RuntimeMutexUnlock(intptr_t* mutex) {
  MutexSlot& m = MutexAt(mutex);
  if (m.owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return EPERM;
  if (--m.depth > 0) return 0;
  m.owner.store(0, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&m.lock);
  return 0;
}

int RuntimeCondWait(intptr_t* condition, intptr_t* mutex) {
  CONDITION_VARIABLE& c = ConditionAt(condition);
  MutexSlot& m = MutexAt(mutex);
  const DWORD me = GetCurrentThreadId();
  if (m.owner.load(std::memory_order_relaxed) != me) return EPERM;
  const int depth = m.depth;
  m.depth = 0;
  m.owner.store(0, std::memory_order_relaxed);
  SleepConditionVariableSRW(&c, &m.lock, INFINITE, 0);
  m.owner.store(me, std::memory_order_relaxed);
  m.depth = depth;
  return 0;
}

int RuntimeCondBroadcast(intptr_t* condition) {
  WakeAllConditionVariable(&ConditionAt(condition));
  return 0;
}

int RuntimeOnce(long* once, void (*call)()) {
  // 0: not run, 1: running, 2: done.
  std::atomic_ref<long> state(*once);
  long seen = 0;
  if (state.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
    call();
    state.store(2, std::memory_order_release);
    return 0;
  }
  // Another thread runs it (the runtime's calls are short).
  for (int round = 0; state.load(std::memory_order_acquire) != 2; ++round) {
    if (round < 64)
      SwitchToThread();
    else
      Sleep(1);
  }
  return 0;
}

int RuntimeKeyCreate(unsigned* key, void (*destructor)(void*)) {
  const int n = g_keys_used.fetch_add(1);
  if (n >= kKeySlots) return EAGAIN;
  g_destructors[n] = destructor;
  const DWORD index = FlsAlloc(destructor ? kDestructorCalls[n] : nullptr);
  if (index == FLS_OUT_OF_INDEXES) return EAGAIN;
  *key = index;
  return 0;
}

// The system's calls set the last-error code; the runtime's callers (a
// thread-local variable read between a failed call and GetLastError) must
// find it as it was.
void* RuntimeKeyGet(unsigned key) {
  const DWORD error = GetLastError();
  void* value = FlsGetValue(key);
  SetLastError(error);
  return value;
}

int RuntimeKeySet(unsigned key, const void* value) {
  const DWORD error = GetLastError();
  const bool set = FlsSetValue(key, const_cast<void*>(value));
  SetLastError(error);
  return set ? 0 : ENOMEM;
}

}  // namespace orv
