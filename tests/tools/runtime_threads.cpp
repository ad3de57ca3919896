// runtime_threads: the C++ runtime's own uses of threads, in a program
// linked as the engine is (app/main/thread_library.cpp in place of the
// POSIX thread library), on several threads at once: exceptions thrown and
// caught (the unwinder's lock and one-time set-up, the exception globals
// under a thread key), thread-local variables, and a function-local static
// whose initialisation others wait for (the static guards' lock and
// condition variable). Exit code 0 when all went right; ctest runs it
// (runtime_threads_wine).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/threads.h"

namespace {

std::atomic<int> g_failures{0};
std::atomic<int> g_initialised{0};

void Fail(const char* what) {
  std::fprintf(stderr, "runtime_threads: %s\n", what);
  ++g_failures;
}

struct Slow {
  Slow() {
    Sleep(50);  // the other threads reach the guard meanwhile
    ++g_initialised;
    value = 42;
  }
  int value = 0;
};

int SlowValue() {
  static Slow slow;
  return slow.value;
}

thread_local int t_depth = 0;

__attribute__((noinline)) void Throw(int n) {
  ++t_depth;
  if (n == 0) throw std::runtime_error("deep");
  Throw(n - 1);
}

void Work(int id, orv::Mutex& start_mutex, orv::ConditionVariable& start, bool& go) {
  {
    std::unique_lock<orv::Mutex> lock(start_mutex);
    start.wait(lock, [&] { return go; });
  }
  if (SlowValue() != 42) Fail("a function-local static was seen before its initialisation ended");
  for (int i = 0; i < 500; ++i) {
    t_depth = 0;
    try {
      Throw(id + 5);
      Fail("nothing was thrown");
    } catch (const std::runtime_error& e) {
      if (std::string_view(e.what()) != "deep") Fail("another exception was caught");
    }
    if (t_depth != id + 6) Fail("a thread-local variable was shared between threads");
    try {
      throw id;
    } catch (int caught) {
      if (caught != id) Fail("another thread's exception was caught");
    }
  }
}

}  // namespace

int main() {
  orv::Mutex start_mutex;
  orv::ConditionVariable start;
  bool go = false;
  std::vector<orv::Thread> threads;
  for (int id = 0; id < 6; ++id)
    threads.emplace_back([&, id] { Work(id, start_mutex, start, go); });
  {
    std::lock_guard<orv::Mutex> lock(start_mutex);
    go = true;
  }
  start.notify_all();
  for (orv::Thread& t : threads) t.join();
  if (g_initialised != 1) Fail("a function-local static was initialised more than once");
  if (g_failures == 0) std::printf("runtime_threads: ok\n");
  return g_failures == 0 ? 0 : 1;
}
