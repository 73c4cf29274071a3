#pragma once
// The time-sliced order frame's arithmetic: times of day as HHMMSS integers,
// the number and size of the slices of a run, when a slice is due, and the
// prices of the quote snapshot as order texts. Pure functions; the frame
// reads the time of day from the framework's clock.

#include <cstdint>
#include <string>

// Seconds from the time of day `a` to `b` (HHMMSS); negative when `b` is
// earlier.
int SencondsBetween(int a, int b);
// The time of day as HHMMSS from milliseconds since local midnight.
int TimeOfDayHhmmss(uint32_t timeOfDayMs);

// What the user asked for, as the frame's fields give it.
struct TSliceRequest {
  int start = 0;     // HHMMSS
  int end = 0;       // HHMMSS
  int interval = 0;  // seconds between slices
  int buffer = 0;    // seconds before the end kept for the last slice
  int64_t target = 0;
  bool roundToLot = false;  // buying: each slice a multiple of kLot
};

inline constexpr int64_t kLot = 100;

struct TSlicePlan {
  int slices = 0;
  int64_t sliceQuantity = 0;
};

// Slices = (seconds of the window - buffer) div interval + 1, one more when
// the division leaves a remainder; each slice the target div slices, rounded
// down to the lot when asked. False with a reason (and `plan` untouched) for
// an interval or target not above 0, a negative buffer, a window not longer
// than the buffer, or a slice that comes to no share at all.
bool PlanSlices(const TSliceRequest& request, TSlicePlan& plan, std::string& error);

// Whether a slice is due at `now` (inside the window) when the last one was
// taken at `lastSlice` (0 before the first): on a multiple of the interval
// from the start, at least one interval after the last slice, with more than
// the buffer left; or with exactly the buffer left, a second or more after
// the last slice.
bool IsSliceDue(const TSliceRequest& request, int now, int lastSlice);

// The snapshot of the latest quote block: 112 bytes, prices as 32-bit
// little-endian thousandths.
inline constexpr size_t kQuoteSnapshotSize = 112;
// Price index: 0 to 4 the ask prices 5 down to 1, 5 the last price, 6 to 10
// the bid prices 1 to 5; any other index gives 1000 (a price of 1).
int32_t QuotePriceAt(const uint8_t (&snapshot)[kQuoteSnapshotSize], int index);
// Thousandths as a text with two decimals, rounded half away from zero on
// the integer ("12.35" for 12345).
std::string PriceText(int32_t thousandths);
