#pragma once
// Keeps repeated events of one kind from flooding the log: the first event
// of a kind is written at once; later ones within the interval (on the tick
// source) are only counted, and the count goes out with the next event
// written of that kind, or with Flush. A peer that repeats a fault as fast
// as it can thus costs a line per kind and interval.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "libs/platform/sync.h"

constexpr uint64_t kLogThrottleIntervalMs = 10000;

class CLogThrottle {
 public:
  explicit CLogThrottle(uint64_t intervalMs = kLogThrottleIntervalMs) : m_nIntervalMs(intervalMs) {}
  CLogThrottle(const CLogThrottle&) = delete;
  CLogThrottle& operator=(const CLogThrottle&) = delete;

  // An event of `kind`: true when it is to be written now, with the number
  // of events of the kind left out since the last one written in
  // *leftOut; false when it is only counted.
  bool Admit(int kind, int* leftOut);
  // The kinds with events left out and their counts (which start again at 0).
  std::vector<std::pair<int, int>> Flush();

 private:
  struct Kind {
    uint64_t writtenAt = 0;  // tick count of the last event written
    int leftOut = 0;
  };

  qx::CriticalSection m_csThrottle;
  std::map<int, Kind> m_kinds;  // (throttle lock)
  const uint64_t m_nIntervalMs;
};
