/*
 * Does the time and price arithmetic of a sliced order run on plain values, keeping nothing
 * between calls. PlanSlices has to accept a request before IsSliceDue sees it, since the interval
 * is a divisor there too. Times are compared within one day, so a window that crosses midnight is
 * refused.
 */
#include "modules/trading/slice_schedule.h"

namespace {

int SecondsOfDay(int hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss % 10000 / 100 * 60 + hhmmss % 100;
}

}  // namespace

int SencondsBetween(int a, int b) {
  return SecondsOfDay(b) - SecondsOfDay(a);
}

int TimeOfDayHhmmss(uint32_t timeOfDayMs) {
  const uint32_t seconds = timeOfDayMs / 1000 % 86400;
  return static_cast<int>(seconds / 3600 * 10000 + seconds % 3600 / 60 * 100 + seconds % 60);
}

bool PlanSlices(const TSliceRequest& request, TSlicePlan& plan, std::string& error) {
  if (request.interval <= 0) {
    error = "时间间隔必须大于0";
    return false;
  }
  if (request.buffer < 0) {
    error = "缓冲时间不能小于0";
    return false;
  }
  if (request.target <= 0) {
    error = "目标数量必须大于0";
    return false;
  }
  const int usable = SencondsBetween(request.start, request.end) - request.buffer;
  if (usable <= 0) {
    error = "结束时间必须晚于开始时间加缓冲时间";
    return false;
  }
  // From 100000 to 100100 with interval 5 and buffer 2, 58 seconds are usable: 11 + 1 + 1 = 13
  // slices. A target of 100000 gives 7692 each, or 7600 in whole lots.
  const int slices = usable / request.interval + 1 + (usable % request.interval != 0 ? 1 : 0);
  int64_t quantity = request.target / slices;
  if (request.roundToLot) quantity -= quantity % kLot;
  if (quantity <= 0) {
    error = "每笔数量不足";
    return false;
  }
  plan.slices = slices;
  plan.sliceQuantity = quantity;
  return true;
}

bool IsSliceDue(const TSliceRequest& request, int now, int lastSlice) {
  const int sinceStart = SencondsBetween(request.start, now);
  const int left = SencondsBetween(now, request.end);
  const int sinceLast = SencondsBetween(lastSlice, now);
  if (sinceStart < 0 || left <= 0) return false;
  // In that example this gives 12 slices, at seconds 0 to 55; the line below adds the last at
  // second 58.
  if (sinceStart % request.interval == 0 && sinceLast >= request.interval && left > request.buffer)
    return true;
  return left == request.buffer && sinceLast >= 1;
}

int32_t QuotePriceAt(const uint8_t (&snapshot)[kQuoteSnapshotSize], int index) {
  size_t offset = 0;
  if (index >= 0 && index <= 4) {
    offset = 96 - static_cast<size_t>(index) * 8;  // ask 5 down to ask 1
  } else if (index == 5) {
    offset = 12;  // last
  } else if (index >= 6 && index <= 10) {
    offset = 24 + static_cast<size_t>(index - 6) * 8;  // bid 1 to bid 5
  } else {
    return 1000;
  }
  uint32_t raw = 0;
  for (int i = 3; i >= 0; --i) raw = raw << 8 | snapshot[offset + static_cast<size_t>(i)];
  return static_cast<int32_t>(raw);
}

std::string PriceText(int32_t thousandths) {
  const bool negative = thousandths < 0;
  // Widened before negating, because the lowest int32_t has no positive counterpart.
  const int64_t magnitude = negative ? -static_cast<int64_t>(thousandths) : thousandths;
  const int64_t cents = (magnitude + 5) / 10;
  std::string text =
      std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
  return negative && cents != 0 ? "-" + text : text;
}
