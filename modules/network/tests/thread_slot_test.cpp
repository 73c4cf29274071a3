// Values of each thread kept in thread slots: a thread sees only its own,
// every thread starts at zero, and a value as wide as a pointer comes back
// whole.

#include <cstdint>
#include <thread>

#include "modules/network/tests/test_support.h"
#include "modules/network/thread_slot.h"

namespace nettest {
namespace {

TEST(ThreadSlotTest, EachThreadSeesOnlyItsOwnValueAndStartsAtZero) {
  CThreadSlot<const int*> pointer;
  CThreadSlot<bool> flag;
  CThreadSlot<uintptr_t> wide;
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
  EXPECT_TRUE(ThreadSlotsMade());
}

}  // namespace
}  // namespace nettest
