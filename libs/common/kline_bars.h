#pragma once
// K-line bars: merging into longer periods and finding a bar by time.

#include <cstdint>

#pragma pack(push, 4)
// One bar as quote data carries it (84 bytes).
struct KLineRecord {
  uint32_t time;  // packed: minute form for minute bars, day form for day bars
  int32_t open;
  int32_t high;
  int32_t low;
  int32_t close;
  double volume;
  double amount;
  unsigned char extra[48];  // kept from the first bar of a merged bar
};
#pragma pack(pop)
static_assert(sizeof(KLineRecord) == 84, "KLineRecord is a wire record of 84 bytes");

// Merges bars in place: type 2 (minute bars) with kind 3, 4 or 5 into 15-, 30-
// or 60-minute bars, closed after a bar whose minute is a multiple of the
// length; type 6 (day bars) with kind 7 or 8 into Sunday-to-Saturday weeks or
// calendar months. A merged bar has the open and extra bytes of its first bar,
// the time and close of its last, the highest high, lowest low and summed
// volume and amount. *count becomes the number of merged bars. 0 (and *count
// unchanged) when an argument is missing or the kind does not belong to the
// type; else 1.
int MergeKLineRecords(KLineRecord* bars, short type, short kind, int* count);

// Index of the bar with that time, else of the last bar before it (0 before
// the first bar); bars sorted by time. -1 when bars is NULL or count < 1.
int FindNearestIndex(const KLineRecord* bars, int count, unsigned time);
