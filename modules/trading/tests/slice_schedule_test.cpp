// The slicing arithmetic of the time-sliced order frame: the plan, the due
// seconds of whole runs stepped a second at a time, and the price texts.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/trading/slice_schedule.h"

namespace {

// The seconds (HHMMSS) at which slices are due over the window, stepping a
// clock one second at a time from before the start to past the end.
std::vector<int> DueTimes(const TSliceRequest& r, int from, int to) {
  std::vector<int> due;
  int last = 0;
  for (int t = from; SencondsBetween(t, to) >= 0;) {
    if (IsSliceDue(r, t, last)) {
      due.push_back(t);
      last = t;
    }
    const int s = SencondsBetween(0, t) + 1;
    t = s / 3600 * 10000 + s % 3600 / 60 * 100 + s % 60;
  }
  return due;
}

TEST(SliceScheduleTest, TimesOfDay) {
  EXPECT_EQ(SencondsBetween(93000, 93100), 60);
  EXPECT_EQ(SencondsBetween(93100, 93000), -60);
  EXPECT_EQ(SencondsBetween(95959, 100000), 1);
  EXPECT_EQ(SencondsBetween(0, 235959), 86399);
  EXPECT_EQ(TimeOfDayHhmmss(0), 0);
  EXPECT_EQ(TimeOfDayHhmmss((9 * 3600 + 30 * 60 + 5) * 1000 + 999), 93005);
  EXPECT_EQ(TimeOfDayHhmmss(86399999), 235959);
}

TEST(SliceScheduleTest, PlansAsATable) {
  const struct {
    TSliceRequest request;
    int slices;
    int64_t quantity;
    int due;  // slices that come due stepping through the window
  } cases[] = {
      // (60 - 2) div 5 + 1 = 12, remainder 3: 13 slices.
      {{93000, 93100, 5, 2, 100000, false}, 13, 7692, 13},
      {{93000, 93100, 5, 2, 100000, true}, 13, 7600, 13},
      // No remainder: no extra slice. Without a buffer the slice planned
      // for the end itself never comes due (the run stops at the end).
      {{93000, 93100, 5, 0, 100000, true}, 13, 7600, 12},
      {{93000, 93100, 10, 0, 100000, false}, 7, 14285, 6},
      // Four hours, a slice a second.
      {{90000, 130000, 1, 0, 1440100, true}, 14401, 100, 14400},
      {{93000, 93001, 1, 0, 7, false}, 2, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.start * 1000000LL + c.request.end);
    TSlicePlan plan;
    std::string error;
    ASSERT_TRUE(PlanSlices(c.request, plan, error)) << error;
    EXPECT_EQ(plan.slices, c.slices);
    EXPECT_EQ(plan.sliceQuantity, c.quantity);
    // The slices never add up to more than the target.
    EXPECT_LE(plan.slices * plan.sliceQuantity, c.request.target);
    EXPECT_EQ(static_cast<int>(DueTimes(c.request, c.request.start, c.request.end).size()), c.due);
  }
}

TEST(SliceScheduleTest, BadRequestsPlanNothing) {
  const TSliceRequest cases[] = {
      {93000, 93100, 0, 2, 100000, false},   // interval 0
      {93000, 93100, -5, 2, 100000, false},  // negative interval
      {93000, 93100, 5, -1, 100000, false},  // negative buffer
      {93000, 93100, 5, 2, 0, false},        // target 0
      {93000, 93100, 5, 2, -100, false},     // negative target
      {93000, 93000, 5, 5, 100000, false},   // empty window
      {93100, 93000, 5, 2, 100000, false},   // end before start
      {93000, 93002, 1, 2, 100000, false},   // window no longer than the buffer
      {93000, 93100, 5, 2, 1299, true},      // a slice below the lot
      {93000, 93100, 5, 2, 12, false},       // a slice of no share
  };
  for (const TSliceRequest& r : cases) {
    SCOPED_TRACE(std::to_string(r.interval) + " " + std::to_string(r.buffer) + " " +
                 std::to_string(r.target));
    TSlicePlan plan{-1, -1};
    std::string error;
    EXPECT_FALSE(PlanSlices(r, plan, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(plan.slices, -1);
    EXPECT_EQ(plan.sliceQuantity, -1);
  }
}

TEST(SliceScheduleTest, DueSecondsOfTheWorkedExample) {
  const TSliceRequest r{93000, 93100, 5, 2, 100000, true};
  const std::vector<int> expected = {93000, 93005, 93010, 93015, 93020, 93025, 93030,
                                     93035, 93040, 93045, 93050, 93055, 93058};
  EXPECT_EQ(DueTimes(r, 92950, 93110), expected);
}

TEST(SliceScheduleTest, AStartInThePastSlicesOnTheNextMultipleOfTheInterval) {
  const TSliceRequest r{93000, 93100, 5, 2, 100000, true};
  // The clock starts at 9:30:12: first slice at 9:30:15.
  const std::vector<int> due = DueTimes(r, 93012, 93100);
  ASSERT_FALSE(due.empty());
  EXPECT_EQ(due.front(), 93015);
  EXPECT_EQ(due.back(), 93058);
  EXPECT_EQ(due.size(), 10u);
}

TEST(SliceScheduleTest, QuotePricesByIndex) {
  uint8_t snapshot[kQuoteSnapshotSize] = {};
  auto put = [&](size_t offset, int32_t value) { std::memcpy(snapshot + offset, &value, 4); };
  put(12, 17005);  // last
  for (int i = 0; i < 5; ++i) {
    put(24 + 8 * static_cast<size_t>(i), 17000 - 10 * i);  // bid 1..5
    put(64 + 8 * static_cast<size_t>(i), 17010 + 10 * i);  // ask 1..5
  }
  const struct {
    int index;
    int32_t price;
  } cases[] = {{0, 17050}, {4, 17010}, {5, 17005}, {6, 17000}, {10, 16960}, {-1, 1000}, {11, 1000}};
  for (const auto& c : cases) EXPECT_EQ(QuotePriceAt(snapshot, c.index), c.price) << c.index;
}

TEST(SliceScheduleTest, PriceTextsRoundOnTheInteger) {
  const struct {
    int32_t thousandths;
    const char* text;
  } cases[] = {
      {0, "0.00"}, {17000, "17.00"},   {12345, "12.35"}, {12344, "12.34"}, {5, "0.01"},
      {4, "0.00"}, {-12345, "-12.35"}, {-4, "0.00"},     {1000, "1.00"},   {2147483647, "2147483.65"}};
  for (const auto& c : cases) EXPECT_EQ(PriceText(c.thousandths), c.text) << c.thousandths;
}

}  // namespace
