#include "support/threads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace orv {
namespace {

// Two threads hand a token back and forth through one lock and one
// condition variable, each waiting on a predicate: a wait that did not give
// up the lock, or a notification lost between the test and the sleep,
// stops the exchange (the test then hangs instead of passing).
TEST(Threads, WaitOnPredicateIsWokenFromTheOtherThread) {
  Mutex mutex;
  ConditionVariable changed;
  int turn = 0;  // even: this thread's, odd: the other's
  constexpr int kRounds = 2000;
  DWORD other_id = 0;
  Thread other([&] {
    other_id = GetCurrentThreadId();
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock<Mutex> lock(mutex);
      changed.wait(lock, [&] { return turn % 2 == 1; });
      ++turn;
      changed.notify_one();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    std::unique_lock<Mutex> lock(mutex);
    ++turn;
    changed.notify_one();
    changed.wait(lock, [&] { return turn % 2 == 0; });
  }
  other.join();
  EXPECT_FALSE(other.joinable());
  EXPECT_EQ(turn, 2 * kRounds);
  EXPECT_NE(other_id, GetCurrentThreadId());
}

TEST(Threads, TimedWaitReturnsWithoutNotification) {
  Mutex mutex;
  ConditionVariable never;
  std::unique_lock<Mutex> lock(mutex);
  const ULONGLONG start = GetTickCount64();
  never.wait_for(lock, std::chrono::milliseconds(30));
  never.wait_for(lock, std::chrono::milliseconds(0));
  EXPECT_LT(GetTickCount64() - start, 10000u);
  EXPECT_TRUE(lock.owns_lock());
}

// Threads kept in a growing vector (moved as it grows), each counting under
// the lock, each with its own C runtime state (errno).
TEST(Threads, LockedCountsAddUpAndEachThreadHasItsOwnRuntimeState) {
  Mutex mutex;
  long count = 0;
  int errno_kept = 0;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<Thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      errno = 100 + t;
      for (int i = 0; i < kIncrements; ++i) {
        std::lock_guard<Mutex> lock(mutex);
        ++count;
      }
      std::lock_guard<Mutex> lock(mutex);
      if (errno == 100 + t) ++errno_kept;
    });
  }
  for (Thread& t : threads) t.join();
  EXPECT_EQ(count, long{kThreads} * kIncrements);
  EXPECT_EQ(errno_kept, kThreads);
}

// The owner takes the lock again without waiting; another thread gets it
// only once it has been let go as often as it was taken.
TEST(Threads, RecursiveMutexIsFreeOnlyAfterTheLastUnlock) {
  RecursiveMutex mutex;
  Mutex state_mutex;
  ConditionVariable state_changed;
  bool started = false;
  bool taken = false;
  mutex.lock();
  mutex.lock();
  Thread other([&] {
    {
      std::lock_guard<Mutex> lock(state_mutex);
      started = true;
    }
    state_changed.notify_all();
    mutex.lock();
    mutex.lock();
    {
      std::lock_guard<Mutex> lock(state_mutex);
      taken = true;
    }
    mutex.unlock();
    mutex.unlock();
    state_changed.notify_all();
  });
  {
    std::unique_lock<Mutex> lock(state_mutex);
    state_changed.wait(lock, [&] { return started; });
  }
  mutex.unlock();
  Sleep(50);
  {
    std::lock_guard<Mutex> lock(state_mutex);
    EXPECT_FALSE(taken);
  }
  mutex.unlock();
  {
    std::unique_lock<Mutex> lock(state_mutex);
    state_changed.wait(lock, [&] { return taken; });
  }
  other.join();
  mutex.lock();  // free again for this thread
  mutex.unlock();
}

}  // namespace
}  // namespace orv
