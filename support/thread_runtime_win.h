// The locks, one-time calls and thread keys the C++ runtime itself needs
// (the unwinder, the exception globals, the emergency memory of
// exceptions, the guards of function-local statics), on the system's own
// primitives. The engine program defines the POSIX thread library's entry
// points that the runtime calls through these (app/main/thread_library.cpp),
// so that the library itself is not linked into it; the types are that
// library's (pthread_mutex_t and pthread_cond_t are an intptr_t, whose
// static initialisers are -1, -2 and -3; pthread_once_t a long starting
// at 0; pthread_key_t an unsigned).
//
// A mutex or condition variable takes a slot of a fixed table the first
// time it is used, so that none of them needs memory (the emergency memory
// of exceptions is used exactly when there is none left); the runtime has
// a handful of them. Any beyond the table's come from the process heap.
// Every mutex may be locked again by its owner. Running out of keys (the
// runtime makes one) or of memory for a lock beyond the table ends the
// process.
#pragma once

#include <cstdint>

namespace orv {

int RuntimeMutexInit(intptr_t* mutex);
int RuntimeMutexDestroy(intptr_t* mutex);
int RuntimeMutexLock(intptr_t* mutex);
int RuntimeMutexUnlock(intptr_t* mutex);

// Waits on condition with mutex held (at any depth) and holds it as before
// on return; may return without a broadcast.
int RuntimeCondWait(intptr_t* condition, intptr_t* mutex);
int RuntimeCondBroadcast(intptr_t* condition);

// Runs call once for *once (0 at first); every caller returns after it ran.
int RuntimeOnce(long* once, void (*call)());

// A value per thread; destructor (if any) is called with a thread's value,
// when it is not null, as the thread ends.
int RuntimeKeyCreate(unsigned* key, void (*destructor)(void*));
void* RuntimeKeyGet(unsigned key);
int RuntimeKeySet(unsigned key, const void* value);

}  // namespace orv
