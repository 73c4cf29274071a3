#pragma once
// A manual clock for the platform's tick source: every time-out (waits,
// Sleep, timers) stands still until the test moves it.

#include <atomic>
#include <cstdint>

#include "libs/platform/time.h"

namespace qxtest {

class ManualClock {
 public:
  ManualClock() {
    Now() = 1'000'000;
    qx::SetTickSource(&Read);
  }
  ~ManualClock() { qx::SetTickSource(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Moves the clock forward and wakes the waits whose time-out may have passed.
  void Advance(uint64_t ms) {
    Now() += ms;
    qx::TickSourceAdvanced();
  }
  static uint64_t Read() { return Now().load(); }

 private:
  static std::atomic<uint64_t>& Now() {
    static std::atomic<uint64_t> now{0};
    return now;
  }
};

}  // namespace qxtest
