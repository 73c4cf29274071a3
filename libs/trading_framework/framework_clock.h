#pragma once
// The clock the framework's units read: milliseconds on a monotonic clock and
// the local time of day. The default reads the platform's tick count (itself
// replaceable) and the system's local time; a test installs its own clock so
// that waits and time windows of minutes run in milliseconds.

#include <cstdint>

class IFrameworkClock {
 public:
  virtual uint64_t TickMs() = 0;
  // Milliseconds since local midnight.
  virtual uint32_t TimeOfDayMs() = 0;

 protected:
  ~IFrameworkClock() = default;
};

// The module's clock (never NULL).
IFrameworkClock* FrameworkClock();
// Replaces the clock (borrowed: it must outlive its use); NULL restores the
// default.
void SetFrameworkClock(IFrameworkClock* clock);
