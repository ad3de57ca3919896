// Threads and locks, shaped like the C++ library's.
//
// On Windows they are the system's own: slim reader/writer locks and
// condition variables, which wait in the process (Wine runs them on
// futexes; the C++ library's mutexes and condition variables come from the
// POSIX thread library, whose waits are events, each a request to Wine's
// single-threaded server), and threads started through the C runtime
// (_beginthreadex), as it asks of threads that call it. On the host (tests,
// fuzzers, the packing tool) they are the C++ library's.
//
// Use them with std::lock_guard and std::unique_lock:
//
//   std::unique_lock<Mutex> lock(mutex);
//   ready.wait(lock, [&] { return done; });
#pragma once

#include <chrono>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#include <thread>
#endif

#ifdef _WIN32
#include <atomic>
#include <exception>
#include <utility>
#endif

namespace orv {

// The number of processors the system reports, at least 1.
int ProcessorCount();

#ifdef _WIN32

class Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
  friend class ConditionVariable;
  void* lock_ = nullptr;  // an SRWLOCK
};

// A mutex its owner may lock again; it is free once unlocked as often.
class RecursiveMutex {
 public:
  constexpr RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  void lock();
  void unlock();

 private:
  Mutex mutex_;
  std::atomic<unsigned long> owner_{0};  // thread id; only the owner writes it
  int depth_ = 0;                        // owner only
};

class ConditionVariable {
 public:
  constexpr ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  // May return without a notification, as the C++ library's may.
  void wait(std::unique_lock<Mutex>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  // Returns after a notification or after at most limit.
  void wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds limit);
  void notify_one();
  void notify_all();

 private:
  void* variable_ = nullptr;  // a CONDITION_VARIABLE
};

// A thread that runs body and is joined by its owner (one that is still
// joinable when destroyed or assigned to ends the process, as the C++
// library's does). A thread the system refuses to start (for want of
// memory or handles) ends the run with the "Out Of Memory" fatal error.
class Thread {
 public:
  Thread() = default;
  template <typename Body>
  explicit Thread(Body body) {
    Body* b = new Body(std::move(body));
    if (!Start(&Run<Body>, b)) {
      delete b;
      Refused();
    }
  }
  Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Thread& operator=(Thread&& other) noexcept {
    if (joinable()) std::terminate();
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  ~Thread() {
    if (joinable()) std::terminate();
  }
  bool joinable() const { return handle_ != nullptr; }
  void join();

 private:
  // The thread's entry point, as the C runtime calls it.
  template <typename Body>
  static unsigned __stdcall Run(void* body) {
    Body* b = static_cast<Body*>(body);
    (*b)();
    delete b;
    return 0;
  }
  bool Start(unsigned(__stdcall* run)(void*), void* body);
  [[noreturn]] static void Refused();

  void* handle_ = nullptr;
};

#else

using Mutex = std::mutex;
using RecursiveMutex = std::recursive_mutex;
using ConditionVariable = std::condition_variable;
using Thread = std::thread;

#endif

}  // namespace orv
