#pragma once
// A bounded wait for what no event tells (a state another thread reaches, a
// worker that has let go): the condition is polled until it holds or the
// bound passes.

#include <chrono>
#include <thread>

namespace qx::test {

// Calls `done` every 2 ms until it returns true or timeoutMs have passed;
// whether it did. The last call is at or after the bound, so a condition
// that holds by then counts.
template <class Done>
bool WaitUntil(Done&& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qx::test
