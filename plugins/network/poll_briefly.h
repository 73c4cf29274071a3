#pragma once
// A wait that is about to end is spent polling rather than sleeping: a
// thread woken from sleep costs far more than these few microseconds.

#include <chrono>

namespace qx {

constexpr auto kPollBeforeSleep = std::chrono::microseconds(50);

// Polls ready() for up to kPollBeforeSleep; returns as soon as it holds.
template <class Ready>
void PollBriefly(Ready ready) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + kPollBeforeSleep;
  for (int i = 1;; ++i) {
    if (ready()) return;
    if ((i & 63) == 0 && Clock::now() >= until) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace qx
