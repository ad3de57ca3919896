#include "support/thread_runtime_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support/threads.h"

namespace orv {
namespace {

// Each static initialiser of the thread library's types, and a mutex made
// by its init call: the owner takes it again without waiting, and four
// threads counting under it (taking it twice each time) lose no count.
TEST(ThreadRuntime, MutexesFromEveryInitialiserExcludeAndNest) {
  for (intptr_t initial : {intptr_t{-1}, intptr_t{-2}, intptr_t{-3}, intptr_t{0}}) {
    intptr_t mutex = initial;
    if (initial == 0) RuntimeMutexInit(&mutex);
    long count = 0;
    std::vector<Thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          EXPECT_EQ(RuntimeMutexLock(&mutex), 0);
          RuntimeMutexLock(&mutex);
          ++count;
          RuntimeMutexUnlock(&mutex);
          EXPECT_EQ(RuntimeMutexUnlock(&mutex), 0);
        }
      });
    }
    for (Thread& t : threads) t.join();
    EXPECT_EQ(count, 20000) << "initialiser " << initial;
    EXPECT_NE(RuntimeMutexUnlock(&mutex), 0) << "not held by this thread";
    RuntimeMutexDestroy(&mutex);
  }
}

// More mutexes and condition variables than the table holds (code of the
// program's own may add some): those beyond it work the same.
TEST(ThreadRuntime, LocksBeyondTheTableWorkAsTheOthers) {
  std::vector<intptr_t> mutexes(200, intptr_t{-1});
  for (intptr_t& m : mutexes) {
    EXPECT_EQ(RuntimeMutexLock(&m), 0);
    EXPECT_EQ(RuntimeMutexUnlock(&m), 0);
  }
  intptr_t& last = mutexes.back();
  std::vector<intptr_t> conditions(100, intptr_t{-1});
  for (intptr_t& c : conditions) EXPECT_EQ(RuntimeCondBroadcast(&c), 0);
  intptr_t& condition = conditions.back();
  long count = 0;
  bool ready = false;
  std::vector<Thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      RuntimeMutexLock(&last);
      while (!ready) RuntimeCondWait(&condition, &last);
      RuntimeMutexUnlock(&last);
      for (int i = 0; i < 5000; ++i) {
        RuntimeMutexLock(&last);
        ++count;
        RuntimeMutexUnlock(&last);
      }
    });
  }
  Sleep(20);
  RuntimeMutexLock(&last);
  ready = true;
  RuntimeCondBroadcast(&condition);
  RuntimeMutexUnlock(&last);
  for (Thread& t : threads) t.join();
  EXPECT_EQ(count, 20000);
}

// The static guards wait on their condition variable with their recursive
// mutex held: the wait lets the mutex go whatever its depth, and gives it
// back at that depth.
TEST(ThreadRuntime, ConditionWaitLetsANestedMutexGoAndTakesItBack) {
  intptr_t mutex = -3;
  intptr_t condition = -1;
  bool ready = false;
  std::atomic<bool> waiting{false};
  Thread waiter([&] {
    RuntimeMutexLock(&mutex);
    RuntimeMutexLock(&mutex);
    waiting = true;
    while (!ready) EXPECT_EQ(RuntimeCondWait(&condition, &mutex), 0);
    RuntimeMutexUnlock(&mutex);
    EXPECT_EQ(RuntimeMutexUnlock(&mutex), 0) << "held twice after the wait";
  });
  while (!waiting) Sleep(1);
  RuntimeMutexLock(&mutex);  // only once the waiter waits
  ready = true;
  RuntimeCondBroadcast(&condition);
  RuntimeMutexUnlock(&mutex);
  waiter.join();
  RuntimeMutexLock(&mutex);
  RuntimeMutexUnlock(&mutex);
}

// Threads that call at once: the call runs once, and every caller returns
// only after it has run.
TEST(ThreadRuntime, OnceRunsOnceAndEveryCallerWaitsForIt) {
  static long once = 0;
  static std::atomic<int> calls{0};
  static std::atomic<bool> finished{false};
  std::atomic<int> early{0};
  std::vector<Thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      RuntimeOnce(&once, [] {
        ++calls;
        Sleep(30);
        finished = true;
      });
      if (!finished) ++early;
    });
  }
  for (Thread& t : threads) t.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(early, 0);
}

// A thread's value is its own; the destructor gets each value that was set
// as its thread ends, and reading or setting a value keeps the thread's
// last-error code.
TEST(ThreadRuntime, KeysHoldAValuePerThreadAndTheirDestructorRunsAtThreadEnd) {
  static std::atomic<int> destroyed{0};
  static std::atomic<int> destroyed_wrong{0};
  static int values[3];
  unsigned key = 0;
  ASSERT_EQ(RuntimeKeyCreate(&key, [](void* value) {
              if (value >= &values[0] && value <= &values[2]) {
                ++destroyed;
              } else {
                ++destroyed_wrong;
              }
            }),
            0);
  int mine = 0;
  ASSERT_EQ(RuntimeKeySet(key, &mine), 0);
  std::vector<Thread> threads;
  std::atomic<int> own{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      if (RuntimeKeyGet(key) == nullptr) ++own;
      RuntimeKeySet(key, &values[t]);
      Sleep(10);
      if (RuntimeKeyGet(key) == &values[t]) ++own;
    });
  }
  threads.emplace_back([] {});  // sets nothing: nothing to destroy
  for (Thread& t : threads) t.join();
  EXPECT_EQ(own, 6);
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(destroyed_wrong, 0);
  EXPECT_EQ(RuntimeKeyGet(key), &mine);

  SetLastError(ERROR_FILE_NOT_FOUND);
  RuntimeKeyGet(key);
  RuntimeKeySet(key, nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

}  // namespace
}  // namespace orv
