/*
 * Decides per event kind whether to write or only count, under one lock.
 */
#include "modules/network/log_throttle.h"

#include "libs/platform/time.h"

bool CLogThrottle::Admit(int kind, int* leftOut) {
  const uint64_t now = GetTickCount64();
  qx::CsLock lock(m_csThrottle);
  auto [it, first] = m_kinds.try_emplace(kind);
  Kind& entry = it->second;
  // With an interval of 10000, events at 0, 3000, 9999 and 10000 give: written, counted, counted,
  // written with 2 left out.
  if (!first && now - entry.writtenAt < m_nIntervalMs) {
    ++entry.leftOut;
    return false;
  }
  entry.writtenAt = now;
  if (leftOut) *leftOut = entry.leftOut;
  entry.leftOut = 0;
  return true;
}

std::vector<std::pair<int, int>> CLogThrottle::Flush() {
  std::vector<std::pair<int, int>> counts;
  qx::CsLock lock(m_csThrottle);
  for (auto& [kind, entry] : m_kinds) {
    if (entry.leftOut > 0) counts.emplace_back(kind, entry.leftOut);
    entry.leftOut = 0;
  }
  return counts;
}
