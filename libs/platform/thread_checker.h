#pragma once
// Checks a class's thread rule ("UI thread only", "the thread that created
// it") where it is written: a ThreadChecker member remembers the thread that
// made the object, and QX_CHECK_THREAD(member) at the top of a method ends
// the process with the file and line when another thread calls it. Builds
// without NDEBUG only (the dev preset's tests run so); in release builds the
// member is empty and the check does nothing.

#include <atomic>
#include <thread>

#include "libs/platform/types.h"

namespace qx {

// Prints "thread check: <what> at <file>:<line>" and aborts.
[[noreturn]] QX_API void ThreadCheckFailed(const char* what, const char* file, int line);

class ThreadChecker {
 public:
#ifndef NDEBUG
  ThreadChecker() : m_owner(std::this_thread::get_id()) {}
  // True on the owning thread. After Detach the next thread that asks
  // becomes the owner (for objects made on one thread and handed over).
  bool CalledOnValidThread() const {
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id expected{};
    if (m_owner.compare_exchange_strong(expected, me)) return true;
    return expected == me;
  }
  void Detach() {
    m_owner.store(std::thread::id{});
  }

 private:
  mutable std::atomic<std::thread::id> m_owner;
#else
  bool CalledOnValidThread() const {
    return true;
  }
  void Detach() {}
#endif
};

}  // namespace qx

#ifndef NDEBUG
#define QX_CHECK_THREAD(checker)                                                                 \
  do {                                                                                           \
    if (!(checker).CalledOnValidThread()) ::qx::ThreadCheckFailed(#checker, __FILE__, __LINE__); \
  } while (0)
#else
#define QX_CHECK_THREAD(checker) \
  do {                           \
  } while (0)
#endif
