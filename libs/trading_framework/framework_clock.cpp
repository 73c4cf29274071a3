/*
 * Supplies tick count and local time of day through one replaceable atomic pointer, which starts
 * at a built-in system clock and returns to it when NULL is set.
 */
#include "libs/trading_framework/framework_clock.h"

#include <time.h>

#include <atomic>

#include "libs/platform/time.h"

namespace {

class SystemClock final : public IFrameworkClock {
 public:
  uint64_t TickMs() override { return GetTickCount64(); }
  uint32_t TimeOfDayMs() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // At 01:02:03.500 this is ((1 * 60 + 2) * 60 + 3) * 1000 + 500 = 3723500.
    return static_cast<uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                                 now.tv_nsec / 1000000);
  }
};

SystemClock g_systemClock;
std::atomic<IFrameworkClock*> g_pClock{&g_systemClock};

}  // namespace

IFrameworkClock* FrameworkClock() {
  return g_pClock.load();
}

void SetFrameworkClock(IFrameworkClock* clock) {
  g_pClock.store(clock != nullptr ? clock : &g_systemClock);
}
