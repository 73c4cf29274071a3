#pragma once
// A wait that is about to end is spent polling rather than sleeping: a
// thread woken from sleep costs far more than these few microseconds. Only a
// few threads poll at a time (a quarter of the processors, none on a machine
// of fewer than four): with more busy connections than processors, polling
// threads would take the processor from the very threads they wait for.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qx {

constexpr auto kPollBeforeSleep = std::chrono::microseconds(50);

// The processors this process may run on: its affinity mask, so a process
// kept to two processors of a larger machine counts two.
inline int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(getpid(), sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Threads polling now, and how many may.
inline std::atomic<int> g_nPollingThreads{0};
inline int MaxPollingThreads() {
  static const int s_nMax = UsableProcessors() / 4;
  return s_nMax;
}

// Polls ready() for up to kPollBeforeSleep while few other threads poll;
// returns as soon as it holds, or at once when too many poll.
template <class Ready>
void PollBriefly(Ready ready) {
  if (ready()) return;
  if (g_nPollingThreads.fetch_add(1, std::memory_order_relaxed) >= MaxPollingThreads()) {
    g_nPollingThreads.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + kPollBeforeSleep;
  for (int i = 1;; ++i) {
    if (ready()) break;
    if ((i & 63) == 0 && Clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  g_nPollingThreads.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace qx
