/*
 * Shortens an array of K-line bars to longer periods in place, and looks up a bar by time.
 * MergeKLineRecords picks the minute or day merge, and both build each result with StartMerged for
 * its first bar and AddToMerged for the rest. Bars must come in time order, since close and time
 * are taken from the latest one added.
 */
#include "libs/common/kline_bars.h"

#include <algorithm>
#include <cstring>

#include "libs/common/trading_days.h"

namespace {

void StartMerged(KLineRecord& merged, const KLineRecord& first) {
  if (&merged != &first) std::memcpy(&merged, &first, sizeof merged);
}

void AddToMerged(KLineRecord& merged, const KLineRecord& bar) {
  merged.time = bar.time;
  merged.close = bar.close;
  merged.volume += bar.volume;
  merged.amount += bar.amount;
  merged.high = std::max(merged.high, bar.high);
  merged.low = std::min(merged.low, bar.low);
}

int MergeMinutes(KLineRecord* bars, int count, unsigned minutes) {
  int merged = 0;
  bool open = false;
  for (int i = 0; i < count; ++i) {
    // Copied because the merged bar may be written to this slot; writes never get ahead of reads,
    // as merged is at most i here.
    const KLineRecord bar = bars[i];
    if (!open) {
      StartMerged(bars[merged++], bar);
      open = true;
    } else {
      if (bar.time < 100000000) continue;  // not a minute-form time
      AddToMerged(bars[merged - 1], bar);
    }
    // The last two digits are the minute: with 15, a bar at minute 45 closes the merged bar, one
    // at 46 opens the next.
    if (bar.time % 100 % minutes == 0) open = false;
  }
  return merged;
}

int MergeDays(KLineRecord* bars, int count, bool weeks) {
  int merged = 0;
  int first = 0;  // day of the current merged bar's first bar
  for (int i = 0; i < count; ++i) {
    const KLineRecord bar = bars[i];
    const int day = static_cast<int>(bar.time);
    // Dropping the last two digits leaves year and month: 20240131 and 20240201 give 202401 and
    // 202402, so a new bar starts.
    const bool same = merged > 0 && (weeks ? IsSameWeek(first, day) == 1 : first / 100 == day / 100);
    if (same) {
      AddToMerged(bars[merged - 1], bar);
    } else {
      StartMerged(bars[merged++], bar);
      first = day;
    }
  }
  return merged;
}

}  // namespace

int MergeKLineRecords(KLineRecord* bars, short type, short kind, int* count) {
  if (!bars || !count) return 0;
  const int n = std::max(*count, 0);
  if (type == 2 && (kind == 3 || kind == 4 || kind == 5)) {
    *count = MergeMinutes(bars, n, kind == 3 ? 15 : kind == 4 ? 30 : 60);
    return 1;
  }
  if (type == 6 && (kind == 7 || kind == 8)) {
    *count = MergeDays(bars, n, kind == 7);
    return 1;
  }
  return 0;
}

int FindNearestIndex(const KLineRecord* bars, int count, unsigned time) {
  if (!bars || count < 1) return -1;
  const KLineRecord* end = bars + count;
  // Finds the first bar later than `time`; the one before it is the answer. For times 10, 20, 30,
  // asking 25 gives index 1.
  const KLineRecord* after =
      std::upper_bound(bars, end, time, [](unsigned t, const KLineRecord& bar) { return t < bar.time; });
  return after == bars ? 0 : static_cast<int>(after - bars) - 1;
}
