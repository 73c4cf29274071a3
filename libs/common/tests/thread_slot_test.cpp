// Values of each thread kept in thread slots: a thread sees only its own,
// every thread starts at zero, and a value as wide as a pointer comes back
// whole.

#include "libs/common/thread_slot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

TEST(ThreadSlotTest, EachThreadSeesOnlyItsOwnValueAndStartsAtZero) {
  qx::CThreadSlot<const int*> pointer;
  qx::CThreadSlot<bool> flag;
  qx::CThreadSlot<uintptr_t> wide;
  const int here = 1;
  const uintptr_t big = (uintptr_t{0xfedcba98} << 8) | 2;
  pointer.Set(&here);
  flag.Set(true);
  wide.Set(big);

  const int there = 2;
  bool startedAtZero = false;
  const int* seenThere = nullptr;
  std::thread other([&] {
    startedAtZero = pointer.Get() == nullptr && !flag.Get() && wide.Get() == 0;
    pointer.Set(&there);
    flag.Set(false);
    wide.Set(7);
    seenThere = pointer.Get();
  });
  other.join();

  EXPECT_TRUE(startedAtZero);
  EXPECT_EQ(seenThere, &there);
  EXPECT_EQ(pointer.Get(), &here);
  EXPECT_TRUE(flag.Get());
  EXPECT_EQ(wide.Get(), big);
  EXPECT_TRUE(qx::ThreadSlotsMade());
}

}  // namespace
