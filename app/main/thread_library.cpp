// The POSIX thread library's entry points, as the engine executable has them.
//
// The engine's own threads and locks are the system's (support/threads.h);
// what still called into the POSIX thread library is the C++ runtime
// itself: the unwinder (its lock over the unwind tables, its one-time
// set-up), the exception globals (thread-local variables, kept under a
// thread key), the emergency memory of exceptions (a lock) and the guards
// of function-local statics (a lock, a condition variable, a one-time
// set-up). These ten calls are all of it; with them defined here, none of
// the library is linked, and about 31 KB of the engine go (its threads,
// cancellation, scheduling and clocks, which nothing here uses). They are
// support/thread_runtime_win.cpp, which the unit tests test (those link
// the library, for the test framework's threads).
//
// Should the runtime need a call of the library that is not defined here,
// the linker takes the library's file that defines it, and reports every
// call defined twice: the build fails, nothing changes silently.
#include <pthread.h>

#include <cstdint>
#include <type_traits>

#include "support/thread_runtime_win.h"

static_assert(std::is_same_v<pthread_mutex_t, intptr_t> && std::is_same_v<pthread_cond_t, intptr_t> &&
                  std::is_same_v<pthread_once_t, long> && std::is_same_v<pthread_key_t, unsigned> &&
                  PTHREAD_ONCE_INIT == 0,
              "the thread library's types as support/thread_runtime_win.h takes them");

extern "C" {

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t*) { return orv::RuntimeMutexInit(mutex); }
int pthread_mutex_destroy(pthread_mutex_t* mutex) { return orv::RuntimeMutexDestroy(mutex); }
int pthread_mutex_lock(pthread_mutex_t* mutex) { return orv::RuntimeMutexLock(mutex); }
int pthread_mutex_unlock(pthread_mutex_t* mutex) { return orv::RuntimeMutexUnlock(mutex); }
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  return orv::RuntimeCondWait(condition, mutex);
}
int pthread_cond_broadcast(pthread_cond_t* condition) { return orv::RuntimeCondBroadcast(condition); }
int pthread_once(pthread_once_t* once, void (*call)(void)) { return orv::RuntimeOnce(once, call); }
int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return orv::RuntimeKeyCreate(key, destructor);
}
void* pthread_getspecific(pthread_key_t key) { return orv::RuntimeKeyGet(key); }
int pthread_setspecific(pthread_key_t key, const void* value) { return orv::RuntimeKeySet(key, value); }

}  // extern "C"
